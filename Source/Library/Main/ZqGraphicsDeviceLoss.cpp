// ZqGraphicsDeviceLoss.cpp
// What graphs keep to be made again after the device is lost, and the
// restore itself.

#include "ZqGraphics_.h"

#include "ZqChar.h"
#include "ZqFont.h"
#include "ZqLog.h"
#include "ZqMemory.h"

#include <stdint.h>
#include <string.h>

using namespace GraphicsPrivate;

// ---------------------------------------------------------------------------
// Restore after device loss

namespace
{

// Accepts NULL and drops one reference. The name, file bytes and pixels that a source points to
// lie in the same block as its header (see MakeRestoreSource), so the single free at count zero
// releases everything.
void ReleaseRestoreSource(GraphRestoreSource *source)
{
	if (source != NULL && --source->RefCount <= 0)
		Mem_Free(source);
}

// Room for an image record and its pixels (with the mip chain) in a block.
uint32_t ImageCopySize(const BaseImageRecord *image)
{
	return image != NULL ? (uint32_t)sizeof(BaseImageRecord) + (uint32_t)Image_GetDataSize(image) : 0;
}

// Writes the record at *at with its pixels right behind it and moves *at past both, so a second
// call can place the next image.
BaseImageRecord *CopyImageInto(uint8_t **at, const BaseImageRecord *image)
{
	// A NULL image leaves *at where it was and takes no room, which agrees with ImageCopySize
	// giving 0.
	if (image == NULL)
		return NULL;
	BaseImageRecord *copy = (BaseImageRecord *)*at;
	*copy = *image;
	// The record copy still points at the caller's pixels. It must point into the block, because
	// the caller's image may be gone when the device is restored.
	copy->Pixels = *at + sizeof(BaseImageRecord);
	// The pixel bytes are rounded up to a multiple of 8 when *at moves on: 10 bytes take 16, so
	// padding lies before the next record.
	uint32_t size = (uint32_t)Image_GetDataSize(image);
	memcpy(copy->Pixels, image->Pixels, size);
	*at += sizeof(BaseImageRecord) + ((size + 7) & ~7u);
	return copy;
}

// A new block holding the source, with reference count 1; NULL (logged)
// when memory runs out.
GraphRestoreSource *MakeRestoreSource(const wchar_t *fileName, const void *fileImage, int size,
                                      const void *alphaFileImage, int alphaSize, const BaseImageRecord *image,
                                      const BaseImageRecord *alphaImage)
{
	wchar_t fullPath[1024];
	// Summed in 64 bits so that large sizes reach the limit check below unwrapped.
	uint64_t extra = 0;
	if (fileName != NULL)
	{
		File_BuildFullPathW(fileName, fullPath, (int)sizeof(fullPath), NULL);
		// Counts the terminator too: a path of 20 units takes (20 + 1) * 2 = 42 bytes.
		extra = ((uint64_t)Str_LengthU16(fullPath) + 1) * sizeof(wchar_t);
	}
	else if (fileImage != NULL)
		extra = (uint64_t)(size > 0 ? size : 0) + (alphaFileImage != NULL && alphaSize > 0 ? alphaSize : 0);
	else
		extra = (uint64_t)((ImageCopySize(image) + 7) & ~7u) + ((ImageCopySize(alphaImage) + 7) & ~7u);
	uint64_t total = ((sizeof(GraphRestoreSource) + 7) & ~(size_t)7) + extra;
	// A total above 0x7FFFFFFF is handled like a failed allocation. The zeroed block leaves unused
	// pointers NULL, and LoadRestoreSource and Graph_RestoreAll tell the kind of source by which
	// pointer is set.
	GraphRestoreSource *source =
	    total <= 0x7FFFFFFF ? (GraphRestoreSource *)Mem_AllocZero((uint32_t)total, __FILE__, __LINE__) : NULL;
	if (source == NULL)
	{
		Log_AddTextUtf16(fileName != NULL    ? L"転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n"
		                 : fileImage != NULL ? L"転送する画像データを保存するメモリ領域の確保に失敗しました\n"
		                                     : L"転送する基本イメージを保存するメモリ領域の確保に失敗しました\n");
		return NULL;
	}
	// The data starts behind the header rounded up to 8, the same rounding as in total. The order
	// file name, file image, base image must also match the size calculation above.
	uint8_t *at = (uint8_t *)source + ((sizeof(GraphRestoreSource) + 7) & ~(size_t)7);
	if (fileName != NULL)
	{
		source->FileName = (wchar_t *)at;
		memcpy(at, fullPath, (size_t)extra);
	}
	else if (fileImage != NULL)
	{
		source->FileImage = at;
		source->FileImageSize = size;
		memcpy(at, fileImage, (size_t)size);
		// The alpha file follows the main one without padding: sizes 100 and 40 put it at byte 100
		// of the data.
		if (alphaFileImage != NULL && alphaSize > 0)
		{
			source->AlphaFileImage = at + size;
			source->AlphaFileImageSize = alphaSize;
			memcpy(at + size, alphaFileImage, (size_t)alphaSize);
		}
	}
	else
	{
		source->Image = CopyImageInto(&at, image);
		source->AlphaImage = CopyImageInto(&at, alphaImage);
	}
	// This one reference belongs to the caller, which stores the block in a graph record or
	// releases it.
	source->RefCount = 1;
	return source;
}

// The pictures the last restore from a file or from memory decoded, kept
// for the next graph of the same source.
struct RestoreCache
{
	// Borrowed, with no reference counted; it serves to compare the next source with the cached
	// one.
	const GraphRestoreSource *Source;
	// Nonzero when Image holds a decoded picture that must be released.
	int Loaded;
	int WithAlpha;
	BaseImageRecord Image;
	BaseImageRecord AlphaImage;
};

void ReleaseRestoreCache(RestoreCache *cache)
{
	if (cache->Loaded)
	{
		Image_Release(&cache->Image);
		if (cache->WithAlpha)
			Image_Release(&cache->AlphaImage);
	}
	// Back to the empty state, so releasing the cache again does nothing.
	memset(cache, 0, sizeof(*cache));
}

// Whether the cached pictures came from a source equal to this one.
bool SameFileSource(const GraphRestoreSource *a, const GraphRestoreSource *b)
{
	// Names are compared as text, so graphs loaded separately from one file share a single decode.
	// Mirror and premultiplied settings must match too, as both go into the decoding.
	return Str_CompareW(a->FileName, b->FileName) == 0 && a->Mirror == b->Mirror &&
	       a->Premultiplied == b->Premultiplied;
}

bool SameMemorySource(const GraphRestoreSource *a, const GraphRestoreSource *b)
{
	// Compares addresses, not bytes. FileImage points into the source's own block, so this matches
	// graphs sharing one block, such as the pieces of a divided load.
	return a->FileImage == b->FileImage && a->AlphaFileImage == b->AlphaFileImage && a->Mirror == b->Mirror &&
	       a->Premultiplied == b->Premultiplied;
}

// Decodes a file or memory source into the cache, unless it holds that
// source already; -1 (logged) when it cannot be decoded.
int LoadRestoreSource(RestoreCache *cache, const GraphRestoreSource *source)
{
	bool file = source->FileName != NULL;
	if (cache->Loaded && (file ? SameFileSource(cache->Source, source) : SameMemorySource(cache->Source, source)))
		return 0;
	// Emptied before decoding: if that fails, Loaded stays 0 and the next graph does not take the
	// previous picture for its own.
	ReleaseRestoreCache(cache);
	ImageLoadParams params;
	Image_InitLoadParams(&params, 0);
	params.Premultiply = source->Premultiplied;
	int result = file ? Image_LoadWithAlpha(&params, source->FileName, NULL, 0, 0, NULL, 0, 0, &cache->Image,
	                                        &cache->AlphaImage, source->Mirror, source->TransColorOff)
	                  : Image_LoadWithAlpha(&params, NULL, source->FileImage, (uint32_t)source->FileImageSize, 1,
	                                        source->AlphaFileImage, (uint32_t)source->AlphaFileImageSize, 1,
	                                        &cache->Image, source->AlphaFileImage != NULL ? &cache->AlphaImage : NULL,
	                                        source->Mirror, source->TransColorOff);
	if (result < 0)
	{
		if (file)
			Log_FormatUtf16(L"Image File Load Error : %s\n", source->FileName);
		else
			Log_AddTextUtf16(L"メモリからの画像データのローができませんでした\n");
		return -1;
	}
	cache->Source = source;
	cache->Loaded = 1;
	// A result of 0 means that an alpha picture was decoded as well; other non-negative results
	// mean the colour picture alone.
	cache->WithAlpha = result == 0;
	return 0;
}

} // namespace

