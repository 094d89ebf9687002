// MathTest.cpp
// The vector and matrix kit: the builders against known matrices, the
// refusals that leave their output alone, products and inverses in place,
// M * inverse(M) = I over random matrices, and each form's arithmetic
// carried out in its own precision.

#include "ZqGraphicsMath.h"

#include <gtest/gtest.h>

#include <math.h>
#include <random>

namespace
{

// Fills a matrix with one value, so that an element a builder fails to write, or a refused call
// does write, stands out. Adding 0 in the decltype yields the plain element type, float or double,
// where the element itself would give a reference.
template <typename M> M Filled(double value)
{
	M m;
	for (auto &row : m.m)
		for (auto &element : row)
			element = (decltype(element + 0))value;
	return m;
}

// Compares bits, so it is stricter than Equal: 0 and -0 differ here.
template <typename M> bool Same(const M &a, const M &b)
{
	return memcmp(&a, &b, sizeof(M)) == 0;
}

// Equal values; -0 equals 0.
template <typename M> bool Equal(const M &a, const M &b)
{
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			if (a.m[r][c] != b.m[r][c])
				return false;
	return true;
}

template <typename M> M Random(std::mt19937 &random)
{
	// Diagonally dominant, so that it is well away from singular.
	std::uniform_real_distribution<double> value(-1.0, 1.0);
	M m;
	// Each diagonal element is at least 3, while the other three in its row add up to at most 3 in
	// magnitude. The values are drawn as doubles, row by row, and then narrowed to the element
	// type.
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			m.m[r][c] = (decltype(m.m[0][0] + 0))(value(random) + (r == c ? 4.0 : 0.0));
	return m;
}

TEST(GraphicsMath, PerspectiveOfSixtyDegrees)
{
	DoubleMatrix m = Filled<DoubleMatrix>(42.0);
	const double fov = 1.0471975511965976; // 60 degrees
	ASSERT_EQ(0, Math_PerspectiveMatrixD(&m, fov, 10.0, 10000.0, 0.75));
	// The y scale is 1 / tan(30 degrees) = 1.7320508; the x scale is that times the aspect, 0.75,
	// which makes the aspect height over width.
	EXPECT_NEAR(1.7320508, m.m[1][1], 1e-7);
	EXPECT_NEAR(1.2990381, m.m[0][0], 1e-7);
	// Depth after the divide by w runs from 0 at the near plane to 1 at the far one: z = 10 gives
	// 10 * m22 - 10 * m22 = 0, and z = 10000 gives 9990 * m22 / 10000 = 1.
	EXPECT_DOUBLE_EQ(10000.0 / (10000.0 - 10.0), m.m[2][2]);
	EXPECT_DOUBLE_EQ(-10.0 * m.m[2][2], m.m[3][2]);
	EXPECT_EQ(1.0, m.m[2][3]);
	EXPECT_EQ(0.0, m.m[3][3]);
	EXPECT_EQ(0.0, m.m[0][1]);
	EXPECT_EQ(0.0, m.m[3][0]);
}

TEST(GraphicsMath, RefusedBuildersLeaveTheirOutputAlone)
{
	const DoubleMatrix untouched = Filled<DoubleMatrix>(42.0);
	DoubleMatrix m = untouched;
	EXPECT_EQ(-1, Math_PerspectiveMatrixD(&m, 0.0, 10.0, 100.0, 0.75)) << "no field of view";
	// The planes are compared with a tolerance: 0.00005 apart counts as equal, while the 0.001 of
	// the last call is accepted.
	EXPECT_EQ(-1, Math_PerspectiveMatrixD(&m, 1.0, 10.0, 10.00005, 0.75)) << "near = far";
	EXPECT_EQ(-1, Math_OrthoMatrixD(&m, 100.0, 5.0, 5.0, 0.75)) << "near = far";
	EXPECT_TRUE(Same(untouched, m));
	EXPECT_EQ(0, Math_OrthoMatrixD(&m, 100.0, 5.0, 5.001, 0.75)) << "just far enough apart";
}

TEST(GraphicsMath, DefaultAspectIsThreeQuartersUntilASizeIsSet)
{
	DoubleMatrix m;
	// A size of 0 x 0 means none is set, and an aspect of -1 asks the builders for the default.
	Math_SetDefaultAspectSize(0, 0);
	ASSERT_EQ(0, Math_OrthoMatrixD(&m, 100.0, 0.0, 1000.0, -1.0));
	// The height of 100 is divided by the aspect to get the width, 133.33, so the x scale is
	// 0.015.
	EXPECT_DOUBLE_EQ(2.0 / (100.0 / 0.75), m.m[0][0]);
	EXPECT_DOUBLE_EQ(2.0 / 100.0, m.m[1][1]);
	EXPECT_DOUBLE_EQ(1.0 / 1000.0, m.m[2][2]);
	EXPECT_EQ(0.0, m.m[3][2]);
	EXPECT_EQ(1.0, m.m[3][3]);

	Math_SetDefaultAspectSize(1150, 720);
	ASSERT_EQ(0, Math_OrthoMatrixD(&m, 100.0, 0.0, 1000.0, -1.0));
	EXPECT_DOUBLE_EQ(2.0 / (100.0 / (720.0 / 1150.0)), m.m[0][0]);
	ASSERT_EQ(0, Math_PerspectiveMatrixD(&m, 1.0, 10.0, 100.0, -1.0));
	EXPECT_DOUBLE_EQ(m.m[1][1] * (720.0 / 1150.0), m.m[0][0]);
	// The size outlives the test, so it is put back for those that run later.
	Math_SetDefaultAspectSize(0, 0);
}

TEST(GraphicsMath, InverseRefusesDeterminantsBelowTheAbsoluteBound)
{
	struct Case
	{
		double Scale; // the determinant: diag(scale, 1, 1, 1)
		int Result;
	};
	// The sign does not matter, just the magnitude: 0.00000005 is refused and 0.0000001 accepted,
	// for the f64 and the f32 form alike.
	static const Case Cases[] = {{0.00000005, -1}, {-0.00000005, -1}, {0.0, -1}, {0.0000001, 0}, {-0.0000001, 0}};
	for (const Case &c : Cases)
	{
		SCOPED_TRACE(c.Scale);
		DoubleMatrix d;
		Math_LoadIdentityMatrixD(&d);
		d.m[0][0] = c.Scale;
		DoubleMatrix outD = Filled<DoubleMatrix>(42.0);
		EXPECT_EQ(c.Result, Math_InvertMatrixD(&outD, &d));
		FloatMatrix f;
		Math_LoadIdentityMatrix(&f);
		f.m[0][0] = (float)c.Scale;
		FloatMatrix outF = Filled<FloatMatrix>(42.0);
		EXPECT_EQ(c.Result, Math_InvertMatrix(&outF, &f));
		if (c.Result < 0)
		{
			// A refused inverse must leave every bit of the output as it was.
			EXPECT_TRUE(Same(Filled<DoubleMatrix>(42.0), outD));
			EXPECT_TRUE(Same(Filled<FloatMatrix>(42.0), outF));
		}
		else
		{
			EXPECT_DOUBLE_EQ(1.0 / c.Scale, outD.m[0][0]);
			EXPECT_FLOAT_EQ(1.0f / (float)c.Scale, outF.m[0][0]);
		}
	}
}

// Takes the functions as pointers, so the f64 and f32 forms go through the same checks, each with
// a tolerance to suit its precision.
template <typename M> void CheckInverseProducts(int (*invert)(M *, const M *), int (*multiply)(M *, const M *, const M *),
                                                double tolerance)
{
	// A fixed seed gives the same matrices on every run, so a failure can be repeated from the
	// index it prints.
	std::mt19937 random(17);
	for (int i = 0; i < 200; i++)
	{
		M m = Random<M>(random), inverse, product;
		ASSERT_EQ(0, invert(&inverse, &m));
		multiply(&product, &m, &inverse);
		for (int r = 0; r < 4; r++)
			for (int c = 0; c < 4; c++)
				ASSERT_NEAR(r == c ? 1.0 : 0.0, product.m[r][c], tolerance) << i << " " << r << " " << c;
		// In place gives the same bits.
		M inPlace = m;
		// Passes only if the input is fully read, or copied, before the output is written over it.
		ASSERT_EQ(0, invert(&inPlace, &inPlace));
		ASSERT_TRUE(Same(inverse, inPlace));
	}
}

TEST(GraphicsMath, MatrixTimesItsInverseIsTheIdentity)
{
	CheckInverseProducts<DoubleMatrix>(Math_InvertMatrixD, Math_MultiplyMatrixD, 1e-12);
	CheckInverseProducts<FloatMatrix>(Math_InvertMatrix, Math_MultiplyMatrix, 1e-5);
}

TEST(GraphicsMath, ProductsInPlaceAndWithoutOutput)
{
	std::mt19937 random(3);
	DoubleMatrix a = Random<DoubleMatrix>(random), b = Random<DoubleMatrix>(random), expected;
	Math_MultiplyMatrixD(&expected, &a, &b);
	// The output is the left factor in one product and the right factor in the other; a row or
	// column overwritten too early would spoil the elements still to come.
	DoubleMatrix first = a, second = b;
	Math_MultiplyMatrixD(&first, &first, &b);
	Math_MultiplyMatrixD(&second, &a, &second);
	EXPECT_TRUE(Same(expected, first));
	EXPECT_TRUE(Same(expected, second));
	DoubleMatrix square = a, squared;
	Math_MultiplyMatrixD(&squared, &a, &a);
	Math_MultiplyMatrixD(&square, &square, &square);
	EXPECT_TRUE(Same(squared, square));
	// A null output is no error: the call returns 0.
	EXPECT_EQ(0, Math_MultiplyMatrixD(nullptr, &a, &b));

	FloatMatrix f = Random<FloatMatrix>(random), g = Random<FloatMatrix>(random), product;
	Math_MultiplyMatrix(&product, &f, &g);
	Math_MultiplyMatrix(&f, &f, &g);
	EXPECT_TRUE(Same(product, f));
	EXPECT_EQ(0, Math_MultiplyMatrix(nullptr, &f, &g));

	// Row vectors: A * B applies A first.
	DoubleMatrix translate, scale, both;
	Math_LoadIdentityMatrixD(&translate);
	// With row vectors the translation stands in the last row, m[3][0..2].
	translate.m[3][0] = 5.0;
	Math_LoadIdentityMatrixD(&scale);
	scale.m[0][0] = 2.0;
	Math_MultiplyMatrixD(&both, &translate, &scale);
	DoubleVector point = {1.0, 0.0, 0.0}, moved;
	double w;
	Math_TransformVector4D(&moved, &w, &point, 1.0, &both);
	// Moved first and then scaled: (1 + 5) * 2 = 12. The other order would give 1 * 2 + 5 = 7.
	EXPECT_EQ(12.0, moved.x);
	EXPECT_EQ(1.0, w);
}

// Each f32 operation gives the bits of the same steps done in f32, which
// differ from the f64 result rounded to f32.
TEST(GraphicsMath, FloatFormsComputeInFloat)
{
	std::mt19937 random(11);
	// Counts the elements where f64 arithmetic rounded at the end gives another f32 value; without
	// such elements the exact comparison would prove nothing about the precision used.
	int differsFromDouble = 0;
	for (int i = 0; i < 50; i++)
	{
		FloatMatrix a = Random<FloatMatrix>(random), b = Random<FloatMatrix>(random), product;
		Math_MultiplyMatrix(&product, &a, &b);
		DoubleMatrix ad, bd, productD;
		Math_MatrixFToD(&ad, &a);
		Math_MatrixFToD(&bd, &b);
		Math_MultiplyMatrixD(&productD, &ad, &bd);
		for (int r = 0; r < 4; r++)
			for (int c = 0; c < 4; c++)
			{
				// Being volatile, the running sum is stored as f32 after each statement, so no
				// extra precision carries over to the next term. The order of the terms matters
				// too, since each addition rounds.
				volatile float s = a.m[r][0] * b.m[0][c];
				s = s + a.m[r][1] * b.m[1][c];
				s = s + a.m[r][2] * b.m[2][c];
				s = s + a.m[r][3] * b.m[3][c];
				ASSERT_EQ((float)s, product.m[r][c]);
				EXPECT_NEAR(productD.m[r][c], product.m[r][c], 1e-5);
				differsFromDouble += (float)productD.m[r][c] != product.m[r][c];
			}

		// Diagonal elements are at least 3, so this vector is far from the lengths that are
		// treated as zero.
		FloatVector v = {a.m[0][0], a.m[1][1], a.m[2][2]}, t;
		Math_TransformVector(&t, &v, &b);
		volatile float x = v.x * b.m[0][0];
		x = x + v.y * b.m[1][0];
		x = x + v.z * b.m[2][0];
		// The translation is added last; adding it earlier could round differently.
		x = x + b.m[3][0];
		ASSERT_EQ((float)x, t.x);

		FloatVector n = Math_NormalizeVector(v);
		// The squares are summed in f32; the root is taken in f64 and rounded to f32 before it
		// divides.
		volatile float length = v.x * v.x + v.y * v.y + v.z * v.z;
		length = (float)sqrt((double)length);
		ASSERT_EQ(v.y / (float)length, n.y);
		ASSERT_EQ((float)length, Math_VectorLength(v));
	}
	EXPECT_GT(differsFromDouble, 0) << "the f32 product looks computed in f64";
}

TEST(GraphicsMath, ZeroVectorsGiveTheSentinels)
{
	// The tiny vector is about 0.00014 long. It is not zero, yet it must be treated as zero: each
	// component becomes -1 and the length is reported as 0.
	FloatVector zero = {0.0f, 0.0f, 0.0f}, tiny = {0.0001f, 0.0001f, 0.0f};
	for (FloatVector v : {zero, tiny})
	{
		FloatVector n = Math_NormalizeVector(v);
		EXPECT_EQ(-1.0f, n.x);
		EXPECT_EQ(-1.0f, n.y);
		EXPECT_EQ(-1.0f, n.z);
		EXPECT_EQ(0.0f, Math_VectorLength(v));
	}
	// The f64 form answers as the f32 one instead of dividing by 0.
	DoubleVector zeroD = {0.0, 0.0, 0.0}, nD;
	// The result is 0 even for a zero vector, so a caller can recognise that case only by the -1
	// components.
	EXPECT_EQ(0, Math_NormalizeVectorD(&nD, &zeroD));
	EXPECT_EQ(-1.0, nD.x);
	EXPECT_EQ(-1.0, nD.y);
	EXPECT_EQ(-1.0, nD.z);
	DoubleVector v = {3.0, 0.0, 4.0};
	Math_NormalizeVectorD(&v, &v);
	EXPECT_DOUBLE_EQ(0.6, v.x);
	EXPECT_DOUBLE_EQ(0.8, v.z);

	FrustumPlane plane;
	// A zero normal has no direction, and the plane comes out with -1 in its coefficients.
	Math_PlaneFromPointNormalD(&plane, &zeroD, &zeroD);
	EXPECT_EQ(-1.0, plane.a);
	EXPECT_EQ(-1.0, plane.d);
	DoubleVector point = {0.0, 0.0, 5.0}, normal = {0.0, 0.0, 2.0};
	Math_PlaneFromPointNormalD(&plane, &point, &normal);
	// The normal of length 2 is normalized first, so c is 1 and d = -(1 * 5) = -5; the point then
	// satisfies the plane equation.
	EXPECT_EQ(1.0, plane.c);
	EXPECT_EQ(-5.0, plane.d);
}

TEST(GraphicsMath, LookAtAndViewport)
{
	DoubleVector eye = {0.0, 0.0, -10.0}, target = {0.0, 0.0, 0.0}, up = {0.0, 1.0, 0.0};
	DoubleMatrix view;
	ASSERT_EQ(0, Math_LookAtMatrixD(&view, &eye, &target, &up));
	DoubleMatrix expected;
	Math_LoadIdentityMatrixD(&expected);
	// The camera looks along +z, so a target 10 in front of the eye lands at z = 10, which here is
	// a plain move by 10.
	expected.m[3][2] = 10.0;
	// Equal rather than Same, because a zero may come out as -0.
	EXPECT_TRUE(Equal(expected, view));

	// From the side, the target lies straight ahead at its distance.
	DoubleVector side = {7.0, 3.0, 0.0}, goal = {1.0, 3.0, 0.0}, seen;
	ASSERT_EQ(0, Math_LookAtMatrixD(&view, &side, &goal, &up));
	double w;
	Math_TransformVector4D(&seen, &w, &goal, 1.0, &view);
	EXPECT_NEAR(0.0, seen.x, 1e-12);
	EXPECT_NEAR(0.0, seen.y, 1e-12);
	// The eye and target differ only in x, by 7 - 1 = 6, and that distance turns up as the depth.
	EXPECT_NEAR(6.0, seen.z, 1e-12);

	DoubleMatrix viewport;
	// Arguments are the centre and the size. The corner (-1, 1) maps to x = -575 + 575 = 0 and y =
	// -360 + 360 = 0, so y is flipped and the top of the view is pixel row 0; z passes through.
	Math_ViewportMatrixD(&viewport, 575.0, 360.0, 1150.0, 720.0);
	DoubleVector corner = {-1.0, 1.0, 0.25}, pixel;
	Math_TransformVector4D(&pixel, &w, &corner, 1.0, &viewport);
	EXPECT_EQ(0.0, pixel.x);
	EXPECT_EQ(0.0, pixel.y);
	EXPECT_EQ(0.25, pixel.z);
}

TEST(GraphicsMath, VectorAndMatrixHelpersInPlace)
{
	DoubleVector a = {1.0, 2.0, 3.0}, b = {4.0, 5.0, 6.0};
	// The expected result is (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4). Writing x back too early would
	// make y 3*4 + 3*6 = 30 instead of 6.
	Math_CrossProductD(&a, &a, &b);
	EXPECT_EQ(-3.0, a.x);
	EXPECT_EQ(6.0, a.y);
	EXPECT_EQ(-3.0, a.z);
	// Uses the product just stored in a: 4 + 3 = 7 and 5 - 6 = -1.
	Math_SubtractVectorD(&b, &b, &a);
	EXPECT_EQ(7.0, b.x);
	EXPECT_EQ(-1.0, b.y);

	DoubleMatrix m;
	Math_LoadIdentityMatrixD(&m);
	m.m[0][3] = 2.0; // w picks up x
	DoubleVector v = {3.0, 1.0, 1.0};
	double w = 1.0;
	// Both x and w are input and output: w = 3 * 2 + 1 * 1 = 7 needs the old x.
	Math_TransformVector4D(&v, &w, &v, w, &m);
	EXPECT_EQ(3.0, v.x);
	EXPECT_EQ(7.0, w);

	FloatMatrix f, t;
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			f.m[r][c] = (float)(r * 4 + c);
	Math_TransposeMatrix(&t, &f);
	Math_TransposeMatrix(&f, &f);
	EXPECT_TRUE(Same(t, f));
	// The 4 started at [1][0], so this shows that the in-place call did transpose, and not merely
	// that both results agree.
	EXPECT_EQ(4.0f, f.m[0][1]);

	FloatVector p = {1.0f, 2.0f, 3.0f};
	FloatMatrix move;
	Math_LoadIdentityMatrix(&move);
	move.m[3][0] = 10.0f;
	// Leaves out the translation row, so x stays 1; the full transform after it adds the 10.
	Math_TransformVectorNoTranslate(&p, &p, &move);
	EXPECT_EQ(1.0f, p.x);
	Math_TransformVector(&p, &p, &move);
	EXPECT_EQ(11.0f, p.x);
	FloatVector q = {1.0f, 2.0f, 2.0f};
	// p is (11, 2, 3) by now: 11*1 + 2*2 + 3*2 = 21.
	EXPECT_EQ(21.0f, Math_DotProduct(&p, &q));

	DoubleMatrix d;
	// Every f32 value fits in an f64 exactly, so the round trip must return the same bits.
	Math_MatrixFToD(&d, &move);
	FloatMatrix back;
	Math_MatrixDToF(&back, &d);
	EXPECT_TRUE(Same(move, back));
}

} // namespace

