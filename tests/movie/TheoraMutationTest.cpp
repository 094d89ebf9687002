// Damaged movies: hundreds of deterministic mutations of small.ogv (Theora
// with a Vorbis track) go through the Theora decoder. Most keep their pages'
// CRCs right, so that the damage reaches the Ogg layer and the codec rather
// than only making pages vanish. Each file opens or is refused; one that
// opens seeks, advances and delivers frames; nothing hangs (a watchdog ends
// the run naming the case) and the heaps stay intact.

#include "MovieTestUtil.h"

#include "ZqTestRandom.h"

namespace
{

const uint32_t Interesting[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u,
	0xFFFFFFFFu, 0xFFFFFFFEu};

uint32_t SomeValue(TestRandom &random)
{
	return random.Below(2) ? random.Next() << 8 ^ random.Next() : Interesting[random.Below(13)];
}

// Rewrites the CRC of a page whose claimed size still fits the file.
void FixCrcIfWhole(Bytes &file, size_t offset)
{
	if (offset + 27 > file.size())
		return;
	size_t size = 27 + file[offset + 26];
	if (offset + size > file.size())
		return;
	for (int i = 0; i < file[offset + 26]; i++)
		size += file[offset + 27 + i];
	if (offset + size <= file.size())
		FixOggCrc(file, offset, size);
}

Bytes Mutate(const Bytes &file, TestRandom &random)
{
	Bytes b = file;
	std::vector<OggPageInfo> pages = ParseOggPages(b);
	const OggPageInfo &page = pages[random.Below((uint32_t)pages.size())];
	switch (random.Below(8))
	{
	case 0: // bits anywhere; the CRC no longer matches
		for (int i = 0, n = 1 + (int)random.Below(4); i < n; i++)
			b[random.Below((uint32_t)b.size())] ^= (uint8_t)(1 << random.Below(8));
		break;
	case 1: // bytes of one page's body, CRC made right
		if (page.Size > page.HeaderSize)
		{
			for (int i = 0, n = 1 + (int)random.Below(8); i < n; i++)
			{
				size_t at = page.Offset + page.HeaderSize + random.Below((uint32_t)(page.Size - page.HeaderSize));
				b[at] = random.Below(2) ? (uint8_t)random.Next() : b[at] ^ (uint8_t)(1 << random.Below(8));
			}
			FixOggCrc(b, page.Offset, page.Size);
		}
		break;
	case 2: // a page header field: flags, granule position, serial, sequence, a lacing value
	{
		static const int Fields[] = {5, 6, 10, 14, 18};
		int field = Fields[random.Below(5)];
		if (random.Below(4) == 0 && !page.Lacing.empty())
			b[page.Offset + 27 + random.Below((uint32_t)page.Lacing.size())] = (uint8_t)random.Next();
		else if (field == 5)
			b[page.Offset + 5] = (uint8_t)random.Below(8);
		else
		{
			uint32_t v = SomeValue(random);
			for (int i = 0; i < 4; i++)
				b[page.Offset + field + i] = (uint8_t)(v >> (8 * i));
		}
		FixCrcIfWhole(b, page.Offset);
		break;
	}
	case 3: // cut short
		b.resize(random.Below((uint32_t)b.size()));
		break;
	case 4: // a page left out
		b.erase(b.begin() + page.Offset, b.begin() + page.Offset + page.Size);
		break;
	case 5: // a page twice, or two pages swapped
	{
		Bytes copy(b.begin() + page.Offset, b.begin() + page.Offset + page.Size);
		const OggPageInfo &other = pages[random.Below((uint32_t)pages.size())];
		if (random.Below(2))
			b.insert(b.begin() + other.Offset, copy.begin(), copy.end());
		else if (other.Offset > page.Offset)
		{
			b.insert(b.begin() + other.Offset + other.Size, copy.begin(), copy.end());
			b.erase(b.begin() + page.Offset, b.begin() + page.Offset + page.Size);
		}
		break;
	}
	case 6: // a field of the Theora identification header
	{
		const OggPageInfo *id = FindTheoraHeaderPage(b, pages);
		if (id == NULL)
			break;
		size_t at = id->Offset + id->HeaderSize + 7 + random.Below(35);
		uint32_t v = SomeValue(random);
		for (int i = 0; i < 4 && at + i < id->Offset + id->Size; i++)
			b[at + i] = (uint8_t)(v >> (24 - 8 * i));
		FixOggCrc(b, id->Offset, id->Size);
		break;
	}
	default: // two damages at once
		b = Mutate(Mutate(file, random), random);
		break;
	}
	return b;
}

} // namespace

TEST(TheoraMutation, DamagedMoviesOpenOrFailCleanly)
{
	const Bytes original = ReadMovieFile("small.ogv");
	ASSERT_FALSE(original.empty()) << "small.ogv is missing";
	{
		MemoryMovie intact(original, 4);
		ASSERT_NE(intact.Decoder, nullptr);
	}

	Watchdog watchdog("damaged movie");
	TestRandom random = {20250325};
	const int Cases = 500;
	int opened = 0;
	for (int n = 0; n < Cases; n++)
	{
		watchdog.Enter(n);
		Bytes file = Mutate(original, random);
		MemoryMovie movie(file, 4);
		TheoraDecoderRecord *d = movie.Decoder;
		if (d == NULL)
			continue;
		opened++;
		TheoraMovieInfo info;
		Movie_TheoraGetInfo(d, &info);
		ASSERT_GT(info.FrameCount, 0) << "case " << n;
		ASSERT_GT(info.FrameRate, 0.0) << "case " << n;
		ASSERT_LT(info.FrameRate, 65536.0) << "case " << n;
		const BaseImageRecord *image = Movie_TheoraGetImage(d);
		ASSERT_NE(image->Pixels, nullptr) << "case " << n;
		ASSERT_EQ(d->ImageReady, 1) << "case " << n;
		int targets[3] = {info.FrameCount - 1, info.FrameCount / 2, 1};
		for (int target : targets)
		{
			Movie_TheoraSeek(d, target);
			EXPECT_GE(Movie_TheoraFetchFrame(d, 1, 1, 0, NULL), 0) << "case " << n;
			Movie_TheoraAdvance(d, 3);
			EXPECT_GE(Movie_TheoraFetchFrame(d, 1, 1, 0, NULL), 0) << "case " << n;
		}
		if (n % 50 == 0)
		{
			ASSERT_EQ(Mem_Check(), 0) << "case " << n;
		}
	}
	EXPECT_EQ(Mem_Check(), 0);
	// Enough of them open for the decoding of damaged data to be tried.
	EXPECT_GT(opened, Cases / 4);
}
