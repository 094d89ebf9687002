// ZqGraphicsLoad.cpp
// Graph creation and loading, direct and through the loading threads, and
// the cached white and noise textures.

#include "ZqGraphics_.h"

#include "ZqBaseImageWin.h"
#include "ZqChar.h"
#include "ZqGraphicsWin.h"
#include "ZqLog.h"
#include "ZqMemImgDrawFunction1.h"
#include "ZqMemImgDrawFunction2.h"
#include "ZqMemImgDrawFunction3.h"
#include "ZqMemory.h"
#include "ZqModel.h"
#include "ZqSoftImage.h"
#include "ZqSystemWin.h"
#include "ZqUseCLibOgg.h"
#include "ZqWinAPI.h"
#include "ZqWindow.h"

#include <stdint.h>
#include <string.h>

using namespace GraphicsPrivate;

// ---------------------------------------------------------------------------
// Graph creation and loading

namespace GraphicsPrivate
{

// Graph creation on the main thread first waits while the window is
// inactive; the window module decides whether it may.
void WaitWhileInactive(int asyncFlag)
{
	if (!asyncFlag)
		Window_WaitWhileInactive();
}

// Ends a load of the graph (storing its result when asked) and, when it
// failed, queues the graph for deletion; both under the type's lock, so
// that a waiter never sees the load ended and the graph not yet queued.
void FinishGraphLoad(int32_t graph, int result, bool storeResult, bool deleteOnFailure)
{
	HandleTypeRecord *type = GraphType();
	Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
	HandleHeader *header = Handle_FindRecord(type, graph);
	// The graph may no longer have a record, so the result is stored only when one is found.
	if (header != NULL && storeResult)
		header->AsyncLoadResult = result;
	// Queued before its load ends: a graph seen without a pending load is
	// already marked when it is going.
	if (result < 0 && deleteOnFailure)
		Handle_Delete(graph, 0, 1);
	Handle_EndAsyncLoad(graph);
	Thread_UnlockCriticalSection(&type->Lock);
}

// Registers a load item and counts it on the graphs. The type's lock keeps
// the item's loads from ending before they are counted. -1, with the item
// freed, when the table is full.
int RegisterLoadItem(AsyncLoadItem *item, const int32_t *graphs, int count)
{
	HandleTypeRecord *type = GraphType();
	Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
	if (Async_AddItem(item) < 0)
	{
		Thread_UnlockCriticalSection(&type->Lock);
		Mem_Free(item);
		return -1;
	}
	// Negative entries in the array stand for no graph and are skipped.
	for (int i = 0; i < count; i++)
		if (graphs[i] >= 0)
			Handle_BeginAsyncLoad(graphs[i], item->SlotIndex);
	Thread_UnlockCriticalSection(&type->Lock);
	return 0;
}

void InitRequest(GraphCreateRequest *request)
{
	memset(request, 0, sizeof(*request));
	// Graph_CreateWithRequest allocates a new graph when Graph is 0 or less and Reuse is 0, so a
	// request left like this asks for a fresh handle.
	request->Graph = -1;
	request->BaseGraph = -1;
}

// Frees the divided-graph array a set-up record owns.
void FreeSetupHandles(GraphSetupParams *setup)
{
	Mem_Free(setup->DividedHandles);
	setup->DividedHandles = NULL;
	setup->DividedCount = 0;
}

// The request's pictures packed after it: the picture records themselves
// travel in the item, their pixels stay the caller's.
bool PackImages(void *target, int *offset, const GraphCreateRequest *request)
{
	// An absent picture writes nothing. The reader learns this from the pointers in the request
	// itself, so the request has to be packed before the pictures, and both sides must keep the
	// order picture, then alpha picture.
	return (request->Image == NULL ||
	        Async_PutBlock(target, offset, request->Image, (int)sizeof(BaseImageRecord)) == 0) &&
	       (request->AlphaImage == NULL ||
	        Async_PutBlock(target, offset, request->AlphaImage, (int)sizeof(BaseImageRecord)) == 0);
}

// Reads back what PackImages wrote into the two records and points the
// request at them.
void UnpackImages(const void *params, int *offset, GraphCreateRequest *request, BaseImageRecord *image,
                  BaseImageRecord *alphaImage)
{
	// The unpacked pointers serve only as presence flags here, because the caller's records may be
	// gone by now. They are replaced by the local records, which must outlive the request.
	if (request->Image != NULL)
	{
		ReadBlock(params, offset, image);
		request->Image = image;
	}
	if (request->AlphaImage != NULL)
	{
		ReadBlock(params, offset, alphaImage);
		request->AlphaImage = alphaImage;
	}
}

} // namespace GraphicsPrivate

