// ZqMemImgDrawFunction3.cpp
// Circles, filled rectangles and lines. The colour is prepared once per
// call; every pixel then goes through the span function of the blend mode.

#include "ZqMemImgDrawFunction3.h"

#include "ZqGraphics.h"
#include "ZqMemImgBlend.h"
#include "ZqMemory.h"

#include <math.h>
#include <stdint.h>

#include <algorithm>

namespace
{

// What one shape call draws with.
struct ShapeTarget
{
	MemImgSpanFunction Span;
	MemImgPixelState State;
	uint32_t Color;
	uint8_t *Pixels;
	int32_t Pitch;
	int32_t Bytes;
	RECT Clip; // the clip rectangle inside the destination
};

// The shape colour: the bright colour scales each channel by Bc / 256, and
// mode 10 inverts the channels after it.
uint32_t PrepareColor(uint32_t color, int kind)
{
	static const int shift[2][3] = {{11, 5, 0}, {16, 8, 0}};
	static const uint32_t max[2][3] = {{31, 63, 31}, {255, 255, 255}};
	if (kind == ZQ_MEMIMG_KIND_R5G6B5)
		color &= 0xFFFF;
	uint32_t bright = MemImgBrightColor & 0xFFFFFF;
	bool invert = MemImgBlendMode == 10;
	if (bright == 0xFFFFFF && !invert)
		return color;
	for (int i = 0; i < 3; i++)
	{
		uint32_t c = (color >> shift[kind][i]) & max[kind][i];
		if (bright != 0xFFFFFF)
			c = (c * ((bright >> (16 - 8 * i)) & 0xFF)) >> 8;
		if (invert)
			c = max[kind][i] - c;
		color = (color & ~(max[kind][i] << shift[kind][i])) | c << shift[kind][i];
	}
	return color;
}

// 0 ready, 1 when the settings draw nothing, -1 for a destination the
// shapes do not draw into.
int PrepareTarget(ShapeTarget *t, MEMIMG *dest, uint32_t color)
{
	if (!MemImg_IsValid(dest))
		return -1;
	const MemImgBase *base = dest->Base;
	int kind = base->PixelKind;
	if ((kind != ZQ_MEMIMG_KIND_R5G6B5 && kind != ZQ_MEMIMG_KIND_XRGB8) || base->UsePalette || base->UseAlpha)
		return -1;
	t->Span = MemImg_PrepareSpan(&t->State, kind);
	if (t->Span == NULL)
		return 1;
	t->Color = PrepareColor(color, kind);
	t->Pixels = dest->Pixels;
	t->Pitch = base->Pitch;
	t->Bytes = base->ColorData->BytesPerPixel;
	RECT bounds = {0, 0, dest->Width, dest->Height};
	t->Clip = MemImgClipRect;
	Draw_ClipRectToBounds(&t->Clip, &bounds);
	return 0;
}

int Result(int prepared)
{
	return prepared < 0 ? -1 : 0;
}

// Pixels left..right of one row, all inside the clip rectangle.
void DrawSpan(const ShapeTarget *t, int64_t y, int64_t left, int64_t right)
{
	t->Span(t->Pixels + (intptr_t)y * t->Pitch + (intptr_t)left * t->Bytes, (int)(right - left + 1), t->Color,
		&t->State);
}

bool InsideX(const ShapeTarget *t, int64_t x)
{
	return x >= t->Clip.left && x < t->Clip.right;
}

bool InsideY(const ShapeTarget *t, int64_t y)
{
	return y >= t->Clip.top && y < t->Clip.bottom;
}

void DrawPoint(const ShapeTarget *t, int64_t x, int64_t y)
{
	if (InsideX(t, x) && InsideY(t, y))
		DrawSpan(t, y, x, x);
}

// A span of a filled circle: each row takes the first span that reaches
// it and no other, so translucent modes blend every pixel once.
void CircleSpan(const ShapeTarget *t, uint8_t *rowDone, int64_t row, int64_t a, int64_t b)
{
	if (!InsideY(t, row) || b < t->Clip.left || a > t->Clip.right - 1 || a > b || rowDone[row])
		return;
	rowDone[row] = 1;
	DrawSpan(t, row, a > t->Clip.left ? a : t->Clip.left, b < t->Clip.right - 1 ? b : t->Clip.right - 1);
}

// The largest s with s^2 <= n, for n from 0 to 2^62.
int64_t FloorSqrt(int64_t n)
{
	int64_t s = (int64_t)sqrt((double)n);
	while (s > 0 && s * s > n)
		s--;
	while ((s + 1) * (s + 1) <= n)
		s++;
	return s;
}

// The smallest value of the range from `from` on, or INT64_MAX.
int64_t NextInRange(const int64_t (&range)[2], int64_t from)
{
	if (from > range[1])
		return INT64_MAX;
	return from > range[0] ? from : range[0];
}

// The steps of a circle's midpoint walk that can draw inside the clip
// rectangle, so that a large circle costs the clip's size, not its own.
// Step x draws on rows cy + x - u and cy - x at columns cx - y and
// cx + y - t, and on rows cy + y - u and cy - y at columns cx - x and
// cx + x - t (a filled circle only when y goes down after the step).
struct CircleSteps
{
	int64_t R;
	int64_t Last;
	bool Fill;
	int64_t Rows[2][2];    // values whose rows (cy + v - u, cy - v) lie inside
	int64_t Columns[2][2]; // values whose columns (cx - v, cx + v - t) lie inside

