// The Theora decoder over the movies of make-movies.sh: frame 0 at open,
// every frame in order and past the end, seeks, the frames the thread keeps
// decoded ahead, both colour conversions and the planes, the streams it
// refuses, and a decode thread that runs out of memory.

#include "MovieTestUtil.h"

#include "ZqTestLog.h"
#include "ZqTestRandom.h"
#include "ZqTestWait.h"

#include <algorithm>
#include <atomic>

namespace
{

// The colour error the codec and the conversion may add to a bar.
const int BarTolerance = 12;

const Bytes &Pattern()
{
	static const Bytes file = ReadMovieFile("pattern.ogv");
	return file;
}

// The frame number and the bar error of the decoder's image, which must
// hold its current frame.
void ExpectShows(TheoraDecoderRecord *d, int frame, int width = 320, int height = 240)
{
	EXPECT_EQ(Movie_TheoraGetCurrentFrame(d), frame);
	const BaseImageRecord *image = Movie_TheoraGetImage(d);
	ASSERT_EQ(d->ImageReady, 1);
	EXPECT_EQ(PatternFrameNumber(image, width, height), frame);
	EXPECT_LE(PatternBarError(image, width, height), BarTolerance) << "frame " << frame;
}

void ExpectInfo(TheoraDecoderRecord *d, double frameRate, int frameCount, int width, int height)
{
	TheoraMovieInfo info;
	EXPECT_EQ(Movie_TheoraGetInfo(d, &info), 0);
	EXPECT_DOUBLE_EQ(info.FrameRate, frameRate);
	EXPECT_EQ(info.FrameCount, frameCount);
	EXPECT_EQ(info.Width, width);
	EXPECT_EQ(info.Height, height);
}

// The packets the valid slots hold, in order, read under the lock.
std::vector<int> HeldPackets(TheoraDecoderRecord *d)
{
	std::vector<int> packets;
	Thread_LockCriticalSection(&d->Lock, __FILE__, __LINE__);
	for (int i = 0; i < d->SlotCount; i++)
	{
		if (d->Slots[i].Valid)
			packets.push_back(d->Slots[i].Packet);
	}
	Thread_UnlockCriticalSection(&d->Lock);
	std::sort(packets.begin(), packets.end());
	return packets;
}

bool ThreadIdle(TheoraDecoderRecord *d)
{
	Thread_LockCriticalSection(&d->Lock, __FILE__, __LINE__);
	bool idle = d->State == ZQ_THEORA_IDLE;
	Thread_UnlockCriticalSection(&d->Lock);
	return idle;
}

std::vector<int> Range(int from, int to)
{
	std::vector<int> values;
	for (int i = from; i < to; i++)
		values.push_back(i);
	return values;
}

} // namespace

TEST(Theora, OpensOnFrameZeroWithItsInfo)
{
	ASSERT_FALSE(Pattern().empty()) << "pattern.ogv is missing";
	MemoryMovie movie(Pattern());
	TheoraDecoderRecord *d = movie.Decoder;
	ASSERT_NE(d, nullptr);
	ExpectInfo(d, 30.0, 60, 320, 240);
	// Frame 0 is delivered by the open, as image and planes.
	EXPECT_EQ(d->ImageReady, 1);
	EXPECT_EQ(d->PlanesReady, 1);
	EXPECT_EQ(Movie_TheoraFetchFrame(d, 1, 1, 1, NULL), 0);
	ExpectShows(d, 0);
	EXPECT_EQ(Movie_TheoraGetYGraph(d), -1);
	EXPECT_EQ(Movie_TheoraGetSurface(d), nullptr);

	// The planes: BT.601 studio-range samples of the bars, chroma at half
	// size interleaved U, V.
	const BaseImageRecord *y = Movie_TheoraGetYPlane(d), *uv = Movie_TheoraGetUVPlane(d);
	ASSERT_NE(y->Pixels, nullptr);
	ASSERT_NE(uv->Pixels, nullptr);
	EXPECT_EQ(y->Width, 320);
	EXPECT_EQ(y->Height, 240);
	EXPECT_EQ(y->Color.ChannelCount, 1);
	EXPECT_EQ(uv->Width, 160);
	EXPECT_EQ(uv->Height, 120);
	EXPECT_EQ(uv->Color.ChannelCount, 2);
	for (int bar = 0; bar < 4; bar++)
	{
		double r = PatternBars[bar].R / 255.0, g = PatternBars[bar].G / 255.0, b = PatternBars[bar].B / 255.0;
		double wantY = 16 + 65.481 * r + 128.553 * g + 24.966 * b;
		double wantU = 128 - 37.797 * r - 74.203 * g + 112.0 * b;
		double wantV = 128 + 112.0 * r - 93.786 * g - 18.214 * b;
		int x = bar * 80 + 40;
		const uint8_t *luma = (const uint8_t *)y->Pixels + 80 * y->Pitch;
		const uint8_t *chroma = (const uint8_t *)uv->Pixels + 40 * uv->Pitch + x / 2 * 2;
		EXPECT_NEAR(luma[x], wantY, 4) << "bar " << bar;
		EXPECT_NEAR(chroma[0], wantU, 4) << "bar " << bar;
		EXPECT_NEAR(chroma[1], wantV, 4) << "bar " << bar;
	}
}