// Replaces what a graph keeps for restoring. A set noRestoreSource wins and leaves the graph
// without a source, then comes sharing the block of sourceGraph, then copying the given file name,
// file image or base image.
void Graph_SetRestoreSource(const int32_t *noRestoreSource, int32_t graph, const wchar_t *fileName,
                            const ColorData *bitmapColor, HBITMAP bitmap, HBITMAP alphaBitmap,
                            const void *fileImage, int size, const void *alphaFileImage, int alphaSize,
                            const BaseImageRecord *image, const BaseImageRecord *alphaImage, int mirror,
                            int premultiplied, int transColorOff, int32_t sourceGraph, int asyncFlag)
{
	if (Graph_RecordFromHandle(graph, asyncFlag) == NULL)
		return;
	if (!asyncFlag && sourceGraph >= 0)
		Graph_RecordFromHandle(sourceGraph, 0);
	// The pointers used below are taken after both lookups above, so neither dates from before the
	// lookup of the other handle.
	GraphRecord *record = Graph_RecordFromHandle(graph, 1);
	const GraphRecord *shared = sourceGraph >= 0 ? Graph_RecordFromHandle(sourceGraph, 1) : NULL;

	// These descriptions live on the stack, which is enough because MakeRestoreSource copies the
	// pixels before this method returns.
	BaseImageRecord bitmapImage, bitmapAlpha;
	if (bitmap != NULL && DescribeBitmap(bitmapColor, bitmap, &bitmapImage) == 0)
	{
		image = &bitmapImage;
		alphaImage = alphaBitmap != NULL && DescribeBitmap(bitmapColor, alphaBitmap, &bitmapAlpha) == 0 ? &bitmapAlpha
		                                                                                               : NULL;
	}

	// The new block is had before the old one goes: they may be one block.
	GraphRestoreSource *source = NULL;
	if (noRestoreSource != NULL && *noRestoreSource != 0)
		source = NULL;
	else if (shared != NULL)
	{
		source = shared->RestoreSource;
		// Counted before the old block is released. If both are the same block with count 1, it
		// goes to 2 and back to 1 instead of being freed.
		if (source != NULL)
			source->RefCount++;
	}
	else if (fileName != NULL || fileImage != NULL || image != NULL)
	{
		source = MakeRestoreSource(fileName, fileImage, size, alphaFileImage, alphaSize, image, alphaImage);
		if (source != NULL)
		{
			source->Mirror = mirror;
			source->Premultiplied = premultiplied;
			source->TransColorOff = transColorOff;
		}
		// A wait inside may not run, but the record is looked up again all
		// the same.
		record = Graph_RecordFromHandle(graph, 1);
		if (record == NULL)
		{
			// The graph is gone and nobody else holds the new block.
			ReleaseRestoreSource(source);
			return;
		}
	}
	ReleaseRestoreSource(record->RestoreSource);
	record->RestoreSource = source;
}

