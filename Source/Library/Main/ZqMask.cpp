// ZqMask.cpp
// Mask screens: the mask plane, its growth, the use switch and the bracket
// around masked draws, with the software work image.

#include "ZqMask.h"

#include "ZqGraphics.h"
#include "ZqGraphicsWin.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemImgDrawFunction0.h"
#include "ZqMemory.h"

#include <string.h>

MaskStateRecord MaskState;

namespace
{

const int32_t ZQ_MASK_MAX_HANDLES = 32768;

// The memory image software draws reach the draw screen through: the graph
// in render-target slot 0, else the software screen.
MEMIMG *DrawScreenImage(void)
{
	// A slot value of 0 or less means no target graph. A graph in hardware format has no memory
	// image to use, so it also falls back to the software screen.
	int32_t target = GraphicsSystem.Draw.RenderTargets[0];
	GraphRecord *graph = target > 0 ? Graph_RecordFromHandle(target, 1) : NULL;
	if (graph != NULL && graph->Orig != NULL && !graph->Orig->Format.Hardware)
		return &graph->Draw.Image;
	return &GraphicsSystem.SoftScreen;
}

// The part of a rectangle inside the draw area and the mask screen.
RECT ClipToMask(int x1, int y1, int x2, int y2)
{
	// With a 640x480 draw area and a 320x240 mask, (300, 200)-(400, 300) becomes (300, 200)-(320,
	// 240). The result may be empty, which the callers test for. The mask bound keeps the row and
	// column indexes of CopyThroughMask inside the buffer.
	RECT rect = {x1, y1, x2, y2};
	Draw_ClipRectToBounds(&rect, &GraphicsSystem.Draw.DrawArea);
	RECT mask = {0, 0, MaskState.Width, MaskState.Height};
	Draw_ClipRectToBounds(&rect, &mask);
	return rect;
}

bool SoftwareReady(void)
{
	// Both the mask plane and the work image are needed, as CopyThroughMask reads them without
	// testing them itself.
	return MaskState.InEffect && MaskState.Buffer != NULL && MemImg_IsValid(&MaskState.SoftImage);
}

void ReleaseSoftImage(void)
{
	if (MaskState.SoftImageCreated)
	{
		MemImg_Release(&MaskState.SoftImage);
		MaskState.SoftImageCreated = 0;
	}
}

// Copies the work image back to the draw screen where the mask lets it
// through.
void CopyThroughMask(const RECT &rect)
{
	const MaskStateRecord &m = MaskState;
	MEMIMG *dest = DrawScreenImage();
	const MEMIMG *source = &m.SoftImage;
	if (!MemImg_IsValid(dest))
		return;
	int bytes = dest->Base->ColorData->BytesPerPixel;
	// Pixels of another size cannot be copied byte for byte.
	if ((bytes != 2 && bytes != 4) || source->Base->ColorData->BytesPerPixel != bytes)
		return;
	// The rectangle was clipped to the draw area and the mask, not to these two images, so one
	// that reaches past either is dropped whole.
	if (rect.right > dest->Width || rect.bottom > dest->Height || rect.right > source->Width ||
	    rect.bottom > source->Height)
		return;
	int destPitch = dest->Base->Pitch, sourcePitch = source->Base->Pitch;
	// The mask test below gives 0 or 1 and is compared with this value. With Reverse 0, a mask
	// byte of 255 gives 1, which differs from 0, so the screen pixel stays; with Reverse 1 it is
	// copied.
	uint8_t pass = m.Reverse ? 1 : 0;
	for (LONG y = rect.top; y < rect.bottom; y++)
	{
		const uint8_t *mask = m.Buffer + (size_t)y * m.Pitch;
		uint8_t *to = dest->Pixels + (size_t)y * destPitch;
		const uint8_t *from = source->Pixels + (size_t)y * sourcePitch;
		for (LONG x = rect.left; x < rect.right; x++)
			if ((mask[x] != 0) == pass)
				memcpy(to + (size_t)x * bytes, from + (size_t)x * bytes, bytes);
	}
}

} // namespace

int Mask_InitializeSystem(void)
{
	if (MaskState.Started == 1)
		return -1;
	Handle_RegisterType(ZQ_HANDLETYPE_MASK, sizeof(MaskRecord), ZQ_MASK_MAX_HANDLES, Stub_ReturnZero,
	                    Mask_FreeRecordData, NULL, L"Mask");
	MaskState.Started = 1;
	return 0;
}

int Mask_TerminateSystem(void)
{
	if (!MaskState.Started)
		return -1;
	// Both deletions return -1 once Started is 0, so the flag is cleared after them. The type is
	// unregistered last because deleting its handles still needs the delete hook.
	Mask_DeleteScreen();
	Mask_DeleteAllHandles();
	MaskState.Started = 0;
	Handle_UnregisterType(ZQ_HANDLETYPE_MASK);
	return 0;
}