TEST(Theora, PictureSmallerThanTheCodedFrame)
{
	MemoryMovie movie(ReadMovieFile("odd.ogv"));
	TheoraDecoderRecord *d = movie.Decoder;
	ASSERT_NE(d, nullptr);
	ExpectInfo(d, 30.0, 6, 100, 60);
	// The image has the coded size; the picture is its top-left part.
	const BaseImageRecord *image = Movie_TheoraGetImage(d);
	EXPECT_EQ(image->Width, 112);
	EXPECT_EQ(image->Height, 64);
	for (int frame = 0; frame < 6; frame++)
	{
		Movie_TheoraSeek(d, frame);
		ExpectShows(d, frame, 100, 60);
	}
}

TEST(Theora, EveryFrameInOrderThenAroundAgain)
{
	MemoryMovie movie(Pattern());
	TheoraDecoderRecord *d = movie.Decoder;
	ASSERT_NE(d, nullptr);
	for (int step = 1; step <= 70; step++)
	{
		Movie_TheoraAdvance(d, 1);
		EXPECT_EQ(d->ImageReady, 0);
		ASSERT_EQ(Movie_TheoraFetchFrame(d, 1, 1, 0, NULL), 1);
		ExpectShows(d, step % 60);
	}
	// Several frames at once, also past the end more than once.
	Movie_TheoraAdvance(d, 25);
	ExpectShows(d, 35);
	Movie_TheoraAdvance(d, 130);
	ExpectShows(d, 45);
	Movie_TheoraAdvance(d, 0);
	Movie_TheoraAdvance(d, -4);
	EXPECT_EQ(Movie_TheoraGetCurrentFrame(d), 45);
}

TEST(Theora, Seeks)
{
	MemoryMovie movie(Pattern());
	TheoraDecoderRecord *d = movie.Decoder;
	ASSERT_NE(d, nullptr);
	// Keyframes are at multiples of 12.
	struct
	{
		int Target, Shown;
	} cases[] = {{37, 37}, {5, 5}, {59, 59}, {100, 59}, {-3, 0}, {24, 24}, {23, 23}, {47, 47}, {1, 1}, {58, 58}};
	for (auto &c : cases)
	{
		EXPECT_EQ(Movie_TheoraSeek(d, c.Target), 0);
		ExpectShows(d, c.Shown);
		Movie_TheoraAdvance(d, 1);
		ExpectShows(d, (c.Shown + 1) % 60);
	}
	// Seeking to the frame shown keeps the delivered image.
	EXPECT_EQ(Movie_TheoraSeek(d, 59), 0);
	ExpectShows(d, 59);
	EXPECT_EQ(Movie_TheoraSeek(d, 59), 0);
	EXPECT_EQ(d->ImageReady, 1);
}