namespace
{

// The cached textures: 0 until first asked for, then the handle, or -1
// after a failed creation or once the graph is deleted.
int WhiteTexture = 0;
int SsaoNoiseTexture = 0;

// 1 when the graph shows the whole of its picture.
bool IsWholePicture(const GraphRecord *record)
{
	// A graph showing a 32 by 32 part of a 256 by 256 picture fails this test, even when the part
	// starts at 0, 0.
	const GraphOrigRecord *orig = record->Orig;
	return record->UseX == 0 && record->UseY == 0 && record->Width == orig->Width && record->Height == orig->Height;
}

// The whole graph or a rectangle of it filled in software with one pixel
// value in the picture's own format, alpha included.
int SoftwareFill(GraphRecord *record, int x, int y, int width, int height, int red, int green, int blue, int alpha)
{
	MEMIMG *image = &record->Draw.Image;
	if (!MemImg_IsValid(image) || image->Base->UsePalette)
		return -1;
	// Pixel kinds up to XRGB8 get the colour encoded through the picture's own colour layout. For
	// later kinds the red value is written as it is, and green, blue and alpha have no effect.
	uint32_t value = image->Base->PixelKind <= ZQ_MEMIMG_KIND_XRGB8
	                     ? Color_EncodePixel(image->Base->ColorData, red, green, blue, alpha)
	                     : (uint32_t)red;
	RECT rect = {x, y, x + width, y + height};
	return MemImg_ClearRect(image, &rect, value) < 0 ? -1 : 0;
}

// A single-graph load as an item for the loading threads.
int QueueGraphLoad(GraphCreateRequest *request)
{
	wchar_t fullPath[1024];
	const wchar_t *name = NULL;
	// The name is expanded before queueing, so the worker does not depend on the caller's string
	// or on what the path is relative to when it runs.
	if (request->FileName != NULL)
	{
		File_BuildFullPathW(request->FileName, fullPath, sizeof(fullPath), NULL);
		name = fullPath;
	}
	// Only the request, the name and the picture records are copied into the item. File images,
	// DIB data and picture pixels are still reached through the caller's pointers, so that memory
	// must stay valid until the load has ended.
	AsyncLoadItem *item = Async_PackItem(
	    [&](void *target, int *offset) {
		    return Async_PutBlock(target, offset, request, (int)sizeof(*request)) == 0 &&
		           Async_PutString(target, offset, name) == 0 && PackImages(target, offset, request);
	    },
	    Graph_LoadItemWorker);
	if (item == NULL)
		return -1;
	return RegisterLoadItem(item, &request->Graph, 1);
}

// The white-filled or noise picture of a cached texture.
int32_t CreateCachedTexture(int *cache, BaseImageRecord *image, const GraphSetupParams &setup)
{
	GraphCreateRequest request;
	InitRequest(&request);
	Graph_InitLoadParams(&request.Load);
	// The record is about to be overwritten by the caller's set-up, so any array that
	// Graph_InitLoadParams gave it is freed first; otherwise its pointer would be lost.
	FreeSetupHandles(&request.Load.Setup);
	request.Load.Setup = setup;
	request.Image = image;
	request.UseFlag = 1;
	Window_WaitWhileInactive();
	// With both switches 0 the picture is loaded before the call returns, which is why the image
	// can be released below.
	int32_t graph = Graph_CreateWithRequest(&request, 0, 0);
	*cache = graph < 0 ? -1 : graph;
	if (graph >= 0)
	{
		// Once the graph is deleted the cache no longer holds a positive handle, so the next
		// request for the texture builds it again. The same path recreates it after a lost device
		// has caused the deletion.
		Handle_SetDeleteNotify(graph, cache);
		SetGraphDeleteOnDeviceLost(graph, 1);
	}
	Image_Release(image);
	return *cache;
}

// Pass 1 and 2 of turning the transparent colour into alpha: a 32-bit
// copy in which the transparent colour has alpha 0, and each transparent
// pixel next to an opaque one takes that pixel's colour.
int MakeAlphaFromTransColor(const BaseImageRecord *image, uint32_t transColor, BaseImageRecord *copy)
{
	if (Image_CreateArgb8(image->Width, image->Height, copy) < 0)
		return -1;
	bool ownAlpha = image->Color.AWidth != 0;
	// The test reads the source picture, not the copy. Otherwise pixels recoloured in the second
	// pass would stop counting as transparent and pass their borrowed colour on to further
	// neighbours.
	auto isKey = [&](int x, int y) { return (Image_ReadPixelArgb(image, x, y) & 0xFFFFFF) == transColor; };
	for (int y = 0; y < image->Height; y++)
		for (int x = 0; x < image->Width; x++)
		{
			uint32_t argb = Image_ReadPixelArgb(image, x, y);
			// A picture without its own alpha bits gets 255 for each pixel that is not
			// transparent; one with alpha keeps its value.
			int alpha = (argb & 0xFFFFFF) == transColor ? 0 : ownAlpha ? (int)(argb >> 24) : 255;
			Image_WritePixelRgba(copy, x, y, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, alpha);
		}
	// Left, up, right and down. When several opaque pixels touch one transparent pixel, the last
	// in scan order wins, so the neighbour below takes precedence over right, left and above.
	const int dx[4] = {-1, 0, 1, 0}, dy[4] = {0, -1, 0, 1};
	for (int y = 0; y < image->Height; y++)
		for (int x = 0; x < image->Width; x++)
		{
			if (isKey(x, y))
				continue;
			uint32_t argb = Image_ReadPixelArgb(image, x, y);
			for (int k = 0; k < 4; k++)
			{
				int nx = x + dx[k], ny = y + dy[k];
				// Alpha stays 0, so the pixel remains invisible. The borrowed colour matters when
				// filtering mixes neighbouring texels: without it the key colour would show as a
				// fringe around the shape.
				if (nx >= 0 && ny >= 0 && nx < image->Width && ny < image->Height && isKey(nx, ny))
					Image_WritePixelRgba(copy, nx, ny, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, 0);
			}
		}
	return 0;
}

} // namespace

