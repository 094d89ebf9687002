// ZqGraphicsSoftwareClip.cpp
// Triangles cut down to the triangle rasterizer's coordinate range.

#include "ZqGraphicsSoftwareClip.h"

#include "ZqGraphics.h"

#include <math.h>

#include <algorithm>

namespace
{

// A cut corner moves at most this far to find a whole texel.
const double SlackMax = 1024.0;
// The texels a cut corner's rounding may move the texture by in the clip
// rectangle.
const double RoundingWeight = 0.004;
// The pieces of one shape: a triangle, or the two of a quad.
const int PiecesMax = 2;

bool InRange(int32_t value)
{
	return value >= ZQ_MEMIMG_TRI_COORD_MIN && value <= ZQ_MEMIMG_TRI_COORD_MAX;
}

int32_t RoundToRange(double value)
{
	double rounded = floor(value + 0.5);
	return (int32_t)std::min(std::max(rounded, (double)ZQ_MEMIMG_TRI_COORD_MIN), (double)ZQ_MEMIMG_TRI_COORD_MAX);
}

// A triangle and its texture plane: u and v as affine functions of the
// position.
struct CutTriangle
{
	const MemImgTriVertex *Corners;
	bool Textured;
	double DuDx, DuDy, DvDx, DvDy;
	double Determinant; // of the gradients: 0 for a flat texture

