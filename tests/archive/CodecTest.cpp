// The archive codecs: CRC-32, LZ, Huffman with its bit reader, Base64.
// Hand-made streams decode to known results, the test writers' streams
// round-trip, and damaged streams fail cleanly without touching memory
// outside the buffers they were given.

#include "ZqLib.h"

#include "ArchiveWriter.h"
#include "GuardedBuffer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

Bytes ToBytes(const std::string &s)
{
	return Bytes(s.begin(), s.end());
}

std::string ToString(const uint8_t *p, size_t n)
{
	return std::string((const char *)p, n);
}

// Data sets the round trips run over.
std::vector<std::pair<std::string, Bytes>> RoundTripData()
{
	std::vector<std::pair<std::string, Bytes>> sets;
	sets.emplace_back("empty", Bytes());
	sets.emplace_back("one byte", ToBytes("Q"));
	sets.emplace_back("five bytes", ToBytes("hello"));
	sets.emplace_back("seventeen bytes", ToBytes("seventeen bytes!!"));
	sets.emplace_back("eighteen bytes", ToBytes("eighteen bytes!!!!"));
	std::string repeated;
	while (repeated.size() < 65536)
		repeated += "abcabcabd";
	sets.emplace_back("repetitive", ToBytes(repeated));
	sets.emplace_back("one value", Bytes(100000, 'A'));
	WriterRandom random(7);
	Bytes noise(65536);
	for (uint8_t &b : noise)
		b = (uint8_t)random.Next();
	sets.emplace_back("random", noise);
	sets.emplace_back("mixed", MakeSampleData(300000, 11));
	// The least and the greatest size below it that decode two codes a lookup.
	sets.emplace_back("16384 bytes", MakeSampleData(16384, 12));
	sets.emplace_back("16383 bytes", MakeSampleData(16383, 12));
	// Byte i appears fib(i) times: codes far longer than 9 bits.
	Bytes skewed;
	uint64_t a = 1, b = 1;
	for (int i = 0; i < 24; i++)
	{
		skewed.insert(skewed.end(), (size_t)a, (uint8_t)(i * 7));
		uint64_t next = a + b;
		a = b;
		b = next;
	}
	for (size_t i = 0; i < skewed.size(); i++)
		std::swap(skewed[i], skewed[(size_t)random.Below(skewed.size())]);
	sets.emplace_back("skewed", skewed);
	return sets;
}

// Writes each data set and decodes it from and into exactly-sized, guarded
// buffers.
template <typename Size>
void RoundTrip(const std::vector<std::pair<std::string, Bytes>> &sets, Size (*decode)(const void *, uint64_t, void *, uint64_t),
	Bytes (*write)(const Bytes &))
{
	for (const auto &set : sets)
	{
		SCOPED_TRACE(set.first);
		Bytes stream = write(set.second);
		GuardedBuffer in(stream.size(), stream.data());
		ASSERT_EQ(decode(in.Data(), in.Size(), nullptr, 0), set.second.size());
		GuardedBuffer out(set.second.size());
		ASSERT_EQ(decode(in.Data(), in.Size(), out.Data(), out.Size()), set.second.size());
		EXPECT_TRUE(memcmp(out.Data(), set.second.data(), set.second.size()) == 0);
	}
}

// ---------------------------------------------------------------------------

TEST(ArchiveCrc32, MatchesTheStandardCrc)
{
	EXPECT_EQ(Archive_Crc32("abc", 3), 0x352441C2u);
	EXPECT_EQ(Archive_Crc32("", 0), 0u);

	// Every length over several 8-, 16- and 64-byte steps, from every alignment.
	Bytes data = MakeSampleData(4096, 3);
	for (size_t offset = 0; offset < 8; offset++)
		for (size_t length = 0; length < 300; length++)
			ASSERT_EQ(Archive_Crc32(data.data() + offset, length),
				(uint32_t)crc32(0, data.data() + offset, (uInt)length)) << offset << " " << length;
	EXPECT_EQ(Archive_Crc32(data.data(), data.size()), (uint32_t)crc32(0, data.data(), (uInt)data.size()));
}