int SetRestoreGraphCallback(void (*callback)(void))
{
	// NULL selects the built-in restore, so the pointer alone cannot tell whether a callback was
	// given. RestoreCallbackSet records that for HasRestoreGraphCallback.
	GraphicsSystem.RestoreCallback = callback != NULL ? callback : Graph_RestoreAll;
	GraphicsSystem.RestoreCallbackSet = callback != NULL ? 1 : 0;
	return 0;
}

int HasRestoreGraphCallback(void)
{
	return GraphicsSystem.RestoreCallbackSet ? 1 : 0;
}

int Graph_RunRestoreCallback(void)
{
	int loading = Async_IsLoadEnabled();
	// Asynchronous loading is off while the callback and the font work run, so loads that follow
	// this setting, such as CreateDividedGraphsFromMemory, finish inside the callback. The former
	// setting is put back at the end.
	Async_SetLoadEnabled(0);
	if (GraphicsSystem.RestoreCallback != NULL)
		GraphicsSystem.RestoreCallback();
	else
		Graph_RestoreAll();
	Font_RecreateAllHandles();
	Async_SetLoadEnabled(loading);
	return 0;
}

// Clears the Restored marks first, then writes the kept pictures back graph by graph. A graph
// without a source, or whose source fails to decode, is passed over and the rest go on.
void Graph_RestoreAll(void)
{
	Log_AddTextUtf16(L"グラフィックを復帰します\n");
	HandleTypeRecord *type = GraphType();
	if (type != NULL && type->Initialized && type->Count > 0)
	{
		for (int32_t i = type->LowestIndex; i <= type->HighestIndex; i++)
		{
			GraphRecord *record = (GraphRecord *)type->Slots[i];
			if (record != NULL && record->Orig != NULL)
				record->Orig->Restored = 0;
		}
		// Separate caches, so a file source between two graphs of one memory source does not force
		// a second decode.
		RestoreCache fromFile = {}, fromMemory = {};
		for (int32_t i = type->LowestIndex; i <= type->HighestIndex; i++)
		{
			GraphRecord *record = (GraphRecord *)type->Slots[i];
			if (record == NULL || record->Orig == NULL || record->RestoreSource == NULL || record->Orig->Restored)
				continue;
			const GraphRestoreSource *source = record->RestoreSource;
			// Kept because the record pointer is looked up again by handle after the transfer.
			int32_t graph = record->Header.Handle;
			const BaseImageRecord *image, *alphaImage;
			if (source->FileName != NULL || source->FileImage != NULL)
			{
				RestoreCache *cache = source->FileName != NULL ? &fromFile : &fromMemory;
				if (LoadRestoreSource(cache, source) < 0)
					continue;
				image = &cache->Image;
				alphaImage = cache->WithAlpha ? &cache->AlphaImage : NULL;
			}
			else if (source->Image != NULL)
			{
				image = source->Image;
				alphaImage = source->AlphaImage;
			}
			else
				continue;

			int format = record->Orig->PixelFormat;
			if (format >= 12 && format <= 18)
			{
				// For these formats the whole picture is transferred at once. The Restored mark on
				// the shared Orig then makes the loop skip the other graphs cut from it. Other
				// formats transfer each graph's own part, from SourceX and SourceY.
				RECT whole = {0, 0, image->Width, image->Height};
				Graph_TransferImageRectCore(&whole, 0, 0, graph, image, alphaImage, 0, 0, 1, 0);
				if ((record = Graph_RecordFromHandle(graph, 1)) != NULL && record->Orig != NULL)
					record->Orig->Restored = 1;
			}
			else
				TransferBaseImageToGraph(image, alphaImage, record->SourceX, record->SourceY, graph,
				                         GraphicsSystem.GraphCreate.TransColorOff ? 0 : 1, 0);
		}
		// The decoded pictures belong to the caches and are needed until the last graph has been
		// handled.
		ReleaseRestoreCache(&fromFile);
		ReleaseRestoreCache(&fromMemory);
	}
	Log_AddTextUtf16(L"グラフィックの復帰が完了しました\n");
}

int Graph_DeleteDeviceLostGraphs(void)
{
	HandleTypeRecord *type = GraphType();
	if (type == NULL || !type->Initialized || type->Count == 0)
		return 0;
	for (int32_t i = type->LowestIndex; i <= type->HighestIndex; i++)
	{
		const GraphRecord *record = (const GraphRecord *)type->Slots[i];
		// Deletes just the graphs marked with DeleteOnDeviceLost; empty slots and records without
		// an Orig are skipped.
		if (record != NULL && record->Orig != NULL && record->DeleteOnDeviceLost)
			Handle_Delete(record->Header.Handle, 0, 0);
	}
	return 0;
}