int32_t LoadGraphFromFile(const char *path, int flag)
{
	// The flag is inverted on the way: 0 gives a useFlag of 1, and anything else gives 0.
	return Graph_LoadFileA(path, flag == 0 ? 1 : 0, 0, 0);
}

int32_t Graph_LoadFileA(const char *path, int useFlag, int mirror, int movieFlag)
{
	TextEncodingId charEncoding = Text_CharEncoding(), wideEncoding = Text_WideEncoding();
	// When both encodings are the same, the text is already in the wide encoding and the pointer
	// is passed on as it is. A null path takes this way too.
	if (path == NULL || charEncoding == wideEncoding)
		return Graph_LoadFileW((const wchar_t *)path, useFlag, mirror, movieFlag);
	wchar_t buffer[512];
	wchar_t *wide = buffer;
	// The first call has no target and only yields the needed size in bytes. Longer paths move
	// from the stack buffer to allocated memory, and the second call does the conversion.
	int bytes = ConvertText(path, -1, charEncoding, NULL, 0, wideEncoding);
	if (bytes > (int)sizeof(buffer))
	{
		wide = (wchar_t *)Mem_Allocate((uint32_t)bytes, __FILE__, __LINE__);
		if (wide == NULL)
			return -1;
	}
	ConvertText(path, -1, charEncoding, wide, bytes > (int)sizeof(buffer) ? bytes : (int)sizeof(buffer),
	            wideEncoding);
	int32_t graph = Graph_LoadFileW(wide, useFlag, mirror, movieFlag);
	// Freeing is possible even when the load was queued, because the item carries its own copy of
	// the name.
	if (wide != buffer)
		Mem_Free(wide);
	return graph;
}

int32_t Graph_LoadFileW(const wchar_t *path, int useFlag, int mirror, int movieFlag)
{
	GraphCreateRequest request;
	InitRequest(&request);
	Graph_InitLoadParams(&request.Load);
	request.FileName = path;
	request.UseFlag = useFlag;
	request.Mirror = mirror;
	request.MovieFlag = movieFlag;
	// With asynchronous loading enabled, the handle comes back before the picture is loaded, and a
	// later failure shows up in the graph's load result.
	return Graph_CreateWithRequest(&request, Async_IsLoadEnabled(), 0);
}

