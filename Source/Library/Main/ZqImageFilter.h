// ZqImageFilter.h
// Image filters applied to graph handles.
//
// So far only the calls the movie graphs and the shadow maps make; they
// note their calls in the stand-in record and filter nothing.

#ifndef ZQ_IMAGEFILTER_H
#define ZQ_IMAGEFILTER_H

#include <stdint.h>

// Applies a filter of the type with its arguments to the picture of a graph
// or shadow-map handle in place. Filter 1 (Gaussian blur) takes the pixel
// width and the strength.
int Filter_ApplyInPlace(int32_t handle, int filterType, ...);
// Filters source into dest at (0, 0); filter 14 converts a Y-plane graph,
// with the UV-plane graph as argument, to RGB. 0 or -1.
int Filter_ApplyToGraph(int32_t source, int32_t dest, int filter, ...);
// The same for the rectangle (x1, y1)-(x2, y2) of source placed at (x, y);
// filter 16 also takes alpha from the right half.
int Filter_ApplyRectToGraph(int32_t source, int32_t dest, int x1, int y1, int x2, int y2, int x, int y, int filter,
                            ...);

#endif