	double U(double x, double y) const
	{
		return Corners[0].U + DuDx * (x - Corners[0].X) + DuDy * (y - Corners[0].Y);
	}
	double V(double x, double y) const
	{
		return Corners[0].V + DvDx * (x - Corners[0].X) + DvDy * (y - Corners[0].Y);
	}
	// The texels a corner's texture position may be out by when the corner
	// is rounded to whole pixels.
	double RoundingError(void) const
	{
		return Textured ? 0.5 * (hypot(DuDx, DuDy) + hypot(DvDx, DvDy)) : 0.0;
	}
	// How far a corner may have to move to reach a whole texel.
	double Slack(void) const
	{
		if (!Textured || Determinant == 0.0)
			return 1.0;
		double perU = hypot(DvDy, DvDx) / fabs(Determinant), perV = hypot(DuDy, DuDx) / fabs(Determinant);
		return std::min(0.5 * (perU + perV) + 1.0, SlackMax);
	}
};

// false for a triangle without area, which draws nothing.
bool MakeCutTriangle(const MemImgTriVertex *v, bool textured, CutTriangle *t)
{
	double dx1 = (double)v[1].X - v[0].X, dy1 = (double)v[1].Y - v[0].Y;
	double dx2 = (double)v[2].X - v[0].X, dy2 = (double)v[2].Y - v[0].Y;
	double area = dx1 * dy2 - dx2 * dy1;
	if (area == 0.0)
		return false;
	double du1 = (double)v[1].U - v[0].U, du2 = (double)v[2].U - v[0].U;
	double dv1 = (double)v[1].V - v[0].V, dv2 = (double)v[2].V - v[0].V;
	t->Corners = v;
	t->Textured = textured;
	t->DuDx = textured ? (du1 * dy2 - du2 * dy1) / area : 0.0;
	t->DuDy = textured ? (dx1 * du2 - dx2 * du1) / area : 0.0;
	t->DvDx = textured ? (dv1 * dy2 - dv2 * dy1) / area : 0.0;
	t->DvDy = textured ? (dx1 * dv2 - dx2 * dv1) / area : 0.0;
	t->Determinant = t->DuDx * t->DvDy - t->DuDy * t->DvDx;
	return true;
}

// A corner of the cut polygon.
struct CutPoint
{
	double X, Y, U, V;
	int Edges;  // bit e: on the triangle's edge from corner e to corner e + 1
	int Corner; // the triangle's corner it is, or -1
};

// The ends of edge e, in one order whatever the triangle: two triangles
// that share the edge cut it at the same points.
void EdgeEnds(const CutTriangle &t, int e, const MemImgTriVertex **a, const MemImgTriVertex **b)
{
	const MemImgTriVertex *p = &t.Corners[e], *q = &t.Corners[(e + 1) % 3];
	bool swap = q->X < p->X || (q->X == p->X && q->Y < p->Y);
	*a = swap ? q : p;
	*b = swap ? p : q;
}

CutPoint PointOnEdge(const CutTriangle &t, int e, double s)
{
	const MemImgTriVertex *a, *b;
	EdgeEnds(t, e, &a, &b);
	CutPoint p;
	p.X = a->X + s * ((double)b->X - a->X);
	p.Y = a->Y + s * ((double)b->Y - a->Y);
	p.U = a->U + s * ((double)b->U - a->U);
	p.V = a->V + s * ((double)b->V - a->V);
	p.Edges = 1 << e;
	p.Corner = -1;
	return p;
}

// The rectangle a triangle is cut to, by its four sides: 0 x >= left,
// 1 x <= right, 2 y >= top, 3 y <= bottom.
struct CutBox
{
	double Level[4];
};

// Sides of the box, as above.
double Along(const CutPoint &p, int side)
{
	return side < 2 ? p.X : p.Y;
}

bool InsideSide(const CutPoint &p, int side, double level)
{
	return side % 2 == 0 ? Along(p, side) >= level : Along(p, side) <= level;
}

// Where the polygon's side from p to q crosses a side of the box.
CutPoint Crossing(const CutTriangle &t, const CutPoint &p, const CutPoint &q, int side, double level)
{
	int common = p.Edges & q.Edges;
	if (common != 0)
	{
		int e = (common & 1) != 0 ? 0 : (common & 2) != 0 ? 1 : 2;
		const MemImgTriVertex *a, *b;
		EdgeEnds(t, e, &a, &b);
		double from = side < 2 ? a->X : a->Y, to = side < 2 ? b->X : b->Y;
		CutPoint r = PointOnEdge(t, e, (level - from) / (to - from));
		(side < 2 ? r.X : r.Y) = level;
		return r;
	}
	// Along another side of the box: a corner of the box.
	double s = (level - Along(p, side)) / (Along(q, side) - Along(p, side));
	CutPoint r;
	r.X = side < 2 ? level : p.X + s * (q.X - p.X);
	r.Y = side < 2 ? p.Y + s * (q.Y - p.Y) : level;
	r.U = t.U(r.X, r.Y);
	r.V = t.V(r.X, r.Y);
	r.Edges = 0;
	r.Corner = -1;
	return r;
}

// The triangle cut to the box; the number of corners (at most 7).
int CutToBox(const CutTriangle &t, const CutBox &box, CutPoint *out)
{
	CutPoint work[8];
	int n = 3;
	for (int i = 0; i < 3; i++)
	{
		const MemImgTriVertex &c = t.Corners[i];
		out[i] = CutPoint{(double)c.X, (double)c.Y, (double)c.U, (double)c.V, 1 << i | 1 << (i + 2) % 3, i};
	}
	for (int side = 0; side < 4 && n > 0; side++)
	{
		double level = box.Level[side];
		int m = 0;
		for (int i = 0; i < n; i++)
		{
			const CutPoint &p = out[i], &q = out[(i + 1) % n];
			bool pIn = InsideSide(p, side, level), qIn = InsideSide(q, side, level);
			if (pIn)
				work[m++] = p;
			if (pIn != qIn)
				work[m++] = Crossing(t, p, q, side, level);
		}
		std::copy(work, work + m, out);
		n = m;
	}
	return n;
}

// A pixel within one of the visible rectangle, where moving a corner would
// show.
bool NearVisible(double x, double y, const RECT &visible)
{
	return x >= visible.left - 1 && x <= visible.right && y >= visible.top - 1 && y <= visible.bottom;
}

// The integer corner for a cut point drawn at (x, y): the texture position
// along its edge, or of the plane.
MemImgTriVertex RoundCorner(const CutTriangle &t, const CutPoint &p, double x, double y)
{
	MemImgTriVertex v = {RoundToRange(x), RoundToRange(y), 0, 0};
	double u = t.U(v.X, v.Y), w = t.V(v.X, v.Y);
	if (p.Edges != 0)
	{
		const MemImgTriVertex *a, *b;
		EdgeEnds(t, p.Edges == 1 ? 0 : p.Edges == 2 ? 1 : 2, &a, &b);
		double dx = (double)b->X - a->X, dy = (double)b->Y - a->Y;
		double s = ((v.X - a->X) * dx + (v.Y - a->Y) * dy) / (dx * dx + dy * dy);
		u = a->U + s * ((double)b->U - a->U);
		w = a->V + s * ((double)b->V - a->V);
	}
	if (t.Textured)
	{
		v.U = RoundToRange(u);
		v.V = RoundToRange(w);
	}
	return v;
}

// The integer corner for a cut point, moved to a whole texel when `snap`
// is set and it can move there unseen.
MemImgTriVertex PlaceCorner(const CutTriangle &t, const CutPoint &p, const RECT &visible, bool snap)
{
	if (p.Corner >= 0)
		return t.Corners[p.Corner];
	double x = p.X, y = p.Y;
	if (snap && t.Textured && t.Determinant != 0.0)
	{
		if (p.Edges != 0)
		{
			// Along the edge to where its faster coordinate is whole (the
			// other is whole there too on the sides of a picture).
			const MemImgTriVertex *a, *b;
			EdgeEnds(t, p.Edges == 1 ? 0 : p.Edges == 2 ? 1 : 2, &a, &b);
			double du = (double)b->U - a->U, dv = (double)b->V - a->V;
			bool byU = fabs(du) >= fabs(dv);
			double span = byU ? du : dv, from = byU ? a->U : a->V, now = byU ? p.U : p.V;
			double s = span != 0.0 ? (floor(now + 0.5) - from) / span : -1.0;
			if (s > 0.0 && s < 1.0)
			{
				x = a->X + s * ((double)b->X - a->X);
				y = a->Y + s * ((double)b->Y - a->Y);
			}
		}
		else
		{
			// To the nearest whole texel position of the plane.
			double du = floor(p.U + 0.5) - p.U, dv = floor(p.V + 0.5) - p.V;
			x += (t.DvDy * du - t.DuDy * dv) / t.Determinant;
			y += (t.DuDx * dv - t.DvDx * du) / t.Determinant;
		}
		double rx = floor(x + 0.5), ry = floor(y + 0.5);
		const double lowest = ZQ_MEMIMG_TRI_COORD_MIN, highest = ZQ_MEMIMG_TRI_COORD_MAX;
		if (rx < lowest || rx > highest || ry < lowest || ry > highest || NearVisible(rx, ry, visible))
		{
			x = p.X;
			y = p.Y;
		}
	}
	return RoundCorner(t, p, x, y);
}

double Cross(const MemImgTriVertex &o, const MemImgTriVertex &a, const MemImgTriVertex &b)
{
	return ((double)a.X - o.X) * ((double)b.Y - o.Y) - ((double)a.Y - o.Y) * ((double)b.X - o.X);
}

// The cut polygon's integer corners, repeated ones dropped; the count.
// Moving corners to whole texels must leave the polygon convex, or none
// moves.
int PlaceCorners(const CutTriangle &t, const CutPoint *points, int n, const RECT &visible, MemImgTriVertex *out)
{
	for (int pass = 0; pass < 2; pass++)
	{
		int m = 0;
		for (int i = 0; i < n; i++)
		{
			MemImgTriVertex v = PlaceCorner(t, points[i], visible, pass == 0);
			if (m == 0 || v.X != out[m - 1].X || v.Y != out[m - 1].Y)
				out[m++] = v;
		}
		while (m > 1 && out[m - 1].X == out[0].X && out[m - 1].Y == out[0].Y)
			m--;
		int positive = 0, negative = 0;
		for (int i = 0; i < m; i++)
		{
			double turn = Cross(out[i], out[(i + 1) % m], out[(i + 2) % m]);
			positive += turn > 0.0;
			negative += turn < 0.0;
		}
		if (positive == 0 || negative == 0 || pass == 1)
			return m;
	}
	return 0;
}

// Whether the segment from a to b passes through the rectangle grown by a
// pixel (Liang-Barsky).
bool SegmentMeetsRect(const MemImgTriVertex &a, const MemImgTriVertex &b, const RECT &r)
{
	double x0 = a.X, y0 = a.Y, dx = (double)b.X - a.X, dy = (double)b.Y - a.Y;
	double lowT = 0.0, highT = 1.0;
	const double p[4] = {-dx, dx, -dy, dy};
	const double q[4] = {x0 - (r.left - 1), (double)r.right - x0, y0 - (r.top - 1), (double)r.bottom - y0};
	for (int i = 0; i < 4; i++)
	{
		if (p[i] == 0.0)
		{
			if (q[i] < 0.0)
				return false;
			continue;
		}
		double s = q[i] / p[i];
		if (p[i] < 0.0)
			lowT = std::max(lowT, s);
		else
			highT = std::min(highT, s);
		if (lowT > highT)
			return false;
	}
	return true;
}

// Draws the convex polygon as a fan. Pixels on a line shared by two
// triangles are drawn by both, so the fan starts from a corner whose
// inner lines stay clear of the visible rectangle where one does.
void DrawFan(MEMIMG *dest, const MEMIMG *source, const MemImgTriVertex *corners, int n, const RECT &visible,
             int transFlag, const MEMIMG *blendImage, uint32_t flatColor)
{
	int apex = 0;
	for (int a = 0; a < n; a++)
	{
		bool clear = true;
		for (int j = 2; j < n - 1 && clear; j++)
			clear = !SegmentMeetsRect(corners[a], corners[(a + j) % n], visible);
		if (clear)
		{
			apex = a;
			break;
		}
	}
	for (int j = 1; j + 1 < n; j++)
	{
		const MemImgTriVertex piece[3] = {corners[apex], corners[(apex + j) % n], corners[(apex + j + 1) % n]};
		MemImg_DrawTriangle(dest, source, piece, transFlag, blendImage, flatColor);
	}
}

} // namespace

