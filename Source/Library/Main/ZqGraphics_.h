// ZqGraphics_.h
// What the graphics core's files share: the few helpers that graph
// records, creation and loading, image transfer and the draw settings use
// alike. The module's state, GraphicsSystem, is declared with its types in
// ZqGraphics.h.

#ifndef ZQ_GRAPHICS__H
#define ZQ_GRAPHICS__H

#include "ZqGraphics.h"

#include <stdint.h>
#include <string.h>

namespace GraphicsPrivate
{

// ---- Small values ----

inline int ClampByte(int value)
{
	return value < 0 ? 0 : value > 255 ? 255 : value;
}

// 0x00RRGGBB of a colour code's low 24 bits.
inline void SplitRgb(uint32_t color, int *red, int *green, int *blue)
{
	*red = (int)(color >> 16) & 0xFF;
	*green = (int)(color >> 8) & 0xFF;
	*blue = (int)color & 0xFF;
}

inline int64_t RoundUp4(int64_t value)
{
	return (value + 3) & ~(int64_t)3;
}

// A block-format image addresses whole 4 x 4 blocks.
inline bool IsBlockFormat(const BaseImageRecord *image)
{
	return image->Color.FormatKind >= 1 && image->Color.FormatKind <= 7;
}

// ---- The screen (ZqGraphicsSystem.cpp) ----

// Sets the screen's colour bits and the memory-image kind that goes with
// them.
void SetScreenBits(int bits);

// ---- Graph handles (ZqGraphicsGraph.cpp) ----

inline HandleTypeRecord *GraphType(void)
{
	return Handle_GetTypeRecord(ZQ_HANDLETYPE_GRAPH);
}

int32_t AllocateGraph(int asyncFlag, int32_t requested);

// The record of a graph that shows a picture, or NULL.
GraphRecord *PictureGraph(int32_t graph, int noWait);

// The size of a graph or a shadow map through the outputs given: the
// screen's for -2 and -4, a graph's own, or with texture set the size of
// its picture's first texture (its own without textures).
int ReportExtent(int32_t graph, bool texture, int *width, int *height);

// ---- Creation and loading (ZqGraphicsLoad.cpp) ----

// Graph creation on the main thread first waits while the window is
// inactive; the window module decides whether it may.
void WaitWhileInactive(int asyncFlag);

// Ends a load of the graph (storing its result when asked) and, when it
// failed, queues the graph for deletion.
void FinishGraphLoad(int32_t graph, int result, bool storeResult, bool deleteOnFailure);

// Registers a load item and counts it on the graphs; -1, with the item
// freed, when the table is full.
int RegisterLoadItem(AsyncLoadItem *item, const int32_t *graphs, int count);

template <typename T> void ReadBlock(const void *params, int *offset, T *out)
{
	memcpy(out, Async_GetBlock(params, offset), sizeof(T));
}

void InitRequest(GraphCreateRequest *request);

// Frees the divided-graph array a set-up record owns.
void FreeSetupHandles(GraphSetupParams *setup);

// The request's pictures packed after it into a load item, and read back
// into the two records with the request pointed at them.
bool PackImages(void *target, int *offset, const GraphCreateRequest *request);
void UnpackImages(const void *params, int *offset, GraphCreateRequest *request, BaseImageRecord *image,
                  BaseImageRecord *alphaImage);

// ---- Image transfer (ZqGraphicsTransfer.cpp) ----

// A BaseImageRecord over a bitmap's bits, in the caller's colour format.
int DescribeBitmap(const ColorData *color, HBITMAP bitmap, BaseImageRecord *image);

// ---- Draw settings (ZqGraphicsDrawSettings.cpp) ----

// Setters and draws pump while the window is inactive, unless the window
// code is handling its activation.
void WaitIfInactive(void);

} // namespace GraphicsPrivate

#endif