// Unlike the 4x4 matrices, a 3x4 one keeps its translation in the last column and acts on column
// vectors. The order of the arguments is still the order of application: the first factor acts
// first.
TEST(GraphicsMath, AffineProductIsRightWhenTheOutputIsAnInput)
{
	// first: scale x by 2, then move by (1, 2, 3); second: rotate a quarter
	// turn about z (x -> y) and move by (10, 0, 0). Applied to (1, 0, 0):
	// first gives (3, 2, 3), then (10 - 2, 3, 3).
	const DoubleMatrix3x4 first = {{{2, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}}};
	const DoubleMatrix3x4 second = {{{0, -1, 0, 10}, {1, 0, 0, 0}, {0, 0, 1, 0}}};
	// Worked out as second times first: the x translation is -1 * 2 + 10 = 8 and the y translation
	// 1 * 1 + 0 = 1.
	const DoubleMatrix3x4 expected = {{{0, -1, 0, 8}, {2, 0, 0, 1}, {0, 0, 1, 3}}};
	enum Alias { None, OutIsFirst, OutIsSecond, All };
	for (Alias alias : {None, OutIsFirst, OutIsSecond, All})
	{
		DoubleMatrix3x4 a = first, b = alias == All ? first : second, out = {};
		// Picks where the result goes: onto the first input, onto the second, or into a matrix of
		// its own. In the All case a is also passed as the second factor, so b goes unread.
		DoubleMatrix3x4 *target = alias == OutIsFirst || alias == All ? &a : alias == OutIsSecond ? &b : &out;
		const DoubleMatrix3x4 *second_ = alias == All ? &a : &b;
		// The function returns its output pointer, which is checked along with the product.
		EXPECT_EQ(target, Math_MultiplyMatrix3x4D(target, &a, second_));
		// first twice: scale x by 4, move by (1 x 2 + 1, 4, 6).
		const DoubleMatrix3x4 twice = {{{4, 0, 0, 3}, {0, 1, 0, 4}, {0, 0, 1, 6}}};
		const DoubleMatrix3x4 &want = alias == All ? twice : expected;
		for (int r = 0; r < 3; r++)
			for (int c = 0; c < 4; c++)
				EXPECT_DOUBLE_EQ(want.m[r][c], target->m[r][c]) << "alias " << alias << " [" << r << "][" << c << "]";
	}
}