int Mask_DeleteAllHandles(void)
{
	if (!MaskState.Started)
		return -1;
	return Handle_DeleteAllOfType(ZQ_HANDLETYPE_MASK, NULL);
}

int Mask_FreeRecordData(HandleHeader *header)
{
	MaskRecord *record = (MaskRecord *)header;
	Mem_Free(record->Data);
	record->Data = NULL;
	return 0;
}

int Mask_PrepareScreen(int create, int width, int height)
{
	MaskStateRecord &m = MaskState;
	// Without create the call succeeds and touches nothing, which lets Mask_RecreateScreen pass
	// the Created flag straight in.
	if (create == 0)
		return 0;
	if (width < 0 || height < 0)
		return -1;

	bool grown = false;
	uint8_t *oldBuffer = NULL;
	int32_t oldPitch = 0, oldWidth = 0, oldHeight = 0;
	MEMIMG oldImage = {};
	if (m.Buffer != NULL)
	{
		// Each side grows on its own: a 640x480 screen asked for 800x300 becomes 800x480.
		int32_t newWidth = width > m.Width ? width : m.Width;
		int32_t newHeight = height > m.Height ? height : m.Height;
		if (newWidth != m.Width || newHeight != m.Height)
		{
			// Rebuilt larger: the old screen is put aside to be copied in.
			grown = true;
			oldBuffer = m.Buffer;
			oldPitch = m.Pitch;
			oldWidth = m.Width;
			oldHeight = m.Height;
			// The NULL buffer sends the code below into its allocation branch. The old image moves
			// to oldImage by plain struct copy, so the member is zeroed to leave a single owner
			// for the release at the end.
			m.Buffer = NULL;
			oldImage = m.SoftImage;
			memset(&m.SoftImage, 0, sizeof(m.SoftImage));
			Mask_HardwareReleaseForGrow();
		}
		width = newWidth;
		height = newHeight;
	}
	m.Width = width;
	m.Height = height;

	int result = 0;
	if (m.Buffer == NULL)
	{
		// Rounds up to a multiple of 4: 641 gives 644, and 640 stays 640. The 64-bit arithmetic
		// keeps a huge size from wrapping, and a size above 0x7FFFFFFF counts as a failed
		// allocation.
		int64_t pitch = ((int64_t)width + 3) & ~(int64_t)3;
		int64_t bytes = pitch * height;
		m.Buffer = bytes <= 0x7FFFFFFF ? (uint8_t *)Mem_AllocZero((uint32_t)bytes, __FILE__, __LINE__) : NULL;
		if (m.Buffer == NULL)
		{
			Log_AddTextUtf16(L"マスク用バッファの確保に失敗しました\n");
			// No mask is left to draw through.
			m.InEffect = 0;
			result = -1;
		}
		else
			m.Pitch = (int32_t)pitch;
	}

	if (result == 0)
	{
		if (GraphicsSystem.HardwareRendering)
		{
			if (Mask_HardwareCreateSurfaces(width, height) < 0)
				result = -1;
		}
		else if (!MemImg_IsValid(&m.SoftImage))
		{
			if (MemImg_CreatePlain(&m.SoftImage, width, height, -1) < 0)
			{
				Log_AddTextUtf16(L"マスク用 MEMIMG の作成に失敗しました\n");
				result = -1;
			}
			else
				m.SoftImageCreated = 1;
		}
	}

	if (grown)
	{
		if (result == 0)
		{
			// Copied row by row because the old and new pitch can differ. The added columns and
			// rows keep the 0 from Mem_AllocZero, so without the reverse flag drawing passes
			// there.
			for (int32_t y = 0; y < oldHeight; y++)
				Mem_Copy(m.Buffer + (size_t)y * m.Pitch, oldBuffer + (size_t)y * oldPitch, (uint32_t)oldWidth);
			if (GraphicsSystem.HardwareRendering)
			{
				if (Mask_HardwareCopyAfterGrow(oldWidth, oldHeight) < 0)
					result = -1;
			}
			else if (MemImg_IsValid(&oldImage))
				MemImg_DrawImage(&m.SoftImage, &oldImage, 0, 0, 0, NULL);
		}
		// The old screen goes whether or not the new one could be made.
		Mem_Free(oldBuffer);
		MemImg_Release(&oldImage);
	}
	if (result < 0 && !GraphicsSystem.HardwareRendering && !MemImg_IsValid(&m.SoftImage))
	{
		// Without a work image software draws go straight to the screen.
		m.InEffect = 0;
		// DrawImage may still point at the work image, which is no longer valid, so it is moved
		// back to the real target.
		if (GraphicsSystem.DrawImage == &m.SoftImage)
			GraphicsSystem.DrawImage = DrawScreenImage();
	}
	return result;
}

