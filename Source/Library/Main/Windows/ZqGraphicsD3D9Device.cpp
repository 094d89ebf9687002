// ZqGraphicsD3D9Device.cpp
// Direct3D 9 device set-up: creation with its retries, the capability
// words, the format table, the report in the log, the back-buffer read-back
// timing and the pixel layouts of the Direct3D formats.

#include "ZqGraphicsD3D9Device.h"

#include "ZqChar.h"
#include "ZqGraphicsD3D9.h"
#include "ZqGraphicsD3D9State.h"
#include "ZqLog.h"
#include "ZqMemImg.h"
#include "ZqSystemWin.h"
#include "ZqWindow.h"

#include <string.h>

// Creates the Direct3D 9 device and decides which features and pixel formats the rest of the back
// end uses. D3D9_SetupDevice drives it: it drops the old device, creates a new one with fallback
// modes, then reads the capabilities and the back buffer's format. That format must be known
// before the probes run, because each format check is made against it. The probe tables fill
// D3D9Formats row by row, and later rows and derived entries reuse earlier ones. Settings come
// from GraphicsSystem, which also receives the results; D3D9Device keeps what concerns this back
// end alone.
D3D9FormatTable D3D9Formats;
D3D9DeviceRecord D3D9Device;
// Setting this to 0 makes UsableShaderVersion report 0, so the shader flags and the usable version
// fall to none while the caps themselves stay as read.
int32_t D3D9ShaderCapsEnabled = 1;

namespace
{

// ---------------------------------------------------------------------------
// Format names

struct FormatName
{
	D3DFORMAT Format;
	const wchar_t *Name;
};

// Names for the log. D3D9_GetFormatName gives NULL for a format without a row here, so a format
// added to VertexTextureFormats needs one too.
const FormatName FormatNames[] = {
	{D3DFMT_R8G8B8, L"D3DFMT_R8G8B8"},
	{D3DFMT_A8R8G8B8, L"D3DFMT_A8R8G8B8"},
	{D3DFMT_X8R8G8B8, L"D3DFMT_X8R8G8B8"},
	{D3DFMT_R5G6B5, L"D3DFMT_R5G6B5"},
	{D3DFMT_X1R5G5B5, L"D3DFMT_X1R5G5B5"},
	{D3DFMT_A1R5G5B5, L"D3DFMT_A1R5G5B5"},
	{D3DFMT_A4R4G4B4, L"D3DFMT_A4R4G4B4"},
	{D3DFMT_A16B16G16R16, L"D3DFMT_A16B16G16R16"},
	{D3DFMT_A16B16G16R16F, L"D3DFMT_A16B16G16R16F"},
	{D3DFMT_A32B32G32R32F, L"D3DFMT_A32B32G32R32F"},
	{D3DFMT_G16R16, L"D3DFMT_G16R16"},
	{D3DFMT_G16R16F, L"D3DFMT_G16R16F"},
	{D3DFMT_G32R32F, L"D3DFMT_G32R32F"},
	{D3DFMT_R16F, L"D3DFMT_R16F"},
	{D3DFMT_R32F, L"D3DFMT_R32F"},
	{D3DFMT_L8, L"D3DFMT_L8"},
	{D3DFMT_L16, L"D3DFMT_L16"},
	{D3DFMT_A8L8, L"D3DFMT_A8L8"},
	{D3DFMT_DXT1, L"D3DFMT_DXT1"},
	{D3DFMT_DXT2, L"D3DFMT_DXT2"},
	{D3DFMT_DXT3, L"D3DFMT_DXT3"},
	{D3DFMT_DXT4, L"D3DFMT_DXT4"},
	{D3DFMT_DXT5, L"D3DFMT_DXT5"},
	{D3DFMT_D16, L"D3DFMT_D16"},
	{D3DFMT_D24X8, L"D3DFMT_D24X8"},
	{D3DFMT_D32, L"D3DFMT_D32"},
};

// ---------------------------------------------------------------------------
// The probe of each texture format index

enum ProbeLog
{
	LOG_NAME,  // the found line names the chosen format
	LOG_BLOCK  // the found line ends in "D3DFMT_DXTn です" or "使えません"
};

// Zero is a valid index into the format table, so "no entry" has to be negative.
const int NO_ENTRY = -1;

// One row fills one entry of D3D9Formats. Its fallback must point to an entry filled by an earlier
// row, since RunProbe copies whatever that entry holds at the time.
struct FormatProbe
{
	int8_t Index;
	uint8_t Log;
	uint8_t Required;          // the set-up fails without it
	int8_t FallbackEntry;      // the entry taken when no try is supported; NO_ENTRY: none usable
	D3DFORMAT Tries[4];        // in order, the first supported wins; 0 ends the list
	// Takes one %s: the format name for LOG_NAME, the finished phrase for LOG_BLOCK.
	const wchar_t *Found;
	const wchar_t *Missing;    // NULL: no line
};

const D3DFORMAT ABGR16 = D3DFMT_A16B16G16R16;
const D3DFORMAT ABGR16F = D3DFMT_A16B16G16R16F;
const D3DFORMAT ABGR32F = D3DFMT_A32B32G32R32F;

// Textures: first the colour rows, then the block rows, then the channel
// rows.
const FormatProbe ColorProbes[] = {
	{6, LOG_NAME, 1, NO_ENTRY, {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}, L"16bit カラーフォーマットは %s です",
	 L"使用できる 16bit カラーフォーマットが見つかりませんでした\n"},
	{7, LOG_NAME, 0, 6, {D3DFMT_X8R8G8B8}, L"32bit カラーフォーマットは %s です", NULL},
	{8, LOG_NAME, 1, NO_ENTRY, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8}, L"アルファ付き 16bit カラーフォーマットは %s です",
	 L"使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n"},
	{9, LOG_NAME, 1, NO_ENTRY, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, L"アルファ付き 32bit カラーフォーマットは %s です",
	 L"使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n"},
	{10, LOG_NAME, 1, NO_ENTRY, {D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4},
	 L"アルファテスト用 16bit カラーフォーマットは %s です",
	 L"使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n"},
	{11, LOG_NAME, 1, NO_ENTRY, {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4},
	 L"アルファテスト用 32bit カラーフォーマットは %s です",
	 L"使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n"},
};

// An unsupported block format falls back to an uncompressed one: DXT1 to entry 10, the alpha-test
// format, the others to entry 9, the 32-bit alpha format. Both are required rows of ColorProbes,
// so that table has to succeed first.
const FormatProbe BlockProbes[] = {
	{12, LOG_BLOCK, 0, 10, {D3DFMT_DXT1}, L"ＤＸＴ１テクスチャフォーマットは%s", NULL},
	{13, LOG_BLOCK, 0, 9, {D3DFMT_DXT2}, L"ＤＸＴ２テクスチャフォーマットは%s", NULL},
	{14, LOG_BLOCK, 0, 9, {D3DFMT_DXT3}, L"ＤＸＴ３テクスチャフォーマットは%s", NULL},
	{15, LOG_BLOCK, 0, 9, {D3DFMT_DXT4}, L"ＤＸＴ４テクスチャフォーマットは%s", NULL},
	{16, LOG_BLOCK, 0, 9, {D3DFMT_DXT5}, L"ＤＸＴ５テクスチャフォーマットは%s", NULL},
};