// ---------------------------------------------------------------------------

Bytes LzStream(uint32_t decodedSize, uint8_t escape, const Bytes &body)
{
	uint32_t streamSize = (uint32_t)(9 + body.size());
	Bytes stream(streamSize);
	memcpy(&stream[0], &decodedSize, 4);
	memcpy(&stream[4], &streamSize, 4);
	stream[8] = escape;
	for (size_t i = 0; i < body.size(); i++)
		stream[9 + i] = body[i];
	return stream;
}

struct LzCase
{
	const char *What;
	uint32_t DecodedSize;
	uint8_t Escape;
	Bytes Body;
	const char *Expected; // nullptr: the stream must fail
};

TEST(ArchiveLz, DecodesHandMadeStreams)
{
	const LzCase cases[] = {
		{"empty body", 0, 0x10, {}, ""},
		{"escape twice is a literal escape", 3, 0x10, {'a', 0x10, 0x10, 'b'}, "a\x10" "b"},
		{"a code above the escape is lowered by one", 6, 0x00, {'x', 0x00, 9, 0}, "xxxxxx"},
		{"distance 1, length 10", 11, 0xFF, {'x', 0xFF, 48, 0}, "xxxxxxxxxxx"},
		{"extended length", 39, 0xFF, {'a', 'b', 0xFF, 12, 1, 1}, "abababababababababababababababababababa"},
		{"repeat: previous distance plus one", 11, 0xFF, {'a', 'b', 'c', 0xFF, 0, 2, 0xFF, 3}, "abcabcaabca"},
		{"first repeat has distance 1", 5, 0xFF, {'z', 0xFF, 3}, "zzzzz"},
		{"distance before the start", 5, 0xFF, {'a', 0xFF, 0, 1}, nullptr},
		{"ends after an escape", 1, 0xFF, {'a', 0xFF}, nullptr},
		{"ends before the length byte", 40, 0xFF, {'a', 0xFF, 4}, nullptr},
		{"ends inside a distance", 5, 0xFF, {'a', 0xFF, 1, 0}, nullptr},
		{"literals beyond the stated size", 2, 0xFF, {'a', 'b', 'c'}, nullptr},
		{"a match beyond the stated size", 3, 0xFF, {'x', 0xFF, 48, 0}, nullptr},
		{"less than the stated size", 5, 0xFF, {'a'}, nullptr},
	};
	for (const LzCase &c : cases)
	{
		SCOPED_TRACE(c.What);
		Bytes stream = LzStream(c.DecodedSize, c.Escape, c.Body);
		GuardedBuffer in(stream.size(), stream.data());
		EXPECT_EQ(Archive_DecodeLz(in.Data(), in.Size(), nullptr, 0), c.DecodedSize);
		GuardedBuffer out(c.DecodedSize);
		uint32_t result = Archive_DecodeLz(in.Data(), in.Size(), out.Data(), out.Size());
		if (c.Expected == nullptr)
			EXPECT_EQ(result, ZQ_ARCHIVE_DECODE_FAILED);
		else
		{
			ASSERT_EQ(result, c.DecodedSize);
			EXPECT_EQ(ToString(out.Data(), result), std::string(c.Expected, c.DecodedSize));
		}
	}
}

