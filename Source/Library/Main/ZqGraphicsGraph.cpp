// ZqGraphicsGraph.cpp
// Graph handles: their records, lookups, deletion and dumps, derived graphs,
// set-up and load parameters, and the transparent colour.

#include "ZqGraphics_.h"

#include "ZqFont.h"
#include "ZqGraphicsWin.h"
#include "ZqLog.h"
#include "ZqMemory.h"
#include "ZqWindow.h"

#include <stdint.h>
#include <string.h>

using namespace GraphicsPrivate;

// ---------------------------------------------------------------------------
// Graph handles

namespace GraphicsPrivate
{

// Builds graphs and takes them apart: a graph's record holds a rectangle and drawing data, and
// points at a reference-counted picture that derived graphs share. Graph_CreateOrig makes a
// picture for an empty graph, and Graph_InitDerived attaches a further graph to an existing one.
// Graph_OnHandleDelete detaches them again, and the last graph to go frees the picture. Callers
// reach records through Graph_RecordFromHandle, which can wait for pending loads, so a record
// pointer must be looked up again after a wait. Settings in GraphicsSystem.GraphCreate are copied
// into set-up and load parameters, so a later change leaves existing copies alone.
int32_t AllocateGraph(int asyncFlag, int32_t requested)
{
	return Handle_Allocate(ZQ_HANDLETYPE_GRAPH, asyncFlag, requested > 0 ? requested : -1);
}

// The record of a graph that shows a picture, or NULL.
GraphRecord *PictureGraph(int32_t graph, int noWait)
{
	GraphRecord *record = Graph_RecordFromHandle(graph, noWait);
	return record != NULL && record->Orig != NULL ? record : NULL;
}

// The size of a graph or a shadow map through the outputs given: the
// screen's for -2 and -4, a graph's own, or with texture set the size of
// its picture's first texture (its own without textures).
int ReportExtent(int32_t graph, bool texture, int *width, int *height)
{
	int w, h;
	if (!texture && (graph == ZQ_DRAWSCREEN_BACK || graph == ZQ_DRAWSCREEN_TARGET))
	{
		w = GraphicsSystem.MainWidth;
		h = GraphicsSystem.MainHeight;
	}
	else if (const GraphRecord *record = Graph_RecordFromHandle(graph, 0))
	{
		const GraphOrigRecord *orig = record->Orig;
		// Tile 0 is read only when the picture has hardware textures. Otherwise the graph's own
		// size is reported, which for a derived graph is its rectangle and not the whole picture.
		bool tiles = texture && orig != NULL && orig->Format.Hardware && orig->Hard.TileCount > 0;
		w = tiles ? orig->Hard.Tiles[0].TextureWidth : record->Width;
		h = tiles ? orig->Hard.Tiles[0].TextureHeight : record->Height;
	}
	else if (const ShadowMapRecord *shadowMap = ShadowMap_RecordFromHandle(graph, 0))
	{
		w = shadowMap->Width;
		h = shadowMap->Height;
	}
	else
		return -1;
	// Reached only once a size has been found, so a failed lookup leaves both outputs untouched.
	if (width != NULL)
		*width = w;
	if (height != NULL)
		*height = h;
	return 0;
}

} // namespace GraphicsPrivate

namespace
{

// Takes the graph off its picture; the last graph of a picture releases
// it.
void DetachPicture(GraphRecord *record)
{
	GraphOrigRecord *orig = record->Orig;
	if (orig == NULL)
		return;
	// Without hardware, each graph has a memory image of its own besides the picture's, so this
	// one goes with every detach, before the count is looked at. A picture with two derived graphs
	// has a count of 3, and its shared image is released when the third detach brings that to 0.
	if (!orig->Format.Hardware)
		MemImg_Release(&record->Draw.Image);
	orig->RefCount--;
	if (orig->RefCount <= 0)
	{
		if (orig->Movie != -1)
			Movie_DeleteHandle(orig->Movie);
		if (orig->Format.Hardware)
			Graph_HardwareReleaseOrigTextures(orig);
		else
			MemImg_Release(&orig->Image);
		// The tile and platform arrays lie in the same block as the picture record, so this one
		// call frees them too. The textures must be released before it.
		Mem_Free(orig);
	}
	record->Orig = NULL;
}

// Drops the graph's restore source.
void DropRestoreSource(int32_t graph)
{
	Graph_SetRestoreSource(&GraphicsSystem.GraphCreate.NoRestoreSource, graph, NULL, NULL, NULL, NULL, NULL, 0, NULL,
	                       0, NULL, NULL, 0, 0, 0, -1, 1);
}

} // namespace