	int64_t Next(int64_t from) const
	{
		int64_t next = INT64_MAX;
		for (int i = 0; i < 2; i++)
		{
			next = std::min(next, NextInRange(Rows[i], from));
			if (!Fill)
				next = std::min(next, NextInRange(Columns[i], from));
		}
		if (next == from || !Fill)
			return next;
		for (int i = 0; i < 2; i++)
		{
			// The rows at y of a filled circle are drawn at the last step
			// with that y: the first such step from here on belongs to the
			// largest y inside that the walk still reaches.
			int64_t k = std::min(MemImg_CircleY(R, from), Rows[i][1]);
			if (k >= Rows[i][0] && k >= 0)
				next = std::min(next, MemImg_CircleLastStepAtLeast(R, k));
		}
		return next;
	}
};

CircleSteps PlanCircleSteps(const RECT &clip, int64_t cx, int64_t cy, int64_t t, int64_t u, int64_t r, bool fill)
{
	CircleSteps steps;
	steps.R = r;
	steps.Last = r >= 1 ? MemImg_CircleLastStep(r) : 0;
	steps.Fill = fill;
	const int64_t left = clip.left, right = (int64_t)clip.right - 1, top = clip.top, bottom = (int64_t)clip.bottom - 1;
	steps.Rows[0][0] = top - cy + u;
	steps.Rows[0][1] = bottom - cy + u;
	steps.Rows[1][0] = cy - bottom;
	steps.Rows[1][1] = cy - top;
	steps.Columns[0][0] = cx - right;
	steps.Columns[0][1] = cx - left;
	steps.Columns[1][0] = left - cx + t;
	steps.Columns[1][1] = right - cx + t;
	return steps;
}

// A coordinate on the line through the original end points, truncated.
LONG OnLine(double value)
{
	if (value > 2147483647.0)
		return 2147483647;
	if (value < -2147483648.0)
		return (LONG)-2147483647 - 1;
	return (LONG)value;
}

// Moves a clipped coordinate (low: value < low, high: value >= high) to its
// new value and puts the other coordinate on the line again.
void ClipEnd(LONG *value, LONG *other, LONG low, LONG toLow, LONG high, LONG toHigh, double slope, double base)
{
	if (*value < low)
		*value = toLow;
	else if (*value >= high)
		*value = toHigh;
	else
		return;
	*other = OnLine(*value * slope + base);
}

LONG Clamp(LONG value, LONG low, LONG high)
{
	return value < low ? low : value > high ? high : value;
}

void DrawLineOn(const ShapeTarget *t, int x1, int y1, int x2, int y2)
{
	const LONG L = t->Clip.left, T = t->Clip.top, R = t->Clip.right, B = t->Clip.bottom;
	if ((y1 < y2 ? y1 : y2) >= B || (x1 < x2 ? x1 : x2) >= R || (y1 > y2 ? y1 : y2) < T || (x1 > x2 ? x1 : x2) < L)
		return;
	double sx = y1 == y2 ? 0.0 : (double)((int64_t)x2 - x1) / (double)((int64_t)y2 - y1);
	double sy = x1 == x2 ? 0.0 : (double)((int64_t)y2 - y1) / (double)((int64_t)x2 - x1);
	double bx = x1 - y1 * sx, by = y1 - x1 * sy;
	LONG ax = x1, ay = y1, ex = x2, ey = y2;
	// The start clips into the area, the end to one past its edge.
	ClipEnd(&ax, &ay, L, L, R, R - 1, sy, by);
	ClipEnd(&ex, &ey, L, L - 1, R, R, sy, by);
	ClipEnd(&ay, &ax, T, T, B, B - 1, sx, bx);
	ClipEnd(&ey, &ex, T, T - 1, B, B, sx, bx);
	ax = Clamp(ax, L, R - 1);
	ex = Clamp(ex, L - 1, R);
	ay = Clamp(ay, T, B - 1);
	ey = Clamp(ey, T - 1, B);

	int64_t dx = (int64_t)ex - ax, dy = (int64_t)ey - ay;
	if (dx == 0 && dy == 0)
		return;
	int stepX = dx < 0 ? -1 : 1, stepY = dy < 0 ? -1 : 1;
	dx = dx < 0 ? -dx : dx;
	dy = dy < 0 ? -dy : dy;
	bool majorX = dx >= dy;
	int64_t m = majorX ? dx : dy, n = majorX ? dy : dx;
	int64_t error = m / 2, x = ax, y = ay;
	for (int64_t i = 0; i < m; i++)
	{
		DrawPoint(t, x, y);
		if (majorX)
			x += stepX;
		else
			y += stepY;
		error += n;
		if (error >= m)
		{
			if (majorX)
				y += stepY;
			else
				x += stepX;
			error -= m;
		}
	}
}

} // namespace

