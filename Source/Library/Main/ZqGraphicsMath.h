// ZqGraphicsMath.h
// The graphics core's vector and matrix kit: 3D vectors and 4 x 4 matrices
// in 32-bit and 64-bit floating point, the view, projection and viewport
// builders, inverse, product and transpose, and the plane through a point.
//
// Matrices are row-major with row vectors multiplied on the left
// (v' = v * M): the translation is row 3, and in a product A * B the
// transform A applies first.
//
// Every operation computes in the precision of its operands, f32 forms in
// f32 and f64 forms in f64, rounding each step to that precision: the back
// ends, model drawing, the filters and the sound code rely on getting the
// same bits as the graphics core. An output may be the same record as an
// input wherever a function says "in place". None allocates; none keeps
// state except the default aspect size.

#ifndef ZQ_GRAPHICSMATH_H
#define ZQ_GRAPHICSMATH_H

#include <stdint.h>

struct FloatVector
{
	float x;
	float y;
	float z;
};

struct DoubleVector
{
	double x;
	double y;
	double z;
};

// m[r][c] is element c of row r.
struct FloatMatrix
{
	float m[4][4];
};

struct DoubleMatrix
{
	double m[4][4];
};

// Row c holds column c of a 4 x 4 matrix (m[0][c], m[1][c], m[2][c],
// m[3][c]); expanded back, the missing column is (0, 0, 0, 1).
struct FloatMatrix3x4
{
	float m[3][4];
};

struct DoubleMatrix3x4
{
	double m[3][4];
};

// A point p lies on the inner side when a*p.x + b*p.y + c*p.z + d >= 0.
struct FrustumPlane
{
	double a;
	double b;
	double c;
	double d;
};

// ---- Matrices (0 unless said otherwise) ----

int Math_LoadIdentityMatrix(FloatMatrix *out);
int Math_LoadIdentityMatrixD(DoubleMatrix *out);
// Each element rounded to f32 / widened to f64.
int Math_MatrixDToF(FloatMatrix *out, const DoubleMatrix *in);
int Math_MatrixFToD(DoubleMatrix *out, const FloatMatrix *in);
// out = a * b, in place; a null out writes nothing.
int Math_MultiplyMatrix(FloatMatrix *out, const FloatMatrix *a, const FloatMatrix *b);
int Math_MultiplyMatrixD(DoubleMatrix *out, const DoubleMatrix *a, const DoubleMatrix *b);
// The 3 x 4 affine transform that applies first, then second (rows give
// the output coordinates); out may be either input. Returns out.
DoubleMatrix3x4 *Math_MultiplyMatrix3x4D(DoubleMatrix3x4 *out, const DoubleMatrix3x4 *first,
	const DoubleMatrix3x4 *second);
// out[r][c] = in[c][r], in place.
int Math_TransposeMatrix(FloatMatrix *out, const FloatMatrix *in);
// The inverse, in place. -1, with out untouched, when the determinant lies
// strictly between -0.0000001 and 0.0000001: an absolute bound, the same
// for both forms, that callers rely on to refuse near-singular matrices
// whatever their scale.
int Math_InvertMatrix(FloatMatrix *out, const FloatMatrix *in);
int Math_InvertMatrixD(DoubleMatrix *out, const DoubleMatrix *in);
// Left-handed view matrix looking from eye at target. The eye must differ
// from the target and up must not be parallel to the view direction.
int Math_LookAtMatrixD(DoubleMatrix *out, const DoubleVector *eye, const DoubleVector *target,
                       const DoubleVector *up);
// size is the visible height, size / aspect the width; depth near maps to
// 0 and far to 1. An aspect below 0 takes the default aspect. -1, with out
// untouched, when near and far lie less than 0.0001 apart.
int Math_OrthoMatrixD(DoubleMatrix *out, double size, double nearZ, double farZ, double aspect);
// fov is the vertical field of view in radians, aspect height / width (below
// 0: the default aspect). -1, with out untouched, when far and near lie less
// than 0.0001 apart or the sine of half the field of view is below 0.0001.
int Math_PerspectiveMatrixD(DoubleMatrix *out, double fov, double nearZ, double farZ, double aspect);
// Maps x and y in -1..1 to the width x height rectangle centred on
// (cx, cy), y growing downwards; depth unchanged.
int Math_ViewportMatrixD(DoubleMatrix *out, double cx, double cy, double width, double height);
// The plane through point with the normalised normal; a normal of (almost)
// zero length gives (-1, -1, -1, -1).
int Math_PlaneFromPointNormalD(FrustumPlane *out, const DoubleVector *point, const DoubleVector *normal);
// Stores the size whose height / width is the default aspect of the
// projections; while either is 0 the default aspect is 0.75.
int Math_SetDefaultAspectSize(int width, int height);

// ---- Vectors ----

// v / |v|, or (-1, -1, -1) when x*x + y*y + z*z < 0.0000001.
FloatVector Math_NormalizeVector(FloatVector v);
// |v|, or 0 when x*x + y*y + z*z < 0.0000001.
float Math_VectorLength(FloatVector v);
float Math_DotProduct(const FloatVector *a, const FloatVector *b);
// out = (x, y, z, 1) * m, the first three components; in place.
int Math_TransformVector(FloatVector *out, const FloatVector *in, const FloatMatrix *m);
// out = (x, y, z, 0) * m: rotation and scale only; in place.
int Math_TransformVectorNoTranslate(FloatVector *out, const FloatVector *in, const FloatMatrix *m);
// in / |in|, or (-1, -1, -1) when x*x + y*y + z*z < 0.0000001; in place.
int Math_NormalizeVectorD(DoubleVector *out, const DoubleVector *in);
// a x b, in place.
int Math_CrossProductD(DoubleVector *out, const DoubleVector *a, const DoubleVector *b);
// a - b, in place.
int Math_SubtractVectorD(DoubleVector *out, const DoubleVector *a, const DoubleVector *b);
// (x, y, z, w) * m split into the vector and w; in place.
int Math_TransformVector4D(DoubleVector *outXyz, double *outW, const DoubleVector *inXyz, double inW,
                           const DoubleMatrix *m);

#endif