GraphRecord *Graph_RecordFromHandle(int32_t graph, int noWait)
{
	HandleTypeRecord *type = GraphType();
	HandleHeader *header = Handle_FindRecord(type, graph);
	// With noWait the record comes back as it stands, even while a load is pending or the graph is
	// queued for deletion. Callers that build the graph need this, since they run while its load
	// still counts as pending.
	if (header == NULL || noWait)
		return (GraphRecord *)header;
	if (header->AsyncLoadCount == 0)
		return header->InDeferredList ? NULL : (GraphRecord *)header;
	// Until no load of the graph is pending: its one queued item is run at
	// once, several loads are waited for. A graph queued for deletion (a
	// failed load queues its graph) is gone. The record may move while a
	// load builds it, so it is looked up again each time, under the lock
	// the loads end under.
	for (;;)
	{
		Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
		header = Handle_FindRecord(type, graph);
		bool gone = header == NULL || header->InDeferredList;
		int32_t count = gone ? 0 : header->AsyncLoadCount;
		int32_t item = gone ? -1 : header->AsyncItemNumber;
		Thread_UnlockCriticalSection(&type->Lock);
		if (gone)
			return NULL;
		if (count == 0)
			return (GraphRecord *)header;
		// With a count of 1 and a known item, the item is finished here and the wait is skipped if
		// that succeeds. A count of 2, a missing item or a failed finish goes to
		// Handle_WaitAsyncLoad. Either way the loop then checks the state afresh instead of
		// assuming the graph is ready.
		if ((count != 1 || item < 0 || Async_FinishItemNow(item) < 0) && Handle_WaitAsyncLoad(graph) < 0)
			return NULL;
	}
}

int GetGraphExtent(int32_t graph, int *width, int *height)
{
	return ReportExtent(graph, false, width, height);
}

int IsGraphHandleValid(int32_t graph)
{
	// The lookup waits for pending loads, so a graph whose load fails and queues it for deletion
	// counts as invalid.
	return Graph_RecordFromHandle(graph, 0) != NULL ? 1 : 0;
}

