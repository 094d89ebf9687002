// ZqGraphicsD3D11Device.cpp
// Direct3D 11 device set-up: adapters, capability words, the format table,
// the default depth buffer, the toon volume texture and the re-creation of
// handle-owned device objects.

#include "ZqGraphicsD3D11Device.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqGraphicsD3D11State.h"
#include "ZqGraphicsWin.h"
#include "ZqHandle.h"
#include "ZqLog.h"
#include "ZqMemory.h"
#include "ZqWindow.h"

#include <string.h>
#include <wchar.h>

// Brings the Direct3D 11 device up and makes the objects that live on it. D3D11_SetupDevice is the
// entry: it releases the previous device, makes the factory, adapter list, device and window
// target in that order, then fills the capability fields of GraphicsSystem and the format table.
// The default depth buffer, the toon volume and the re-creation of handles come after that,
// because they need a created device, and the depth buffer also reads the probed formats. Results
// are kept in the four globals below, and a creating function that fails returns -1 after
// releasing what it had made.
D3D11AdapterList D3D11Adapters;
// Filled by D3D11_ProbeFormats. An entry of Formats left at DXGI_FORMAT_UNKNOWN means the device
// offers nothing usable for that index.
D3D11FormatTable D3D11Formats;
D3D11DepthBuffer D3D11DefaultDepth;
D3D11FullValueVolume D3D11ToonVolume;