TEST(ArchiveLz, DecodesTwoAndThreeByteDistances)
{
	Bytes body, expected;
	for (int i = 0; i < 70000; i++)
		body.push_back((uint8_t)(i * 31 % 200));
	expected = body;
	// Length 4 at distance 257 (field 256, two bytes), then length 5 at
	// distance 65538 (field 65537, three bytes).
	Bytes items = {0xFF, 1, 0x00, 0x01, 0xFF, 8 | 2, 0x01, 0x00, 0x01};
	body.insert(body.end(), items.begin(), items.end());
	for (int i = 0; i < 4; i++)
		expected.push_back(expected[expected.size() - 257]);
	for (int i = 0; i < 5; i++)
		expected.push_back(expected[expected.size() - 65538]);

	Bytes stream = LzStream((uint32_t)expected.size(), 0xFF, body);
	Bytes out(expected.size());
	ASSERT_EQ(Archive_DecodeLz(stream.data(), stream.size(), out.data(), out.size()), expected.size());
	EXPECT_EQ(out, expected);
}

TEST(ArchiveLz, ChecksSizesAgainstTheCallersBuffers)
{
	Bytes stream = WriteLz(ToBytes("sizes are checked, sizes are checked, sizes are checked"));
	Bytes out(55);
	EXPECT_EQ(Archive_DecodeLz(stream.data(), stream.size(), out.data(), 55), 55u);
	EXPECT_EQ(Archive_DecodeLz(stream.data(), stream.size(), out.data(), 54), ZQ_ARCHIVE_DECODE_FAILED)
		<< "output larger than the destination";
	EXPECT_EQ(Archive_DecodeLz(stream.data(), stream.size() - 1, out.data(), 55), ZQ_ARCHIVE_DECODE_FAILED)
		<< "stream larger than the source";
	EXPECT_EQ(Archive_DecodeLz(stream.data(), stream.size() - 1, nullptr, 0), ZQ_ARCHIVE_DECODE_FAILED);
	EXPECT_EQ(Archive_DecodeLz(stream.data(), 8, nullptr, 0), ZQ_ARCHIVE_DECODE_FAILED) << "no whole header";
	stream[4] = 8;
	stream[5] = stream[6] = stream[7] = 0;
	EXPECT_EQ(Archive_DecodeLz(stream.data(), stream.size(), nullptr, 0), ZQ_ARCHIVE_DECODE_FAILED)
		<< "stream size below the header's";
}

TEST(ArchiveLz, RoundTripsTheWritersStreams)
{
	auto sets = RoundTripData();
	// Runs longer than one match, and repeats more than 64 KB back.
	Bytes distant = MakeSampleData(200000, 5);
	Bytes start(distant.begin(), distant.begin() + 100000);
	distant.insert(distant.end(), 20000, 0x42);
	distant.insert(distant.end(), start.begin(), start.end());
	sets.emplace_back("long runs and distant repeats", distant);
	RoundTrip(sets, Archive_DecodeLz, WriteLz);
}

// ---------------------------------------------------------------------------

TEST(ArchiveHuffman, ReadsBitsMostSignificantFirst)
{
	const uint8_t data[] = {0xA5, 0x0F};
	ArchiveBitReader reader = {data, sizeof(data), 0, 0, 0};
	EXPECT_EQ(Archive_ReadBits(&reader, 0), 0u);
	EXPECT_EQ(Archive_ReadBits(&reader, 3), 5u);     // 101
	EXPECT_EQ(Archive_ReadBits(&reader, 256 + 7), 0x14u); // count modulo 256: 0010100
	EXPECT_EQ(reader.ByteIndex, 1u);
	EXPECT_EQ(reader.BitIndex, 2);
	EXPECT_EQ(Archive_ReadBits(&reader, 6), 0x0Fu);
	EXPECT_EQ(reader.Overrun, 0);
	EXPECT_EQ(Archive_ReadBits(&reader, 2), 0u);
	EXPECT_EQ(reader.Overrun, 1) << "reading past the data";
}