int32_t Graph_CreateFromMemory_WithParams(GraphLoadParams *load, int reuse, int32_t graph, const void *fileImage,
                                          int size, const void *alphaFileImage, int alphaSize, int useFlag,
                                          int mirror, int asyncSwitch)
{
	GraphCreateRequest request;
	InitRequest(&request);
	// Loading works on this copy of the parameters, so a transparent colour taken from the top
	// left pixel does not reach the caller's record. The copy is shallow: pointers inside it still
	// refer to the caller's data.
	request.Load = *load;
	request.Reuse = reuse;
	request.Graph = graph;
	request.FileImage = fileImage;
	request.FileImageSize = size;
	request.AlphaFileImage = alphaFileImage;
	request.AlphaFileImageSize = alphaSize;
	request.UseFlag = useFlag;
	request.Mirror = mirror;
	return Graph_CreateWithRequest(&request, asyncSwitch, 0);
}

int32_t Graph_CreateFromDib_WithParams(GraphLoadParams *load, int reuse, int32_t graph, const BITMAPINFO *info,
                                       const void *bits, const BITMAPINFO *alphaInfo, const void *alphaBits,
                                       int useFlag, int mirror, int asyncSwitch)
{
	GraphCreateRequest request;
	InitRequest(&request);
	request.Load = *load;
	request.Reuse = reuse;
	request.Graph = graph;
	// The DIB is used because the file name and file image stay null; decoding looks at those
	// first.
	request.Dib = info;
	request.DibBits = bits;
	request.AlphaDib = alphaInfo;
	request.AlphaDibBits = alphaBits;
	request.UseFlag = useFlag;
	request.Mirror = mirror;
	return Graph_CreateWithRequest(&request, asyncSwitch, 0);
}

int32_t Graph_CreateFromBaseImage_WithParams(GraphLoadParams *load, int reuse, int32_t graph,
                                             BaseImageRecord *image, BaseImageRecord *alphaImage, int useFlag,
                                             int mirror, int asyncSwitch, int asyncFlag)
{
	GraphCreateRequest request;
	InitRequest(&request);
	request.Load = *load;
	request.Reuse = reuse;
	request.Graph = graph;
	// The picture remains the caller's. With Mirror set to 1 it is flipped in place for the load
	// and flipped back afterwards, so it must not be used elsewhere meanwhile.
	request.Image = image;
	request.AlphaImage = alphaImage;
	request.UseFlag = useFlag;
	request.Mirror = mirror;
	return Graph_CreateWithRequest(&request, asyncSwitch, asyncFlag);
}

int32_t CreateGraphForBaseImage(BaseImageRecord *image, BaseImageRecord *alphaImage, int useFlag, int asyncFlag)
{
	WaitWhileInactive(asyncFlag);
	int32_t graph = AllocateGraph(asyncFlag, -1);
	if (graph < 0)
		return -1;
	GraphLoadParams load;
	Graph_InitLoadParams(&load);
	int result = Graph_CreateFromImages(&load, 0, graph, image, alphaImage, useFlag, asyncFlag);
	FreeSetupHandles(&load.Setup);
	// On a loading thread the new graph has a pending load, which has to end on success and
	// failure alike before the handle is returned or deleted.
	if (asyncFlag)
		Handle_EndAsyncLoad(graph);
	if (result < 0)
	{
		Handle_Delete(graph, 0, asyncFlag);
		return -1;
	}
	return graph;
}

int32_t CreateBlankGraph_WithParams(GraphSetupParams *setup, int width, int height, int ignored, int palette,
                                    int paletteBits, int asyncSwitch, int asyncFlag)
{
	WaitWhileInactive(asyncFlag);
	int32_t graph = AllocateGraph(asyncFlag, setup->RequestedHandle);
	if (graph < 0)
		return -1;
	// Work already running on a loading thread is done directly, never queued again.
	if (!asyncSwitch || asyncFlag)
	{
		int result = Graph_CreateOrig(setup, graph, width, height, setup->AlphaChannel, palette, paletteBits, 0, -1,
		                              asyncFlag);
		if (asyncFlag)
			Handle_EndAsyncLoad(graph);
		if (result < 0)
		{
			Handle_Delete(graph, 0, asyncFlag);
			return -1;
		}
		return graph;
	}
	AsyncLoadItem *item = Async_PackItem(
	    [&](void *target, int *offset) {
		    Async_PutBlock(target, offset, setup, (int)sizeof(*setup));
		    // Graph_BlankLoadItemWorker reads these by position, so both sides must change
		    // together. The alpha channel comes last, at index 6, and the value at index 3 is
		    // carried but not used there.
		    const int32_t values[7] = {graph, width, height, ignored, palette, paletteBits, setup->AlphaChannel};
		    for (int32_t value : values)
			    Async_PutInt(target, offset, value);
		    return true;
	    },
	    Graph_BlankLoadItemWorker);
	// No worker will run for this graph now, so it is deleted here. RegisterLoadItem has already
	// freed the item if it was the one that failed.
	if (item == NULL || RegisterLoadItem(item, &graph, 1) < 0)
	{
		Handle_Delete(graph, 0, 0);
		return -1;
	}
	return graph;
}

