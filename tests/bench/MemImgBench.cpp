// The software renderer's blits on 1150 x 720 pictures at 16 and 32 bits,
// each timed in one run against its peer on the same pixels: the opaque
// blit against memcpy of the same rows, the alpha blend (mode 1, parameter
// 128) against GDI's AlphaBlend, the keyed blit against TransparentBlt, and
// the 2x scaled blit against StretchBlt (COLORONCOLOR), the GDI calls on DIB
// sections. Counters: MB/s of destination pixels of each, and SpeedOfPeer,
// the peer's time over ours (2 means twice as fast as the peer).

#include "ZqLib.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string.h>
#include <vector>

namespace
{

const int Width = 1150;
const int Height = 720;
const uint32_t Key32 = 0x00FF00FF, Key16 = 0xF81F;

// A DIB section selected into a memory DC, and a MEMIMG over its pixels.
struct Surface
{
	HDC Dc = NULL;
	HBITMAP Bitmap = NULL;
	HGDIOBJ Old = NULL;
	MEMIMG Image = {};
	int Pitch = 0;

	Surface(int width, int height, int bits)
	{
		struct
		{
			BITMAPINFOHEADER Header;
			DWORD Masks[3];
		} info = {};
		info.Header.biSize = sizeof(BITMAPINFOHEADER);
		info.Header.biWidth = width;
		info.Header.biHeight = -height; // top-down, as a MEMIMG
		info.Header.biPlanes = 1;
		info.Header.biBitCount = (WORD)bits;
		info.Header.biCompression = bits == 16 ? BI_BITFIELDS : BI_RGB;
		info.Masks[0] = 0xF800;
		info.Masks[1] = 0x07E0;
		info.Masks[2] = 0x001F;
		void *bits_ = NULL;
		Dc = CreateCompatibleDC(NULL);
		Bitmap = CreateDIBSection(Dc, (BITMAPINFO *)&info, DIB_RGB_COLORS, &bits_, NULL, 0);
		Old = SelectObject(Dc, Bitmap);
		Pitch = (width * bits / 8 + 3) & ~3;
		MemImg_Initialize(&Image, width, height, Pitch, bits == 16 ? Key16 : Key32, bits == 16 ? 0 : 1, 0, 0, 0,
			bits_);
	}
	~Surface()
	{
		MemImg_Release(&Image);
		SelectObject(Dc, Old);
		DeleteObject(Bitmap);
		DeleteDC(Dc);
	}
	// Pseudo-random pixels; every fourth one, in runs, is the key.
	void Fill(uint32_t seed, bool keyed)
	{
		int bytes = Image.Base->ColorData->BytesPerPixel;
		for (int y = 0; y < Image.Height; y++)
			for (int x = 0; x < Image.Width; x++)
			{
				seed = seed * 1664525u + 1013904223u;
				uint32_t v = bytes == 2 ? (seed >> 8) & 0xFFFF : (seed >> 8) & 0x00FFFFFF;
				if (keyed && (x / 8) % 4 == 1)
					v = bytes == 2 ? Key16 : Key32;
				else if (v == (bytes == 2 ? Key16 : Key32))
					v ^= 1;
				Image_StorePixelValue(Image.Pixels + (size_t)y * Pitch + (size_t)x * bytes, bytes, v);
			}
	}
};

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
	return std::chrono::duration<double>(b - a).count();
}

// Times ours against the peer once per iteration and sets the counters.
template <class Ours, class Peer>
void Compare(benchmark::State &state, double destBytes, Ours ours, Peer peer)
{
	double oursSeconds = 0, peerSeconds = 0;
	for (auto _ : state)
	{
		auto t0 = std::chrono::steady_clock::now();
		ours();
		benchmark::ClobberMemory();
		auto t1 = std::chrono::steady_clock::now();
		if (!peer())
		{
			state.SkipWithError("the GDI peer failed");
			return;
		}
		GdiFlush();
		benchmark::ClobberMemory();
		auto t2 = std::chrono::steady_clock::now();
		oursSeconds += Seconds(t0, t1);
		peerSeconds += Seconds(t1, t2);
	}
	double n = (double)state.iterations();
	state.counters["ZqMBps"] = destBytes * n / oursSeconds / 1e6;
	state.counters["PeerMBps"] = destBytes * n / peerSeconds / 1e6;
	state.counters["SpeedOfPeer"] = peerSeconds / oursSeconds;
}