// No row here is required or has a fallback entry; when all its tries fail the entry becomes 0 and
// the missing line is logged. Substitutes have at least the channels asked for: entry 29 goes from
// R16F to G16R16F and then to the four-channel formats.
const FormatProbe ChannelProbes[] = {
	{24, LOG_NAME, 0, NO_ENTRY, {ABGR16}, L"ABGR 整数 16 ビット型カラーフォーマットは %s です",
	 L"使用できるABGR整数16ビット型カラーフォーマットがありませんでした\n"},
	{25, LOG_NAME, 0, NO_ENTRY, {ABGR16F}, L"ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
	 L"使用できるABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
	{26, LOG_NAME, 0, NO_ENTRY, {ABGR32F, ABGR16F}, L"ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
	 L"使用できるABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
	{27, LOG_NAME, 0, NO_ENTRY, {D3DFMT_A8R8G8B8}, L"１チャンネル整数 8 ビット型カラーフォーマットは %s です",
	 L"使用できる１チャンネル整数8ビット型カラーフォーマットがありませんでした\n"},
	{28, LOG_NAME, 0, NO_ENTRY, {D3DFMT_G16R16, ABGR16}, L"１チャンネル整数 16 ビット型カラーフォーマットは %s です",
	 L"使用できる１チャンネル整数16ビット型カラーフォーマットがありませんでした\n"},
	{29, LOG_NAME, 0, NO_ENTRY, {D3DFMT_R16F, D3DFMT_G16R16F, ABGR16F, ABGR32F},
	 L"１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
	 L"使用できる１チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
	{30, LOG_NAME, 0, NO_ENTRY, {D3DFMT_R32F, D3DFMT_G32R32F, ABGR32F, ABGR16F},
	 L"１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
	 L"使用できる１チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
	{31, LOG_NAME, 0, NO_ENTRY, {D3DFMT_A8R8G8B8}, L"２チャンネル整数 8 ビット型カラーフォーマットは %s です",
	 L"使用できる２チャンネル整数8ビット型カラーフォーマットがありませんでした\n"},
	{32, LOG_NAME, 0, NO_ENTRY, {D3DFMT_G16R16, ABGR16}, L"２チャンネル整数 16 ビット型カラーフォーマットは %s です",
	 L"使用できる２チャンネル整数16ビット型カラーフォーマットがありませんでした\n"},
	{33, LOG_NAME, 0, NO_ENTRY, {D3DFMT_G16R16F, ABGR16F, ABGR32F},
	 L"２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
	 L"使用できる２チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
	{34, LOG_NAME, 0, NO_ENTRY, {D3DFMT_G32R32F, ABGR32F, ABGR16F},
	 L"２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
	 L"使用できる２チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
};

// Render targets; entry 35 tries the display's own 16-bit format first.
const FormatProbe TargetProbes[] = {
	{35, LOG_NAME, 0, NO_ENTRY, {D3DFMT_X1R5G5B5, D3DFMT_R5G6B5, D3DFMT_X8R8G8B8},
	 L"描画用 16bit カラーフォーマットは %s です", L"使用できる描画用 16bit カラーフォーマットがありませんでした\n"},
	{36, LOG_NAME, 0, NO_ENTRY, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5},
	 L"描画用 32bit カラーフォーマットは %s です", L"使用できる描画用 32bit カラーフォーマットがありませんでした\n"},
	{37, LOG_NAME, 0, NO_ENTRY, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4},
	 L"描画用アルファ付き 32bit カラーフォーマットは %s です",
	 L"使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n"},
	{38, LOG_NAME, 0, NO_ENTRY, {ABGR16}, L"描画用 ABGR 整数 16 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用ABGR整数16ビット型カラーフォーマットがありませんでした\n"},
	{39, LOG_NAME, 0, NO_ENTRY, {ABGR16F}, L"描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用ABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
	{40, LOG_NAME, 0, NO_ENTRY, {ABGR32F, ABGR16F}, L"描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用ABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
	{41, LOG_NAME, 0, NO_ENTRY, {D3DFMT_L8, D3DFMT_A8L8, D3DFMT_A8R8G8B8},
	 L"描画用１チャンネル整数 8 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用１チャンネル整数8ビット型カラーフォーマットがありませんでした\n"},
	{42, LOG_NAME, 0, NO_ENTRY, {D3DFMT_L16, D3DFMT_G16R16, ABGR16},
	 L"描画用１チャンネル整数 16 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用１チャンネル整数16ビット型カラーフォーマットがありませんでした\n"},
	{43, LOG_NAME, 0, NO_ENTRY, {D3DFMT_R16F, D3DFMT_G16R16F, ABGR16F, ABGR32F},
	 L"描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用１チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
	{44, LOG_NAME, 0, NO_ENTRY, {D3DFMT_R32F, D3DFMT_G32R32F, ABGR32F, ABGR16F},
	 L"描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用１チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
	{45, LOG_NAME, 0, NO_ENTRY, {D3DFMT_A8L8, D3DFMT_A8R8G8B8},
	 L"描画用２チャンネル整数 8 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用２チャンネル整数8ビット型カラーフォーマットがありませんでした\n"},
	{46, LOG_NAME, 0, NO_ENTRY, {D3DFMT_G16R16, ABGR16}, L"描画用２チャンネル整数 16 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用２チャンネル整数16ビット型カラーフォーマットがありませんでした\n"},
	{47, LOG_NAME, 0, NO_ENTRY, {D3DFMT_G16R16F, ABGR16F, ABGR32F},
	 L"描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用２チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
	{48, LOG_NAME, 0, NO_ENTRY, {D3DFMT_G32R32F, ABGR32F, ABGR16F},
	 L"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
	 L"使用できる描画用２チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
};

// The depth rows: the first candidate that passes both checks; a last
// candidate that is taken without asking ends with Unprobed.
struct DepthProbe
{
	int8_t Index;
	// For the 16-bit row the single candidate is also the last one, so D16 is taken there without
	// any check.
	uint8_t UnprobedLast;      // the last candidate is taken without the checks
	D3DFORMAT Tries[3];
	const wchar_t *Found;
};

// The 16-bit and 24-bit rows end in an unchecked D16 and so always yield a format. The 32-bit row
// checks all three and can end up empty.
const DepthProbe DepthProbes[] = {
	{ZQ_D3D9_FORMAT_DEPTH16, 1, {D3DFMT_D16}, L"16bit Zバッファフォーマットは %s です"},
	{ZQ_D3D9_FORMAT_DEPTH24, 1, {D3DFMT_D24X8, D3DFMT_D32, D3DFMT_D16}, L"24bit Zバッファフォーマットは %s です"},
	{ZQ_D3D9_FORMAT_DEPTH32, 0, {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D16}, L"32bit Zバッファフォーマットは %s です"},
};

// The formats of the vertex-texture fetch report.
const D3DFORMAT VertexTextureFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A1R5G5B5,
                                          D3DFMT_X1R5G5B5};

// ---------------------------------------------------------------------------
// Helpers

UINT AdapterInUse(void)
{
	// Adapter 0 is Direct3D's default adapter, used unless one was chosen explicitly.
	return GraphicsSystem.UseChosenAdapter ? (UINT)GraphicsSystem.ChosenAdapter : 0;
}

// The screen's colour depth, with the software renderer's pixel kind that
// goes with it.
void SetScreenColorBits(int bits)
{
	// The depth and the software pixel kind change together here; a depth other than 32 selects
	// the 5-6-5 kind.
	GraphicsSystem.ScreenColorBits = bits;
	MemImg_SetScreenPixelKind(bits == 32 ? ZQ_MEMIMG_KIND_XRGB8 : ZQ_MEMIMG_KIND_R5G6B5);
}

bool ScreenIs16Bit(void)
{
	return Screen_GetColorBits() == 16;
}

uint32_t ShaderVersion(DWORD version)
{
	// The high word of a version code tells vertex from pixel shaders; the low word is the
	// version, major in the upper byte. 0xFFFE0300 and 0xFFFF0300 both become 0x300, so the two
	// stages can be compared alike.
	return version & 0xFFFF;
}

// A shader version of the caps as the back end takes it: none while the
// test switch hides the shader models.
uint32_t UsableShaderVersion(DWORD version)
{
	return D3D9ShaderCapsEnabled ? ShaderVersion(version) : 0;
}

// A format as the probe logs name it: X1R5G5B5 as "D3DFMT_R5G5B5" in the
// render-target rows.
const wchar_t *ProbeName(D3DFORMAT format, bool target)
{
	if (target && format == D3DFMT_X1R5G5B5)
		return L"D3DFMT_R5G5B5";
	// An unnamed format becomes an empty string, so the %s of the log lines does not get NULL.
	const wchar_t *name = D3D9_GetFormatName(format);
	return name != NULL ? name : L"";
}

bool FormatSupported(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format)
{
	// The answer holds for the current display format, so D3D9Device.DisplayFormat must be set
	// before this is asked.
	return SUCCEEDED(D3D9_Direct3D9_CheckDeviceFormat(AdapterInUse(), D3DDEVTYPE_HAL, D3D9Device.DisplayFormat, usage,
	                                                  type, format));
}

// One texture or render-target row; false when a required format is
// missing.
bool RunProbe(const FormatProbe &probe, DWORD usage)
{
	// Worked on as a copy, because the probe tables are const and entry 35 may need another order.
	D3DFORMAT tries[4];
	memcpy(tries, probe.Tries, sizeof(tries));
	// On an R5G6B5 display the first two tries change places, so the target matches the display
	// where it can; X8R8G8B8 stays third.
	if (probe.Index == 35 && D3D9Device.DisplayFormat == D3DFMT_R5G6B5)
	{
		tries[0] = D3DFMT_R5G6B5;
		tries[1] = D3DFMT_X1R5G5B5;
	}
	D3DFORMAT chosen = (D3DFORMAT)0;
	// A shorter list ends at its first zero, but a row with four tries has no terminator, so the
	// bound on n is needed as well.
	for (int n = 0; n < 4 && tries[n] != 0 && chosen == 0; n++)
		if (FormatSupported(usage, D3DRTYPE_TEXTURE, tries[n]))
			chosen = tries[n];
	bool found = chosen != 0;
	// The substitute does not count as found. A block row then logs that the format is unusable,
	// although its entry holds a working format.
	if (!found && probe.FallbackEntry != NO_ENTRY)
		chosen = D3D9Formats.Formats[probe.FallbackEntry];
	// Written even when nothing was chosen, so that no format of an earlier device stays in the
	// entry.
	D3D9Formats.Formats[probe.Index] = chosen;
	bool target = usage == D3DUSAGE_RENDERTARGET;
	if (probe.Log == LOG_BLOCK)
	{
		wchar_t text[64] = L"使えません";
		if (found)
			FormatTextW(text, 64, L"%s です", ProbeName(chosen, target));
		Log_FormatUtf16(probe.Found, text);
	}
	else if (chosen != 0)
		Log_FormatUtf16(probe.Found, ProbeName(chosen, target));
	else if (probe.Missing != NULL)
		Log_AddTextUtf16(probe.Missing);
	// Fails for a required row left at 0; an optional row may stay 0, and users of that entry have
	// to expect it.
	return chosen != 0 || !probe.Required;
}

// The row count is deduced from the array, so a table can grow without other changes. The first
// required row that fails ends the run, and the rows after it keep their old entries.
template <size_t Count> bool RunProbes(const FormatProbe (&probes)[Count], DWORD usage)
{
	for (const FormatProbe &probe : probes)
		if (!RunProbe(probe, usage))
			return false;
	return true;
}

// A depth format must both exist as a depth-stencil surface and work together with a render target
// in the display format; the second check can fail where the first succeeds.
bool DepthFormatUsable(D3DFORMAT format)
{
	D3DFORMAT display = D3D9Device.DisplayFormat;
	return FormatSupported(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, format) &&
	       SUCCEEDED(D3D9_Direct3D9_CheckDepthStencilMatch(AdapterInUse(), D3DDEVTYPE_HAL, display, display, format));
}

void ProbeDepthFormats(void)
{
	for (const DepthProbe &probe : DepthProbes)
	{
		// A row whose candidates all fail holds nothing, not what an
		// earlier device had.
		D3DFORMAT &entry = D3D9Formats.Formats[probe.Index];
		entry = (D3DFORMAT)0;
		// The number of candidates is counted first, because the last one has to be recognised for
		// the UnprobedLast rule.
		int count = 0;
		while (count < 3 && probe.Tries[count] != 0)
			count++;
		for (int n = 0; n < count && entry == 0; n++)
		{
			bool last = n == count - 1;
			// The unchecked candidate is reached only after the earlier ones have failed, since
			// the loop stops once the entry is set.
			if ((last && probe.UnprobedLast) || DepthFormatUsable(probe.Tries[n]))
				entry = probe.Tries[n];
		}
		// Only the 32-bit row can come out empty, as the other two end in an unchecked candidate,
		// so the fixed text of the other branch fits.
		if (entry != 0)
			Log_FormatUtf16(probe.Found, ProbeName(entry, false));
		else
			Log_AddTextUtf16(L"使用できる 32bit Zバッファフォーマットがありませんでした\n");
	}
}

// Entries 0-5 by the screen's depth, and the two further block kinds as
// the 32-bit alpha format.
void FillDerivedEntries(void)
{
	D3DFORMAT *formats = D3D9Formats.Formats;
	// Entries 6 to 11 are pairs of a 16-bit and a 32-bit choice, and the offset picks the half. On
	// a 32-bit screen entries 0 and 1 take entry 7, 2 and 3 take 9, and 4 and 5 take 11; on a
	// 16-bit screen they take 6, 8 and 10.
	int offset = ScreenIs16Bit() ? 0 : 1;
	for (int n = 0; n < 3; n++)
		formats[n * 2] = formats[n * 2 + 1] = formats[6 + n * 2 + offset];
	formats[17] = formats[18] = formats[9];
}

// ---------------------------------------------------------------------------
// Creation

struct CreateParams
{
	D3DPRESENT_PARAMETERS Present;
	// Filled for exclusive full screen alone; FullScreen tells the creation call whether to pass
	// it or NULL.
	D3DDISPLAYMODEEX Mode;
	int FullScreen;
};

// The full-screen presentation: the display mode the graphics core
// chooses; -1 for a colour depth other than 16 and 32.
int FillFullScreenParams(CreateParams *params)
{
	GraphicsSystemState &g = GraphicsSystem;
	D3DPRESENT_PARAMETERS &p = params->Present;
	// Must come first: the FullScreen fields of GraphicsSystem read below describe the mode this
	// call settles on.
	Screen_SetupFullScreenMode();
	// Counting the adapter's modes shows which 16-bit layout it can display: R5G6B5 if it has any
	// such mode, else X1R5G5B5.
	if (g.FullScreenBits == 16)
		p.BackBufferFormat =
			D3D9_Direct3D9_GetAdapterModeCount(AdapterInUse(), D3DFMT_R5G6B5) != 0 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
	else if (g.FullScreenBits == 32)
		p.BackBufferFormat = D3DFMT_X8R8G8B8;
	else
	{
		Log_AddTextUtf16(L"非対応のバックバッファービット深度が指定されました\n");
		return -1;
	}
	p.BackBufferWidth = (UINT)g.FullScreenWidth;
	p.BackBufferHeight = (UINT)g.FullScreenHeight;
	p.FullScreen_RefreshRateInHz = (UINT)g.FullScreenRate;
	p.Windowed = FALSE;
	p.SwapEffect = D3DSWAPEFFECT_DISCARD;
	// The extended creation call wants the mode a second time in its own structure, with its size
	// filled in, and the values must agree with the presentation parameters.
	D3DDISPLAYMODEEX &mode = params->Mode;
	mode.Size = sizeof(mode);
	mode.Width = p.BackBufferWidth;
	mode.Height = p.BackBufferHeight;
	mode.RefreshRate = p.FullScreen_RefreshRateInHz;
	mode.Format = p.BackBufferFormat;
	mode.ScanLineOrdering = D3DSCANLINEORDERING_PROGRESSIVE;
	params->FullScreen = 1;
	Log_FormatUtf16(L"画面解像度を %u x %u  リフレッシュレートを %dHz に変更します", p.BackBufferWidth,
	                p.BackBufferHeight, g.FullScreenRate);
	// Setting 1 leaves desktop composition alone. The log line appears only if the system offers
	// the function for switching it.
	if (g.UseDesktopComposition != 1)
	{
		Window_EnableComposition(0);
		if (SystemApiTable.DwmEnableComposition != NULL)
			Log_AddTextUtf16(L"Desktop Window Manager を無効にしました\n");
	}
	return 0;
}

// The windowed presentation in the desktop's format, which also decides
// the screen's colour depth.
void FillWindowedParams(CreateParams *params)
{
	GraphicsSystemState &g = GraphicsSystem;
	D3DPRESENT_PARAMETERS &p = params->Present;
	D3DDISPLAYMODE display = {};
	D3D9_Direct3D9_GetAdapterDisplayMode(0, &display);
	p.BackBufferFormat = display.Format;
	p.Windowed = TRUE;
	// Multisampling requires the DISCARD swap effect. Without it COPY is used, which leaves the
	// back buffer's contents intact after a present.
	p.SwapEffect = g.MultiSampleCount == 0 ? D3DSWAPEFFECT_COPY : D3DSWAPEFFECT_DISCARD;
	// This path also serves a screen that is not exclusive yet not in windowed mode; its back
	// buffer takes the full-screen size instead of the main size.
	bool desktopSized = !Window_IsWindowedMode();
	p.BackBufferWidth = (UINT)(desktopSized ? g.FullScreenWidth : g.MainWidth);
	p.BackBufferHeight = (UINT)(desktopSized ? g.FullScreenHeight : g.MainHeight);
	// A desktop format outside these four leaves the recorded colour depth as it was.
	if (display.Format == D3DFMT_X8R8G8B8)
		SetScreenColorBits(32);
	else if (display.Format == D3DFMT_R5G6B5 || display.Format == D3DFMT_X1R5G5B5 ||
	         display.Format == D3DFMT_A1R5G5B5)
		SetScreenColorBits(16);
	// Setting 2 asks for composition off; the other values turn it on for windowed output.
	Window_EnableComposition(g.UseDesktopComposition == 2 ? 0 : 1);
}

// The presentation fields every path shares.
void FillCommonParams(CreateParams *params)
{
	GraphicsSystemState &g = GraphicsSystem;
	D3DPRESENT_PARAMETERS &p = params->Present;
	// Runs after the full-screen or windowed filling, because the multisample check below needs
	// the back-buffer format.
	p.BackBufferCount = 1;
	if (g.MultiSampleCount != 0)
	{
		int count = g.MultiSampleCount, quality = g.MultiSampleQuality;
		// Count and quality are passed by address and stored back, so the rest of the program, and
		// a retry of the creation, see the values after the check rather than those first asked
		// for.
		D3D9_Direct3D9_CheckMultiSampleType(p.BackBufferFormat, &count, &quality, 0);
		g.MultiSampleCount = count;
		g.MultiSampleQuality = quality;
	}
	else
		g.MultiSampleQuality = 0;
	p.MultiSampleType = (D3DMULTISAMPLE_TYPE)g.MultiSampleCount;
	p.MultiSampleQuality = (DWORD)g.MultiSampleQuality;
	p.hDeviceWindow = Window_GetPresentTarget();
	p.EnableAutoDepthStencil = FALSE;
	// Direct3D 9 does not allow a multisampled back buffer to be lockable. Without multisampling
	// this flag is what lets the read-back timing lock it directly.
	p.Flags = g.MultiSampleCount == 0 ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
	p.PresentationInterval = g.NoWaitForVSync ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_ONE;
}

// Whether the adapter's HAL caps carry shader model 2.0 on both stages and
// software processing is not forced; the HAL's vertex shader version is
// kept for the report either way.
bool HardwareVertexProcessingWanted(void)
{
	D3DCAPS9 hal = {};
	if (FAILED(D3D9_Direct3D9_GetDeviceCaps(AdapterInUse(), D3DDEVTYPE_HAL, &hal)))
		return false;
	D3D9Device.HalVertexShaderVersion = hal.VertexShaderVersion;
	// Uses the raw versions, not UsableShaderVersion, so hiding the shader models with
	// D3D9ShaderCapsEnabled does not change the kind of vertex processing.
	return !GraphicsSystem.ForceSoftwareVertexProcessing && ShaderVersion(hal.VertexShaderVersion) >= 0x200 &&
	       ShaderVersion(hal.PixelShaderVersion) >= 0x200;
}

// Three clears and presents, then one more clear, so that the window shows
// the background colour from the first frame.
void ClearNewDevice(void)
{
	// Exclusive full screen clears to 0, transparent black, unless FullScreenKind is 2; windowed
	// mode uses the background colour.
	D3DCOLOR color = Window_IsWindowedMode() || GraphicsSystem.FullScreenKind == 2 ? D3D9_GetBackgroundColor() : 0;
	D3D9_Dev_SetRenderState(D3DRS_ZENABLE, TRUE);
	// With one back buffer, repeated presents replace whatever the buffers and the screen held
	// before. The clear after the loop prepares the buffer that the first real frame is drawn
	// into.
	for (int n = 0; n < 3; n++)
	{
		D3D9_Dev_Clear(0, NULL, D3DCLEAR_TARGET, color, 1.0f, 0);
		D3D9_Dev_Present(NULL, NULL, Window_GetPresentTarget(), NULL);
	}
	D3D9_Dev_Clear(0, NULL, D3DCLEAR_TARGET, color, 1.0f, 0);
}

// The device at the screen mode asked for, else at 32 bits, 800 x 600 and
// 1024 x 768 in turn; the mode it was made with is logged when it is not
// the one asked for.
int CreateDeviceWithRetries(void)
{
	int result = D3D9_Direct3D9_CreateDevice();
	int retries = 0;
	// Only -1 is worth another try. A refused extended device gives -2, which goes straight back
	// to the caller.
	while (result == -1 && retries < 3)
	{
		// The changes add up: the first retry keeps the size and sets 32 bits, the second adds 800
		// x 600, the third replaces that size with 1024 x 768. After a success the changed mode
		// stays in force.
		retries++;
		if (retries == 1)
			SetScreenColorBits(32);
		else if (retries == 2)
			Screen_SetMainSize(800, 600);
		else
			Screen_SetMainSize(1024, 768);
		result = D3D9_Direct3D9_CreateDevice();
	}
	if (result == 0 && retries > 0)
		Log_FormatUtf16(L"画面モードを %d x %d %dbit に変更して Direct3DDevice9 を作成しました",
		                GraphicsSystem.MainWidth, GraphicsSystem.MainHeight, Screen_GetColorBits());
	return result;
}

// The capability words of the graphics core and the back end's own limits.
void ReadCapabilities(void)
{
	GraphicsSystemState &g = GraphicsSystem;
	D3DCAPS9 &caps = D3D9Device.Caps;
	memset(&caps, 0, sizeof(caps));
	D3D9_Dev_GetDeviceCaps(&caps);
	// Capped at eight: a device reporting 4 gives 4, one reporting 16 gives 8.
	g.RenderTargetCount = caps.NumSimultaneousRTs > 8 ? 8 : (int32_t)caps.NumSimultaneousRTs;
	g.TexturePow2 = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
	g.TextureSquareOnly = (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0;
	g.TextureNonPow2Conditional = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
	// A reported limit of zero would make every texture too large, so 256 stands in. It is written
	// into the caps too, which keeps both records in agreement.
	if (caps.MaxTextureWidth == 0)
		caps.MaxTextureWidth = 256;
	if (caps.MaxTextureHeight == 0)
		caps.MaxTextureHeight = 256;
	g.TextureMaxWidth = (int32_t)caps.MaxTextureWidth;
	g.TextureMaxHeight = (int32_t)caps.MaxTextureHeight;
	// The limit for a square texture is the smaller side: 4096 by 2048 gives 2048.
	g.TextureMaxSize = g.TextureMaxWidth < g.TextureMaxHeight ? g.TextureMaxWidth : g.TextureMaxHeight;
	g.MaxPrimitiveCount = (int32_t)caps.MaxPrimitiveCount;
	g.MaxVertexIndex = (int32_t)caps.MaxVertexIndex;
	D3D9Device.NativeSubtract = g.NativeSubtract = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) != 0;
	g.SeparateAlphaBlend = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_SEPARATEALPHABLEND) != 0;
	// Direct3D 9 puts pixel centres at whole coordinates, so drawing here needs the half-pixel
	// shift.
	g.NoHalfPixelOffset = 0;
	// A D3DCOLOR lies in memory as blue, green, red, alpha.
	g.VertexColorBgra = 1;
	g.YuvSurfaceCapable = 1;
	D3D9Device.TextureStageCount = (int32_t)caps.MaxTextureBlendStages;
	D3D9Device.StageTempRegister = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) != 0;

	D3D9DeviceRecord &d = D3D9Device;
	bool software = g.ForceSoftwareVertexProcessing != 0;
	// Forced software vertex processing clears all four shader flags, the pixel ones included.
	d.VertexShader20 = !software && UsableShaderVersion(caps.VertexShaderVersion) >= 0x200;
	d.PixelShader20 = !software && UsableShaderVersion(caps.PixelShaderVersion) >= 0x200;
	// Model 3.0 counts only when both stages have it, since Direct3D 9 does not mix a 3.0 shader
	// with an older one. Vertex 3.0 with pixel 2.0 sets both 2.0 flags and neither 3.0 flag.
	int both30 = !software && UsableShaderVersion(caps.VertexShaderVersion) >= 0x300 &&
	             UsableShaderVersion(caps.PixelShaderVersion) >= 0x300;
	d.VertexShader30 = d.PixelShader30 = both30;

	// The first draw sends the vertex-colour sources whatever they are.
	D3D9State.DiffuseFromVertex = 255;
	D3D9State.SpecularFromVertex = 255;
	D3D9_Draw_MarkChanged();
}

void LogAdapterIdentifier(void)
{
	D3DADAPTER_IDENTIFIER9 identifier = {};
	D3D9_Direct3D9_GetAdapterIdentifier(0, 0, &identifier);
	D3D9DeviceRecord &d = D3D9Device;
	// The adapter strings are narrow text and are converted to the wide encoding; the destination
	// sizes are given in bytes.
	ConvertText(identifier.Driver, -1, ZQ_TEXTENC_ASCII, d.DriverName, (int)sizeof(d.DriverName), Text_WideEncoding());
	ConvertText(identifier.Description, -1, ZQ_TEXTENC_ASCII, d.Description, (int)sizeof(d.Description),
	            Text_WideEncoding());
	Log_FormatUtf16(L"Driver:%s  Description:%s", d.DriverName, d.Description);
	size_t length = wcslen(d.Description);
	// Counted in characters, with one kept back for the terminator. A longer description is cut to
	// fit, and the terminator is written after the copy.
	size_t room = sizeof(GraphicsSystem.DeviceDescription) / sizeof(wchar_t) - 1;
	if (length > room)
		length = room;
	memcpy(GraphicsSystem.DeviceDescription, d.Description, length * sizeof(wchar_t));
	GraphicsSystem.DeviceDescription[length] = 0;
}

// The back buffer's format is the display format.
void ReadDisplayFormat(void)
{
	D3DSURFACE_DESC desc = {};
	D3D9_Surface_GetDesc(D3D9Device.BackBuffer, &desc);
	// Stored even for a format the back end does not support. That case is only logged, and the
	// name printed below is then empty.
	D3D9Device.DisplayFormat = desc.Format;
	const wchar_t *name = L"";
	if (desc.Format == D3DFMT_X8R8G8B8 || desc.Format == D3DFMT_R5G6B5 || desc.Format == D3DFMT_X1R5G5B5)
		name = D3D9_GetFormatName(desc.Format);
	else
		Log_FormatUtf16(L"バックバッファが対応していないフォーマット %d です", (int)desc.Format);
	Log_FormatUtf16(L"画面のフォーマットは %s です", name);
}

// A report for the log; nothing is stored. The seven characters skipped are "D3DFMT_", so
// D3DFMT_R5G6B5 prints as R5G6B5. The offset needs a non-NULL name, hence each listed format must
// have a row in FormatNames.
void LogVertexTextureFetch(void)
{
	for (D3DFORMAT format : VertexTextureFormats)
	{
		bool usable = FormatSupported(D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, format);
		// The name without its "D3DFMT_".
		Log_FormatUtf16(usable ? L"%s カラーフォーマットは頂点テクスチャフェッチに使用できます"
		                       : L"%s カラーフォーマットは頂点テクスチャフェッチに使用できません",
		                D3D9_GetFormatName(format) + 7);
	}
}

void LogCapabilities(void)
{
	GraphicsSystemState &g = GraphicsSystem;
	const D3DCAPS9 &caps = D3D9Device.Caps;
	Log_FormatUtf16(L"一度に描画できるプリミティブの最大数:%d", g.MaxPrimitiveCount);
	Log_FormatUtf16(L"対応している最大頂点インデックス:%d", g.MaxVertexIndex);
	Log_FormatUtf16(L"同時にレンダリングできるバッファの数:%d", g.RenderTargetCount);
	Log_FormatUtf16(L"最大テクスチャサイズ　幅:%d 高さ:%d", g.TextureMaxWidth, g.TextureMaxHeight);
	Log_FormatUtf16(L"テクスチャステージテンポラリレジスタ：%s", D3D9Device.StageTempRegister ? L"使用可" : L"使用不可");
	Log_FormatUtf16(L"減算合成のハードウェア対応：%s", g.NativeSubtract ? L"ネイティブ" : L"エミュレート");
	// With software processing the device caps describe the emulated vertex shader, so the
	// hardware's own version comes from the value HardwareVertexProcessingWanted kept.
	if (D3D9Device.HardwareVertexProcessing)
	{
		Log_FormatUtf16(L"ハードウェア頂点シェーダーバージョンコード：%x", ShaderVersion(caps.VertexShaderVersion));
		Log_AddTextUtf16(L"エミュレーション頂点シェーダーバージョンコード：エミュレーション無し\n");
	}
	else
	{
		Log_FormatUtf16(L"ハードウェア頂点シェーダーバージョンコード：%x",
		                ShaderVersion(D3D9Device.HalVertexShaderVersion));
		Log_FormatUtf16(L"エミュレーション頂点シェーダーバージョンコード：%x", ShaderVersion(caps.VertexShaderVersion));
	}
	Log_FormatUtf16(L"ピクセルシェーダーバージョンコード：%x", ShaderVersion(caps.PixelShaderVersion));
}

// ---------------------------------------------------------------------------
// Back-buffer read-back timing

// Copies rows of a surface's rectangle into a locked destination.
bool CopyRowsFrom(IDirect3DSurface9 *source, const RECT *rect, const D3DLOCKED_RECT &dest, int rows, int rowBytes)
{
	// A NULL rect locks the whole surface. The caller must hold dest locked and large enough for
	// the rows.
	D3DLOCKED_RECT locked = {};
	if (FAILED(D3D9_Surface_LockRect(source, &locked, rect, D3DLOCK_READONLY)))
		return false;
	// Source and destination each step by their own pitch, which may exceed the row's bytes: 256
	// pixels of 32 bits are 1024 bytes, but the next row can start further on.
	for (int y = 0; y < rows; y++)
		memcpy((uint8_t *)dest.pBits + (size_t)y * dest.Pitch, (const uint8_t *)locked.pBits + (size_t)y * locked.Pitch,
		       (size_t)rowBytes);
	D3D9_Surface_UnlockRect(source);
	return true;
}

// The other way: through a render target and a system-memory surface.
bool CopyRowsThroughTarget(const RECT *rect, const D3DLOCKED_RECT &dest, int edge, int rowBytes)
{
	D3DFORMAT format = D3D9Device.DisplayFormat;
	// Both start as NULL, so the two releases at the end cover every point at which the chain
	// below can stop.
	IDirect3DSurface9 *target = NULL, *memory = NULL;
	// Each step needs the one before it, and the && chain stops at the first failure. The
	// StretchRect brings the rectangle into a target of the same size and format as the memory
	// surface, as GetRenderTargetData demands. Creating the surfaces is part of the time measured.
	bool copied =
		SUCCEEDED(D3D9_Dev_CreateRenderTarget(edge, edge, format, D3DMULTISAMPLE_NONE, 0, FALSE, &target, NULL)) &&
		SUCCEEDED(D3D9_Dev_CreateOffscreenPlainSurface(edge, edge, format, D3DPOOL_SYSTEMMEM, &memory, NULL)) &&
		SUCCEEDED(D3D9_Dev_StretchRect(D3D9Device.BackBuffer, rect, target, NULL, D3DTEXF_NONE)) &&
		SUCCEEDED(D3D9_Dev_GetRenderTargetData(target, memory)) && CopyRowsFrom(memory, NULL, dest, edge, rowBytes);
	D3D9_ReleaseAndClear(&memory);
	D3D9_ReleaseAndClear(&target);
	return copied;
}

// The times of one pass. They mean something only with Valid set, which needs both ways to have
// succeeded.
struct ReadBackTimes
{
	uint64_t Lock;    // performance-counter ticks
	uint64_t Copy;
	bool Valid;
};

// Times both ways of reading the same square into one system-memory surface. Creating, locking and
// releasing that surface falls outside the measured spans, so neither way is charged for it.
ReadBackTimes TimeReadBackPass(int edge, int rowBytes)
{
	ReadBackTimes times = {0, 0, false};
	IDirect3DSurface9 *dest = NULL;
	if (FAILED(D3D9_Dev_CreateOffscreenPlainSurface(edge, edge, D3D9Device.DisplayFormat, D3DPOOL_SYSTEMMEM, &dest,
	                                                NULL)))
		return times;
	// The rows are written into this surface: it is locked for writing.
	D3DLOCKED_RECT locked = {};
	if (SUCCEEDED(D3D9_Surface_LockRect(dest, &locked, NULL, 0)))
	{
		RECT rect = {0, 0, edge, edge};
		uint64_t start = System_GetPerfCount();
		bool lockCopied = CopyRowsFrom(D3D9Device.BackBuffer, &rect, locked, edge, rowBytes);
		uint64_t middle = System_GetPerfCount();
		// Skipped when the direct lock failed, as there is nothing left to compare; the pass then
		// stays invalid.
		bool targetCopied = lockCopied && CopyRowsThroughTarget(&rect, locked, edge, rowBytes);
		uint64_t end = System_GetPerfCount();
		D3D9_Surface_UnlockRect(dest);
		// The middle reading ends the first span and starts the second: readings of 100, 130 and
		// 190 give 30 ticks for the lock and 60 for the copy.
		if (targetCopied)
			times = ReadBackTimes{middle - start, end - middle, true};
	}
	D3D9_ReleaseAndClear(&dest);
	return times;
}

// ---------------------------------------------------------------------------
// Pixel layouts

struct FormatLayout
{
	D3DFORMAT Format;
	uint8_t BitsPerPixel;
	// Masks within the pixel value. For R5G6B5, 0xF800, 0x7E0 and 0x1F cover 5, 6 and 5 bits,
	// together the 16 of BitsPerPixel.
	uint32_t Red, Green, Blue, Alpha;
	uint8_t Channels, BitsPerChannel, Float;
};

// V8U8 is read as A8L8.
const FormatLayout FormatLayouts[] = {
	{D3DFMT_R8G8B8, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
	{D3DFMT_A8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, 0, 0},
	{D3DFMT_X8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
	{D3DFMT_R5G6B5, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0},
	{D3DFMT_X1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0},
	{D3DFMT_A1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0},
	{D3DFMT_A4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0},
	{D3DFMT_R3G3B2, 8, 0xE0, 0x1C, 0x3, 0, 0, 0, 0},
	{D3DFMT_A8R3G3B2, 16, 0xE0, 0x1C, 0x3, 0xFF00, 0, 0, 0},
	{D3DFMT_X4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0, 0, 0, 0},
	{D3DFMT_A2B10G10R10, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000u, 0, 0, 0},
	{D3DFMT_A8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, 0, 0, 0},
	{D3DFMT_X8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},
	{D3DFMT_A2R10G10B10, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u, 0, 0, 0},
	{D3DFMT_A16B16G16R16, 0, 0, 0, 0, 0, 4, 16, 0},
	{D3DFMT_A16B16G16R16F, 0, 0, 0, 0, 0, 4, 16, 1},
	{D3DFMT_A32B32G32R32F, 0, 0, 0, 0, 0, 4, 32, 1},
	{D3DFMT_L8, 0, 0, 0, 0, 0, 1, 8, 0},
	{D3DFMT_L16, 0, 0, 0, 0, 0, 1, 16, 0},
	{D3DFMT_R16F, 0, 0, 0, 0, 0, 1, 16, 1},
	{D3DFMT_R32F, 0, 0, 0, 0, 0, 1, 32, 1},
	{D3DFMT_A8L8, 0, 0, 0, 0, 0, 2, 8, 0},
	{D3DFMT_G16R16, 0, 0, 0, 0, 0, 2, 16, 0},
	{D3DFMT_G16R16F, 0, 0, 0, 0, 0, 2, 16, 1},
	{D3DFMT_G32R32F, 0, 0, 0, 0, 0, 2, 32, 1},
};

const int FormatLayoutCount = (int)(sizeof(FormatLayouts) / sizeof(FormatLayouts[0]));

// Wraps the array so that BuildFormatColors can return it by value. Colors[n] belongs to
// FormatLayouts[n], and the lookup depends on that pairing.
struct FormatColorTable
{
	ColorData Colors[FormatLayoutCount];
};

FormatColorTable BuildFormatColors(void)
{
	FormatColorTable table;
	for (int n = 0; n < FormatLayoutCount; n++)
	{
		const FormatLayout &f = FormatLayouts[n];
		Color_DefineFormat(&table.Colors[n], f.BitsPerPixel, f.Red, f.Green, f.Blue, f.Alpha, f.Channels,
		                   f.BitsPerChannel, f.Float);
	}
	return table;
}

} // namespace

// ---------------------------------------------------------------------------
// Set-up

int D3D9_SetupDevice(void)
{
	EnsureSystemApisBound();
	if (D3D9Platform.Direct3D == NULL)
		return -1;
	// The back buffer goes before the device, because a surface still held keeps its device alive.
	D3D9_ReleaseAndClear(&D3D9Device.BackBuffer);
	D3D9_Dev_Release();
	D3D9Platform.SceneOpen = 0;
	GraphicsSystemState &g = GraphicsSystem;
	// No full-scene antialiasing below shader model 2.
	if (D3D9_Hardware_GetUsableShaderVersion() < 200)
	{
		g.MultiSampleCount = 0;
		g.MultiSampleQuality = 0;
	}
	// A failure is returned as it came, so the caller can tell -2, the refused extended device,
	// from -1.
	int result = CreateDeviceWithRetries();
	if (result < 0)
		return result;
	D3D9Device.Adapter = (int32_t)AdapterInUse();

	D3D9_DirectDraw_MeasureVBlankPeriod();
	// Cached references and state belong to the previous device and must be dropped before the new
	// one is used.
	D3D9_State_ForgetDeviceObjects();
	if (FAILED(D3D9_Dev_GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &D3D9Device.BackBuffer)))
	{
		Log_AddTextUtf16(L"バックバッファの取得に失敗しました\n");
		return -1;
	}
	Log_AddTextUtf16(L"成功\n");

	if (Screen_IsExclusiveFullScreen())
	{
		// The recorded monitor rectangle is replaced only when the monitor is found and the query
		// succeeds. The structure's size must be set first, or the system rejects the call.
		MONITORINFOEXW info = {};
		info.cbSize = sizeof(info);
		HMONITOR monitor = D3D9_Direct3D9_GetAdapterMonitor(AdapterInUse());
		if (monitor != NULL && Api_GetMonitorInfoW(monitor, (LPMONITORINFO)&info))
			g.OutputMonitorRect = info.rcMonitor;
	}

	// The order matters from here: the display format must be read before the formats are probed,
	// and the capabilities before they are logged. The read-back timing comes last and needs the
	// display format too.
	ReadCapabilities();
	LogAdapterIdentifier();
	ReadDisplayFormat();
	if (D3D9_ProbeFormats() < 0)
		return -1;
	LogVertexTextureFetch();
	LogCapabilities();
	D3D9_TimeBackBufferReadBack();
	return 0;
}

int D3D9_Direct3D9_CreateDevice(void)
{
	CreateParams params;
	// Fields that the fill functions do not touch have to be zero, the display mode included.
	memset(&params, 0, sizeof(params));
	if (Screen_IsExclusiveFullScreen())
	{
		// Returns -1 before any creation is tried, so an unsupported colour depth also leads into
		// the retries of CreateDeviceWithRetries.
		if (FillFullScreenParams(&params) < 0)
			return -1;
	}
	else
		FillWindowedParams(&params);
	FillCommonParams(&params);

	GraphicsSystemState &g = GraphicsSystem;
	DWORD flags = (g.MultiThreadedDevice ? D3DCREATE_MULTITHREADED : 0) | (g.KeepFpuPrecision ? D3DCREATE_FPU_PRESERVE : 0);
	int ex = D3D9Platform.Direct3DEx != NULL;
	Log_AddTextUtf16(ex ? L"IDirect3DDevice9Ex オブジェクトを取得します.... " : L"IDirect3DDevice9 オブジェクトを取得します.... ");
	int hardware = HardwareVertexProcessingWanted();
	HRESULT result = E_FAIL;
	// Attempt 0 is hardware, attempt 1 software. When hardware is not wanted the loop starts at 1,
	// and the initial E_FAIL lets it run at least once.
	for (int attempt = hardware ? 0 : 1; attempt < 2 && FAILED(result); attempt++)
	{
		// Set anew for each attempt, so after the loop it tells which kind of processing the
		// created device has.
		hardware = attempt == 0;
		// Each attempt gets the parameters as they were filled: a failed
		// creation may have written into them.
		D3DPRESENT_PARAMETERS present = params.Present;
		// Mixed processing starts in hardware mode and lets the device be switched to software
		// vertex processing later.
		DWORD behaviour = flags | (hardware ? D3DCREATE_MIXED_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING);
		// A windowed device must get NULL for the full-screen mode.
		result = D3D9_Direct3D9_CallCreateDevice(AdapterInUse(), D3DDEVTYPE_HAL, Window_GetMainHandle(), behaviour,
		                                         &present, params.FullScreen ? &params.Mode : NULL, ex);
	}
	if (FAILED(result))
	{
		if (ex)
		{
			// Records the refusal, and -2 keeps the caller from repeating the same request with
			// other screen modes.
			D3D9Platform.ExRefused = 1;
			Log_AddTextUtf16(L"Direct3DDevice9Ex の作成に失敗しました\n");
			return -2;
		}
		Log_AddTextUtf16(L"Direct3DDevice9 の作成に失敗しました\n");
		return -1;
	}
	D3D9Device.HardwareVertexProcessing = hardware;
	Log_AddTextUtf16(hardware ? L"ハードウエア頂点演算を使用します\n" : L"ソフトウエア頂点演算を使用します\n");
	// One queued frame at most, to shorten the delay between drawing and display; this setting
	// exists on the extended device alone.
	if (ex)
		D3D9_Dev_SetMaximumFrameLatency(1);
	ClearNewDevice();
	D3D9_Dev_GetSwapChain(0, &D3D9Platform.SwapChain);
	strcpy(g.ApiName, "DirectX 9");
	return 0;
}

// Asks the adapter rather than the device, so D3D9_SetupDevice can use it while no device exists.
// The result is decimal, 300, 200 or 0, unlike the hexadecimal version codes.
int D3D9_Hardware_GetUsableShaderVersion(void)
{
	if (D3D9Platform.Direct3D == NULL || GraphicsSystem.ForceSoftwareVertexProcessing)
		return 0;
	D3DCAPS9 hal = {};
	if (FAILED(D3D9_Direct3D9_GetDeviceCaps(AdapterInUse(), D3DDEVTYPE_HAL, &hal)))
		return 0;
	uint32_t vs = UsableShaderVersion(hal.VertexShaderVersion), ps = UsableShaderVersion(hal.PixelShaderVersion);
	// The weaker stage decides: vertex 3.0 with pixel 2.0 gives 200, and vertex 3.0 with pixel 1.4
	// gives 0.
	if (vs >= 0x300 && ps >= 0x300)
		return 300;
	return vs >= 0x200 && ps >= 0x200 ? 200 : 0;
}

int D3D9_ProbeFormats(void)
{
	ProbeDepthFormats();
	// The colour rows come before the block rows and the derived entries, which copy from them.
	// Theirs is the one table with required rows, so the other results need no check.
	if (!RunProbes(ColorProbes, 0))
		return -1;
	RunProbes(BlockProbes, 0);
	FillDerivedEntries();
	RunProbes(ChannelProbes, 0);
	RunProbes(TargetProbes, D3DUSAGE_RENDERTARGET);
	D3DFORMAT *formats = D3D9Formats.Formats;
	// Entries 35 and 36 come from the render-target rows, so this choice has to follow them.
	formats[ZQ_D3D9_FORMAT_SCREEN_TARGET] = ScreenIs16Bit() ? formats[35] : formats[36];
	formats[ZQ_D3D9_FORMAT_MASK] = ScreenIs16Bit() ? formats[10] : formats[11];
	return 0;
}

// Measures whether locking the back buffer directly beats copying it through a render target, and
// leaves the answer in LockBackBufferDirect.
void D3D9_TimeBackBufferReadBack(void)
{
	D3D9DeviceRecord &d = D3D9Device;
	// Cleared first, so each early return below leaves the route through the render target
	// selected.
	d.LockBackBufferDirect = 0;
	if (GraphicsSystem.MultiSampleCount != 0)
	{
		Log_AddTextUtf16(L"フルシーンアンチエイリアスを使用する場合はバックバッファはロックできません\n");
		return;
	}
	int edge = 256;
	// Halved until the square fits the screen: 640 x 480 keeps 256, while 200 x 150 brings it down
	// to 128.
	while (edge > 1 && (edge > GraphicsSystem.MainWidth || edge > GraphicsSystem.MainHeight))
		edge /= 2;
	// NULL for a display format without a layout row. The loop then does not run, and the invalid
	// times lead to the "cannot be locked" line.
	const ColorData *color = D3D9_GetFormatColorData(d.DisplayFormat);
	ReadBackTimes times = {0, 0, false};
	// Only the last of three passes counts: the first ones warm up.
	for (int pass = 0; pass < 3 && color != NULL; pass++)
		times = TimeReadBackPass(edge, edge * color->BytesPerPixel);
	if (!times.Valid)
	{
		Log_AddTextUtf16(L"バックバッファはロックできません\n");
		return;
	}
	Log_FormatUtf16(L"バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec",
	                (int)System_PerfCountToNs(times.Lock), (int)System_PerfCountToNs(times.Copy));
	// The direct lock has to be strictly faster; a tie keeps the other way.
	d.LockBackBufferDirect = times.Lock < times.Copy ? 1 : 0;
	Log_AddTextUtf16(d.LockBackBufferDirect ? L"バックバッファロックを使用します\n" : L"バックバッファロックを使用しません\n");
}

// ---------------------------------------------------------------------------
// Formats

const ColorData *D3D9_GetFormatColorData(D3DFORMAT format)
{
	// Built at the first call and kept for the life of the program, so the returned pointers stay
	// valid and callers do not free them.
	static const FormatColorTable table = BuildFormatColors();
	if (format == D3DFMT_V8U8)
		format = D3DFMT_A8L8;
	for (int n = 0; n < FormatLayoutCount; n++)
		if (FormatLayouts[n].Format == format)
			return &table.Colors[n];
	// Formats without a row, the DXT and depth formats among them, have no colour layout, so
	// callers must check for NULL.
	return NULL;
}

D3DCOLOR D3D9_GetBackgroundColor(void)
{
	const GraphicsSystemState &g = GraphicsSystem;
	// Just the low eight bits of each channel count, so 256 becomes 0. Alpha 0, red 255, green 128
	// and blue 0 give 0x00FF8000.
	return D3DCOLOR_ARGB(g.BackgroundAlpha & 0xFF, g.BackgroundRed & 0xFF, g.BackgroundGreen & 0xFF,
	                     g.BackgroundBlue & 0xFF);
}

// The returned text is static. Callers that cannot rule out an unlisted format must handle NULL,
// as ProbeName does.
const wchar_t *D3D9_GetFormatName(D3DFORMAT format)
{
	for (const FormatName &entry : FormatNames)
		if (entry.Format == format)
			return entry.Name;
	return NULL;
}