void Graph_BlankLoadItemWorker(AsyncLoadItem *item)
{
	int offset = 0;
	GraphSetupParams setup;
	ReadBlock(item->Params, &offset, &setup);
	int32_t values[7];
	for (int32_t &value : values)
		value = Async_GetInt(item->Params, &offset);
	int result =
	    Graph_CreateOrig(&setup, values[0], values[1], values[2], values[6], values[4], values[5], 0, -1, 1);
	// Nobody is waiting for a return value, so the result is stored on the graph, and a graph that
	// could not be created is queued for deletion.
	FinishGraphLoad(values[0], result, true, true);
}

int FillGraph(int32_t graph, int red, int green, int blue, int alpha, int asyncFlag)
{
	GraphRecord *record = PictureGraph(graph, asyncFlag);
	if (record == NULL)
		return -1;
	// FillGraphRect calls back into this function only for a graph that shows its whole picture,
	// so the two cannot call each other endlessly.
	if (!IsWholePicture(record))
		return FillGraphRect(graph, 0, 0, record->Width, record->Height, red, green, blue, alpha);
	red = ClampByte(red);
	green = ClampByte(green);
	blue = ClampByte(blue);
	alpha = ClampByte(alpha);
	if (!record->Orig->Format.Hardware)
		return SoftwareFill(record, 0, 0, record->Width, record->Height, red, green, blue, alpha);
	int result = Graph_HardwareFillGraph(record, red, green, blue, alpha, asyncFlag);
	// On result 2 the fill is done another way: a picture of the graph's size is filled in memory
	// and transferred.
	if (result == 2)
	{
		BaseImageRecord image;
		if (Image_CreateArgb8(record->Width, record->Height, &image) < 0)
			return -1;
		Image_Fill(&image, red, green, blue, alpha);
		result = TransferBitmapOrBaseImageToGraph(NULL, NULL, NULL, 0, &image, NULL, 0, 0, graph);
		Image_Release(&image);
	}
	return result < 0 ? -1 : 0;
}

int FillGraphRect(int32_t graph, int x, int y, int width, int height, int red, int green, int blue, int alpha)
{
	GraphRecord *record = PictureGraph(graph, 0);
	// The sums are made in 64 bits. With x at 2147483647 and width 1, a 32-bit sum would overflow
	// and could pass the range check.
	if (record == NULL || x < 0 || y < 0 || width < 0 || height < 0 || (int64_t)x + width > record->Width ||
	    (int64_t)y + height > record->Height)
		return -1;
	red = ClampByte(red);
	green = ClampByte(green);
	blue = ClampByte(blue);
	alpha = ClampByte(alpha);
	bool whole = IsWholePicture(record);
	if (whole && x == 0 && y == 0 && width == record->Width && height == record->Height)
		return FillGraph(graph, red, green, blue, alpha, 0);
	if (!record->Orig->Format.Hardware)
		return SoftwareFill(record, x, y, width, height, red, green, blue, alpha);
	// An empty rectangle counts as success and spares creating a picture of size 0.
	if (width == 0 || height == 0)
		return 0;
	// A render target is filled by drawing into it. The screen settings are saved before the
	// target, clip area and blend mode change, and restored after, so the caller's drawing state
	// survives.
	if (record->Orig->Format.RenderTarget && whole)
	{
		int graphWidth = record->Width, graphHeight = record->Height;
		ScreenDrawSettings saved;
		Draw_SaveScreenSettings(&saved);
		SetDrawTarget(graph);
		SetDrawClipRect(0, 0, graphWidth, graphHeight);
		SetBlendModeAndParam(14, alpha);
		DrawFilledRectangle2D(x, y, x + width, y + height, Color_EncodeScreenColor(red, green, blue));
		Draw_RestoreScreenSettings(&saved);
		return 0;
	}
	BaseImageRecord image;
	if (Image_CreateArgb8(width, height, &image) < 0)
		return -1;
	Image_Fill(&image, red, green, blue, alpha);
	// The temporary picture is only as large as the rectangle, so the source starts at 0, 0 and x
	// and y give the place in the graph.
	RECT rect = {0, 0, width, height};
	int result = TransferBitmapOrBaseImageRectToGraph(NULL, NULL, NULL, 0, &image, NULL, &rect, x, y, graph);
	Image_Release(&image);
	return result;
}