TEST(Theora, DecodesAheadIntoItsSlotsThenIdles)
{
	MemoryMovie movie(Pattern());
	TheoraDecoderRecord *d = movie.Decoder;
	ASSERT_NE(d, nullptr);
	// From the wanted frame on, then idle.
	ASSERT_TRUE(TestWaitFor([&] { return ThreadIdle(d); }));
	EXPECT_EQ(HeldPackets(d), Range(0, 20));

	// Near the end the slots fill with the first frames of the next loop
	// before they are wanted.
	Movie_TheoraSeek(d, 50);
	ExpectShows(d, 50);
	ASSERT_TRUE(TestWaitFor([&] { return ThreadIdle(d) && HeldPackets(d).size() == 20; }));
	std::vector<int> expected = Range(0, 10), tail = Range(50, 60);
	expected.insert(expected.end(), tail.begin(), tail.end());
	EXPECT_EQ(HeldPackets(d), expected);
	Movie_TheoraAdvance(d, 15);
	ExpectShows(d, 5);

	// With fewer slots, fewer frames ahead.
	MemoryMovie few(Pattern(), 3);
	ASSERT_NE(few.Decoder, nullptr);
	ASSERT_TRUE(TestWaitFor([&] { return ThreadIdle(few.Decoder); }));
	EXPECT_EQ(HeldPackets(few.Decoder), Range(0, 3));
}

TEST(Theora, ChromaOfOtherSizesConvertsPerPixel)
{
	MemoryMovie movie(ReadMovieFile("pattern422.ogv"));
	TheoraDecoderRecord *d = movie.Decoder;
	ASSERT_NE(d, nullptr);
	// The coded frame is 160 x 128, its chroma 80 x 128.
	EXPECT_EQ(d->Slots[0].UVWidth, 80);
	EXPECT_EQ(d->Slots[0].UVHeight, 128);
	for (int frame : {0, 7, 11, 3})
	{
		Movie_TheoraSeek(d, frame);
		ExpectShows(d, frame, 160, 120);
	}
	// The chroma row is the pixel's own: the black and white blocks below
	// the bars stay grey.
	const BaseImageRecord *image = Movie_TheoraGetImage(d);
	for (int y = 84; y < 118; y += 3)
	{
		for (int x = 4; x < 160; x += 20)
		{
			Rgb p = PixelAt(image, x, y);
			EXPECT_LE(abs(p.R - p.G) + abs(p.G - p.B), BarTolerance) << x << ", " << y;
		}
	}
}

// The 4:2:0 path against the fixed-point formula, on planes of every sample
// value: widths with and without a tail past whole groups of eight pixels,
// rows wider than the picture, the extremes that must saturate.
TEST(Theora, HalfSizeChromaConvertsByTheFixedPointFormula)
{
	TestRandom random = {2024};
	for (int width : {2, 8, 30, 64})
	{
		const int height = 6, yPitch = width + 5, uvWidth = width / 2, uvPitch = uvWidth * 2 + 6;
		std::vector<uint8_t> luma((size_t)yPitch * height), chroma((size_t)uvPitch * height / 2);
		for (uint8_t &sample : luma)
			sample = (uint8_t)random.Below(256);
		for (uint8_t &sample : chroma)
			sample = (uint8_t)random.Below(256);
		// The corners: black luma under full chroma, white under none.
		luma[0] = 0, chroma[0] = 255, chroma[1] = 255;
		luma[1] = 255, luma[yPitch] = 255, luma[yPitch + 1] = 255;
		TheoraFrameSlot slot = {};
		slot.YPlane = luma.data();
		slot.UVPlane = chroma.data();
		slot.YWidth = width;
		slot.YHeight = height;
		slot.YPitch = yPitch;
		slot.UVWidth = uvWidth;
		slot.UVHeight = height / 2;
		slot.UVPitch = uvPitch;
		BaseImageRecord image = {};
		ASSERT_EQ(Image_CreateXrgb8(width, height, &image), 0);
		Movie_ConvertPlanesToXrgb(&slot, &image);
		int wrong = 0;
		for (int y = 0; y < height; y++)
		{
			for (int x = 0; x < width; x++)
			{
				const uint8_t *uv = &chroma[(size_t)(y / 2) * uvPitch + x / 2 * 2];
				int l = 19070 * (luma[(size_t)y * yPitch + x] - 16), u = uv[0] - 128, v = uv[1] - 128;
				int channels[3] = {l + 26148 * v, l - 6406 * u - 13320 * v, l + 33062 * u};
				uint32_t want = 0xFF000000u;
				for (int c = 0; c < 3; c++)
					want |= (uint32_t)std::min(std::max(channels[c] >> 14, 0), 255) << (16 - 8 * c);
				uint32_t got = ((const uint32_t *)((const uint8_t *)image.Pixels + (size_t)y * image.Pitch))[x];
				wrong += got != want;
				EXPECT_EQ(got, want) << width << " wide, pixel " << x << ", " << y;
				if (wrong > 5)
					break;
			}
		}
		Image_Release(&image);
	}
}