TEST(ArchiveHuffman, EqualWeightsGiveTheBalancedTree)
{
	// With equal weights (zero too) the tree joins neighbours by index, so
	// the code of a byte is its eight bits from the top, and the coded
	// bytes, read from bit 0 up, are the bytes bit-reversed.
	for (uint32_t weight : {0u, 1u, 1000u})
	{
		SCOPED_TRACE(weight);
		MsbBitWriter header;
		header.Put(1, 6);
		header.Put(3, 2); // decoded size 3
		header.Put(1, 6);
		header.Put(3, 2); // coded size 3
		int width = weight < 4 ? 2 : 10;
		header.Put((uint64_t)(width / 2 - 1), 3);
		header.Put(1, 1); // the first weight's sign is ignored
		header.Put(weight, width);
		for (int i = 1; i < 256; i++)
			header.Put(0, 3 + 1 + 2);
		Bytes stream = header.Out;
		stream.insert(stream.end(), {0x86, 0x46, 0xC6});

		GuardedBuffer in(stream.size(), stream.data());
		EXPECT_EQ(Archive_DecodeHuffman(in.Data(), in.Size(), nullptr, 0), 3u);
		GuardedBuffer out(3);
		ASSERT_EQ(Archive_DecodeHuffman(in.Data(), in.Size(), out.Data(), 3), 3u);
		EXPECT_EQ(ToString(out.Data(), 3), "abc");
		EXPECT_EQ(Archive_DecodeHuffman(in.Data(), in.Size() - 1, out.Data(), 3), ZQ_ARCHIVE_DECODE_FAILED64)
			<< "a code running past the data";
		EXPECT_EQ(Archive_DecodeHuffman(in.Data(), in.Size(), out.Data(), 2), ZQ_ARCHIVE_DECODE_FAILED64)
			<< "output larger than the destination";
	}
}

TEST(ArchiveHuffman, WeightsAreSignedDifferencesInSixteenBits)
{
	// Weights 2, then 2 - 3 = 0xFFFF, then 0xFFFF + 1 = 0 and so on: byte 1
	// carries by far the most weight and gets the one-bit code 1; the
	// other 255 share the zero-weight subtree under bit 0.
	MsbBitWriter header;
	header.Put(0, 6);
	header.Put(1, 1); // decoded size 1
	header.Put(0, 6);
	header.Put(1, 1);
	header.Put(0, 3);
	header.Put(0, 1);
	header.Put(2, 2); // weight 2
	header.Put(0, 3);
	header.Put(1, 1);
	header.Put(3, 2); // minus 3
	header.Put(0, 3);
	header.Put(0, 1);
	header.Put(1, 2); // plus 1
	for (int i = 3; i < 256; i++)
		header.Put(0, 6);
	Bytes stream = header.Out;
	stream.push_back(0x01);
	uint8_t out = 0;
	ASSERT_EQ(Archive_DecodeHuffman(stream.data(), stream.size(), &out, 1), 1u);
	EXPECT_EQ(out, 1);
}

TEST(ArchiveHuffman, RoundTripsTheWritersStreams)
{
	RoundTrip(RoundTripData(), Archive_DecodeHuffman, WriteHuffman);
}

// ---------------------------------------------------------------------------

TEST(ArchiveBase64, ReadsTheSizePrefix)
{
	uint8_t out[8] = {};
	EXPECT_EQ(Archive_DecodeBase64("AAAAAA", 6, nullptr, 0), 0u);
	EXPECT_EQ(Archive_DecodeBase64("AAAAAA", 6, out, 0), 0u);
	EXPECT_EQ(Archive_DecodeBase64("AwAAAAYWJj", 10, nullptr, 0), 3u);
	ASSERT_EQ(Archive_DecodeBase64("AwAAAAYWJj", 10, out, sizeof(out)), 3u);
	EXPECT_EQ(ToString(out, 3), "abc");
	// Characters outside the alphabet read as 0 ('A').
	EXPECT_EQ(Archive_DecodeBase64("AwAAAA*WJj", 10, out, sizeof(out)), 3u);
	EXPECT_EQ(out[0], 0x01);

	EXPECT_EQ(Archive_DecodeBase64("AwAAAAYWJ", 9, out, sizeof(out)), ZQ_ARCHIVE_DECODE_FAILED) << "text too short";
	EXPECT_EQ(Archive_DecodeBase64("AwAAAAYWJj", 10, out, 2), ZQ_ARCHIVE_DECODE_FAILED) << "destination too small";
	EXPECT_EQ(Archive_DecodeBase64("AAAAA", 5, nullptr, 0), ZQ_ARCHIVE_DECODE_FAILED) << "no whole prefix";
}