int32_t Graph_GetWhiteTexture(void)
{
	// Both 0 and -1 fall through to creation, so an earlier failure or deletion does not stop a
	// new attempt.
	if (WhiteTexture > 0)
		return WhiteTexture;
	BaseImageRecord image;
	if (Image_CreateArgb8(8, 8, &image) < 0)
		return WhiteTexture = -1;
	// Every byte is 0xFF, which makes all four channels 255: opaque white. The size uses the pitch
	// because rows may be wider than their pixels.
	memset(image.Pixels, 0xFF, (size_t)image.Pitch * image.Height);
	GraphSetupParams setup;
	memset(&setup, 0, sizeof(setup));
	Graph_InitSetupParams(&setup, 16, 1, 0);
	return CreateCachedTexture(&WhiteTexture, &image, setup);
}

int32_t Graph_GetSsaoNoiseTexture(void)
{
	static const float Values[16] = {-0.572440565f, 0.197598547f,  0.575092912f,  -0.518322647f,
	                                 -0.26719141f,  0.373371482f,  0.570049047f,  0.168796256f,
	                                 -0.40046382f,  -0.727752805f, -0.899124384f, -0.234357566f,
	                                 -0.282206804f, 0.222607225f,  0.469521672f,  0.743825138f};
	if (SsaoNoiseTexture > 0)
		return SsaoNoiseTexture;
	BaseImageRecord image;
	if (Image_CreateArgbF32(4, 4, &image) < 0)
		return SsaoNoiseTexture = -1;
	for (int k = 0; k < 16; k++)
	{
		// The row offset is in bytes, the column offset in floats, four per texel. For k = 6 that
		// is row 1, column 2, so 8 floats into the second row.
		float *texel = (float *)((uint8_t *)image.Pixels + (intptr_t)(k / 4) * image.Pitch) + (k % 4) * 4;
		texel[0] = texel[1] = texel[2] = Values[k];
		texel[3] = 1.0f;
	}
	GraphSetupParams setup;
	memset(&setup, 0, sizeof(setup));
	Graph_InitSetupParams(&setup, 32, 0, 0);
	// These fields describe the same layout as the picture made above, four 32-bit float channels,
	// so the negative noise values need no packing into bytes.
	setup.FloatPixels = 1;
	setup.ChannelCount = 4;
	setup.BitsPerChannel = 32;
	return CreateCachedTexture(&SsaoNoiseTexture, &image, setup);
}

int32_t Graph_CreateWithRequest(GraphCreateRequest *request, int asyncSwitch, int asyncFlag)
{
	WaitWhileInactive(asyncFlag);
	// Tells a graph handed in by the caller from one allocated here, which matters for counting
	// its pending load below.
	bool existed = true;
	if (request->Reuse == 0)
	{
		if (request->Graph <= 0)
		{
			request->Graph = AllocateGraph(asyncFlag, request->Load.Setup.RequestedHandle);
			if (request->Graph < 0)
				return -1;
			existed = false;
		}
	}
	else if (Handle_IsAsyncLoading(request->Graph) == 1)
		return -1;
	int32_t graph = request->Graph;

	int result;
	if (asyncFlag)
	{
		// FinishGraphLoad ends one load in every case. A graph allocated here with asyncFlag set
		// already has one pending, while an existing graph must have it begun first.
		if (existed)
			Handle_BeginAsyncLoad(graph, -1);
		result = Graph_LoadWithRequest(request, 1);
	}
	else if (asyncSwitch)
	{
		// Once queued, the item's worker finishes the load, so this returns without touching the
		// graph again. With Reuse set, success is 0 instead of a handle.
		if (QueueGraphLoad(request) == 0)
			return request->Reuse ? 0 : graph;
		result = -1;
	}
	else
		result = Graph_LoadWithRequest(request, 0);

	// The result is not stored on the graph, since the caller gets it as the return value. A
	// reused graph is kept on failure because it belongs to the caller.
	if (asyncFlag)
		FinishGraphLoad(graph, result, false, request->Reuse == 0);
	else if (result < 0 && request->Reuse == 0)
		Handle_Delete(graph, 0, 0);
	if (result < 0)
	{
		// The handle has been given up for deletion, so the request must not go on naming it.
		if (request->Reuse == 0)
			request->Graph = -1;
		return -1;
	}
	return request->Reuse ? 0 : graph;
}

