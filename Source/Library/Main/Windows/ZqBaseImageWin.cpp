// ZqBaseImageWin.cpp
// The Windows half of the image module: the WIC loader and the DIB
// conversions.

#include "ZqBaseImageWin.h"

#include "ZqBaseImage.h"
#include "ZqFile.h"
#include "ZqImageConvert.h"
#include "ZqImageLoad.h"
#include "ZqLog.h"
#include "ZqMemory.h"

#include <string.h>
#include <wincodec.h>

namespace
{

// Decodes pictures through WIC into base image records and carries pixels between those records,
// DIBs and GDI sections. The WIC loader needs the shared factory, so Image_CreateWicFactory has to
// run first; without it the loader returns -1. Bottom-up, palette and compressed DIBs are drawn by
// GDI into a 24-bit section and copied out, while other layouts can be described in place. In the
// other direction a base image becomes a top-down 8-bit or 24-bit DIB. The return values of the
// DIB conversions tell the caller whether it received new memory or a pointer into the source.
IWICImagingFactory *WicFactory;
int WicReady;

// Takes the pointer by reference so that it is NULL after the release. A second call then does
// nothing, and cleanup code can pass interfaces that were never obtained.
template <typename T>
void ReleaseInterface(T *&object)
{
	if (object != NULL)
	{
		object->Release();
		object = NULL;
	}
}

} // namespace

int Image_CreateWicFactory(void)
{
	EnsureSystemApisBound();
	// An existing factory is kept, so repeated calls do not leak one. CoCreateInstance comes from
	// the bound table and may be absent there, in which case the factory stays NULL.
	if (WicFactory == NULL && SystemApiTable.CoCreateInstance != NULL)
	{
		void *factory = NULL;
		if (SUCCEEDED(SystemApiTable.CoCreateInstance(CLSID_WICImagingFactory, NULL, CLSCTX_INPROC_SERVER,
				IID_IWICImagingFactory, &factory)))
			WicFactory = (IWICImagingFactory *)factory;
	}
	WicReady = 1;
	return 0;
}

int Image_ReleaseWicFactory(void)
{
	ReleaseInterface(WicFactory);
	return 0;
}

int Image_IsWicReady(void)
{
	return WicReady;
}