int MemImg_DrawFilledRect(MEMIMG *dest, const RECT *rect, uint32_t color)
{
	ShapeTarget t;
	int prepared = PrepareTarget(&t, dest, color);
	if (prepared != 0)
		return Result(prepared);
	RECT area = {0, 0, dest->Width, dest->Height};
	if (rect != NULL)
	{
		area.left = rect->left < rect->right ? rect->left : rect->right;
		area.right = rect->left < rect->right ? rect->right : rect->left;
		area.top = rect->top < rect->bottom ? rect->top : rect->bottom;
		area.bottom = rect->top < rect->bottom ? rect->bottom : rect->top;
	}
	Draw_ClipRectToBounds(&area, &t.Clip);
	if (area.right <= area.left || area.bottom <= area.top)
		return 0;
	for (LONG y = area.top; y < area.bottom; y++)
		DrawSpan(&t, y, area.left, area.right - 1);
	return 0;
}

int MemImg_DrawLine(MEMIMG *dest, int x1, int y1, int x2, int y2, uint32_t color)
{
	ShapeTarget t;
	int prepared = PrepareTarget(&t, dest, color);
	if (prepared != 0)
		return Result(prepared);
	DrawLineOn(&t, x1, y1, x2, y2);
	return 0;
}

int MemImg_DrawLines(MEMIMG *dest, const LineRecord *lines, int count)
{
	if (count <= 0)
		return 0;
	if (lines == NULL)
		return -1;
	for (int i = 0; i < count; i++)
	{
		ShapeTarget t;
		int prepared = PrepareTarget(&t, dest, lines[i].Color);
		if (prepared != 0)
			return Result(prepared);
		DrawLineOn(&t, lines[i].X1, lines[i].Y1, lines[i].X2, lines[i].Y2);
	}
	return 0;
}

int64_t MemImg_CircleY(int64_t r, int64_t x)
{
	// y is the largest value with y (y - 1) <= r^2 - x^2 - 1.
	int64_t most = r * r - x * x - 1;
	if (most < 0)
		return -1;
	int64_t y = FloorSqrt(most) + 1;
	while (y > 0 && y * (y - 1) > most)
		y--;
	return y;
}