namespace
{

// ---------------------------------------------------------------------------
// Format names

struct FormatName
{
	DXGI_FORMAT Format;
	const wchar_t *Name;
};

// Typeless formats are not listed and would be reported as unknown, which is why the depth log
// lines print the name of the depth view's format and not the texture's.
const FormatName FormatNames[] = {
	{DXGI_FORMAT_R8G8B8A8_UNORM, L"DXGI_FORMAT_R8G8B8A8_UNORM"},
	{DXGI_FORMAT_B5G6R5_UNORM, L"DXGI_FORMAT_B5G6R5_UNORM"},
	{DXGI_FORMAT_B5G5R5A1_UNORM, L"DXGI_FORMAT_B5G5R5A1_UNORM"},
	{DXGI_FORMAT_B8G8R8X8_UNORM, L"DXGI_FORMAT_B8G8R8X8_UNORM"},
	{DXGI_FORMAT_B4G4R4A4_UNORM, L"DXGI_FORMAT_B4G4R4A4_UNORM"},
	{DXGI_FORMAT_BC1_UNORM, L"DXGI_FORMAT_BC1_UNORM"},
	{DXGI_FORMAT_BC2_UNORM, L"DXGI_FORMAT_BC2_UNORM"},
	{DXGI_FORMAT_BC3_UNORM, L"DXGI_FORMAT_BC3_UNORM"},
	{DXGI_FORMAT_BC7_UNORM, L"DXGI_FORMAT_BC7_UNORM"},
	{DXGI_FORMAT_BC7_UNORM_SRGB, L"DXGI_FORMAT_BC7_UNORM_SRGB"},
	{DXGI_FORMAT_R16G16B16A16_UNORM, L"DXGI_FORMAT_R16G16B16A16_UNORM"},
	{DXGI_FORMAT_R16G16B16A16_FLOAT, L"DXGI_FORMAT_R16G16B16A16_FLOAT"},
	{DXGI_FORMAT_R32G32B32A32_FLOAT, L"DXGI_FORMAT_R32G32B32A32_FLOAT"},
	{DXGI_FORMAT_R8_UNORM, L"DXGI_FORMAT_R8_UNORM"},
	{DXGI_FORMAT_R8G8_UNORM, L"DXGI_FORMAT_R8G8_UNORM"},
	{DXGI_FORMAT_R16_UNORM, L"DXGI_FORMAT_R16_UNORM"},
	{DXGI_FORMAT_R16G16_UNORM, L"DXGI_FORMAT_R16G16_UNORM"},
	{DXGI_FORMAT_R16_FLOAT, L"DXGI_FORMAT_R16_FLOAT"},
	{DXGI_FORMAT_R16G16_FLOAT, L"DXGI_FORMAT_R16G16_FLOAT"},
	{DXGI_FORMAT_R32_FLOAT, L"DXGI_FORMAT_R32_FLOAT"},
	{DXGI_FORMAT_R32G32_FLOAT, L"DXGI_FORMAT_R32G32_FLOAT"},
	{DXGI_FORMAT_D16_UNORM, L"DXGI_FORMAT_D16_UNORM"},
	{DXGI_FORMAT_D24_UNORM_S8_UINT, L"DXGI_FORMAT_D24_UNORM_S8_UINT"},
	{DXGI_FORMAT_D32_FLOAT, L"DXGI_FORMAT_D32_FLOAT"},
};

// ---------------------------------------------------------------------------
// The probe of each texture format index

enum ProbeUse
{
	USE_NONE,    // taken without asking the device
	USE_TEXTURE, // a 2D texture
	USE_TARGET   // a 2D texture that can be drawn to
};

enum ProbeLog
{
	LOG_NAME,    // the line names the chosen format
	LOG_BLOCK,   // " DXGI_FORMAT_... です" or "使えません"
	LOG_FIXED    // the line as it stands
};

// Has to be negative, because 0 is a valid index into the format table.
const int NO_ENTRY = -1;

// One row of the probe: which formats to ask for, in which order, what to take when all are
// refused, and how to log the outcome. ProbeEntry interprets it.
struct FormatProbe
{
	int8_t Index;
	uint8_t Use;
	uint8_t Log;
	// The entry named here must be probed earlier in FormatProbes, since its result is copied at
	// that moment and not looked up later.
	int8_t FallbackEntry;      // the entry taken when no try is supported, NO_ENTRY for FallbackFormat
	DXGI_FORMAT FallbackFormat; // 0: none usable
	// Rows that give fewer than four formats are filled up with 0 by aggregate initialisation,
	// which supplies the end mark. A row with four, such as index 29, has no mark and ends with
	// the array.
	DXGI_FORMAT Tries[4];      // in order, the first supported wins; 0 ends the list
	// Holds a %s for LOG_NAME and LOG_BLOCK, filled with a format name or a whole phrase; under
	// LOG_FIXED it is printed without arguments.
	const wchar_t *Found;
	const wchar_t *Missing;    // NULL: no line
};

const DXGI_FORMAT RGBA8 = DXGI_FORMAT_R8G8B8A8_UNORM;
const DXGI_FORMAT RGBA16 = DXGI_FORMAT_R16G16B16A16_UNORM;
const DXGI_FORMAT RGBA16F = DXGI_FORMAT_R16G16B16A16_FLOAT;
const DXGI_FORMAT RGBA32F = DXGI_FORMAT_R32G32B32A32_FLOAT;

// Order matters: 7 falls back on the result of 6, 12 on that of 10, and 13 to 18 on that of 9, so
// those rows must stay above the ones that use them. Rows from 24 on have no fallback and can end
// as DXGI_FORMAT_UNKNOWN. Their wider tries keep the data at the cost of memory: index 27 needs
// one 8-bit channel and accepts two, then four.
const FormatProbe FormatProbes[] = {
	{6, USE_TEXTURE, LOG_NAME, NO_ENTRY, RGBA8, {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B5G5R5A1_UNORM},
	 L"16bit カラーフォーマットは %s です", NULL},
	{7, USE_TEXTURE, LOG_NAME, 6, DXGI_FORMAT_UNKNOWN, {DXGI_FORMAT_B8G8R8X8_UNORM},
	 L"32bit カラーフォーマットは %s です", NULL},
	{8, USE_TEXTURE, LOG_NAME, NO_ENTRY, RGBA8, {DXGI_FORMAT_B4G4R4A4_UNORM},
	 L"アルファ付き 16bit カラーフォーマットは %s です", NULL},
	{9, USE_NONE, LOG_NAME, NO_ENTRY, RGBA8, {}, L"アルファ付き 32bit カラーフォーマットは %s です", NULL},
	{10, USE_TEXTURE, LOG_NAME, NO_ENTRY, RGBA8, {DXGI_FORMAT_B5G5R5A1_UNORM},
	 L"アルファテスト用 16bit カラーフォーマットは %s です", NULL},
	{11, USE_NONE, LOG_NAME, NO_ENTRY, RGBA8, {}, L"アルファテスト用 32bit カラーフォーマットは %s です", NULL},
	{12, USE_TEXTURE, LOG_BLOCK, 10, DXGI_FORMAT_UNKNOWN, {DXGI_FORMAT_BC1_UNORM},
	 L"ＤＸＴ１テクスチャフォーマットは%s", NULL},
	{13, USE_NONE, LOG_FIXED, 9, DXGI_FORMAT_UNKNOWN, {}, L"ＤＸＴ２テクスチャフォーマットは使えません", NULL},
	{14, USE_TEXTURE, LOG_BLOCK, 9, DXGI_FORMAT_UNKNOWN, {DXGI_FORMAT_BC2_UNORM},
	 L"ＤＸＴ３テクスチャフォーマットは%s", NULL},
	{15, USE_NONE, LOG_FIXED, 9, DXGI_FORMAT_UNKNOWN, {}, L"ＤＸＴ４テクスチャフォーマットは使えません", NULL},
	{16, USE_TEXTURE, LOG_BLOCK, 9, DXGI_FORMAT_UNKNOWN, {DXGI_FORMAT_BC3_UNORM},
	 L"ＤＸＴ５テクスチャフォーマットは%s", NULL},
	{17, USE_TEXTURE, LOG_BLOCK, 9, DXGI_FORMAT_UNKNOWN, {DXGI_FORMAT_BC7_UNORM},
	 L"BC7_UNORM テクスチャフォーマットは%s", NULL},
	{18, USE_TEXTURE, LOG_BLOCK, 9, DXGI_FORMAT_UNKNOWN, {DXGI_FORMAT_BC7_UNORM_SRGB},
	 L"BC7_UNORM_SRGB テクスチャフォーマットは%s", NULL},
	{24, USE_TEXTURE, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN, {RGBA16},
	 L"ABGR 整数 16 ビット型カラーフォーマットは %s です",
	 L"使用できる ABGR 整数 16 ビット型カラーフォーマットがありませんでした"},
	{25, USE_TEXTURE, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN, {RGBA16F},
	 L"ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
	 L"使用できるABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした"},
	{26, USE_TEXTURE, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN, {RGBA32F, RGBA16F},
	 L"ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
	 L"使用できるABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした"},
	{27, USE_TEXTURE, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN,
	 {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, RGBA8},
	 L"１チャンネル整数 8 ビット型カラーフォーマットは %s です",
	 L"使用できる１チャンネル整数 8 ビット型カラーフォーマットがありませんでした"},
	{28, USE_TEXTURE, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN,
	 {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16G16_UNORM, RGBA16},
	 L"１チャンネル整数 16 ビット型カラーフォーマットは %s です",
	 L"使用できる１チャンネル整数 16 ビット型カラーフォーマットがありませんでした"},
	{29, USE_TEXTURE, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN,
	 {DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, RGBA16F, RGBA32F},
	 L"１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
	 L"使用できる１チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした"},
	{30, USE_TEXTURE, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN,
	 {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, RGBA32F, RGBA16F},
	 L"１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
	 L"使用できる１チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした"},
	{31, USE_TEXTURE, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN, {DXGI_FORMAT_R8G8_UNORM, RGBA8},
	 L"２チャンネル整数 8 ビット型カラーフォーマットは %s です",
	 L"使用できる２チャンネル整数 8 ビット型カラーフォーマットがありませんでした"},
	{32, USE_TEXTURE, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN, {DXGI_FORMAT_R16G16_UNORM, RGBA16},
	 L"２チャンネル整数 16 ビット型カラーフォーマットは %s です",
	 L"使用できる２チャンネル整数 16 ビット型カラーフォーマットがありませんでした"},
	{33, USE_TEXTURE, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN, {DXGI_FORMAT_R16G16_FLOAT, RGBA16F, RGBA32F},
	 L"２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
	 L"使用できる２チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした"},
	{34, USE_TEXTURE, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN, {DXGI_FORMAT_R32G32_FLOAT, RGBA32F, RGBA16F},
	 L"２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
	 L"使用できる２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした"},
	{35, USE_TARGET, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN,
	 {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM, RGBA8}, L"描画用 16bit カラーフォーマットは %s です",
	 L"使用できる 16bit 描画可能カラーフォーマットが見つかりませんでした\n"},
	{36, USE_TARGET, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN, {DXGI_FORMAT_B8G8R8X8_UNORM, RGBA8},
	 L"描画用 32bit カラーフォーマットは %s です",
	 L"使用できる 32bit 描画可能カラーフォーマットが見つかりませんでした\n"},
	{37, USE_TARGET, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN, {RGBA8},
	 L"描画用アルファ付き 32bit カラーフォーマットは %s です",
	 L"使用できるアルファ付き 32bit 描画可能カラーフォーマットが見つかりませんでした\n"},
	{38, USE_TARGET, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN, {RGBA16},
	 L"描画用 ABGR 整数 16 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用 ABGR 整数 16 ビット型カラーフォーマットがありませんでした\n"},
	{39, USE_TARGET, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN, {RGBA16F},
	 L"描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
	{40, USE_TARGET, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN, {RGBA32F, RGBA16F},
	 L"描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
	{41, USE_TARGET, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN,
	 {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, RGBA8},
	 L"描画用１チャンネル整数 8 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用１チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n"},
	{42, USE_TARGET, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN,
	 {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16G16_UNORM, RGBA16},
	 L"描画用１チャンネル整数 16 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用１チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n"},
	{43, USE_TARGET, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN,
	 {DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, RGBA16F, RGBA32F},
	 L"描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
	{44, USE_TARGET, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN,
	 {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, RGBA32F, RGBA16F},
	 L"描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
	{45, USE_TARGET, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN, {DXGI_FORMAT_R8G8_UNORM, RGBA8},
	 L"描画用２チャンネル整数 8 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用２チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n"},
	{46, USE_TARGET, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN, {DXGI_FORMAT_R16G16_UNORM, RGBA16},
	 L"描画用２チャンネル整数 16 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用２チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n"},
	{47, USE_TARGET, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN, {DXGI_FORMAT_R16G16_FLOAT, RGBA16F, RGBA32F},
	 L"描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
	{48, USE_TARGET, LOG_NAME, NO_ENTRY, DXGI_FORMAT_UNKNOWN, {DXGI_FORMAT_R32G32_FLOAT, RGBA32F, RGBA16F},
	 L"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
};

bool Supports(DXGI_FORMAT format, UINT needed)
{
	// Each requested bit must be present: a render target needs both the texture and the target
	// flag, so a format that can only be sampled is refused. A failed query counts as unsupported.
	UINT support = 0;
	return SUCCEEDED(D3D11_Dev_CheckFormatSupport(format, &support)) && (support & needed) == needed;
}

UINT NeededSupport(uint8_t use)
{
	return use == USE_TARGET ? D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET
	                         : D3D11_FORMAT_SUPPORT_TEXTURE2D;
}

// A text written as a line of its own.
void LogLine(const wchar_t *text)
{
	// Both endings occur among the texts: the Missing lines of indices 24 to 34 have no newline,
	// those of 35 to 48 have one. A text without it goes through the formatting call as an
	// argument of %s, so a percent sign in it would not be read as a format.
	size_t length = wcslen(text);
	if (length > 0 && text[length - 1] == L'\n')
		Log_AddTextUtf16(text);
	else
		Log_FormatUtf16(L"%s", text);
}

// Settles one format index: takes the first supported try, otherwise the fallback, stores it in
// D3D11Formats and logs the result. Relies on D3D11_ProbeFormats having cleared the table and on
// the fallback entry being settled already.
void ProbeEntry(const FormatProbe &probe)
{
	DXGI_FORMAT chosen = DXGI_FORMAT_UNKNOWN;
	// Remembers whether a try succeeded, because the chosen format alone cannot tell: a fallback
	// is a valid format too, and the LOG_BLOCK line has to distinguish the two.
	bool probed = false;
	for (DXGI_FORMAT format : probe.Tries)
	{
		if (format == DXGI_FORMAT_UNKNOWN)
			break;
		// USE_NONE skips the device query. The rows that use it have no tries, so they reach the
		// fallback below directly.
		if (probe.Use == USE_NONE || Supports(format, NeededSupport(probe.Use)))
		{
			chosen = format;
			probed = true;
			break;
		}
	}
	// With BC1 refused, for example, index 12 takes whatever index 10 got, either B5G5R5A1 or
	// RGBA8, so a request for that index still finds an uncompressed format with alpha.
	if (!probed)
		chosen = probe.FallbackEntry != NO_ENTRY ? D3D11Formats.Formats[probe.FallbackEntry] : probe.FallbackFormat;
	D3D11Formats.Formats[probe.Index] = chosen;

	switch (probe.Log)
	{
	case LOG_FIXED:
		LogLine(probe.Found);
		break;
	// Reports whether the compressed format itself is available. When it is not, the line says so,
	// although the table entry still holds a usable uncompressed fallback.
	case LOG_BLOCK:
	{
		// The longest name in the LOG_BLOCK rows, DXGI_FORMAT_BC7_UNORM_SRGB, has 26 characters;
		// with the leading space and the ending that makes 30 plus the terminator, well inside 64.
		// A row with a longer name must still fit.
		wchar_t text[64] = L"使えません";
		if (probed)
		{
			wcscpy(text, L" ");
			wcscat(text, D3D11_GetFormatName(chosen));
			wcscat(text, L" です");
		}
		Log_FormatUtf16(probe.Found, text);
		break;
	}
	default:
		// Only rows without a fallback get here with an unknown format. A fallback is logged like
		// a hit: index 6 on a device without both 16-bit formats prints the Found line with the
		// RGBA8 name.
		if (chosen == DXGI_FORMAT_UNKNOWN)
		{
			if (probe.Missing != NULL)
				LogLine(probe.Missing);
		}
		else
			Log_FormatUtf16(probe.Found, D3D11_GetFormatName(chosen));
		break;
	}
}

// The depth rows: 16 bits always, 24 and 32 bits when the device takes
// them as depth buffers, else the row below. Each texture format is
// typeless, so that a picture's own depth can also be read by a shader (the
// ambient-occlusion filter reads it).
void ProbeDepthRows(void)
{
	// Each row is one memory layout under three formats: the typeless storage, the one a shader
	// reads and the one a depth view writes. The three must stay in the same bit layout, or the
	// views cannot be made on the texture.
	const D3D11DepthFormatRow rows[3] = {
		{DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_D16_UNORM},
		{DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R24_UNORM_X8_TYPELESS, DXGI_FORMAT_D24_UNORM_S8_UINT},
		{DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_D32_FLOAT},
	};
	const wchar_t *const lines[3] = {L"16bit Zバッファフォーマットは %s です", L"24bit Zバッファフォーマットは %s です",
	                                 L"32bit Zバッファフォーマットは %s です"};
	for (int i = 0; i < 3; i++)
	{
		// Row 0 is accepted without a query, so the fallback to i - 1 never goes below the array.
		// The fallback copies a row that is already settled: if 24 and 32 bits are both refused,
		// all three rows hold the 16-bit formats.
		bool usable = i == 0 || Supports(rows[i].DepthView, D3D11_FORMAT_SUPPORT_DEPTH_STENCIL);
		D3D11Formats.Depth[i] = usable ? rows[i] : D3D11Formats.Depth[i - 1];
		Log_FormatUtf16(lines[i], D3D11_GetFormatName(D3D11Formats.Depth[i].DepthView));
	}
}

const wchar_t *FeatureLevelName(int level)
{
	// An unlisted level gives an empty string, so the log line simply ends after its colon.
	switch (level)
	{
	case D3D_FEATURE_LEVEL_9_1:
		return L"D3D_FEATURE_LEVEL_9_1";
	case D3D_FEATURE_LEVEL_9_2:
		return L"D3D_FEATURE_LEVEL_9_2";
	case D3D_FEATURE_LEVEL_9_3:
		return L"D3D_FEATURE_LEVEL_9_3";
	case D3D_FEATURE_LEVEL_10_0:
		return L"D3D_FEATURE_LEVEL_10_0";
	case D3D_FEATURE_LEVEL_10_1:
		return L"D3D_FEATURE_LEVEL_10_1";
	case D3D_FEATURE_LEVEL_11_0:
		return L"D3D_FEATURE_LEVEL_11_0";
	case D3D_FEATURE_LEVEL_11_1:
		return L"D3D_FEATURE_LEVEL_11_1";
	default:
		return L"";
	}
}

// The desktop rectangle of the display in use becomes the full-screen
// monitor rectangle.
void StoreFullScreenMonitor(void)
{
	// Works on the display list, collecting it first if there is none. With no list or an index
	// outside it, OutputMonitorRect keeps its former value.
	GraphicsSystemState &g = GraphicsSystem;
	if (g.Displays == NULL)
		CollectDisplayInfo();
	if (g.Displays == NULL || g.DisplayCount <= 0)
		return;
	int index = g.UseChosenDisplay ? g.ChosenDisplay : g.PrimaryDisplay;
	if (index < 0 || index >= g.DisplayCount)
		return;
	const DisplayInfo &display = g.Displays[index];
	g.OutputMonitorRect = RECT{(LONG)display.Left, (LONG)display.Top, (LONG)display.Right, (LONG)display.Bottom};
}

void StoreDeviceDescription(void)
{
	// Stays empty when the adapter index is not in the list, for instance when it is negative; the
	// stored description is then an empty string.
	const wchar_t *description = L"";
	if (D3D11Platform.AdapterIndex >= 0 && D3D11Platform.AdapterIndex < D3D11Adapters.Count)
		description = D3D11Adapters.Adapters[D3D11Platform.AdapterIndex].Desc.Description;
	Log_FormatUtf16(L"Graphics Device:%s", description);
	wchar_t *out = GraphicsSystem.DeviceDescription;
	size_t capacity = sizeof(GraphicsSystem.DeviceDescription) / sizeof(wchar_t);
	size_t i = 0;
	// Two limits apply. The capacity test leaves room for the terminator, and the 128 is the array
	// length of a DXGI adapter description; it is tested before the character is read, so a
	// description without a terminator is not read past its end.
	for (; i + 1 < capacity && i < 128 && description[i] != 0; i++)
		out[i] = description[i];
	out[i] = 0;
}

// A vertex or index buffer handle's device buffer, made again and filled
// from the handle's copy.
void RecreateBufferHandle(VertexBufferRecord *record, UINT bindFlag, const wchar_t *message,
                          int (*write)(int, const void *, int, int32_t))
{
	// The buffer is created without initial data and filled afterwards by the handle type's own
	// write function, passed in as write, so vertex and index buffers share this code.
	D3D11_BUFFER_DESC desc = {};
	desc.ByteWidth = (UINT)record->ElementSize * (UINT)record->ElementCount;
	desc.Usage = D3D11_USAGE_DEFAULT;
	desc.BindFlags = bindFlag;
	ID3D11Buffer *buffer = NULL;
	// A failure affects this handle only: the slot is set to NULL, the message logged, and the
	// caller's loop goes on to the next record.
	if (D3D11_Dev_CreateBuffer(&desc, NULL, &buffer) != S_OK || buffer == NULL)
	{
		Log_AddTextUtf16(message);
		record->Platform[0] = NULL;
		return;
	}
	// Must be set before write is called, since write receives the handle and not the buffer. The
	// old pointer is overwritten without a release, so the previous device's buffer has to be
	// released beforehand.
	record->Platform[0] = buffer;
	write(0, record->Memory, record->ElementCount, record->Header.Handle);
}

} // namespace

const wchar_t *D3D11_GetFormatName(DXGI_FORMAT format)
{
	// A linear search, adequate because it serves log lines. The result points to a string literal
	// and must not be freed.
	for (const FormatName &entry : FormatNames)
		if (entry.Format == format)
			return entry.Name;
	return L"DXGI_FORMAT_UNKNOWN";
}

// ---------------------------------------------------------------------------
// Adapters and device

int D3D11_EnumerateAdapters(void)
{
	// Runs once; later calls return at the test below and keep the first list, even if displays
	// have changed since. A return of -1 leaves Enumerated at 0, so the next call tries again.
	D3D11AdapterList &list = D3D11Adapters;
	if (list.Enumerated)
		return 0;
	// Notes what is missing before anything is loaded, so that the end of the function undoes only
	// its own steps. A factory or DLL that was already there stays with its owner.
	bool ownFactory = !D3D11_Dxgi_HasFactory(), ownDll = D3D11Platform.DxgiDll == NULL;
	if (ownFactory)
	{
		if (ownDll && D3D11_Dxgi_LoadDll(1) < 0)
			return -1;
		if (D3D11_Dxgi_CreateFactory(1) < 0)
		{
			if (ownDll)
				D3D11_Dxgi_FreeDll(1);
			return -1;
		}
	}

	Log_AddTextUtf16(L"IDXGIAdapter を列挙\n");
	list.Count = 0;
	// The index and list.Count advance together, so a position in the list is also the index DXGI
	// was asked for in this order.
	for (UINT index = 0; list.Count < ZQ_D3D11_ADAPTER_MAX; index++)
	{
		IDXGIAdapter *adapter = NULL;
		// With IDXGIFactory6 the adapters come sorted by performance, highest first; without it
		// they come in the system's default order. An adapter index is therefore only meaningful
		// within the order used here.
		HRESULT result = D3D11_Dxgi_HasFactory6()
		                     ? D3D11_Dxgi_EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE,
		                                                             IID_IDXGIAdapter, (void **)&adapter)
		                     : D3D11_Dxgi_EnumAdapters(index, &adapter);
		// Running past the last adapter is the normal end of the loop: DXGI then returns an error
		// code, and no message is logged.
		if (FAILED(result) || adapter == NULL)
			break;
		D3D11AdapterRecord &record = list.Adapters[list.Count];
		// Clears OutputCount as well, so an adapter with no display attached ends with 0 outputs.
		memset(&record, 0, sizeof(record));
		D3D11_Adapter_GetDesc(adapter, &record.Desc);
		// The shift by 20 turns bytes into megabytes: 8589934592 bytes print as 8192MB.
		Log_FormatUtf16(L"\tAdapter No.%d Desc:%s  VRAM:%dMB", (int)index, record.Desc.Description,
		                (int)(record.Desc.DedicatedVideoMemory >> 20));
		for (UINT n = 0; n < (UINT)ZQ_D3D11_OUTPUT_MAX; n++)
		{
			IDXGIOutput *output = NULL;
			if (FAILED(D3D11_Adapter_EnumOutputs(adapter, n, &output)) || output == NULL)
				break;
			DXGI_OUTPUT_DESC &desc = record.Outputs[n];
			D3D11_Output_GetDesc(output, &desc);
			const RECT &r = desc.DesktopCoordinates;
			Log_FormatUtf16(L"\t\tOutput Device No.%d Name:%s ( %d, %d )-( %d, %d )", (int)n, desc.DeviceName,
			                (int)r.left, (int)r.top, (int)r.right, (int)r.bottom);
			Com_Release(output);
			// Counted as each output is stored, so the count stays right whether the loop ends by
			// an error or at ZQ_D3D11_OUTPUT_MAX.
			record.OutputCount = (int32_t)n + 1;
		}
		Com_Release(adapter);
		list.Count++;
	}

	if (ownFactory)
	{
		D3D11_Dxgi_ReleaseFactory();
		if (ownDll)
			D3D11_Dxgi_FreeDll(1);
	}
	// Set even when no adapter was found; an empty list is a valid result here and is not asked
	// for again.
	list.Enumerated = 1;
	return 0;
}

// Translates the feature level into the limits that the rest of the graphics code reads from
// GraphicsSystem. A level outside the table leaves the size, target and primitive limits as they
// were, but the fields set after the loop are written in either case.
void D3D11_SetCapabilities(int featureLevel)
{
	struct LevelCaps
	{
		int32_t Level;
		int32_t MaxSize;
		int32_t Targets;
		int32_t MaxPrimitives;
		int32_t ColorBgra;
		// The 9.x levels leave TexturePow2 as it was, while level 10.0 and up clear it, since
		// those accept textures of any size.
		int32_t Pow2Required; // -1 unchanged
	};
	static const LevelCaps table[] = {
		{D3D_FEATURE_LEVEL_9_1, 2048, 1, 65535, 0, -1},
		{D3D_FEATURE_LEVEL_9_2, 2048, 1, 1048575, 0, -1},
		{D3D_FEATURE_LEVEL_9_3, 4096, 4, 1048575, 0, -1},
		{D3D_FEATURE_LEVEL_10_0, 8192, 8, 2147483647, 1, 0},
		{D3D_FEATURE_LEVEL_10_1, 8192, 8, 2147483647, 1, 0},
		{D3D_FEATURE_LEVEL_11_0, 16384, 8, 2147483647, 1, 0},
		{D3D_FEATURE_LEVEL_11_1, 16384, 8, 2147483647, 1, 0},
	};
	GraphicsSystemState &g = GraphicsSystem;
	for (const LevelCaps &caps : table)
	{
		if (caps.Level != featureLevel)
			continue;
		g.TextureMaxWidth = caps.MaxSize;
		g.TextureMaxHeight = caps.MaxSize;
		g.RenderTargetCount = caps.Targets;
		g.MaxPrimitiveCount = caps.MaxPrimitives;
		g.VertexColorBgra = caps.ColorBgra;
		if (caps.Pow2Required >= 0)
			g.TexturePow2 = caps.Pow2Required;
		g.TextureNonPow2Conditional = 1;
		break;
	}
	// The smaller side, for code that needs one limit for both directions. In the table both sides
	// are equal, so this matters only for values that were set elsewhere.
	g.TextureMaxSize = g.TextureMaxWidth < g.TextureMaxHeight ? g.TextureMaxWidth : g.TextureMaxHeight;
	g.NativeSubtract = 1;
	g.SeparateAlphaBlend = 1;
	g.TextureSquareOnly = 0;
	g.MaxVertexIndex = 65535;
	g.NoHalfPixelOffset = 1;
	// No row exceeds 8, the number of targets Direct3D 11 can bind at once; the limit acts only on
	// a value left from before when the level was not found.
	if (g.RenderTargetCount > 8)
		g.RenderTargetCount = 8;
}

void D3D11_ProbeFormats(void)
{
	// Needs a created device, as the probes query it. Clearing comes first because the fallbacks
	// and the unknown marks both rely on the entries starting at 0.
	D3D11FormatTable &table = D3D11Formats;
	memset(&table, 0, sizeof(table));
	for (int i = 0; i <= 5; i++)
		table.Formats[i] = RGBA8;

	table.Screen = RGBA8;
	Log_FormatUtf16(L"画面のフォーマットは %s です", D3D11_GetFormatName(table.Screen));
	ProbeDepthRows();
	for (const FormatProbe &probe : FormatProbes)
		ProbeEntry(probe);
	// Can only be copied after the loop, when 35 and 36 are settled: a 32-bit screen takes the
	// 32-bit target format, any other depth the 16-bit one.
	table.Formats[ZQ_D3D11_FORMAT_SCREEN_TARGET] = table.Formats[GraphicsSystem.ScreenColorBits == 32 ? 36 : 35];
	table.Formats[ZQ_D3D11_FORMAT_MASK] = DXGI_FORMAT_R8_UNORM;
}

int D3D11_SetupDevice(void)
{
	// Starting from a full release makes the function usable for a first set-up and for a rebuild
	// alike.
	D3D11_Dev_ReleaseAll();
	// The order is a chain of needs: the factory lists the adapters, the device is made on one of
	// them, and the window target needs the device. The first failure skips the remaining steps.
	if (D3D11_Dxgi_CreateFactory(1) < 0 || D3D11_EnumerateAdapters() < 0 || D3D11_Api_CreateDevice() < 0 ||
	    D3D11_WindowTarget_Add(Window_GetPresentTarget(), 1) < 0)
	{
		// Nothing made on the way is kept.
		D3D11_Dev_ReleaseAll();
		return -1;
	}

	if (!Window_IsWindowedMode() && Screen_GetFullScreenKind() != 0)
		StoreFullScreenMonitor();

	// The feature level is known only once the device exists, and likewise the description and
	// format probes below depend on the device or on the adapter list.
	D3D11_SetCapabilities(D3D11Platform.FeatureLevel);
	D3D11State.StateChanged = 1;
	StoreDeviceDescription();
	D3D11_ProbeFormats();

	Log_FormatUtf16(L"使用する機能レベル:%s", FeatureLevelName(D3D11Platform.FeatureLevel));
	Log_FormatUtf16(L"同時にレンダリングできるバッファの数:%d", (int)GraphicsSystem.RenderTargetCount);
	Log_FormatUtf16(L"最大テクスチャサイズ　幅:%d 高さ:%d", (int)GraphicsSystem.TextureMaxWidth,
	                (int)GraphicsSystem.TextureMaxHeight);
	D3D11_GetFormatColorData(DXGI_FORMAT_R8G8B8A8_UNORM);
	return 0;
}

// ---------------------------------------------------------------------------
// Default depth buffer

int D3D11_CreateDepthBuffer(void)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	// Makes a repeated call replace the old buffer, for example after the screen size changed,
	// because the size is read anew below.
	D3D11_ReleaseDepthBuffer();
	Log_AddTextUtf16(L"深度バッファを作成します.... ");
	D3D11DepthBuffer &depth = D3D11DefaultDepth;
	int width = 0, height = 0;
	Screen_GetMainSize(&width, &height);
	depth.Width = width;
	depth.Height = height;
	depth.Bits = 16;

	// Counts of 0 and 1 both mean no multisampling and become one sample with quality 0. Direct3D
	// requires the depth buffer to match the sample settings of the colour target it is bound
	// with.
	int samples = GraphicsSystem.MultiSampleCount > 1 ? GraphicsSystem.MultiSampleCount : 1;
	D3D11_TEXTURE2D_DESC desc = {};
	desc.Width = (UINT)width;
	desc.Height = (UINT)height;
	desc.MipLevels = 1;
	desc.ArraySize = 1;
	// The storage is typeless, so the view below must name its format explicitly. Row 0 is the
	// 16-bit one, in agreement with depth.Bits.
	desc.Format = D3D11Formats.Depth[0].Texture;
	desc.SampleDesc.Count = (UINT)samples;
	desc.SampleDesc.Quality = samples > 1 ? (UINT)GraphicsSystem.MultiSampleQuality : 0;
	desc.Usage = D3D11_USAGE_DEFAULT;
	desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
	if (D3D11_Dev_CreateTexture2D(&desc, NULL, &depth.Texture) != S_OK || depth.Texture == NULL)
	{
		depth.Texture = NULL;
		Log_AddTextUtf16(L"深度バッファ用 Texture2D の作成に失敗しました\n");
		return -1;
	}

	D3D11_DEPTH_STENCIL_VIEW_DESC viewDesc = {};
	viewDesc.Format = D3D11Formats.Depth[0].DepthView;
	// The view's dimension has to match the texture: a multisampled texture accepts only the
	// TEXTURE2DMS form.
	viewDesc.ViewDimension = samples > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
	if (D3D11_Dev_CreateDepthStencilView(depth.Texture, &viewDesc, &depth.View) != S_OK || depth.View == NULL)
	{
		depth.View = NULL;
		Log_AddTextUtf16(L"深度バッファ用 DepthStencilView の作成に失敗しました\n");
		// The texture already exists at this point and is released together with the empty view
		// slot, so no half-made buffer stays in the global.
		D3D11_ReleaseDepthBuffer();
		return -1;
	}

	D3D11_State_SetDepthStencilView(depth.Texture, depth.View);
	// 1.0 is the far end of the depth range, so the first drawing passes a less-than test
	// everywhere. Only depth is cleared, as the D16 format has no stencil bits.
	D3D11_Ctx_ClearDepthStencilView(depth.View, D3D11_CLEAR_DEPTH, 1.0f, 0);
	Log_AddTextUtf16(L"成功\n");
	return 0;
}

int D3D11_ReleaseDepthBuffer(void)
{
	D3D11DepthBuffer &depth = D3D11DefaultDepth;
	// The pointers are set to NULL afterwards so that nothing keeps using the freed objects.
	// Width, Height and Bits keep their last values and do not show whether a buffer exists.
	D3D11_DepthStencilView_Release(depth.View);
	D3D11_Texture2D_Release(depth.Texture);
	depth.View = NULL;
	depth.Texture = NULL;
	return 0;
}

// ---------------------------------------------------------------------------
// The toon volume texture

int D3D11_CreateFullValueVolumeTexture(void)
{
	// Builds a 128 x 128 x 128 lookup table: a shader uses a colour as the coordinate and reads
	// back the same colour raised to full HSV value. The table replaces the conversion per pixel.
	if (!D3D11_Dev_IsCreated())
		return -1;
	// A row takes 512 bytes, a slice 65536 and the whole volume 8388608, about 8 MB. The texel at
	// x 64, y 32, z 0 starts at byte 32 * 512 + 64 * 4 = 16640.
	const int size = 128, rowPitch = size * 4, slicePitch = size * size * 4;
	D3D11FullValueVolume &volume = D3D11ToonVolume;
	const wchar_t *failure = NULL;
	uint8_t *texels = NULL;

	D3D11_TEXTURE3D_DESC desc = {};
	desc.Width = desc.Height = desc.Depth = (UINT)size;
	desc.MipLevels = 1;
	desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
	desc.Usage = D3D11_USAGE_DEFAULT;
	desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
	D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
	viewDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
	viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
	viewDesc.Texture3D.MostDetailedMip = 0;
	viewDesc.Texture3D.MipLevels = 1;

	// The steps are chained so that the first failure picks the message and skips the rest. The
	// memory is allocated last, so the failure branch never has texels to free.
	if (D3D11_Dev_CreateTexture3D_Async(&desc, NULL, &volume.Texture, 0) != S_OK || volume.Texture == NULL)
		failure = L"RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n";
	else if (D3D11_Dev_CreateShaderResourceView(volume.Texture, &viewDesc, &volume.View) != S_OK ||
	         volume.View == NULL)
		failure = L"RGBカラーを輝度を最大にしたRGB値に変換する為のボリュームテクスチャ用シェーダーリソースビューの作成に失敗しました";
	else if ((texels = (uint8_t *)Mem_Allocate((uint32_t)(slicePitch * size), __FILE__, __LINE__)) == NULL)
		failure = L"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用メモリの確保に失敗しました\n";
	if (failure != NULL)
	{
		LogLine(failure);
		D3D11_ReleaseFullValueVolumeTexture();
		return -1;
	}

	for (int z = 0; z < size; z++)
		for (int y = 0; y < size; y++)
		{
			uint8_t *texel = texels + z * slicePitch + y * rowPitch;
			for (int x = 0; x < size; x++, texel += 4)
			{
				int r = 255, g = 255, b = 255;
				// Each axis has 128 steps for 256 levels, so coordinates are doubled: 64, 32, 0
				// stands for the colour 128, 64, 0. In the corner where all three are below 8,
				// meaning channels up to 14, the texel stays white, because hue is hardly defined
				// that close to black.
				if (x >= 8 || y >= 8 || z >= 8)
					Color_ToFullHsvValue(2 * x, 2 * y, 2 * z, &r, &g, &b);
				texel[0] = (uint8_t)b;
				texel[1] = (uint8_t)g;
				texel[2] = (uint8_t)r;
				texel[3] = 255;
			}
		}
	// Covers the whole volume; the right, bottom and back edges of a D3D11_BOX are exclusive,
	// hence size and not size - 1.
	D3D11_BOX box = {0, 0, 0, (UINT)size, (UINT)size, (UINT)size};
	D3D11_Ctx_UpdateSubresource_Async(volume.Texture, 0, &box, texels, (UINT)rowPitch, (UINT)slicePitch, 0);
	Mem_Free(texels);
	return 0;
}

int D3D11_ReleaseFullValueVolumeTexture(void)
{
	// Also the clean-up of a failed creation, where the view, or both objects, may not have been
	// made.
	D3D11FullValueVolume &volume = D3D11ToonVolume;
	D3D11_ShaderResourceView_Release(volume.View);
	D3D11_Texture3D_Release(volume.Texture);
	volume.View = NULL;
	volume.Texture = NULL;
	return 0;
}

// ---------------------------------------------------------------------------
// Re-creation of handle-owned objects

int D3D11_RecreateDeviceObjects(void)
{
	// Graphs derived from one picture share its textures: each picture is
	// made once.
	ForEachRecord<GraphRecord>(ZQ_HANDLETYPE_GRAPH, [](GraphRecord *graph) {
		// Clearing the marks needs a pass of its own. In a single pass, the second graph sharing a
		// picture would clear the mark the first had just set, and the picture would be made
		// twice.
		if (graph->Orig != NULL)
			graph->Orig->Restored = 0;
	});
	ForEachRecord<GraphRecord>(ZQ_HANDLETYPE_GRAPH, [](GraphRecord *graph) {
		if (graph->Orig == NULL || graph->Orig->Restored)
			return;
		Graph_HardwareCreateOrigTextures(graph->Orig, 0);
		graph->Orig->Restored = 1;
	});
	// Shadow maps get new textures but not their former contents, unlike the buffers below, which
	// are refilled from memory.
	ForEachRecord<ShadowMapRecord>(ZQ_HANDLETYPE_SHADOWMAP,
	                               [](ShadowMapRecord *record) { D3D11_Hardware_CreateShadowMapTextures(record, 0); });
	ForEachRecord<VertexBufferRecord>(ZQ_HANDLETYPE_VERTEXBUFFER, [](VertexBufferRecord *record) {
		RecreateBufferHandle(record, D3D11_BIND_VERTEX_BUFFER,
		                     L"頂点バッファハンドル用の頂点バッファの作成に失敗しました\n", VertexBuffer_WriteData);
	});
	ForEachRecord<IndexBufferRecord>(ZQ_HANDLETYPE_INDEXBUFFER, [](IndexBufferRecord *record) {
		RecreateBufferHandle(record, D3D11_BIND_INDEX_BUFFER,
		                     L"インデックスバッファハンドル用のインデックスバッファの作成に失敗しました\n",
		                     IndexBuffer_WriteData);
	});
	ForEachRecord<ShaderRecord>(ZQ_HANDLETYPE_SHADER, [](ShaderRecord *record) {
		// The record keeps the compiled code, so shaders are made again without compiling. The
		// slot is overwritten, not released, so the old shader object must have been released
		// before.
		void **object = &record->Platform[0];
		switch (record->Kind)
		{
		case ZQ_SHADER_VERTEX:
			D3D11_Dev_CreateVertexShader(record->Code, (SIZE_T)record->CodeSize, (ID3D11VertexShader **)object);
			break;
		case ZQ_SHADER_PIXEL:
			D3D11_Dev_CreatePixelShader(record->Code, (SIZE_T)record->CodeSize, (ID3D11PixelShader **)object);
			break;
		case ZQ_SHADER_GEOMETRY:
			D3D11_Dev_CreateGeometryShader(record->Code, (SIZE_T)record->CodeSize, (ID3D11GeometryShader **)object);
			break;
		// Other kinds are skipped and keep their slot as it is.
		default:
			break;
		}
	});
	return 0;
}

int D3D11_Hardware_ReleaseShadowMap(ShadowMapRecord *record)
{
	// Colour texture, its resource and target views, depth texture, depth
	// view.
	void **objects = record != NULL ? record->Platform : NULL;
	if (objects == NULL)
		return 0;
	D3D11_Texture2D_Release((ID3D11Texture2D *)objects[0]);
	D3D11_ShaderResourceView_Release((ID3D11ShaderResourceView *)objects[1]);
	D3D11_RenderTargetView_Release((ID3D11RenderTargetView *)objects[2]);
	D3D11_Texture2D_Release((ID3D11Texture2D *)objects[3]);
	D3D11_DepthStencilView_Release((ID3D11DepthStencilView *)objects[4]);
	// Clears the five slots so the record holds no pointer to a released object and can be filled
	// again by D3D11_Hardware_CreateShadowMapTextures.
	for (int i = 0; i < 5; i++)
		objects[i] = NULL;
	return 0;
}