// Every step that fails breaks out of the one-pass loop to a shared cleanup, with result still -1.
// Width, height and colour may already be written to the record by then, so after a failure only
// Pixels, set to NULL, has a defined meaning.
int Image_LoadWithWic(StreamSource *stream, BaseImageRecord *image, int headerOnly)
{
	(void)headerOnly;
	// Comparing the Read function proves that stream->Data is a MemoryStream before it is cast.
	// Any other kind of stream is refused.
	if (WicFactory == NULL || stream->Functions.Read != File_GetMemStreamTable()->Read)
		return -1;
	const MemoryStream *memory = (const MemoryStream *)stream->Data;
	IWICStream *wicStream = NULL;
	IWICBitmapDecoder *decoder = NULL;
	IWICBitmapFrameDecode *frame = NULL;
	IWICFormatConverter *converter = NULL;
	void *pixels = NULL;
	int result = -1;
	do
	{
		UINT width, height;
		WICPixelFormatGUID format;
		// InitializeFromMemory uses the caller's block without copying it, so the block must
		// outlive wicStream, which is released before the return. The whole block is decoded,
		// whatever the stream's read position, and just frame 0 is taken from a multi-frame
		// picture.
		if (FAILED(WicFactory->CreateStream(&wicStream)) ||
			FAILED(wicStream->InitializeFromMemory((BYTE *)memory->Data, memory->Size)) ||
			FAILED(WicFactory->CreateDecoderFromStream(wicStream, NULL, WICDecodeMetadataCacheOnDemand, &decoder)) ||
			FAILED(decoder->GetFrame(0, &frame)) || FAILED(frame->GetSize(&width, &height)) ||
			FAILED(frame->GetPixelFormat(&format)))
			break;
		// WIC sizes are unsigned but the record stores int, so anything above the int range is
		// refused before the casts.
		if (width > 0x7FFFFFFF || height > 0x7FFFFFFF)
			break;
		image->Width = (int)width;
		image->Height = (int)height;

		ColorData &color = image->Color;
		// Layouts the colour data can describe are copied as they are. WIC names channels in byte
		// order, so 32bppBGRA read as a little-endian 32-bit value has alpha on top and blue at
		// the bottom, which is the ARGB definition.
		bool convert = false;
		if (IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA))
			Color_DefineArgb8(&color);
		else if (IsEqualGUID(format, GUID_WICPixelFormat32bppRGBA))
			Color_DefineAbgr8(&color);
		else if (IsEqualGUID(format, GUID_WICPixelFormat32bppBGR))
			Color_DefineXrgb8(&color);
		else if (IsEqualGUID(format, GUID_WICPixelFormat32bppRGB))
			Color_DefineFormat(&color, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0);
		else if (IsEqualGUID(format, GUID_WICPixelFormat24bppBGR))
			Color_DefineRgb24(&color);
		else if (IsEqualGUID(format, GUID_WICPixelFormat24bppRGB))
			Color_DefineBgr24(&color);
		else
		{
			// Any other format, such as a palette or 16-bit-per-channel one, is described as
			// 32-bit ARGB here and brought to that layout by the converter below.
			Color_DefineArgb8(&color);
			convert = true;
		}
		// Computed in 64 bits so the limits are tested before anything is narrowed. Rows are
		// packed without padding: a 24-bit picture 5 pixels wide has a pitch of 15, not 16.
		uint64_t pitch = (uint64_t)color.BytesPerPixel * width;
		uint64_t size = pitch * height;
		if (pitch > 0x7FFFFFFF || size > ZQ_IMAGE_SIZE_LIMIT)
			break;
		pixels = Image_AllocatePixels(size, __FILE__, __LINE__);
		if (pixels == NULL)
			break;
		image->Pitch = (int)pitch;
		image->LevelCount = 0;
		image->CubeFaces = 0;
		// The frame and the converter both serve as a bitmap source, so one CopyPixels call
		// handles the direct and the converted case.
		IWICBitmapSource *source = frame;
		if (convert)
		{
			BOOL canConvert = FALSE;
			if (FAILED(WicFactory->CreateFormatConverter(&converter)) ||
				FAILED(converter->CanConvert(format, GUID_WICPixelFormat32bppBGRA, &canConvert)) || !canConvert ||
				FAILED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeErrorDiffusion, NULL,
					0.0, WICBitmapPaletteTypeMedianCut)))
				break;
			source = converter;
		}
		if (FAILED(source->CopyPixels(NULL, (UINT)pitch, (UINT)size, (BYTE *)pixels)))
			break;
		result = 0;
	} while (false);
	// The converter reads from the frame and the frame from the decoder, so they are released in
	// the reverse order of their creation. Those never created are still NULL and are skipped.
	ReleaseInterface(converter);
	ReleaseInterface(frame);
	ReleaseInterface(decoder);
	ReleaseInterface(wicStream);
	if (result < 0 && pixels != NULL)
		Mem_Free(pixels);
	image->Pixels = result < 0 ? NULL : pixels;
	return result;
}

// ---- DIB conversion ---------------------------------------------------