TEST(Theora, NoPlanesDeliversTheImageOnly)
{
	MemoryMovie movie(Pattern(), 20, 1);
	TheoraDecoderRecord *d = movie.Decoder;
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->ImageReady, 1);
	EXPECT_EQ(d->PlanesReady, 0);
	EXPECT_EQ(Movie_TheoraGetYPlane(d)->Pixels, nullptr);
	EXPECT_EQ(Movie_TheoraFetchFrame(d, 0, 1, 0, NULL), 0);
}

TEST(Theora, RefusesStreamsItCannotShow)
{
	const Bytes &pattern = Pattern();
	Bytes notOgg(pattern.begin(), pattern.begin() + 200);
	memcpy(notOgg.data(), "RIFF", 4);
	Bytes truncatedHeaders(pattern.begin(), pattern.begin() + 60);
	struct
	{
		const char *Name;
		Bytes File;
		bool Opens;
		double FrameRate;
	} cases[] = {
		{"not Ogg", notOgg, false, 0},
		{"empty", Bytes(), false, 0},
		{"Vorbis only", ReadMovieFile("tone.ogg"), false, 0},
		{"headers cut short", truncatedHeaders, false, 0},
		{"headers without a video packet", WithoutVideoPackets(pattern), false, 0},
		{"frame-rate numerator 0", WithFrameRate(pattern, 0, 1), false, 0},
		{"frame-rate denominator 0", WithFrameRate(pattern, 30, 0), false, 0},
		{"65536 frames a second", WithFrameRate(pattern, 65536, 1), false, 0},
		{"65536 frames a second as 131072 / 2", WithFrameRate(pattern, 131072, 2), false, 0},
		{"65535 frames a second", WithFrameRate(pattern, 65535, 1), true, 65535.0},
		{"30000 / 1001 frames a second", WithFrameRate(pattern, 30000, 1001), true, 30000.0 / 1001},
	};
	for (auto &c : cases)
	{
		MemoryMovie movie(c.File);
		EXPECT_EQ(movie.Decoder != nullptr, c.Opens) << c.Name;
		if (movie.Decoder != nullptr)
		{
			ExpectInfo(movie.Decoder, c.FrameRate, 60, 320, 240);
			ExpectShows(movie.Decoder, 0);
		}
	}
}

TEST(Theora, StreamEndingWhileDecodingAhead)
{
	// One slot: once frame 0 is held the thread idles and reads nothing.
	MemoryMovie movie(Pattern(), 1);
	TheoraDecoderRecord *d = movie.Decoder;
	ASSERT_NE(d, nullptr);
	ASSERT_TRUE(TestWaitFor([&] { return ThreadIdle(d); }));
	// The data now ends where reading stands.
	uint32_t size = movie.Stream->Size;
	Thread_LockCriticalSection(&d->Lock, __FILE__, __LINE__);
	movie.Stream->Size = movie.Stream->Position;
	Thread_UnlockCriticalSection(&d->Lock);

	Movie_TheoraAdvance(d, 40);
	EXPECT_EQ(Movie_TheoraFetchFrame(d, 1, 0, 0, NULL), 0);
	EXPECT_EQ(d->AtEnd, 1);
	EXPECT_EQ(d->ImageReady, 0);
	EXPECT_EQ(PatternFrameNumber(&d->Image, 320, 240), 0) << "the frame shown stays";

	// A seek reads from the start again.
	Thread_LockCriticalSection(&d->Lock, __FILE__, __LINE__);
	movie.Stream->Size = size;
	Thread_UnlockCriticalSection(&d->Lock);
	Movie_TheoraSeek(d, 41);
	ExpectShows(d, 41);
	EXPECT_EQ(d->AtEnd, 0);
}