int Mask_DeleteScreen(void)
{
	MaskStateRecord &m = MaskState;
	if (!m.Started)
		return -1;
	// Must come before the buffer is freed: SetMaskScreenEnabled returns -1 without a buffer, and
	// then neither the pending draw would be closed nor the draw target switched back.
	if (m.UseFlag == 1)
		SetMaskScreenEnabled(0);
	Mem_Free(m.Buffer);
	m.Buffer = NULL;
	ReleaseSoftImage();
	Mask_HardwareReleaseSurfaces();
	m.Created = 0;
	m.InEffect = 0;
	return 0;
}

int Mask_FreeScreenSurface(void)
{
	MaskStateRecord &m = MaskState;
	// UseFlag and Created are left alone, since Mask_RecreateScreen reads them to decide what to
	// bring back.
	Mem_Free(m.Buffer);
	m.Buffer = NULL;
	ReleaseSoftImage();
	Mask_HardwareReleaseSurfaces();
	return 0;
}

int Mask_RecreateScreen(void)
{
	MaskStateRecord &m = MaskState;
	if (!m.Started)
		return -1;
	Mask_PrepareScreen(m.Created, GraphicsSystem.Draw.DrawScreenWidth, GraphicsSystem.Draw.DrawScreenHeight);
	// The new surfaces are not yet tied to drawing; setting the switch again recomputes InEffect
	// and selects the draw target.
	if (m.UseFlag == 1)
		SetMaskScreenEnabled(1);
	return 0;
}

int SetMaskScreenEnabled(int on)
{
	MaskStateRecord &m = MaskState;
	if (!m.Started || m.Buffer == NULL)
		return -1;
	// Closed before the flags change, because the software copy back happens only while InEffect
	// is still set.
	Mask_ClosePendingDraw();
	m.UseFlag = on;
	// UseFlag keeps the caller's wish even when no screen counts as created, while drawing follows
	// InEffect, which needs both.
	m.InEffect = on != 0 && m.Created == 1 ? 1 : 0;
	if (GraphicsSystem.HardwareRendering)
		Mask_HardwareApplyUse();
	else
		GraphicsSystem.DrawImage = m.InEffect && MemImg_IsValid(&m.SoftImage) ? &m.SoftImage : DrawScreenImage();
	return 0;
}

int Mask_IsScreenInUse(void)
{
	return MaskState.UseFlag;
}

int Mask_ClosePendingDraw(void)
{
	MaskStateRecord &m = MaskState;
	if (m.Pending != 1)
		return 0;
	m.Pending = 0;
	// The end also balances the count when masking went off meanwhile: it
	// copies only while masked drawing is in effect.
	const RECT &area = GraphicsSystem.Draw.DrawArea;
	// A pending draw holds one open begin and no rectangle of its own, so the whole draw area is
	// copied back.
	return Mask_EndMaskedDraw(area.left, area.top, area.right, area.bottom);
}

int Mask_BeginMaskedDraw(int x1, int y1, int x2, int y2)
{
	MaskStateRecord &m = MaskState;
	Mask_ClosePendingDraw();
	// Begin, begin, end, end takes the count through 1, 2, 1, 0; the screen is copied in at the
	// first call and back at the last.
	if (m.Nesting++ != 0)
		return 0;
	// The work image first receives the current screen content, so pixels the primitive leaves
	// untouched are copied back unchanged.
	RECT rect = ClipToMask(x1, y1, x2, y2);
	if (GraphicsSystem.HardwareRendering)
		Mask_HardwareBeginMaskedDraw(&rect);
	else if (SoftwareReady() && rect.left < rect.right && rect.top < rect.bottom)
		MemImg_BltConvert(&m.SoftImage, DrawScreenImage(), &rect, rect.left, rect.top);
	return 0;
}

int Mask_EndMaskedDraw(int x1, int y1, int x2, int y2)
{
	MaskStateRecord &m = MaskState;
	// A stray end leaves the count at 0, so the next begin still counts as the outermost one.
	if (m.Nesting <= 0)
	{
		m.Nesting = 0;
		return 0;
	}
	if (--m.Nesting != 0)
		return 0;
	RECT rect = ClipToMask(x1, y1, x2, y2);
	if (rect.left >= rect.right || rect.top >= rect.bottom)
		return 0;
	if (GraphicsSystem.HardwareRendering)
		Mask_HardwareEndMaskedDraw(&rect);
	else if (SoftwareReady())
		CopyThroughMask(rect);
	return 0;
}
