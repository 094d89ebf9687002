// BlurTest.cpp
// The software Gaussian blur: the kernel size chosen by the pixel width,
// the copy at parameter 0, flat pictures kept flat, and every kernel size
// against a plain two-pass floating-point blur with the same taps.

#include "FilterTestUtil.h"
#include "ZqImageFilterPixel.h"

#include <math.h>

namespace
{

class Blur : public FilterTest
{
};

Pixels Gauss(int pixelWidth, int param, int width, const Pixels &picture)
{
	return FilterTest_Apply(ZQ_FILTER_GAUSS, FilterTest_Ints({pixelWidth, param}), width, picture);
}

// The blur in doubles: n weights exp(-j^2 / 2v), normalised over the
// centre and both sides; pixel d away (1 <= d <= 2n - 2) weighs w[(d + 1)
// / 2] / 2, as each tap covers two pixels a side; edges repeat.
Pixels Reference(int size, double variance, int width, int height, const Pixels &picture)
{
	int n = size / 2;
	std::vector<double> w(n);
	double total = 0.0;
	for (int j = 0; j < n; j++)
	{
		w[j] = exp(-0.5 * j * j / variance);
		total += j == 0 ? w[j] : 2.0 * w[j];
	}
	std::vector<double> kernel(2 * n - 1);
	kernel[0] = w[0] / total;
	for (int d = 1; d <= 2 * n - 2; d++)
		kernel[d] = w[(d + 1) / 2] / total / 2.0;
	std::vector<double> pass(picture.size() * 4), out(picture.size() * 4);
	auto at = [](int v, int count) { return v < 0 ? 0 : v >= count ? count - 1 : v; };
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++)
			for (int c = 0; c < 4; c++)
			{
				double sum = 0.0;
				for (int d = -(2 * n - 2); d <= 2 * n - 2; d++)
					sum += kernel[abs(d)] * FilterTest_Channel(picture[y * width + at(x + d, width)], c);
				pass[(y * width + x) * 4 + c] = sum;
			}
	Pixels result;
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++)
		{
			uint32_t p = 0;
			for (int c = 0; c < 4; c++)
			{
				double sum = 0.0;
				for (int d = -(2 * n - 2); d <= 2 * n - 2; d++)
					sum += kernel[abs(d)] * pass[(at(y + d, height) * width + x) * 4 + c];
				p |= (uint32_t)lround(sum) << (c * 8);
			}
			result.push_back(p);
		}
	return result;
}

TEST_F(Blur, ThePixelWidthChoosesAKernelOf8Or16Or32)
{
	const Pixels picture = FilterTest_Random(80 * 12, 21);
	Pixels k8 = Gauss(8, 3000, 80, picture), k16 = Gauss(16, 3000, 80, picture), k32 = Gauss(32, 3000, 80, picture);
	EXPECT_NE(k8, k16);
	EXPECT_NE(k16, k32);
	EXPECT_EQ(k8, Gauss(1, 3000, 80, picture));
	EXPECT_EQ(k16, Gauss(9, 3000, 80, picture));
	EXPECT_EQ(k32, Gauss(17, 3000, 80, picture));
	EXPECT_EQ(k32, Gauss(100, 3000, 80, picture));
}

TEST_F(Blur, ParameterZeroCopiesAndFlatPicturesStayFlat)
{
	const Pixels picture = FilterTest_Random(40 * 10, 22);
	EXPECT_EQ(picture, Gauss(8, 0, 40, picture));
	// Each pass loses what the weights' truncation to 16 bits drops: at
	// most 1 a pass.
	const Pixels flat(40 * 10, 0x80C06020u);
	for (int size : {8, 16, 32})
	{
		EXPECT_TRUE(FilterTest_Near(Gauss(size, 500, 40, flat), flat, 2, 40)) << size;
		EXPECT_TRUE(FilterTest_Near(Gauss(size, 500, 1, Pixels(1, 0xFFFFFFFFu)), Pixels(1, 0xFFFFFFFFu), 2, 1))
		    << "one pixel, " << size;
	}
}

TEST_F(Blur, EveryKernelMatchesAFloatingPointBlur)
{
	const int width = 70, height = 45;
	const Pixels picture = FilterTest_Random(width * height, 23);
	struct Case
	{
		int Size, Param;
	};
	for (const Case &c : {Case{8, 100}, Case{8, 1000}, Case{16, 1600}, Case{32, 6400}, Case{32, 30}})
		EXPECT_TRUE(FilterTest_Near(Gauss(c.Size, c.Param, width, picture),
		                            Reference(c.Size, c.Param / 100.0, width, height, picture), 2, width))
		    << c.Size << " pixels, parameter " << c.Param;
	// Narrower than the kernel's reach: every tap past an edge repeats it.
	const Pixels narrow = FilterTest_Random(5 * 40, 24);
	EXPECT_TRUE(FilterTest_Near(Gauss(32, 4000, 5, narrow), Reference(32, 40.0, 5, 40, narrow), 2, 5));
}

TEST_F(Blur, TheLineBuffersOfVeryLongLinesAreRefusedNotWrapped)
{
	uint32_t bytes = 1;
	ASSERT_EQ(0, Filter_GaussScratchBytes(70, 16, &bytes));
	EXPECT_EQ(2u * (70 + 64) * 16, bytes);
	// 2^27 pixels: 4 GiB of lane pairs, which 32 bits take for nothing.
	EXPECT_EQ(-1, Filter_GaussScratchBytes(1 << 27, 16, &bytes));
	EXPECT_EQ(0u, bytes);
	EXPECT_EQ(-1, Filter_GaussScratchBytes(0x7FFFFFFF, 4, &bytes));
}

} // namespace