void Draw_SoftwareTrianglesInRange(MEMIMG *dest, const MEMIMG *source, const MemImgTriVertex *vertices, int count,
                                   int transFlag, const MEMIMG *blendImage, uint32_t flatColor)
{
	bool inRange = true;
	for (int i = 0; i < 3 * count && inRange; i++)
		inRange = InRange(vertices[i].X) && InRange(vertices[i].Y);
	if (inRange || !MemImg_IsValid(dest))
	{
		for (int i = 0; i < count; i++)
			MemImg_DrawTriangle(dest, source, &vertices[3 * i], transFlag, blendImage, flatColor);
		return;
	}

	// One box for all pieces, inside the range by as far as a corner may
	// move. Around the clip rectangle it lies by as far again at least,
	// and further the more rounding a corner to whole pixels moves its
	// texture: a corner far away weighs little in the clip rectangle. But
	// the rasterizer steps through the texture in 2^-18 texel a pixel from
	// a corner, so where rounding moves little, corners close by keep the
	// texels in place.
	CutTriangle triangles[PiecesMax];
	bool drawn[PiecesMax] = {};
	double slack = 1.0, rounding = 0.0;
	count = std::min(count, PiecesMax);
	for (int i = 0; i < count; i++)
	{
		drawn[i] = MakeCutTriangle(&vertices[3 * i], source != NULL, &triangles[i]);
		if (drawn[i])
		{
			slack = std::max(slack, triangles[i].Slack());
			rounding = std::max(rounding, triangles[i].RoundingError());
		}
	}
	RECT visible = MemImgClipRect;
	const RECT bounds = {0, 0, dest->Width, dest->Height};
	Draw_ClipRectToBounds(&visible, &bounds);
	if (visible.left >= visible.right || visible.top >= visible.bottom)
		return;
	double extent = std::max(visible.right - visible.left, visible.bottom - visible.top);
	double inner = ceil(slack), around = std::max(inner + 2.0, ceil(rounding * extent / RoundingWeight));
	double low = ZQ_MEMIMG_TRI_COORD_MIN + inner, high = ZQ_MEMIMG_TRI_COORD_MAX - inner;
	const CutBox box = {{std::max(low, visible.left - around), std::min(high, visible.right + around),
	                     std::max(low, visible.top - around), std::min(high, visible.bottom + around)}};
	for (int i = 0; i < count; i++)
	{
		if (!drawn[i])
			continue;
		CutPoint points[8];
		MemImgTriVertex corners[8];
		int n = PlaceCorners(triangles[i], points, CutToBox(triangles[i], box, points), visible, corners);
		if (n >= 3)
			DrawFan(dest, source, corners, n, visible, transFlag, blendImage, flatColor);
	}
}