int64_t MemImg_CircleLastStep(int64_t r)
{
	// The walk goes on while y >= x: 2x^2 - x + 1 <= r^2.
	int64_t square = r * r, x = (int64_t)((double)r * 0.70710678118654752);
	while (x > 0 && 2 * x * x - x + 1 > square)
		x--;
	while (2 * (x + 1) * (x + 1) - (x + 1) + 1 <= square)
		x++;
	return x;
}

int64_t MemImg_CircleLastStepAtLeast(int64_t r, int64_t y)
{
	int64_t most = r * r - 1 - y * (y - 1);
	return most < 0 ? -1 : FloorSqrt(most);
}

bool MemImg_CircleStepLowers(int64_t r, int64_t x, int64_t y)
{
	return y * (y - 1) >= r * r - (x + 1) * (x + 1);
}

int MemImg_DrawCircle(MEMIMG *dest, int x, int y, int radius, uint32_t color, int fillFlag, int rightTrim,
	int bottomTrim)
{
	ShapeTarget t;
	int prepared = PrepareTarget(&t, dest, color);
	if (prepared != 0)
		return Result(prepared);
	if (radius < 0)
		return 0;
	const int64_t cx = x, cy = y, tr = rightTrim ? 1 : 0, u = bottomTrim ? 1 : 0, r = radius;
	uint8_t *rowDone = NULL;
	if (fillFlag)
	{
		rowDone = (uint8_t *)Mem_AllocZero((uint32_t)(t.Clip.bottom > 0 ? t.Clip.bottom : 0), __FILE__, __LINE__);
		if (rowDone == NULL)
			return -1;
	}
	// Step x = 0, at (0, r).
	bool lowers = MemImg_CircleStepLowers(r, 0, r);
	if (fillFlag)
	{
		if (u == 0)
			CircleSpan(&t, rowDone, cy, cx - r, cx + r - tr);
		if (lowers)
		{
			CircleSpan(&t, rowDone, cy + r - u, cx, cx - tr);
			CircleSpan(&t, rowDone, cy - r, cx, cx - tr);
		}
	}
	else
	{
		if (u == 0)
		{
			DrawPoint(&t, cx - r, cy);
			DrawPoint(&t, cx + r - tr, cy);
		}
		if (tr == 0)
		{
			DrawPoint(&t, cx, cy + r - u);
			DrawPoint(&t, cx, cy - r);
		}
	}
	// The further steps, only those that can reach the clip rectangle.
	const CircleSteps steps = PlanCircleSteps(t.Clip, cx, cy, tr, u, r, fillFlag != 0);
	int64_t py = r;
	for (int64_t px = steps.Next(1), previous = 0; px <= steps.Last; previous = px, px = steps.Next(px + 1))
	{
		// The next step follows on from the last one, or lies further on.
		py = px == previous + 1 ? py - (lowers ? 1 : 0) : MemImg_CircleY(r, px);
		lowers = MemImg_CircleStepLowers(r, px, py);
		if (fillFlag)
		{
			CircleSpan(&t, rowDone, cy + px - u, cx - py, cx + py - tr);
			CircleSpan(&t, rowDone, cy - px, cx - py, cx + py - tr);
			if (lowers)
			{
				CircleSpan(&t, rowDone, cy + py - u, cx - px, cx + px - tr);
				CircleSpan(&t, rowDone, cy - py, cx - px, cx + px - tr);
			}
		}
		else
		{
			DrawPoint(&t, cx - py, cy + px - u);
			DrawPoint(&t, cx + py - tr, cy + px - u);
			DrawPoint(&t, cx - py, cy - px);
			DrawPoint(&t, cx + py - tr, cy - px);
			DrawPoint(&t, cx - px, cy + py - u);
			DrawPoint(&t, cx + px - tr, cy + py - u);
			DrawPoint(&t, cx - px, cy - py);
			DrawPoint(&t, cx + px - tr, cy - py);
		}
	}
	Mem_Free(rowDone);
	return 0;
}