struct Setup
{
	int Bits;
	Surface Source, Dest;
	double DestBytes;
	Setup(int bits, int sourceWidth, int sourceHeight, bool keyed)
		: Bits(bits), Source(sourceWidth, sourceHeight, bits), Dest(Width, Height, bits),
		  DestBytes((double)Width * Height * bits / 8)
	{
		MemImg_InitializeTables();
		RECT clip = {0, 0, Width, Height};
		MemImg_SetClipRect(&clip);
		MemImg_SetBrightColor(0xFFFFFF);
		Source.Fill(1, keyed);
		Dest.Fill(2, false);
	}
	~Setup()
	{
		MemImg_SetBlendMode(0, 255);
	}
};

void OpaqueBlitVersusMemcpy(benchmark::State &state)
{
	Setup s((int)state.range(0), Width, Height, false);
	MemImg_SetBlendMode(0, 255);
	std::vector<uint8_t> copy((size_t)s.Dest.Pitch * Height);
	Compare(
		state, s.DestBytes, [&] { MemImg_DrawImage(&s.Dest.Image, &s.Source.Image, 0, 0, 0, NULL); },
		[&] {
			int rowBytes = Width * s.Bits / 8;
			for (int y = 0; y < Height; y++)
				memcpy(copy.data() + (size_t)y * s.Dest.Pitch, s.Source.Image.Pixels + (size_t)y * s.Source.Pitch,
					(size_t)rowBytes);
			return true;
		});
}

void AlphaBlitVersusAlphaBlend(benchmark::State &state)
{
	Setup s((int)state.range(0), Width, Height, false);
	MemImg_SetBlendMode(1, 128);
	BLENDFUNCTION blend = {AC_SRC_OVER, 0, 128, 0};
	Compare(
		state, s.DestBytes, [&] { MemImg_DrawImage(&s.Dest.Image, &s.Source.Image, 0, 0, 0, NULL); },
		[&] { return GdiAlphaBlend(s.Dest.Dc, 0, 0, Width, Height, s.Source.Dc, 0, 0, Width, Height, blend) != 0; });
}

void KeyedBlitVersusTransparentBlt(benchmark::State &state)
{
	Setup s((int)state.range(0), Width, Height, true);
	MemImg_SetBlendMode(0, 255);
	Compare(
		state, s.DestBytes, [&] { MemImg_DrawImage(&s.Dest.Image, &s.Source.Image, 0, 0, 1, NULL); },
		[&] {
			return GdiTransparentBlt(s.Dest.Dc, 0, 0, Width, Height, s.Source.Dc, 0, 0, Width, Height,
					   RGB(255, 0, 255)) != 0;
		});
}

void ScaledBlitVersusStretchBlt(benchmark::State &state)
{
	Setup s((int)state.range(0), Width / 2, Height / 2, false);
	MemImg_SetBlendMode(0, 255);
	SetStretchBltMode(s.Dest.Dc, COLORONCOLOR);
	RECT rect = {0, 0, Width, Height};
	Compare(
		state, s.DestBytes, [&] { MemImg_DrawScaled(&s.Dest.Image, &s.Source.Image, &rect, 0, NULL); },
		[&] {
			return StretchBlt(s.Dest.Dc, 0, 0, Width, Height, s.Source.Dc, 0, 0, Width / 2, Height / 2, SRCCOPY) != 0;
		});
}

} // namespace

BENCHMARK(OpaqueBlitVersusMemcpy)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(AlphaBlitVersusAlphaBlend)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(KeyedBlitVersusTransparentBlt)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(ScaledBlitVersusStretchBlt)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
