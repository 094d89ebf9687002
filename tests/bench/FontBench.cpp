// Text drawing: a 1,000-character string of Japanese and ASCII drawn by
// the font module at size 20 from a warm glyph cache into the 1150 x 720 x
// 16 software screen, against GDI's TextOutW of the same string in the same
// face (the font's own LOGFONT, without antialiasing, as the font draws)
// into a 16-bit DIB section of the same size. Both in one run; counters:
// ms per string of each and speed_ratio = GDI time / our time.

#include "ZqLib.h"

#include "ZqTestWindow.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{

const int Width = 1150;
const int Height = 720;
const int Lines = 20;
const int LineChars = 50;

double Seconds(void)
{
	static LARGE_INTEGER frequency;
	if (frequency.QuadPart == 0)
		QueryPerformanceFrequency(&frequency);
	LARGE_INTEGER now;
	QueryPerformanceCounter(&now);
	return (double)now.QuadPart / (double)frequency.QuadPart;
}

// Twenty lines of fifty characters: kana, kanji, full-width forms and ASCII.
std::vector<std::wstring> TextLines(void)
{
	const std::wstring source = L"1人用モード 残り：12個 Time：345 ScoreAttack 40ライン"
	                            L"吾輩は猫である。名前はまだ無い。ZqLib ver 1.23, ABCdef; "
	                            L"どこで生れたかとんと見当がつかぬ。Tessolo (c) 2026 ＺＱ!";
	std::vector<std::wstring> lines;
	size_t at = 0;
	for (int i = 0; i < Lines; i++)
	{
		std::wstring line;
		while ((int)line.size() < LineChars)
		{
			line += source[at % source.size()];
			at++;
		}
		lines.push_back(line);
	}
	return lines;
}

// A 16-bit (565) top-down DIB section selected into a memory DC.
struct GdiSurface
{
	HDC Dc = NULL;
	HBITMAP Bitmap = NULL;
	HGDIOBJ OldBitmap = NULL;

	GdiSurface()
	{
		struct
		{
			BITMAPINFOHEADER Header;
			DWORD Masks[3];
		} info = {};
		info.Header.biSize = sizeof(BITMAPINFOHEADER);
		info.Header.biWidth = Width;
		info.Header.biHeight = -Height;
		info.Header.biPlanes = 1;
		info.Header.biBitCount = 16;
		info.Header.biCompression = BI_BITFIELDS;
		info.Masks[0] = 0xF800;
		info.Masks[1] = 0x07E0;
		info.Masks[2] = 0x001F;
		void *pixels = NULL;
		Dc = CreateCompatibleDC(NULL);
		Bitmap = CreateDIBSection(Dc, (BITMAPINFO *)&info, DIB_RGB_COLORS, &pixels, NULL, 0);
		OldBitmap = SelectObject(Dc, Bitmap);
	}
	~GdiSurface()
	{
		SelectObject(Dc, OldBitmap);
		DeleteObject(Bitmap);
		DeleteDC(Dc);
	}
};

void TextVersusTextOut(benchmark::State &state)
{
	TestWindow_KeepActive();
	ChangeWindowMode(1);
	SetScreenMode(Width, Height, 16, 60);
	// Timed on the software renderer, whichever back end the others left enabled.
	SetUseHardwareRendering(0);
	if (InitializeLibrary() != 0)
	{
		state.SkipWithError("the library did not start");
		return;
	}
	FontCreateSettings settings;
	Font_GetDefaultCreateParam(&settings);
	// Char set 1 (Shift-JIS): the default face with its Japanese glyphs.
	int font = CreateFontToHandle(&settings, nullptr, 20, -1, ZQ_FONTTYPE_NORMAL, 1, -1, 0, -1, 0);
	FontRecord *record = Font_GetRecord(font);
	if (record == nullptr || record->useTextureCache || record->platform->fontObject == nullptr)
	{
		state.SkipWithError("no GDI font with a memory cache");
		TerminateLibrary();
		return;
	}

	std::vector<std::wstring> lines = TextLines();
	std::wstring text;
	for (size_t i = 0; i < lines.size(); i++)
		text += (i > 0 ? L"\n" : L"") + lines[i];
	const uint32_t white = 0xFFFF; // white in the 16-bit screen's format
	// Warm: every glyph of the string in the cache.
	Font_DrawWideStringToHandle(0, 0, text.c_str(), (int)text.size(), white, font, 0);

	LOGFONTW logFont;
	GetObjectW((HFONT)record->platform->fontObject, sizeof(logFont), &logFont);
	logFont.lfQuality = NONANTIALIASED_QUALITY;
	HFONT gdiFont = CreateFontIndirectW(&logFont);
	GdiSurface surface;
	HGDIOBJ oldFont = SelectObject(surface.Dc, gdiFont);
	SetBkMode(surface.Dc, TRANSPARENT);
	SetTextColor(surface.Dc, RGB(255, 255, 255));
	int lineHeight = record->attributes.height - record->attributes.heightAdjust;
	auto drawGdi = [&] {
		for (size_t i = 0; i < lines.size(); i++)
			TextOutW(surface.Dc, 0, (int)i * lineHeight, lines[i].c_str(), (int)lines[i].size());
		GdiFlush();
	};
	drawGdi();

	double ours = 0.0, peer = 0.0;
	for (auto _ : state)
	{
		double start = Seconds();
		Font_DrawWideStringToHandle(0, 0, text.c_str(), (int)text.size(), white, font, 0);
		double middle = Seconds();
		drawGdi();
		double end = Seconds();
		ours += middle - start;
		peer += end - middle;
	}
	state.counters["ours_ms"] = ours * 1000.0 / (double)state.iterations();
	state.counters["gdi_ms"] = peer * 1000.0 / (double)state.iterations();
	state.counters["speed_ratio"] = ours > 0.0 ? peer / ours : 0.0;
	state.SetItemsProcessed(state.iterations() * Lines * LineChars);

	SelectObject(surface.Dc, oldFont);
	DeleteObject(gdiFont);
	Handle_Delete(font, 0, 0);
	TerminateLibrary();
}
BENCHMARK(TextVersusTextOut)->Unit(benchmark::kMillisecond);

} // namespace
