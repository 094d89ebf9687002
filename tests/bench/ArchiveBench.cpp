// The archive codecs against zlib, each pair measured in one run over the
// same 16 MB of mixed data: LZ decode and Huffman decode against inflate,
// and the CRC-32 against zlib's crc32. Counters give MB/s of output and the
// speed ratio (above 1: the library's codec is the faster).

#include "ZqLib.h"

#include "ArchiveWriter.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>

namespace
{

struct Payload
{
	Bytes Plain;
	Bytes Lz;
	Bytes Huffman;
	Bytes Deflated;

	Payload()
	{
		Plain = MakeSampleData(16u << 20, 2024);
		Lz = WriteLz(Plain);
		Huffman = WriteHuffman(Plain);
		uLongf size = compressBound((uLong)Plain.size());
		Deflated.resize(size);
		compress2(Deflated.data(), &size, Plain.data(), (uLong)Plain.size(), Z_DEFAULT_COMPRESSION);
		Deflated.resize(size);
	}
};

const Payload &GetPayload()
{
	static const Payload payload;
	return payload;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
	return std::chrono::duration<double>(Clock::now() - start).count();
}

void Inflate(const Bytes &deflated, Bytes &out)
{
	uLongf size = (uLongf)out.size();
	if (uncompress(out.data(), &size, deflated.data(), (uLong)deflated.size()) != Z_OK || size != out.size())
		abort();
}

// Runs ours and theirs once per iteration and reports both speeds.
template <typename Ours, typename Theirs>
void Compare(benchmark::State &state, size_t outputBytes, Ours ours, Theirs theirs)
{
	double oursSeconds = 0, theirsSeconds = 0;
	for (auto _ : state)
	{
		Clock::time_point start = Clock::now();
		ours();
		oursSeconds += Seconds(start);
		start = Clock::now();
		theirs();
		theirsSeconds += Seconds(start);
	}
	double bytes = (double)outputBytes * (double)state.iterations();
	state.counters["ours_MBps"] = bytes / oursSeconds / 1e6;
	state.counters["zlib_MBps"] = bytes / theirsSeconds / 1e6;
	state.counters["speed_ratio"] = theirsSeconds / oursSeconds;
}

// A decoder of the library against inflate, with both size ratios.
template <typename Size>
void CompareDecode(benchmark::State &state, const Bytes &stream, Size (*decode)(const void *, uint64_t, void *, uint64_t))
{
	const Payload &p = GetPayload();
	Bytes out(p.Plain.size());
	Compare(state, out.size(),
		[&] {
			if (decode(stream.data(), stream.size(), out.data(), out.size()) != out.size())
				abort();
		},
		[&] { Inflate(p.Deflated, out); });
	state.counters["ours_size_ratio"] = (double)stream.size() / (double)p.Plain.size();
	state.counters["zlib_size_ratio"] = (double)p.Deflated.size() / (double)p.Plain.size();
}

void BM_ArchiveLzDecodeVsInflate(benchmark::State &state)
{
	CompareDecode(state, GetPayload().Lz, Archive_DecodeLz);
}
BENCHMARK(BM_ArchiveLzDecodeVsInflate)->Unit(benchmark::kMillisecond);

void BM_ArchiveHuffmanDecodeVsInflate(benchmark::State &state)
{
	CompareDecode(state, GetPayload().Huffman, Archive_DecodeHuffman);
}
BENCHMARK(BM_ArchiveHuffmanDecodeVsInflate)->Unit(benchmark::kMillisecond);

void BM_ArchiveCrc32VsZlib(benchmark::State &state)
{
	const Payload &p = GetPayload();
	uint32_t ours = 0, theirs = 0;
	Compare(state, p.Plain.size(),
		[&] { benchmark::DoNotOptimize(ours = Archive_Crc32(p.Plain.data(), p.Plain.size())); },
		[&] { benchmark::DoNotOptimize(theirs = (uint32_t)crc32(0, p.Plain.data(), (uInt)p.Plain.size())); });
	if (ours != theirs)
		state.SkipWithError("CRC-32 differs from zlib's");
}
BENCHMARK(BM_ArchiveCrc32VsZlib)->Unit(benchmark::kMillisecond);

} // namespace