void Graph_LoadItemWorker(AsyncLoadItem *item)
{
	int offset = 0;
	GraphCreateRequest request;
	BaseImageRecord image, alphaImage;
	// The blocks are read in the order QueueGraphLoad packed them: request, name, pictures. The
	// unpacked name replaces a pointer that may refer to the caller's ended stack frame.
	ReadBlock(item->Params, &offset, &request);
	request.FileName = Async_GetString(item->Params, &offset);
	UnpackImages(item->Params, &offset, &request, &image, &alphaImage);
	int result = Graph_LoadWithRequest(&request, 1);
	FinishGraphLoad(request.Graph, result, true, request.Reuse == 0);
}

int Graph_LoadWithRequest(GraphCreateRequest *request, int asyncFlag)
{
	GraphDecodedImages decoded;
	Graph_DecodeRequestImages(request, &decoded);
	if (decoded.Result >= 0)
	{
		int result = Graph_CreateFromImages(&request->Load, request->Reuse, request->Graph, decoded.UseImage,
		                                    decoded.UseAlphaImage, request->UseFlag, asyncFlag);
		// The source for restoring the graph is recorded only after its picture was created.
		if (result == 0)
			Graph_SetRestoreSource(&request->Load.NoRestoreSource, request->Graph, request->FileName, NULL, NULL,
			                       NULL, request->FileImage, request->FileImageSize, request->AlphaFileImage,
			                       request->AlphaFileImageSize, request->Image, request->AlphaImage, request->Mirror,
			                       request->Load.Image.Premultiply, request->Load.TransColorOff, -1, asyncFlag);
		Graph_ReleaseRequestImages(request, &decoded);
		return result;
	}
	// A source that does not decode as a picture is tried as a movie next, but only for a new
	// graph and only from a file or a file image. DIBs and ready pictures fail here.
	if (request->Reuse != 0 || (request->FileName == NULL && request->FileImage == NULL))
		return -1;
	if (request->FileName != NULL)
	{
		// Opened only to find out whether the file can be read, so that the log can name its full
		// path; the handle is closed at once.
		FileAccessHandle file = File_StreamOpen(request->FileName, 0, 0, 0);
		if (file == 0)
		{
			wchar_t fullPath[1024];
			File_BuildFullPathW(request->FileName, fullPath, sizeof(fullPath), NULL);
			Log_FormatUtf16(L"画像ファイル %s がありません", fullPath);
			return -1;
		}
		File_StreamClose((void *)file);
	}
	if (Graph_OpenMovie(request, request->Graph, request->FileName, request->FileImage, request->FileImageSize,
	                    request->UseFlag, request->MovieFlag, asyncFlag) < 0)
		return -1;
	// The movie's graph starts as transparent black rather than with undefined contents.
	FillGraph(request->Graph, 0, 0, 0, 0, asyncFlag);
	return 0;
}

int Graph_DecodeRequestImages(const GraphCreateRequest *request, GraphDecodedImages *decoded)
{
	// Zeroing leaves an alpha picture that is never filled in as an empty record, which
	// Graph_ReleaseRequestImages releases along with the other.
	memset(decoded, 0, sizeof(*decoded));
	decoded->Result = -1;
	const ImageLoadParams *params = &request->Load.Image;
	bool withAlpha = false;
	if (request->FileName != NULL || request->FileImage != NULL)
	{
		decoded->Owned = 1;
		if (request->FileName != NULL)
			decoded->Result = Image_LoadWithAlpha(params, request->FileName, NULL, 0, 0, NULL, 0, 0, &decoded->Image,
			                                      request->Load.Setup.NoAlphaCompanion ? NULL : &decoded->AlphaImage,
			                                      0, request->Load.TransColorOff);
		else
			decoded->Result = Image_LoadWithAlpha(
			    params, NULL, request->FileImage, (uint32_t)request->FileImageSize, 1, request->AlphaFileImage,
			    (uint32_t)request->AlphaFileImageSize, 1, &decoded->Image,
			    request->AlphaFileImage != NULL ? &decoded->AlphaImage : NULL, 0, request->Load.TransColorOff);
		// A result of 0 is taken to mean that an alpha picture was loaded as well, and a positive
		// result that there is only the colour picture.
		withAlpha = decoded->Result == 0;
	}
	else if (request->Dib != NULL)
	{
		decoded->Owned = 1;
		if (Image_CreateFromDib(request->Dib, request->DibBits, &decoded->Image, 1) >= 0)
		{
			decoded->Result = 1;
			withAlpha = request->AlphaDib != NULL && request->AlphaDibBits != NULL;
			// If the alpha DIB fails, the whole request fails. The colour picture is released here
			// because the caller does not release images after a failed decode.
			if (withAlpha && Image_CreateFromDib(request->AlphaDib, request->AlphaDibBits, &decoded->AlphaImage, 1) < 0)
			{
				Image_Release(&decoded->Image);
				decoded->Result = -1;
			}
		}
	}
	else if (request->Image != NULL)
	{
		// Owned stays 0: these pictures are borrowed, so the release step must not free them.
		decoded->Result = 1;
		decoded->UseImage = request->Image;
		decoded->UseAlphaImage = request->AlphaImage;
	}
	if (decoded->Result < 0)
		return -1;
	if (decoded->Owned)
	{
		decoded->UseImage = &decoded->Image;
		decoded->UseAlphaImage = withAlpha ? &decoded->AlphaImage : NULL;
	}
	// The flip happens in place, on borrowed pictures too, and Graph_ReleaseRequestImages undoes
	// it for those.
	if (request->Mirror == 1)
	{
		Image_FlipHorizontal(decoded->UseImage);
		if (decoded->UseAlphaImage != NULL)
			Image_FlipHorizontal(decoded->UseAlphaImage);
	}
	return 0;
}