int Graph_CreateOrig(GraphSetupParams *setup, int32_t graph, int width, int height, int alphaChannel,
                     int palette, int paletteBits, int formatKind, int mipCount, int asyncFlag)
{
	// A graph that already has a picture is refused, because overwriting Orig would lose a counted
	// reference. Zero width or height passes this check.
	GraphRecord *record = Graph_RecordFromHandle(graph, 1);
	if (record == NULL || record->Orig != NULL || width < 0 || height < 0)
		return -1;
	int hardware = GraphicsSystem.HardwareRendering;

	GraphFormatDesc desc;
	Graph_SetupFormatDesc(&desc, setup, width, height, alphaChannel, palette, paletteBits, formatKind, mipCount);

	GraphTextureTile layout[ZQ_GRAPH_TILE_MAX];
	int tileCount = 0;
	if (hardware)
	{
		// An exact-size picture gets one tile whose texture measures the same as the image, and
		// MaxTextureSize is not consulted. Other pictures may be split into several tiles, except
		// render targets, which are refused when they need more than one.
		if (setup->ExactSize)
		{
			tileCount = 1;
			layout[0] = GraphTextureTile{NULL, 0, 0, width, height, width, height};
		}
		else
		{
			tileCount = Graph_LayoutTextureTiles(width, height, setup->MaxTextureSize,
			                                     desc.BlockKind >= 1 && desc.BlockKind <= 7, layout);
			if (tileCount < 0)
			{
				Log_FormatUtf16(L"テクスチャの分割数が多すぎます( %dx%d )", width, height);
				return -1;
			}
			if (desc.RenderTarget && tileCount > 1)
				return -1;
		}
	}

	// One zeroed block holds the picture record, then all tiles, then all platform entries. With 4
	// tiles, tile 0 starts right after the record and platform entry 0 right after tile 3. Without
	// hardware the tile count is 0 and the block is just the record.
	size_t size = sizeof(GraphOrigRecord) +
	              (size_t)tileCount * (sizeof(GraphTextureTile) + sizeof(GraphTexturePlatform));
	GraphOrigRecord *orig = (GraphOrigRecord *)Mem_AllocZero((uint32_t)size, __FILE__, __LINE__);
	if (orig == NULL)
	{
		Log_AddTextUtf16(L"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
		return -1;
	}
	// From here the graph holds the picture. Later failures return -1 without freeing it, leaving
	// that to DetachPicture when the graph is deleted; another try on the same graph is refused
	// because Orig is set.
	record->Orig = orig;
	// DetachPicture takes every value but -1 for a movie to delete, so the zero left by the
	// allocation would not do.
	orig->Movie = -1;
	orig->Format = desc;
	orig->TransparentColor = setup->TransparentColor;
	orig->ExactSize = setup->ExactSize;
	orig->Width = width;
	orig->Height = height;
	orig->RefCount = 1;
	record->KeepAlways = setup->KeepAlways;
	record->KeepOnModeChange = setup->KeepOnModeChange;
	record->Width = width;
	record->Height = height;
	record->WidthF = (float)width;
	record->HeightF = (float)height;
	record->UseX = record->UseY = 0;
	record->UseXF = record->UseYF = 0.0f;

	if (!hardware)
	{
		if (desc.BlendGraph)
		{
			if (MemImg_Initialize(&orig->Image, width, height, -1, 0, ZQ_MEMIMG_KIND_VALUE8, 0, 0, 0, NULL) < 0)
			{
				Log_AddTextUtf16(L"ブレンド画像用メモリイメージの作成に失敗しました\n");
				return -1;
			}
		}
		else
		{
			int kind = desc.ColorBits == 16 ? ZQ_MEMIMG_KIND_R5G6B5 : ZQ_MEMIMG_KIND_XRGB8;
			// The alpha variant of a format must directly follow the plain one, as it is reached
			// by adding 1. Colour depths other than 16 take the 32-bit format.
			orig->PixelFormat = (kind == ZQ_MEMIMG_KIND_R5G6B5 ? ZQ_GRAPH_SOFTFORMAT_16 : ZQ_GRAPH_SOFTFORMAT_32) +
			                    (desc.AlphaChannel ? 1 : 0);
			uint32_t transColor = 0xFFFF;
			if (!desc.Palette)
			{
				int red, green, blue;
				SplitRgb(GraphicsSystem.TransparentColor, &red, &green, &blue);
				transColor =
				    Color_EncodePixel(MemImg_GetKindColorData(kind, desc.AlphaChannel, 0), red, green, blue, 255);
			}
			if (MemImg_Initialize(&orig->Image, width, height, -1, transColor, kind, desc.Palette, desc.AlphaChannel,
			                      0, NULL) < 0)
			{
				Log_AddTextUtf16(L"メモリイメージの作成に失敗しました\n");
				return -1;
			}
		}
	}
	else
	{
		orig->PixelFormat = Graph_TextureFormatIndexOf(&desc);
		orig->Hard.MipLevels = desc.MipLevels;
		orig->Hard.TileCount = tileCount;
		orig->Hard.Tiles = (GraphTextureTile *)(orig + 1);
		GraphTexturePlatform *blocks = (GraphTexturePlatform *)(orig->Hard.Tiles + tileCount);
		for (int i = 0; i < tileCount; i++)
		{
			// The whole-struct copy also overwrites Platform, with NULL in the exact-size layout,
			// so the pointer has to be set after it.
			orig->Hard.Tiles[i] = layout[i];
			orig->Hard.Tiles[i].Platform = &blocks[i];
		}
		if (desc.RenderTarget && setup->RenderTargetDepth)
		{
			orig->DepthBuffer = 1;
			// A depth of 24 bits gives kind 1 and 32 gives kind 2; every other value, 0 and 16
			// included, gives kind 0.
			orig->DepthKind = setup->RenderTargetDepthBits == 24 ? 1 : setup->RenderTargetDepthBits == 32 ? 2 : 0;
		}
		if (Graph_HardwareCreateOrigTextures(orig, asyncFlag) < 0)
			return -1;
	}
	return Graph_BuildTileDrawInfo(graph, 0, asyncFlag) < 0 ? -1 : 0;
}

int Graph_InitDerived(int32_t graph, int floatFlag, int x, float fx, int y, float fy, int width, float fwidth,
                      int height, float fheight, int32_t source, int asyncFlag)
{
	// A graph being created asynchronously is itself still marked as loading until
	// CreateDerivedGraph_WithParams ends the load, so with asyncFlag set these lookups must not
	// wait.
	if (graph == source || Graph_RecordFromHandle(graph, asyncFlag) == NULL ||
	    PictureGraph(source, asyncFlag) == NULL)
		return -1;
	// Both again without waiting: a wait may have run deferred deletions.
	GraphRecord *record = Graph_RecordFromHandle(graph, 1);
	GraphRecord *parent = PictureGraph(source, 1);
	if (record == NULL || parent == NULL || record->Orig != NULL)
		return -1;
	// The picture is shared, not copied. A graph derived from a derived graph points at the same
	// picture record, so no chain forms and the source may be deleted first.
	record->Orig = parent->Orig;
	record->Orig->RefCount++;

	Graph_SetRestoreSourceFile(graph, NULL, 0, 0, 0, source, asyncFlag);
	record = Graph_RecordFromHandle(graph, 1);
	parent = PictureGraph(source, 1);
	// Offsets add up to positions in the shared picture: a source that starts at UseX 32, derived
	// from at x 16, gives UseX 48. The width and height are taken as passed, so Graph_DeriveFrom
	// has to clip them beforehand.
	record->SourceX = parent->SourceX + x;
	record->SourceY = parent->SourceY + y;
	record->SourceXF = parent->SourceXF + fx;
	record->SourceYF = parent->SourceYF + fy;
	record->UseX = parent->UseX + x;
	record->UseY = parent->UseY + y;
	record->UseXF = parent->UseXF + fx;
	record->UseYF = parent->UseYF + fy;
	record->Width = width;
	record->Height = height;
	record->WidthF = fwidth;
	record->HeightF = fheight;
	record->KeepAlways = parent->KeepAlways;
	record->KeepOnModeChange = parent->KeepOnModeChange;

	// On failure the reference taken above is given back. The source still holds its own, so the
	// shared picture survives.
	if (Graph_BuildTileDrawInfo(graph, floatFlag, asyncFlag) < 0)
	{
		// Leave the graph as it came: no picture, no restore source.
		DetachPicture(Graph_RecordFromHandle(graph, 1));
		DropRestoreSource(graph);
		return -1;
	}
	return 0;
}

int Graph_DeriveFrom(int32_t graph, int floatFlag, int x, float fx, int y, float fy, int width, float fwidth,
                     int height, float fheight, int32_t source, int asyncFlag)
{
	// The limits are those of the source graph, not of its picture, so deriving from a part cannot
	// reach pixels outside that part.
	const GraphRecord *parent = PictureGraph(source, asyncFlag);
	if (parent == NULL)
		return -1;
	// Empty rectangles are refused, like those starting outside the source.
	if (width <= 0 || height <= 0 || !(fwidth > 0.0f) || !(fheight > 0.0f))
		return -1;
	// The float tests are written as negated comparisons so that NaN, for which every comparison
	// is false, is refused as well.
	if (x < 0 || y < 0 || x >= parent->Width || y >= parent->Height || !(fx >= 0.0f) || !(fy >= 0.0f) ||
	    !(fx < parent->WidthF) || !(fy < parent->HeightF))
		return -1;
	// A rectangle that runs over the edge is cut, not refused: x 600 and width 100 in a source 640
	// wide leave 40. The sum is taken in 64 bits because a huge width would overflow an int. The
	// float rectangle is cut separately in the same way.
	if ((int64_t)x + width > parent->Width)
		width = parent->Width - x;
	if ((int64_t)y + height > parent->Height)
		height = parent->Height - y;
	if (fx + fwidth > parent->WidthF)
		fwidth = parent->WidthF - fx;
	if (fy + fheight > parent->HeightF)
		fheight = parent->HeightF - fy;
	return Graph_InitDerived(graph, floatFlag, x, fx, y, fy, width, fwidth, height, fheight, source, asyncFlag);
}

int32_t CreateDerivedGraph(int x, int y, int width, int height, int32_t source)
{
	return CreateDerivedGraph_WithParams(0, x, (float)x, y, (float)y, width, (float)width, height, (float)height,
	                                     source, 0);
}

int32_t CreateDerivedGraph_WithParams(int floatFlag, int x, float fx, int y, float fy, int width, float fwidth,
                                      int height, float fheight, int32_t source, int asyncFlag)
{
	int32_t graph = AllocateGraph(asyncFlag, GraphicsSystem.GraphCreate.RequestedHandle);
	if (graph < 0)
		return -1;
	int result = Graph_DeriveFrom(graph, floatFlag, x, fx, y, fy, width, fwidth, height, fheight, source, asyncFlag);
	// The load is ended on failure too, and before the deletion, because lookups that wait would
	// otherwise go on seeing a pending load.
	if (asyncFlag)
		Handle_EndAsyncLoad(graph);
	if (result < 0)
	{
		Handle_Delete(graph, 0, 0);
		return -1;
	}
	return graph;
}

// The graph is first taken out of use as render target and depth buffer, and only then loses its
// picture, so that its textures are not released while still selected for drawing.
int Graph_OnHandleDelete(HandleHeader *header)
{
	GraphRecord *record = (GraphRecord *)header;
	int32_t graph = header->Handle;
	GraphicsSystemState &state = GraphicsSystem;
	DrawSettings &draw = state.Draw;

	// Slot 0 is the draw screen whatever the number of render targets.
	int slots = state.RenderTargetCount < 1 ? 1 : state.RenderTargetCount > 8 ? 8 : state.RenderTargetCount;
	for (int slot = 0; slot < slots; slot++)
	{
		if (draw.RenderTargets[slot] != graph)
			continue;
		// Slot 0 must have a target, so it falls back to the screen. The other slots may be empty
		// and are cleared, both in the settings and on the device.
		if (slot == 0)
			SetDrawTarget(ZQ_DRAWSCREEN_TARGET);
		else if (state.HardwareRendering)
		{
			draw.RenderTargets[slot] = -1;
			draw.RenderTargetSurfaces[slot] = 0;
			draw.RenderTargetMips[slot] = 0;
			Draw_HardwareUpdateRenderTargetTextureFlag();
			Draw_HardwareSetShaderRenderTarget(slot, -1, 0, 0);
		}
	}
	if (draw.DepthBufferGraph == graph && state.Started)
	{
		Window_WaitWhileInactive();
		if (Draw_HardwareCheckZBufferGraph(ZQ_DRAWSCREEN_BACK, NULL) >= 0)
		{
			draw.DepthBufferGraph = ZQ_DRAWSCREEN_BACK;
			Draw_HardwareSelectDepthStencil();
		}
	}

	DetachPicture(record);
	for (int i = 0; i < 2; i++)
	{
		Mem_Free(record->OwnedBlock[i]);
		record->OwnedBlock[i] = NULL;
		record->OwnedBlockSize[i] = 0;
	}
	DropRestoreSource(graph);
	// The flag is raised on every deletion that comes through here, not just after a lost device.
	// Only its address is stored, so the variable must outlive the graph or be unregistered by
	// passing NULL to SetGraphLostNotifyFlag.
	if (record->LostFlag != NULL)
		*record->LostFlag = 1;
	return 0;
}

int Graph_DumpHandle(HandleHeader *header)
{
	const GraphRecord *record = (const GraphRecord *)header;
	const wchar_t *file = record->RestoreSource != NULL ? record->RestoreSource->FileName : NULL;
	Log_FormatW(L"Handle:0x%08x Size:%dx%d UsePos:%d,%d File:%s", header->Handle, record->Width, record->Height,
	            record->UseX, record->UseY, file != NULL ? file : L"None");
	return 0;
}

int Graph_KeepOnModeChange(HandleHeader *header)
{
	const GraphRecord *record = (const GraphRecord *)header;
	// Returning 1 keeps the graph. KeepAlways holds even while the library is terminating, whereas
	// KeepOnModeChange stops counting then.
	if (record->KeepAlways)
		return 1;
	return record->KeepOnModeChange && !GraphicsSystem.Terminating ? 1 : 0;
}

int Graph_SetRestoreSourceFile(int32_t graph, const wchar_t *fileName, int mirror, int premultiplied,
                               int transColorOff, int32_t sourceGraph, int asyncFlag)
{
	Graph_SetRestoreSource(&GraphicsSystem.GraphCreate.NoRestoreSource, graph, fileName, NULL, NULL, NULL, NULL, 0,
	                       NULL, 0, NULL, NULL, mirror, premultiplied, transColorOff, sourceGraph, asyncFlag);
	return 0;
}

int SetGraphLostNotifyFlag(int32_t graph, int32_t *flag)
{
	GraphRecord *record = Graph_RecordFromHandle(graph, 0);
	if (record == NULL)
		return -1;
	record->LostFlag = flag;
	// Cleared on registration, so a later 1 means the graph has been deleted since.
	if (flag != NULL)
		*flag = 0;
	return 0;
}

int SetGraphDeleteOnDeviceLost(int32_t graph, int flag)
{
	// Without waiting, the option can be set while the graph is still loading.
	GraphRecord *record = Graph_RecordFromHandle(graph, 1);
	if (record == NULL)
		return -1;
	record->DeleteOnDeviceLost = flag != 0 ? 1 : 0;
	return 0;
}

namespace
{

// The fixed defaults both set-up initialisers share; the divided-graph
// array and its count are left as they are.
void ClearSetupParams(GraphSetupParams *setup)
{
	// These two are read before the clear, so the caller must have given them values, NULL and 0
	// at least, before calling either initialiser.
	int32_t *handles = setup->DividedHandles;
	int32_t count = setup->DividedCount;
	memset(setup, 0, sizeof(*setup));
	setup->DividedHandles = handles;
	setup->DividedCount = count;
	setup->TransparentColor = 0xFF00FF;
	setup->MipLevels = 1;
	setup->Reserved = 1;
	setup->NoAlphaCompanion = 1;
}

} // namespace

int Graph_InitSetupParams(GraphSetupParams *setup, int colorBits, int alphaChannel, int alphaTest)
{
	ClearSetupParams(setup);
	setup->ColorBits = colorBits;
	setup->AlphaTest = alphaTest;
	setup->AlphaChannel = alphaChannel;
	setup->Managed = 1;
	return 0;
}

int Graph_InitRenderTargetSetupParams(GraphSetupParams *setup, int colorBits, int alphaChannel)
{
	// Managed stays 0 from the clear here, unlike in Graph_InitSetupParams.
	ClearSetupParams(setup);
	setup->ColorBits = colorBits;
	setup->AlphaChannel = alphaChannel;
	setup->RenderTarget = 1;
	setup->RenderTargetAlpha = alphaChannel;
	return 0;
}

int Graph_InitSetupParamsFromSettings(GraphSetupParams *setup)
{
	const GraphCreateSettings &s = GraphicsSystem.GraphCreate;
	// Unlike ClearSetupParams, this also wipes the divided-graph array pointer, so an array the
	// struct already owns has to be freed beforehand.
	memset(setup, 0, sizeof(*setup));
	setup->TransparentColor = GraphicsSystem.TransparentColor;
	setup->ColorBits = s.ColorBits;
	setup->BitsPerChannel = s.BitsPerChannel;
	setup->AlphaTest = s.AlphaTest;
	setup->AlphaChannel = s.AlphaChannel;
	setup->CubeMap = s.CubeMap;
	setup->BlendGraph = s.BlendGraph;
	// The setting is stored inverted, as is RenderTargetNoDepth below, so settings that are all
	// zero mean managed textures and render targets with a depth buffer.
	setup->Managed = s.NotManaged ? 0 : 1;
	setup->PlatformFormat = s.PlatformFormat;
	setup->RenderTarget = s.RenderTarget;
	setup->RenderTargetAlpha = s.RenderTargetAlpha;
	setup->RenderTargetFloat = s.RenderTargetFloat;
	setup->RenderTargetDepth = s.RenderTargetNoDepth ? 0 : 1;
	setup->RenderTargetMipLevels = s.RenderTargetMipLevels;
	setup->RenderTargetChannels = s.RenderTargetChannels;
	setup->RenderTargetDepthBits = s.RenderTargetDepthBits;
	setup->MultiSampleCount = s.MultiSampleCount;
	setup->MultiSampleQuality = s.MultiSampleQuality;
	setup->MipLevels = s.MipLevels;
	setup->MaxTextureSize = s.MaxTextureSize;
	setup->Reserved = s.Reserved;
	setup->NoAlphaCompanion = s.NoAlphaCompanion;
	setup->NoPaletteTextures = s.NoPaletteTextures;
	setup->KeepOnModeChange = s.NoDeleteOnModeChange;
	setup->RequestedHandle = s.RequestedHandle;
	if (s.DividedHandles != NULL && s.DividedCount > 0)
	{
		uint32_t bytes = (uint32_t)s.DividedCount * 4;
		// The set-up gets its own copy, so later changes to the settings' array do not reach it;
		// 12 handles take 48 bytes. If the allocation fails, the pointer is NULL and the count
		// stays 0 from the clear, and the function still returns 0.
		setup->DividedHandles = (int32_t *)Mem_Allocate(bytes, __FILE__, __LINE__);
		if (setup->DividedHandles == NULL)
			Log_FormatUtf16(L"分割画像グラフィックハンドル値指定用配列のメモリ %dbyte の確保に失敗しました", (int)bytes);
		else
		{
			memcpy(setup->DividedHandles, s.DividedHandles, bytes);
			setup->DividedCount = s.DividedCount;
		}
	}
	return 0;
}

int Graph_InitLoadParams(GraphLoadParams *load)
{
	// Nothing clears the struct first, so a field added to it needs an assignment here. The set-up
	// part may come back owning an allocated handle array.
	const GraphCreateSettings &s = GraphicsSystem.GraphCreate;
	Image_InitLoadParams(&load->Image, 0);
	Movie_GetDefaultOpenParam(&load->Movie);
	Graph_InitSetupParamsFromSettings(&load->Setup);
	load->TransColorOff = s.TransColorOff;
	load->AlphaFromTransColor = s.AlphaFromTransColor;
	load->KeyFromTopLeft = s.KeyFromTopLeft;
	load->NoRestoreSource = s.NoRestoreSource;
	return 0;
}

int SetTransparentColor(int red, int green, int blue)
{
	if (Screen_GetColorBits() == 8)
		return 0;
	// Each component keeps its low 8 bits and does not saturate: 256 becomes 0 and -1 becomes 255.
	// Red 255, green 0 and blue 255 give 0xFF00FF. The graphics, font and image copies of the
	// colour have to change together.
	uint32_t color = (uint32_t)(red & 0xFF) << 16 | (uint32_t)(green & 0xFF) << 8 | (uint32_t)(blue & 0xFF);
	GraphicsSystem.TransparentColor = color;
	FontTransparentColor = color;
	Image_SetTransparentColor(color);
	return 0;
}

int GetTransparentColor(int *red, int *green, int *blue)
{
	// In 8-bit mode the outputs are left untouched and the call fails, while SetTransparentColor
	// ignores the request there and returns 0.
	if (Screen_GetColorBits() == 8)
		return -1;
	int r, g, b;
	SplitRgb(GraphicsSystem.TransparentColor, &r, &g, &b);
	if (red != NULL)
		*red = r;
	if (green != NULL)
		*green = g;
	if (blue != NULL)
		*blue = b;
	return 0;
}

int SetDeleteGraphsOnModeChange(int flag)
{
	// Stored inverted, so a zeroed setting means graphs are deleted.
	// Graph_InitSetupParamsFromSettings copies it into each set-up, so graphs that already exist
	// keep the choice they were made with.
	GraphicsSystem.GraphCreate.NoDeleteOnModeChange = flag == 0 ? 1 : 0;
	return 0;
}

int GetDeleteGraphsOnModeChange(void)
{
	return GraphicsSystem.GraphCreate.NoDeleteOnModeChange ? 0 : 1;
}
