// ZqGraphFilter.h
// Image filters applied to graphs.
//
// So far only the conversions movie graphs call; the filters themselves
// come later.

#ifndef ZQ_GRAPH_FILTER_H
#define ZQ_GRAPH_FILTER_H

#include <stdint.h>

// Filters source into dest at (0, 0); filter 14 converts a Y-plane graph,
// with the UV-plane graph as argument, to RGB. 0 or -1.
int Filter_ApplyToGraph(int32_t source, int32_t dest, int filter, ...);
// The same for the rectangle (x1, y1)-(x2, y2) of source placed at (x, y);
// filter 16 also takes alpha from the right half.
int Filter_ApplyRectToGraph(int32_t source, int32_t dest, int x1, int y1, int x2, int y2, int x, int y, int filter,
                            ...);

#endif