int Graph_ReleaseRequestImages(const GraphCreateRequest *request, GraphDecodedImages *decoded)
{
	if (decoded->Owned)
	{
		Image_Release(&decoded->Image);
		Image_Release(&decoded->AlphaImage);
	}
	else if (decoded->Result >= 0 && request->Mirror == 1)
	{
		// A second horizontal flip gives the caller back the picture as it was. Setting Result to
		// -1 below keeps a repeated call from flipping it again.
		Image_FlipHorizontal(decoded->UseImage);
		if (decoded->UseAlphaImage != NULL)
			Image_FlipHorizontal(decoded->UseAlphaImage);
	}
	decoded->UseImage = decoded->UseAlphaImage = NULL;
	decoded->Result = -1;
	return 0;
}

int Graph_CreateFromImages(GraphLoadParams *load, int reuse, int32_t graph, BaseImageRecord *image,
                           BaseImageRecord *alphaImage, int useFlag, int asyncFlag)
{
	if (image == NULL)
		return -1;
	BaseImageRecord working;
	bool useWorking = false;
	// Applies to new graphs only, and not to block formats, whose pixels are not stored one by
	// one. The work is done on a copy, so the caller's picture keeps its colours.
	if (reuse == 0 && load->AlphaFromTransColor && !load->TransColorOff && !IsBlockFormat(image))
	{
		if (MakeAlphaFromTransColor(image, load->Setup.TransparentColor & 0xFFFFFF, &working) < 0)
			return -1;
		image = &working;
		useWorking = true;
	}
	Color_UpdateUnusedMask(&image->Color);
	if (alphaImage != NULL)
		Color_UpdateUnusedMask(&alphaImage->Color);

	int result = 0;
	if (reuse == 0)
	{
		// The key has to be in the set-up record before the graph is created from it.
		if (load->KeyFromTopLeft && image->Width > 0 && image->Height > 0)
			load->Setup.TransparentColor = Image_ReadPixelArgb(image, 0, 0) & 0xFFFFFF;
		result = Graph_CreateOrigForImage(&load->Setup, graph, image, alphaImage, useFlag, asyncFlag);
	}
	else
	{
		const GraphRecord *record = PictureGraph(graph, asyncFlag);
		// A reused graph keeps its size, so the new picture and its alpha picture must match it
		// exactly; nothing is scaled or cropped.
		if (record == NULL || record->Width != image->Width || record->Height != image->Height ||
		    (alphaImage != NULL && (alphaImage->Width != image->Width || alphaImage->Height != image->Height)))
			result = -1;
		else if (load->KeyFromTopLeft && image->Width > 0 && image->Height > 0)
			load->Setup.TransparentColor = Image_ReadPixelArgb(image, 0, 0) & 0xFFFFFF;
	}
	// A picture whose pixels did not arrive is no picture.
	if (result == 0)
		result = TransferBaseImageToGraph(image, alphaImage, 0, 0, graph, load->TransColorOff ? 0 : 1, asyncFlag) < 0
		             ? -1
		             : 0;
	// Reached after success and failure alike, so the temporary copy is released on each path that
	// made it.
	if (useWorking)
		Image_Release(&working);
	return result;
}
