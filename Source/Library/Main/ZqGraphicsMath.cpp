// ZqGraphicsMath.cpp
// The graphics core's vector and matrix kit. The f32 and f64 forms share
// one template each, instantiated with float and with double, so that every
// step is done and rounded in the operands' own type. (The 32-bit build
// compiles this file for SSE arithmetic: the x87 unit would carry f32 steps
// at a wider precision.)

#include "ZqGraphicsMath.h"

#include "ZqMath.h"

#include <stddef.h>

namespace
{

// Builds and applies transforms for row vectors and checks degenerate input before dividing. The
// matrix products and inverses go through shared templates, while the view, projection and
// viewport builders fill their matrices directly. Results that could overwrite their own input are
// first worked out in locals, or the input is copied. The one shared state is the default aspect
// size: Math_SetDefaultAspectSize stores it and the two projection builders read it when their
// aspect argument is negative. Refusals return -1 before anything is written, whereas a near-zero
// vector yields a vector of -1s and still counts as success.
const FloatMatrix IdentityF = {{{1.0f, 0.0f, 0.0f, 0.0f},
                                {0.0f, 1.0f, 0.0f, 0.0f},
                                {0.0f, 0.0f, 1.0f, 0.0f},
                                {0.0f, 0.0f, 0.0f, 1.0f}}};
const DoubleMatrix IdentityD = {{{1.0, 0.0, 0.0, 0.0},
                                 {0.0, 1.0, 0.0, 0.0},
                                 {0.0, 0.0, 1.0, 0.0},
                                 {0.0, 0.0, 0.0, 1.0}}};

// The size whose height / width is the default aspect; 0 = not set.
int32_t DefaultAspectWidth;
int32_t DefaultAspectHeight;

double DefaultAspect(void)
{
	// Either size being 0 takes the fallback, which also avoids dividing by a zero width. The
	// casts keep the division in floating point: 720 / 1280 gives 0.5625, where integers would
	// give 0.
	if (DefaultAspectWidth != 0 && DefaultAspectHeight != 0)
		return (double)DefaultAspectHeight / (double)DefaultAspectWidth;
	return 0.75;
}

template <typename T> void Multiply(T (*out)[4], const T (*a)[4], const T (*b)[4])
{
	// The product is built in a local because out may be a or b, whose elements are still needed
	// for later rows.
	T product[4][4];
	// The four terms are added left to right. Regrouping them could change the rounding, and so
	// the bits that other code compares or shares.
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			product[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c] + a[r][3] * b[3][c];
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			out[r][c] = product[r][c];
}

// The determinant of the 3 x 3 minor that leaves out row `row` and column
// `column`.
template <typename T> T Minor(const T (*m)[4], int row, int column)
{
	// r and c list the three remaining rows and columns in ascending order; leaving out row 1
	// gives r = {0, 2, 3}.
	int r[3], c[3];
	for (int i = 0, n = 0; i < 4; i++)
		if (i != row)
			r[n++] = i;
	for (int i = 0, n = 0; i < 4; i++)
		if (i != column)
			c[n++] = i;
	return m[r[0]][c[0]] * (m[r[1]][c[1]] * m[r[2]][c[2]] - m[r[1]][c[2]] * m[r[2]][c[1]]) -
	       m[r[0]][c[1]] * (m[r[1]][c[0]] * m[r[2]][c[2]] - m[r[1]][c[2]] * m[r[2]][c[0]]) +
	       m[r[0]][c[2]] * (m[r[1]][c[0]] * m[r[2]][c[1]] - m[r[1]][c[1]] * m[r[2]][c[0]]);
}

// The adjugate divided by the determinant, the determinant expanded along
// row 0. Every input element is read before out is written.
template <typename T> int Invert(T (*out)[4], const T (*in)[4])
{
	T cofactor[4][4];
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
		{
			T minor = Minor(in, r, c);
			// Signs alternate like a chessboard: an odd r + c, such as (0, 1), negates the minor.
			cofactor[r][c] = ((r + c) & 1) != 0 ? -minor : minor;
		}
	T det = in[0][0] * cofactor[0][0] + in[0][1] * cofactor[0][1] + in[0][2] * cofactor[0][2] +
	        in[0][3] * cofactor[0][3];
	// The bound does not scale with the matrix: an affine scale of 0.004 on three axes has
	// determinant 0.000000064 and is refused, while 0.005 gives 0.000000125 and passes.
	const T bound = (T)0.0000001;
	if (det > -bound && det < bound)
		return -1;
	// The swapped indices [c][r] transpose the cofactors into the adjugate.
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			out[r][c] = cofactor[c][r] / det;
	return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Matrices

int Math_LoadIdentityMatrix(FloatMatrix *out)
{
	*out = IdentityF;
	return 0;
}

int Math_LoadIdentityMatrixD(DoubleMatrix *out)
{
	*out = IdentityD;
	return 0;
}

int Math_MatrixDToF(FloatMatrix *out, const DoubleMatrix *in)
{
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			out->m[r][c] = (float)in->m[r][c];
	return 0;
}

int Math_MatrixFToD(DoubleMatrix *out, const FloatMatrix *in)
{
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			out->m[r][c] = (double)in->m[r][c];
	return 0;
}

int Math_MultiplyMatrix(FloatMatrix *out, const FloatMatrix *a, const FloatMatrix *b)
{
	if (out != NULL)
		Multiply(out->m, a->m, b->m);
	return 0;
}

int Math_MultiplyMatrixD(DoubleMatrix *out, const DoubleMatrix *a, const DoubleMatrix *b)
{
	if (out != NULL)
		Multiply(out->m, a->m, b->m);
	return 0;
}

DoubleMatrix3x4 *Math_MultiplyMatrix3x4D(DoubleMatrix3x4 *out, const DoubleMatrix3x4 *first,
	const DoubleMatrix3x4 *second)
{
	// Into a local first, so that out may be either input.
	DoubleMatrix3x4 t;
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 4; c++)
		{
			// The implied last row is (0, 0, 0, 1), so second's translation enters only column 3.
			// If first moves x by 5 and second doubles x and adds 1, the result is 1 + 2 * 5 = 11.
			double sum = c == 3 ? second->m[r][3] : 0.0;
			for (int k = 0; k < 3; k++)
				sum += second->m[r][k] * first->m[k][c];
			t.m[r][c] = sum;
		}
	*out = t;
	return out;
}

int Math_TransposeMatrix(FloatMatrix *out, const FloatMatrix *in)
{
	// Writing straight to out would destroy elements still to be read when out is in.
	FloatMatrix t;
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			t.m[r][c] = in->m[c][r];
	*out = t;
	return 0;
}

int Math_InvertMatrix(FloatMatrix *out, const FloatMatrix *in)
{
	return Invert(out->m, in->m);
}

int Math_InvertMatrixD(DoubleMatrix *out, const DoubleMatrix *in)
{
	return Invert(out->m, in->m);
}

int Math_LookAtMatrixD(DoubleMatrix *out, const DoubleVector *eye, const DoubleVector *target,
                       const DoubleVector *up)
{
	DoubleVector x, y, z;
	// z points from eye to target, and x and y follow by cross product; lengths do not matter
	// until the normalising below. An up parallel to z makes x and y zero, which normalise to (-1,
	// -1, -1) with no error returned, so callers must keep the precondition.
	Math_SubtractVectorD(&z, target, eye);
	Math_CrossProductD(&x, up, &z);
	Math_CrossProductD(&y, &z, &x);
	Math_NormalizeVectorD(&x, &x);
	Math_NormalizeVectorD(&y, &y);
	Math_NormalizeVectorD(&z, &z);

	const DoubleVector *axes[3] = {&x, &y, &z};
	// Each axis fills a column, and row 3 holds minus its dot product with the eye, so the eye
	// lands on the origin. With the eye at (0, 0, -5) looking at the origin, m[3][2] is 5, the
	// target's depth.
	for (int c = 0; c < 3; c++)
	{
		out->m[0][c] = axes[c]->x;
		out->m[1][c] = axes[c]->y;
		out->m[2][c] = axes[c]->z;
		out->m[3][c] = -(axes[c]->x * eye->x + axes[c]->y * eye->y + axes[c]->z * eye->z);
	}
	out->m[0][3] = 0.0;
	out->m[1][3] = 0.0;
	out->m[2][3] = 0.0;
	out->m[3][3] = 1.0;
	return 0;
}

int Math_OrthoMatrixD(DoubleMatrix *out, double size, double nearZ, double farZ, double aspect)
{
	if (aspect < 0.0)
		aspect = DefaultAspect();
	double gap = nearZ - farZ;
	if (gap < 0.0001 && gap > -0.0001)
		return -1;
	*out = DoubleMatrix{};
	// For size 480 and aspect 0.75 the width is 640, so x = 320 maps to 1.
	out->m[0][0] = 2.0 / (size / aspect);
	out->m[1][1] = 2.0 / size;
	out->m[2][2] = 1.0 / (farZ - nearZ);
	// With near 1 and far 101, m[2][2] is 0.01 and this is -0.01: depth 1 gives 0 and depth 101
	// gives 1.
	out->m[3][2] = nearZ / (nearZ - farZ);
	out->m[3][3] = 1.0;
	return 0;
}

int Math_PerspectiveMatrixD(DoubleMatrix *out, double fov, double nearZ, double farZ, double aspect)
{
	if (aspect < 0.0)
		aspect = DefaultAspect();
	double s, c;
	Math_SinCos(fov * 0.5, &s, &c);
	double gap = farZ - nearZ;
	if (gap < 0.0001 && gap > -0.0001)
		return -1;
	// The sine divides the cosine below, so a field of view near zero must be refused first.
	if (s < 0.0001 && s > -0.0001)
		return -1;
	double ys = c / s;
	double xs = ys * aspect;
	double q = farZ / (farZ - nearZ);
	*out = DoubleMatrix{};
	out->m[0][0] = xs;
	out->m[1][1] = ys;
	out->m[2][2] = q;
	// Copies view depth into w, so dividing by w shrinks distant points. With near 1 and far 101,
	// q is 1.01: depth 101 gives z = 101 and w = 101, hence 1.
	out->m[2][3] = 1.0;
	out->m[3][2] = -(nearZ * q);
	return 0;
}

int Math_ViewportMatrixD(DoubleMatrix *out, double cx, double cy, double width, double height)
{
	*out = DoubleMatrix{};
	out->m[0][0] = width * 0.5;
	// The negative scale turns y downwards. For 640 x 480 centred on (320, 240), the corner (-1,
	// 1) maps to (0, 0).
	out->m[1][1] = height * -0.5;
	out->m[2][2] = 1.0;
	out->m[3][3] = 1.0;
	out->m[3][0] = cx;
	out->m[3][1] = cy;
	return 0;
}

int Math_PlaneFromPointNormalD(FrustumPlane *out, const DoubleVector *point, const DoubleVector *normal)
{
	double s = normal->x * normal->x + normal->y * normal->y + normal->z * normal->z;
	if (s < 0.000000001)
	{
		out->a = out->b = out->c = out->d = -1.0;
		return 0;
	}
	double length = Math_Sqrt(s);
	out->a = normal->x / length;
	out->b = normal->y / length;
	out->c = normal->z / length;
	// Uses the normalised components, so the given point evaluates to 0. Normal (0, 2, 0) through
	// (0, 3, 0) gives b = 1 and d = -3.
	out->d = -(out->a * point->x + out->b * point->y + out->c * point->z);
	return 0;
}

int Math_SetDefaultAspectSize(int width, int height)
{
	DefaultAspectWidth = width;
	DefaultAspectHeight = height;
	return 0;
}

// ---------------------------------------------------------------------------
// Vectors

FloatVector Math_NormalizeVector(FloatVector v)
{
	float s = v.x * v.x + v.y * v.y + v.z * v.z;
	// The test is on the squared length, so vectors shorter than about 0.000316 are replaced; the
	// replacement is not of unit length.
	if (s < 0.0000001f)
		return FloatVector{-1.0f, -1.0f, -1.0f};
	float length = Math_SqrtF(s);
	return FloatVector{v.x / length, v.y / length, v.z / length};
}

float Math_VectorLength(FloatVector v)
{
	float s = v.x * v.x + v.y * v.y + v.z * v.z;
	if (s < 0.0000001f)
		return 0.0f;
	return Math_SqrtF(s);
}

float Math_DotProduct(const FloatVector *a, const FloatVector *b)
{
	return a->x * b->x + a->y * b->y + a->z * b->z;
}

int Math_TransformVector(FloatVector *out, const FloatVector *in, const FloatMatrix *m)
{
	// A copy is needed because out->x is written before the y and z lines read the input's x.
	FloatVector v = *in;
	out->x = v.x * m->m[0][0] + v.y * m->m[1][0] + v.z * m->m[2][0] + m->m[3][0];
	out->y = v.x * m->m[0][1] + v.y * m->m[1][1] + v.z * m->m[2][1] + m->m[3][1];
	out->z = v.x * m->m[0][2] + v.y * m->m[1][2] + v.z * m->m[2][2] + m->m[3][2];
	return 0;
}

int Math_TransformVectorNoTranslate(FloatVector *out, const FloatVector *in, const FloatMatrix *m)
{
	FloatVector v = *in;
	out->x = v.x * m->m[0][0] + v.y * m->m[1][0] + v.z * m->m[2][0];
	out->y = v.x * m->m[0][1] + v.y * m->m[1][1] + v.z * m->m[2][1];
	out->z = v.x * m->m[0][2] + v.y * m->m[1][2] + v.z * m->m[2][2];
	return 0;
}

int Math_NormalizeVectorD(DoubleVector *out, const DoubleVector *in)
{
	double s = in->x * in->x + in->y * in->y + in->z * in->z;
	if (s < 0.0000001)
	{
		out->x = out->y = out->z = -1.0;
		return 0;
	}
	double length = Math_Sqrt(s);
	DoubleVector v = *in;
	out->x = v.x / length;
	out->y = v.y / length;
	out->z = v.z / length;
	return 0;
}

int Math_CrossProductD(DoubleVector *out, const DoubleVector *a, const DoubleVector *b)
{
	DoubleVector r;
	r.x = a->y * b->z - a->z * b->y;
	r.y = a->z * b->x - a->x * b->z;
	r.z = a->x * b->y - a->y * b->x;
	*out = r;
	return 0;
}

int Math_SubtractVectorD(DoubleVector *out, const DoubleVector *a, const DoubleVector *b)
{
	DoubleVector r = {a->x - b->x, a->y - b->y, a->z - b->z};
	*out = r;
	return 0;
}

int Math_TransformVector4D(DoubleVector *outXyz, double *outW, const DoubleVector *inXyz, double inW,
                           const DoubleMatrix *m)
{
	// All four inputs are gathered before any output is stored, so the vector and w may be
	// overwritten in place.
	double v[4] = {inXyz->x, inXyz->y, inXyz->z, inW};
	double r[4];
	for (int c = 0; c < 4; c++)
		r[c] = v[0] * m->m[0][c] + v[1] * m->m[1][c] + v[2] * m->m[2][c] + v[3] * m->m[3][c];
	outXyz->x = r[0];
	outXyz->y = r[1];
	outXyz->z = r[2];
	*outW = r[3];
	return 0;
}