TEST(ArchiveBase64, RoundTripsInPlace)
{
	Bytes data = MakeSampleData(1000, 9);
	for (size_t size : {0, 1, 2, 3, 4, 5, 1000})
	{
		SCOPED_TRACE(size);
		std::string text = WriteBase64(data.data(), size);
		ASSERT_EQ(text.size(), 6 + size / 3 * 4 + (size % 3 ? size % 3 + 1 : 0));
		GuardedBuffer buffer(text.size(), text.data());
		ASSERT_EQ(Archive_DecodeBase64((const char *)buffer.Data(), buffer.Size(), buffer.Data(), buffer.Size()), size);
		EXPECT_TRUE(memcmp(buffer.Data(), data.data(), size) == 0);
	}
}

// ---------------------------------------------------------------------------

// One damage to a stream: a few bytes changed, the stream cut short, or a
// size field of the header overwritten.
void Damage(Bytes &stream, WriterRandom &random, size_t headerSize)
{
	switch (random.Below(3))
	{
	case 0:
		for (int n = 1 + (int)random.Below(3); n > 0 && !stream.empty(); n--)
			stream[(size_t)random.Below(stream.size())] ^= (uint8_t)(1 + random.Below(255));
		break;
	case 1:
		stream.resize((size_t)random.Below(stream.size() + 1));
		break;
	default:
		if (stream.size() >= headerSize)
			stream[(size_t)random.Below(headerSize)] = (uint8_t)random.Next();
		break;
	}
}

// Decodes thousands of damaged streams from exactly-sized buffers into
// exactly-sized buffers, each ending at an inaccessible page: a decoder
// that reads or writes one byte too far crashes the test.
template <typename Size>
void RunMutations(Size (*decode)(const void *, uint64_t, void *, uint64_t), Bytes (*write)(const Bytes &),
	size_t headerSize, uint64_t seed)
{
	const Size failed = (Size)~(Size)0;
	std::vector<Bytes> originals = {MakeSampleData(3000, 21), ToBytes("short"), Bytes(5000, 0x7E),
		MakeSampleData(20000, 22)};
	std::vector<Bytes> streams;
	for (const Bytes &original : originals)
		streams.push_back(write(original));
	WriterRandom random(seed);
	int decoded = 0, refused = 0;
	for (int i = 0; i < 3000; i++)
	{
		const Bytes &original = originals[i % originals.size()];
		Bytes stream = streams[i % originals.size()];
		Damage(stream, random, headerSize);
		GuardedBuffer in(stream.size(), stream.data());

		Size claimed = decode(in.Data(), in.Size(), nullptr, 0);
		for (uint64_t outSize : {(uint64_t)original.size(), (uint64_t)claimed})
		{
			if (outSize > (1u << 20))
				continue;
			GuardedBuffer out((size_t)outSize);
			Size result = decode(in.Data(), in.Size(), out.Data(), outSize);
			ASSERT_TRUE(result == failed || (result == claimed && result <= outSize)) << i;
			(result == failed ? refused : decoded)++;
		}
	}
	EXPECT_GT(decoded, 0);
	EXPECT_GT(refused, 0);
}

TEST(ArchiveCodecMutation, DamagedLzStreamsDecodeOrFailCleanly)
{
	RunMutations<uint32_t>(Archive_DecodeLz, WriteLz, 9, 1);
}

TEST(ArchiveCodecMutation, DamagedHuffmanStreamsDecodeOrFailCleanly)
{
	RunMutations<uint64_t>(Archive_DecodeHuffman, WriteHuffman, 8, 2);
}

} // namespace
