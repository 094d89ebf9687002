// The graphics core's hot small paths: a dispatcher with no back end (it
// sits on the path of every draw and state change, so it should cost no
// more than a call), against a plain call of a function doing the same; and
// the f32 and f64 matrix product and inverse that the camera and the back
// ends run per change.

#include "ZqLib.h"

#include <benchmark/benchmark.h>

namespace
{

// What a dispatcher amounts to without a back end, as an opaque call.
__attribute__((noinline)) int PlainCall(int x1, int y1, int x2, int y2, uint32_t color)
{
	benchmark::DoNotOptimize(x1 + y1 + x2 + y2 + (int)color);
	return 0;
}

void BM_DispatchWithoutBackEnd(benchmark::State &state)
{
	GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
	int x = 0;
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(Draw_HardwareFillRectangle(x, 1, 2, 3, 0xFFFFFF));
		x++;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchWithoutBackEnd);

void BM_PlainCall(benchmark::State &state)
{
	int x = 0;
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(PlainCall(x, 1, 2, 3, 0xFFFFFF));
		x++;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainCall);

template <typename M> M TestMatrix(void)
{
	M m;
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			m.m[r][c] = (decltype(m.m[0][0] + 0))((r * 7 + c * 3) % 5 - 2 + (r == c ? 6 : 0));
	return m;
}

template <typename M, int (*Multiply)(M *, const M *, const M *)> void BM_Multiply(benchmark::State &state)
{
	M a = TestMatrix<M>(), b = TestMatrix<M>(), out;
	for (auto _ : state)
	{
		Multiply(&out, &a, &b);
		benchmark::DoNotOptimize(out);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_Multiply, FloatMatrix, Math_MultiplyMatrix);
BENCHMARK_TEMPLATE(BM_Multiply, DoubleMatrix, Math_MultiplyMatrixD);

template <typename M, int (*Invert)(M *, const M *)> void BM_Invert(benchmark::State &state)
{
	M a = TestMatrix<M>(), out;
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(Invert(&out, &a));
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_Invert, FloatMatrix, Math_InvertMatrix);
BENCHMARK_TEMPLATE(BM_Invert, DoubleMatrix, Math_InvertMatrixD);

} // namespace
