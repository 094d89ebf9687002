// The software triangle rasterizer on a 1150 x 720 16-bit screen, timed in
// one run against its peers: the screen filled by two flat triangles, and
// by a picture of the screen's size drawn as a quad of two textured
// triangles in mode 0 (copy) and mode 1 (alpha blend at 128), against GDI's
// Polygon fill of the same two triangles on a 16-bit DIB section and
// memcpy of the screen's bytes, each sixteen times back to back. The
// counters give millions of pixels per second of each and the ratios:
// "FlatOfGdi" is the flat fill's speed over GDI's, "CopyOfMemcpy" and
// "BlendOfMemcpy" the textured quad's over memcpy's.

#include "ZqLib.h"
#include "ZqMemImgBlend.h"

#include <windows.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string.h>
#include <vector>

namespace
{

const int Width = 1150;
const int Height = 720;

struct Timer
{
	std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
	double Seconds(void) const
	{
		return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
	}
};

// A 16-bit R5G6B5 DIB section, top-down, selected into a memory DC with
// a solid brush and no pen.
struct GdiScreen
{
	HDC Dc = NULL;
	HBITMAP Bitmap = NULL;
	HGDIOBJ OldBitmap = NULL;
	HBRUSH Brush = NULL;
	void *Bits = NULL;
	GdiScreen()
	{
		struct
		{
			BITMAPINFOHEADER Header;
			DWORD Masks[3];
		} info;
		memset(&info, 0, sizeof(info));
		info.Header.biSize = sizeof(info.Header);
		info.Header.biWidth = Width;
		info.Header.biHeight = -Height;
		info.Header.biPlanes = 1;
		info.Header.biBitCount = 16;
		info.Header.biCompression = BI_BITFIELDS;
		info.Masks[0] = 0xF800;
		info.Masks[1] = 0x07E0;
		info.Masks[2] = 0x001F;
		Dc = CreateCompatibleDC(NULL);
		Bitmap = CreateDIBSection(Dc, (BITMAPINFO *)&info, DIB_RGB_COLORS, &Bits, NULL, 0);
		OldBitmap = SelectObject(Dc, Bitmap);
		Brush = CreateSolidBrush(RGB(0x40, 0x80, 0xC0));
		SelectObject(Dc, Brush);
		SelectObject(Dc, GetStockObject(NULL_PEN));
	}
	~GdiScreen()
	{
		SelectObject(Dc, OldBitmap);
		DeleteObject(Bitmap);
		DeleteObject(Brush);
		DeleteDC(Dc);
	}
};

void TriangleFillVersusGdiPolygonAndMemcpy(benchmark::State &state)
{
	MemImg_InitializeTables();
	RECT clip = {0, 0, Width, Height};
	MemImg_SetClipRect(&clip);
	MemImg_SetBrightColor(0xFFFFFF);

	MEMIMG screen, picture;
	memset(&screen, 0, sizeof(screen));
	memset(&picture, 0, sizeof(picture));
	MemImg_Initialize(&screen, Width, Height, -1, 0, ZQ_MEMIMG_KIND_R5G6B5, 0, 0, 0, NULL);
	MemImg_Initialize(&picture, Width, Height, -1, 0, ZQ_MEMIMG_KIND_R5G6B5, 0, 0, 0, NULL);
	for (int y = 0; y < Height; y++)
		for (int x = 0; x < Width; x++)
			((uint16_t *)(picture.Pixels + (size_t)y * picture.Base->Pitch))[x] = (uint16_t)(x * 31 + y * 977);
	const size_t screenBytes = (size_t)screen.Base->Pitch * Height;
	std::vector<uint8_t> copy(screenBytes);

	// The strip (0, 0), (W, 0), (0, H), (W, H) as two triangles.
	const MemImgTriVertex strip[4] = {
		{0, 0, 0, 0}, {Width, 0, Width, 0}, {0, Height, 0, Height}, {Width, Height, Width, Height}};
	const POINT first[3] = {{0, 0}, {Width, 0}, {0, Height}};
	const POINT second[3] = {{Width, 0}, {0, Height}, {Width, Height}};
	GdiScreen gdi;

	// Each fill runs Repeats times back to back, so that each meets its own
	// buffers as a frame's draws meet the screen; one untimed round first
	// brings every buffer's pages in.
	const int Repeats = 16;
	auto flatFill = [&] {
		MemImg_DrawTriangle(&screen, NULL, strip, 0, NULL, 0x4418);
		MemImg_DrawTriangle(&screen, NULL, strip + 1, 0, NULL, 0x4418);
	};
	auto texturedFill = [&] {
		MemImg_DrawTriangle(&screen, &picture, strip, 0, NULL, 0);
		MemImg_DrawTriangle(&screen, &picture, strip + 1, 0, NULL, 0);
	};
	auto gdiFill = [&] {
		Polygon(gdi.Dc, first, 3);
		Polygon(gdi.Dc, second, 3);
		GdiFlush();
	};
	auto copyScreen = [&] { memcpy(copy.data(), screen.Pixels, screenBytes); };
	auto timed = [&](const auto &fill) {
		Timer t;
		for (int i = 0; i < Repeats; i++)
		{
			fill();
			benchmark::ClobberMemory();
		}
		return t.Seconds();
	};
	MemImg_SetBlendMode(ZQ_MEMIMG_BLEND_NONE, 255);
	flatFill();
	gdiFill();
	copyScreen();
	double flat = 0, textured = 0, blended = 0, polygon = 0, memcopy = 0;
	for (auto _ : state)
	{
		MemImg_SetBlendMode(ZQ_MEMIMG_BLEND_NONE, 255);
		flat += timed(flatFill);
		textured += timed(texturedFill);
		MemImg_SetBlendMode(ZQ_MEMIMG_BLEND_ALPHA, 128);
		blended += timed(texturedFill);
		polygon += timed(gdiFill);
		memcopy += timed(copyScreen);
	}
	const double pixels = (double)Width * Height * Repeats * (double)state.iterations() / 1e6;
	state.counters["FlatMpix"] = pixels / flat;
	state.counters["CopyMpix"] = pixels / textured;
	state.counters["BlendMpix"] = pixels / blended;
	state.counters["GdiMpix"] = pixels / polygon;
	state.counters["MemcpyMpix"] = pixels / memcopy;
	state.counters["FlatOfGdi"] = polygon / flat;
	state.counters["CopyOfMemcpy"] = memcopy / textured;
	state.counters["BlendOfMemcpy"] = memcopy / blended;
	MemImg_SetBlendMode(ZQ_MEMIMG_BLEND_NONE, 255);
	MemImg_Release(&screen);
	MemImg_Release(&picture);
}

} // namespace

BENCHMARK(TriangleFillVersusGdiPolygonAndMemcpy)->Unit(benchmark::kMillisecond);
