// The text module against the system and the C runtime: Shift-JIS to
// UTF-16 conversion against MultiByteToWideChar, and the printf engine
// against snprintf. Each benchmark times both in the same run and reports
// speed_ratio = peer time / our time (above 1: ours is faster).

#include "ZqLib.h"

#include <benchmark/benchmark.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace
{

// Keeps two running totals in seconds for each benchmark, ours and the peer's, read from the
// performance counter. An iteration takes three readings, so the middle one ends our turn and
// starts the peer's. After the loop ReportRatio turns the totals into milliseconds per iteration
// and their quotient. The conversion benchmark also compares the two outputs and reports an error
// if they differ.
double Seconds(void)
{
	static LARGE_INTEGER frequency;
	// The frequency is fixed while the system runs, so one query serves all later calls; zero
	// means not asked yet.
	if (frequency.QuadPart == 0)
		QueryPerformanceFrequency(&frequency);
	LARGE_INTEGER now;
	QueryPerformanceCounter(&now);
	return (double)now.QuadPart / (double)frequency.QuadPart;
}

void ReportRatio(benchmark::State &state, double ours, double peer)
{
	state.counters["ours_ms"] = ours * 1000.0 / (double)state.iterations();
	state.counters["peer_ms"] = peer * 1000.0 / (double)state.iterations();
	state.counters["speed_ratio"] = ours > 0.0 ? peer / ours : 0.0;
}

// About 1 MB of Japanese prose with kana, kanji, full- and half-width
// letters and ASCII, in Shift-JIS.
std::string JapaneseText(void)
{
	const wchar_t *sentence = L"吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。"
	                          L"何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。"
	                          L"ＺＱライブラリ ver 1.23 ｶﾀｶﾅ ABC, def; 456\r\n";
	char sjis[1024];
	// With -1 the count includes the terminating null. Taking it off keeps nulls out of the
	// repeated text, where one would end the conversion early.
	int length = WideCharToMultiByte(932, 0, sentence, -1, sjis, sizeof(sjis), nullptr, nullptr) - 1;
	std::string text;
	while (text.size() + length < 1024 * 1024)
		text.append(sjis, length);
	return text;
}

void ConvertShiftJisToUtf16(benchmark::State &state)
{
	std::string text = JapaneseText();
	// A Shift-JIS character of one or two bytes gives one UTF-16 unit, so one unit per byte plus
	// the null is enough.
	std::vector<wchar_t> ours(text.size() + 1), peer(text.size() + 1);
	int capacity = (int)ours.size() * 2;
	ConvertText(text.c_str(), -1, ZQ_TEXTENC_SHIFTJIS, ours.data(), capacity, ZQ_TEXTENC_UTF16LE); // builds the table
	double ourTime = 0.0, peerTime = 0.0;
	for (auto _ : state)
	{
		double start = Seconds();
		int written = ConvertText(text.c_str(), -1, ZQ_TEXTENC_SHIFTJIS, ours.data(), capacity, ZQ_TEXTENC_UTF16LE);
		double middle = Seconds();
		int units = MultiByteToWideChar(932, 0, text.c_str(), -1, peer.data(), (int)peer.size());
		double end = Seconds();
		benchmark::DoNotOptimize(written);
		benchmark::DoNotOptimize(units);
		ourTime += middle - start;
		peerTime += end - middle;
	}
	// Whole vectors are compared. Units past the converted text are still zero from construction
	// in both, so they match.
	if (ours != peer)
		state.SkipWithError("the two conversions differ");
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
	ReportRatio(state, ourTime, peerTime);
}
BENCHMARK(ConvertShiftJisToUtf16)->Unit(benchmark::kMillisecond);

void FormatMixed(benchmark::State &state)
{
	char ours[256], peer[256];
	double ourTime = 0.0, peerTime = 0.0;
	int round = 0;
	for (auto _ : state)
	{
		int number = 12345 + (round & 255);
		double value = 3.14159 * (round & 63);
		round++;
		double start = Seconds();
		// A hundred calls lie between readings, which makes the counter's own cost small. The
		// millisecond counters are therefore per hundred calls.
		for (int i = 0; i < 100; i++)
			FormatText(ZQ_TEXTENC_SHIFTJIS, 0, ZQ_TEXTENC_SHIFTJIS, ZQ_TEXTENC_UTF16LE, ours, sizeof(ours),
			           "%s: id=%d hex=%08X val=%.3f %c %-6s|%5.1f%%", "item", number, 0xBEEF + number, value, 'x', "ok",
			           99.5);
		double middle = Seconds();
		for (int i = 0; i < 100; i++)
			snprintf(peer, sizeof(peer), "%s: id=%d hex=%08X val=%.3f %c %-6s|%5.1f%%", "item", number, 0xBEEF + number,
			         value, 'x', "ok", 99.5);
		double end = Seconds();
		benchmark::DoNotOptimize(ours);
		benchmark::DoNotOptimize(peer);
		ourTime += middle - start;
		peerTime += end - middle;
	}
	ReportRatio(state, ourTime, peerTime);
}
BENCHMARK(FormatMixed);

} // namespace
