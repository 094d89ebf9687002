// ZqMemImgDrawFunction3.h
// The software renderer's shapes: circles, outlined or filled, filled
// rectangles, lines and line lists, drawn into a memory image in one
// colour under the current blend mode and parameter and bright colour,
// clipped to the clip rectangle.

#ifndef ZQ_MEMIMG_DRAWFUNCTION3_H
#define ZQ_MEMIMG_DRAWFUNCTION3_H

#include "ZqMemImg.h"

// One line of a line list. Param is the caller's and is not read.
struct LineRecord
{
	int32_t X1;
	int32_t Y1;
	int32_t X2;
	int32_t Y2;
	uint32_t Color;
	int32_t Param;
};

// Every routine takes a destination of kind 0 or 1 without palette and
// without alpha and a colour packed in its layout (kind 0: the low 16
// bits). 0 when drawn or when the settings draw nothing; -1 for another
// destination or, for a filled circle, no memory for its row flags.

// A circle of the radius around (x, y), one pixel wide or filled. A right
// trim draws it one column narrower on the right, a bottom trim one row
// shorter at the bottom.
int MemImg_DrawCircle(MEMIMG *dest, int x, int y, int radius, uint32_t color, int fillFlag, int rightTrim,
	int bottomTrim);
// The integer midpoint circle of a radius r from 1 to 2^31 - 1, without
// its walk. The walk starts at (0, r) and steps x = 1, 2, ... while y >= x;
// at each step y stays or goes down by one.
// - MemImg_CircleY: y at step x (0 up to MemImg_CircleLastStep(r)).
// - MemImg_CircleLastStep: the last step's x (0 when only (0, r) is drawn).
// - MemImg_CircleLastStepAtLeast: the last x at which the walk's y is at
//   least y (it may lie past the last step), -1 for none.
// - MemImg_CircleStepLowers: whether y goes down after step x.
int64_t MemImg_CircleY(int64_t r, int64_t x);
int64_t MemImg_CircleLastStep(int64_t r);
int64_t MemImg_CircleLastStepAtLeast(int64_t r, int64_t y);
bool MemImg_CircleStepLowers(int64_t r, int64_t x, int64_t y);

// The rectangle (null: the whole image), corners in either order.
int MemImg_DrawFilledRect(MEMIMG *dest, const RECT *rect, uint32_t color);
// The line from (x1, y1) up to (x2, y2); the end point is not drawn.
int MemImg_DrawLine(MEMIMG *dest, int x1, int y1, int x2, int y2, uint32_t color);
// Each of count lines in order; a count of 0 or less draws nothing.
int MemImg_DrawLines(MEMIMG *dest, const LineRecord *lines, int count);

#endif