TEST(Theora, SeekPastWhereTheDataNowEndsDeliversNoOtherFrame)
{
	MemoryMovie movie(Pattern(), 1);
	TheoraDecoderRecord *d = movie.Decoder;
	ASSERT_NE(d, nullptr);
	ASSERT_TRUE(TestWaitFor([&] { return ThreadIdle(d); }));
	// Read again from the start, the data gives fewer packets than the index
	// counted: the seek decodes up to where it ends, frame 30 or so.
	Thread_LockCriticalSection(&d->Lock, __FILE__, __LINE__);
	movie.Stream->Size /= 2;
	Thread_UnlockCriticalSection(&d->Lock);
	ASSERT_EQ(Movie_TheoraSeek(d, 55), 0);
	EXPECT_EQ(Movie_TheoraFetchFrame(d, 1, 0, 0, NULL), 0) << "frame 55 cannot be had";
	EXPECT_EQ(d->AtEnd, 1);
	EXPECT_EQ(PatternFrameNumber(&d->Image, 320, 240), 0) << "the frame shown stays";
}

TEST(Theora, DamagedGranulePositionIsIgnored)
{
	// A page that claims to end frame 2^40, or to lie before the start: the
	// frames follow the packets instead.
	Watchdog watchdog("damaged granule case");
	int n = 0;
	for (uint64_t granule : {0x7FFFFFFFFFFF0000ull, 0x0000010000000000ull, 0x8000000000000000ull})
	{
		watchdog.Enter(n++);
		Bytes damaged = WithTheoraGranule(Pattern(), 2, granule);
		ASSERT_FALSE(damaged.empty());
		MemoryMovie movie(damaged);
		ASSERT_NE(movie.Decoder, nullptr);
		ExpectInfo(movie.Decoder, 30.0, 60, 320, 240);
		for (int frame : {0, 20, 40, 59})
		{
			Movie_TheoraSeek(movie.Decoder, frame);
			ExpectShows(movie.Decoder, frame);
		}
	}
}

TEST(Theora, OpensThroughTheFileStream)
{
	FileAccessHandle file = File_StreamOpen(L"pattern.ogv", 0, 1, 0);
	ASSERT_NE(file, 0);
	TheoraDecoderRecord *d = Movie_TheoraOpen(File_GetFileStreamTable(), (void *)file, 20, 0, 0, NULL);
	ASSERT_NE(d, nullptr);
	Movie_TheoraSeek(d, 42);
	ExpectShows(d, 42);
	Movie_TheoraAdvance(d, 20);
	ExpectShows(d, 2);
	Movie_TheoraClose(d);
	File_StreamClose((void *)file);
}

namespace
{

std::atomic<int> AllocationsLeft;

void *LimitedAllocator(uint32_t size, const char *fileName, int line)
{
	if (AllocationsLeft.fetch_sub(1) <= 0)
		return NULL;
	return Mem_Allocate(size, fileName, line);
}

struct SlotAllocatorScope
{
	explicit SlotAllocatorScope(int allocations)
	{
		AllocationsLeft = allocations;
		Movie_TheoraSlotAllocator = LimitedAllocator;
	}
	~SlotAllocatorScope()
	{
		Movie_TheoraSlotAllocator = Mem_Allocate;
	}
};

} // namespace

TEST(Theora, DecodeThreadOutOfMemory)
{
	Watchdog watchdog("out-of-memory case");
	// No memory for any frame: the open gives up instead of waiting for a
	// frame that never comes.
	watchdog.Enter(0);
	{
		SlotAllocatorScope scope(0);
		size_t mark = TestLog_Mark();
		MemoryMovie movie(Pattern());
		EXPECT_EQ(movie.Decoder, nullptr);
		EXPECT_NE(TestLog_Since(mark).find("Theora ムービーデコードフレームストック用のメモリ確保に失敗しました"),
			std::string::npos);
	}
	// Memory for one slot's planes only: that slot serves every frame.
	watchdog.Enter(1);
	{
		SlotAllocatorScope scope(2);
		MemoryMovie movie(Pattern());
		TheoraDecoderRecord *d = movie.Decoder;
		ASSERT_NE(d, nullptr);
		for (int frame = 1; frame < 8; frame++)
		{
			Movie_TheoraAdvance(d, 1);
			ASSERT_EQ(Movie_TheoraFetchFrame(d, 1, 0, 0, NULL), 1);
			ExpectShows(d, frame);
		}
		Movie_TheoraSeek(d, 30);
		ExpectShows(d, 30);
	}
}

TEST(Theora, ClosesWhileDecodingAhead)
{
	for (int i = 0; i < 10; i++)
	{
		MemoryMovie movie(Pattern());
		ASSERT_NE(movie.Decoder, nullptr);
		if (i % 2)
			Movie_TheoraSeek(movie.Decoder, 40 + i);
	}
}