int Image_DibToRgb24(const BITMAPINFO *bitmapInfo, const void *bits, BaseImageRecord *image)
{
	// GDI does the decoding: the DIB is drawn into a temporary 24-bit section whose memory is then
	// copied to a block the record owns. The record is not touched until all of that has
	// succeeded.
	EnsureSystemApisBound();
	int width = bitmapInfo->bmiHeader.biWidth;
	int height = bitmapInfo->bmiHeader.biHeight < 0 ? -bitmapInfo->bmiHeader.biHeight : bitmapInfo->bmiHeader.biHeight;
	HDC dc = SystemApiTable.CreateCompatibleDC(NULL);
	BITMAPINFOHEADER header;
	memset(&header, 0, sizeof(header));
	header.biSize = sizeof(header);
	header.biWidth = width;
	// A negative height makes the section top-down, matching the row order of a base image.
	header.biHeight = -height;
	header.biPlanes = 1;
	header.biBitCount = 24;
	header.biCompression = BI_RGB;
	void *sectionBits = NULL;
	HBITMAP section = SystemApiTable.CreateDIBSection(dc, (const BITMAPINFO *)&header, DIB_RGB_COLORS, &sectionBits,
		NULL, 0);
	if (section == NULL || sectionBits == NULL)
	{
		Log_AddTextUtf16(L"ＤＩＢの作成に失敗しました3\n");
		if (section != NULL)
			SystemApiTable.DeleteObject(section);
		SystemApiTable.DeleteDC(dc);
		return -1;
	}
	BITMAP bitmap;
	SystemApiTable.GetObjectA(section, sizeof(bitmap), &bitmap);
	// Rounds the row up to a multiple of 4 bytes: 15 becomes 18 / 4 * 4 = 16, and 16 stays 16.
	int pitch = (bitmap.bmWidthBytes + 3) / 4 * 4;
	int rows = bitmap.bmHeight < 0 ? -bitmap.bmHeight : bitmap.bmHeight;
	HGDIOBJ old = SystemApiTable.SelectObject(dc, section);
	SystemApiTable.SetDIBitsToDevice(dc, 0, 0, width, height, 0, 0, 0, height, bits, bitmapInfo, DIB_RGB_COLORS);
	// GDI cannot delete a bitmap that is selected into a device context, so the old object goes
	// back before the section is deleted further down.
	SystemApiTable.SelectObject(dc, old);
	SystemApiTable.DeleteDC(dc);
	void *pixels = Image_AllocatePixels((uint64_t)rows * pitch, __FILE__, __LINE__);
	if (pixels == NULL)
	{
		Log_AddTextUtf16(L"２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
		SystemApiTable.DeleteObject(section);
		return -1;
	}
	memcpy(pixels, sectionBits, (size_t)rows * pitch);
	SystemApiTable.DeleteObject(section);
	memset(image, 0, sizeof(*image));
	Color_DefineRgb24(&image->Color);
	image->Width = width;
	image->Height = rows;
	image->Pitch = pitch;
	image->Pixels = pixels;
	return 1;
}

int Image_CreateFromDib(const BITMAPINFO *bitmapInfo, const void *bits, BaseImageRecord *image, int copyFlag)
{
	const BITMAPINFOHEADER &h = bitmapInfo->bmiHeader;
	memset(image, 0, sizeof(*image));
	image->Width = h.biWidth;
	image->Height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
	// A bottom-up DIB needs its rows turned over, and palette or compressed data needs decoding,
	// so those are left to GDI.
	bool direct = h.biHeight < 0 && (h.biBitCount == 16 || h.biBitCount == 24 || h.biBitCount == 32) &&
		(h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS);
	if (!direct)
		return Image_DibToRgb24(bitmapInfo, bits, image);

	ColorData &color = image->Color;
	int bitCount = h.biBitCount;
	if (h.biCompression == BI_BITFIELDS)
	{
		// With BI_BITFIELDS the red, green and blue masks follow the 40-byte header as three
		// 32-bit values.
		const uint32_t *masks = (const uint32_t *)((const uint8_t *)bitmapInfo + 40);
		Color_DefineFormat(&color, bitCount, masks[0], masks[1], masks[2], 0, 0, 0, 0);
		// When the three channels fill the pixel, as 5 + 6 + 5 = 16 does, no bit is left over and
		// the unused mask must be empty.
		if (color.RWidth + color.GWidth + color.BWidth == bitCount)
			color.XMask = 0;
	}
	else if (bitCount == 16)
	{
		Color_DefineX1R5G5B5(&color);
		Color_UpdateUnusedMask(&color);
	}
	else if (bitCount == 24)
	{
		Color_DefineRgb24(&color);
		Color_UpdateUnusedMask(&color);
	}
	else
		return -1;
	// DIB rows are padded to 4 bytes: 5 pixels of 24 bits give 15, stored as 16. The 64-bit
	// arithmetic lets an oversized row reach the check below without wrapping.
	int64_t pitch = ((int64_t)image->Width * (bitCount / 8) + 3) / 4 * 4;
	if (image->Width < 0 || pitch > 0x7FFFFFFF)
		return -1;
	image->Pitch = (int)pitch;
	if (copyFlag == 1)
	{
		uint64_t size = (uint64_t)pitch * image->Height;
		image->Pixels = Image_AllocatePixels(size, __FILE__, __LINE__);
		if (image->Pixels == NULL)
			return -1;
		memcpy(image->Pixels, bits, (size_t)size);
		return 1;
	}
	// The record borrows the caller's bits here, so they must stay alive as long as the record and
	// must not be freed through it.
	image->Pixels = (void *)bits;
	return copyFlag;
}

namespace
{

void SetTopDownHeader(BITMAPINFOHEADER *header, int width, int height, int bitCount)
{
	memset(header, 0, sizeof(*header));
	header->biSize = sizeof(*header);
	header->biWidth = width;
	header->biHeight = -height;
	header->biPlanes = 1;
	header->biBitCount = (WORD)bitCount;
	header->biCompression = BI_RGB;
}

// The whole description has to match, masks included, because a 24-bit image with red and blue
// swapped would otherwise be handed out as a DIB unconverted.
bool IsRgb24(const ColorData &c)
{
	return c.FormatKind == 0 && c.ChannelCount == 0 && c.BitsPerPixel == 24 && c.BytesPerPixel == 3 &&
		c.RMask == 0xFF0000 && c.GMask == 0xFF00 && c.BMask == 0xFF;
}

// Copies rowBytes of every row into a new block of rows dibPitch apart.
void *CopyRows(const BaseImageRecord *image, int rowBytes, int dibPitch)
{
	uint8_t *copy = (uint8_t *)Image_AllocatePixels((uint64_t)dibPitch * image->Height, __FILE__, __LINE__);
	if (copy == NULL)
		return NULL;
	for (int y = 0; y < image->Height; y++)
		memcpy(copy + (intptr_t)y * dibPitch, (const uint8_t *)image->Pixels + (intptr_t)y * image->Pitch,
			(size_t)rowBytes);
	return copy;
}

} // namespace

int Image_ConvertToDib(const BaseImageRecord *image, BITMAPINFO *bitmapInfo, void **bits, int copyFlag,
	int force24Bits)
{
	const ColorData &color = image->Color;
	int width = image->Width, height = image->Height;
	// A height of 0 passes, whereas a width of 0 does not.
	if (width <= 0 || height < 0 || image->Pixels == NULL)
		return -1;
	if (color.FormatKind == 0 && color.ChannelCount == 0 && color.BitsPerPixel == 8 && !force24Bits)
	{
		SetTopDownHeader(&bitmapInfo->bmiHeader, width, height, 8);
		memcpy(bitmapInfo->bmiColors, color.Palette, sizeof(color.Palette));
		int dibPitch = (width + 3) / 4 * 4;
		// A pitch that differs from the DIB's forces a copy even if none was asked for: width 5
		// needs 8 bytes per row. The caller must go by the return value, not by its own copyFlag,
		// to know whether to free the bits.
		if (copyFlag == 1 || dibPitch != image->Pitch)
		{
			*bits = CopyRows(image, width, dibPitch);
			return *bits != NULL ? 1 : -1;
		}
		*bits = image->Pixels;
		return copyFlag;
	}
	SetTopDownHeader(&bitmapInfo->bmiHeader, width, height, 24);
	int64_t dibPitch = ((int64_t)width * 3 + 3) / 4 * 4;
	if (dibPitch > 0x7FFFFFFF)
		return -1;
	// An image already in the DIB's layout skips the conversion. With copyFlag 1 it takes the
	// general path below, which always makes a new block.
	if (IsRgb24(color) && copyFlag != 1)
	{
		if (dibPitch == image->Pitch)
		{
			*bits = image->Pixels;
			return copyFlag;
		}
		*bits = CopyRows(image, width * 3, (int)dibPitch);
		return *bits != NULL ? 1 : -1;
	}
	void *converted = Image_AllocatePixels((uint64_t)dibPitch * height, __FILE__, __LINE__);
	if (converted == NULL)
		return -1;
	ColorData rgb24;
	Color_DefineRgb24(&rgb24);
	RECT rect = {0, 0, width, height};
	if (Image_ConvertBlit(converted, (int)dibPitch, &rgb24, image->Pixels, image->Pitch, &color, NULL, 0, NULL, 0, 0,
			&rect, 0, 0, 0, 0, 0, 0, 0, 0) < 0)
	{
		Mem_Free(converted);
		return -1;
	}
	*bits = converted;
	return 1;
}

// The caller owns the returned section and deletes it with DeleteObject. Mirroring relies on
// StretchDIBits, which flips the picture when source and destination widths have opposite signs.
HBITMAP CreateDIBGraph(const BITMAPINFO *bitmapInfo, const void *bits, int mirror, ColorData *target)
{
	EnsureSystemApisBound();
	const BITMAPINFOHEADER &source = bitmapInfo->bmiHeader;
	int sourceBits = source.biBitCount;
	int width = source.biWidth;
	int height = source.biHeight < 0 ? -source.biHeight : source.biHeight;
	HDC dc = SystemApiTable.CreateCompatibleDC(NULL);
	// Masks describe a 16-bit target, and a deeper-than-24-bit one unless the source has 24 bits.
	// A 32-bit target with a 24-bit source is instead rewritten to the 24-bit layout below.
	bool targetMasks = target != NULL && (target->BitsPerPixel == 16 || (target->BitsPerPixel > 24 && sourceBits != 24));
	// Space after the 40-byte header: 12 bytes for three masks, or 4 bytes per palette entry, so
	// an 8-bit source gets 4 << 8 = 1024.
	uint32_t room = targetMasks ? 12 : sourceBits <= 8 ? 4u << sourceBits : 0;
	BITMAPINFO *header = (BITMAPINFO *)Mem_AllocZero(40 + room, __FILE__, __LINE__);
	if (header == NULL)
	{
		Log_AddTextUtf16(L"メモリの確保に失敗しました in CreateDIBGraph \n");
		SystemApiTable.DeleteDC(dc);
		return NULL;
	}
	SetTopDownHeader(&header->bmiHeader, width, height, 24);
	if (targetMasks)
	{
		header->bmiHeader.biBitCount = target->BitsPerPixel;
		header->bmiHeader.biCompression = BI_BITFIELDS;
		uint32_t *masks = (uint32_t *)((uint8_t *)header + 40);
		masks[0] = target->RMask;
		masks[1] = target->GMask;
		masks[2] = target->BMask;
	}
	else if (target != NULL)
	{
		if (target->BitsPerPixel == 32)
			Color_DefineRgb24(target);
		header->bmiHeader.biBitCount = target->BitsPerPixel;
	}
	else if (sourceBits == 8)
	{
		header->bmiHeader.biBitCount = 8;
		header->bmiHeader.biCompression = source.biCompression;
		// The source's colour table is as long as its used-colour count
		// says and starts after its own header: copy no more than it holds.
		uint32_t colors = source.biClrUsed != 0 && source.biClrUsed < 256 ? source.biClrUsed : 256;
		uint32_t tableOffset = source.biSize > 40 ? source.biSize : 40;
		memcpy(header->bmiColors, (const uint8_t *)bitmapInfo + tableOffset, colors * 4);
	}
	void *sectionBits = NULL;
	HBITMAP section = SystemApiTable.CreateDIBSection(dc, header, DIB_RGB_COLORS, &sectionBits, NULL, 0);
	Mem_Free(header);
	if (section == NULL)
	{
		Log_AddTextUtf16(L"ＤＩＢの作成に失敗しました3\n");
		SystemApiTable.DeleteDC(dc);
		return NULL;
	}
	BITMAP bitmap;
	SystemApiTable.GetObjectA(section, sizeof(bitmap), &bitmap);
	if (bitmap.bmBits == NULL)
	{
		Log_AddTextUtf16(L"ＤＩＢの作成に失敗しました2\n");
		SystemApiTable.DeleteObject(section);
		SystemApiTable.DeleteDC(dc);
		return NULL;
	}
	HGDIOBJ old = SystemApiTable.SelectObject(dc, section);
	// The destination is as tall as the picture whichever way its rows are
	// stored: a negative height would turn a top-down source upside down
	// and leave all but its first row outside the section.
	if (mirror)
		SystemApiTable.StretchDIBits(dc, 0, 0, width, height, width - 1, 0, -width, height, bits, bitmapInfo,
			DIB_RGB_COLORS, SRCCOPY);
	else
		SystemApiTable.SetDIBitsToDevice(dc, 0, 0, width, height, 0, 0, 0, height, bits, bitmapInfo, DIB_RGB_COLORS);
	SystemApiTable.SelectObject(dc, old);
	SystemApiTable.DeleteDC(dc);
	return section;
}

HBITMAP Image_LoadAsDib(const wchar_t *fileName, const void *memory, uint32_t memorySize, int fromMemory,
	int mirror, ColorData *target)
{
	ImageLoadParams params;
	Image_InitLoadParams(&params, 0);
	BITMAPINFO *bitmapInfo = NULL;
	void *bits = NULL;
	if (Image_LoadToImageOrDib(&params, fileName, memory, memorySize, fromMemory, 1, 0, 0, NULL, &bitmapInfo, &bits) <
		0)
		return NULL;
	// The section holds its own copy of the picture, so both loaded blocks are freed whether or
	// not it could be made.
	HBITMAP section = CreateDIBGraph(bitmapInfo, bits, mirror, target);
	Mem_Free(bitmapInfo);
	Mem_Free(bits);
	return section;
}

HBITMAP Image_LoadFileAsDib(const wchar_t *fileName, int mirror, ColorData *target)
{
	return Image_LoadAsDib(fileName, NULL, 0, 0, mirror, target);
}
