// ZqUseCLibOgg.cpp
// Glue to libogg and its codecs: Ogg Vorbis and Opus decoding for the sound
// converters, and the Theora decoder with its decode thread.
//
// Theora:
// Two threads share a decoder. The main thread opens, seeks, advances,
// fetches and closes; the decode thread reads the stream, decodes and fills
// free slots. The fields named in the record's comment change only under
// its lock. The thread decodes and fills a free slot's planes outside the
// lock and marks the slot valid last, under it; it never frees or refills a
// valid slot holding the wanted packet, which only the main thread changes.
// A seek parks the thread before it changes the wanted packet, and a fetch
// waits while a seek is pending, so no slot is read while the thread may
// rewrite it. Each side waits on a condition variable, which the other
// wakes under the lock when it changes what the waiter looks at, and
// re-checks under the lock. The opening thread decodes frame 0 itself
// before the decode thread first runs.

#include "ZqUseCLibOgg.h"

#include "ZqASyncLoad.h"
#include "ZqChar.h"
#include "ZqGraphics.h"
#include "ZqHandle.h"
#include "ZqImageConvert.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqSoundConvert.h"

#include <math.h>
#include <opusfile.h>
#include <stdlib.h>
#include <string.h>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ZQ_X86_VECTORS 1
#include <emmintrin.h>
#endif

void *(*Movie_TheoraSlotAllocator)(uint32_t size, const char *fileName, int line) = Mem_Allocate;

namespace
{

const uint32_t ReadSize = 4096;
// The index arrays start with room for this many entries and grow by as
// many whenever they are full.
const int32_t IndexStep = 1000;
// A granule position may put a packet at most this many frames after the
// number of packets before it; one further on is damaged and ignored.
const int64_t MaxFrameGap = 65536;
// The largest decoded frame side (the largest texture side).
const uint32_t MaxFrameSide = 16384;
// Frame rates from here on do not fit the 16.16 fixed point of the timing.
const double MaxFrameRate = 65536.0;
// The grey of a picture that the decoder could not make.
const uint8_t NeutralSample = 0x80;

void Lock(TheoraDecoderRecord *d)
{
	Thread_LockCriticalSection(&d->Lock, __FILE__, __LINE__);
}

void Unlock(TheoraDecoderRecord *d)
{
	Thread_UnlockCriticalSection(&d->Lock);
}

// A waiter looks at its condition again at least this often (ms), and the
// decode thread retries a failed slot allocation this soon.
const DWORD WakeCheckMs = 100;
const DWORD AllocRetryMs = 1;

// Each side waits with the lock held, which is left for the wait, and the
// other wakes it under the lock after changing what it looks at, so no
// wake-up is lost between a check and the wait.
void WaitForThread(TheoraDecoderRecord *d)
{
	Thread_SleepOnCondition(&d->Lock, &d->MainWake, WakeCheckMs);
}

void WaitForRequest(TheoraDecoderRecord *d, DWORD milliseconds)
{
	Thread_SleepOnCondition(&d->Lock, &d->ThreadWake, milliseconds);
}

void WakeMain(TheoraDecoderRecord *d)
{
	SystemApiTable.WakeConditionVariable(&d->MainWake);
}

void WakeThread(TheoraDecoderRecord *d)
{
	SystemApiTable.WakeConditionVariable(&d->ThreadWake);
}

// Feeds up to 4,096 more bytes of the stream to the sync layer; the count.
uint32_t ReadMore(TheoraDecoderRecord *d)
{
	char *buffer = ogg_sync_buffer(&d->Sync, ReadSize);
	if (buffer == NULL)
		return 0;
	uint32_t got = d->Source.Functions.Read(buffer, 1, ReadSize, d->Source.Data);
	if (got > ReadSize)
		got = ReadSize;
	ogg_sync_wrote(&d->Sync, (long)got);
	return got;
}

// The next page from the sync layer, reading as needed: 1, or 0 at the end
// of the data.
int NextPage(TheoraDecoderRecord *d)
{
	for (;;)
	{
		int result = ogg_sync_pageout(&d->Sync, &d->Page);
		if (result > 0)
			return 1;
		if (result < 0)
			continue; // bytes skipped to the next page
		if (ReadMore(d) == 0)
			return 0;
	}
}

// Makes room for index entry `index` of an array, growing it by whole
// steps; -1 (logged) when it cannot.
int GrowIndex(void **array, int32_t *capacity, int64_t index, uint32_t entrySize, const wchar_t *message)
{
	if (index < *capacity)
		return 0;
	int64_t grown = *capacity + IndexStep;
	void *bigger = NULL;
	if (index < grown && (uint64_t)grown * entrySize <= 0x7FFFFFFF)
		bigger = Mem_Reallocate(*array, (uint32_t)(grown * entrySize), __FILE__, __LINE__);
	if (bigger == NULL)
	{
		Log_AddLineUtf16(message);
		return -1;
	}
	*array = bigger;
	*capacity = (int32_t)grown;
	return 0;
}

const wchar_t PagesMessage[] = L"Theora ページ情報格納用メモリの確保に失敗しました\n";
const wchar_t KeyFlagsMessage[] = L"Theora キーフレーム情報格納用メモリの確保に失敗しました\n";
const wchar_t FramePacketsMessage[] = L"Theora タイムフレームとデータフレーム対応情報格納用メモリの確保に失敗しました\n";
const wchar_t SlotMessage[] = L"Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n";

// Restarts reading at the first page.
void RestartAtFirstPage(TheoraDecoderRecord *d)
{
	ogg_sync_reset(&d->Sync);
	ogg_stream_reset(&d->Stream);
	d->Source.Functions.Seek(d->Source.Data, d->Pages[0].Offset, ZQ_SEEK_SET);
}

} // namespace

// ---- Headers and index ----------------------------------------------------

// Finds the Theora stream and reads its three headers: 1, or -1.
static int Movie_TheoraReadHeaders(TheoraDecoderRecord *d)
{
	while (NextPage(d))
	{
		if (!ogg_page_bos(&d->Page))
		{
			if (d->HeaderCount != 0)
				ogg_stream_pagein(&d->Stream, &d->Page);
			break;
		}
		ogg_stream_state candidate;
		if (ogg_stream_init(&candidate, ogg_page_serialno(&d->Page)) != 0)
			return -1;
		ogg_stream_pagein(&candidate, &d->Page);
		if (ogg_stream_packetout(&candidate, &d->Packet) == 1 &&
			theora_decode_header(&d->Info, &d->Comment, &d->Packet) >= 0)
		{
			d->SerialNo = ogg_page_serialno(&d->Page);
			d->HeaderCount = 1;
			d->Stream = candidate;
			d->StreamReady = 1;
			break;
		}
		ogg_stream_clear(&candidate);
	}
	if (d->HeaderCount == 0)
		return -1;

	while (d->HeaderCount < 3)
	{
		int result = ogg_stream_packetout(&d->Stream, &d->Packet);
		if (result < 0)
			return -1;
		if (result > 0)
		{
			if (theora_decode_header(&d->Info, &d->Comment, &d->Packet) < 0)
				return -1;
			d->HeaderCount++;
			continue;
		}
		if (!NextPage(d))
			return -1;
		ogg_stream_pagein(&d->Stream, &d->Page);
	}
	return 1;
}

// One pass over the whole stream: the pages, which packets are keyframes,
// and which packet shows each frame. 0, or -1 when memory runs out.
static int Movie_TheoraIndex(TheoraDecoderRecord *d)
{
	int64_t offset = 0, pageStart = 0, timeFrame = 0;
	int newPage = 0;
	for (;;)
	{
		int result = ogg_stream_packetout(&d->Stream, &d->Packet);
		if (result < 0)
			continue; // a gap in the data
		if (result == 0)
		{
			if (!NextPage(d))
				return 0;
			pageStart = offset;
			offset += d->Page.header_len + d->Page.body_len;
			newPage = 1;
			ogg_stream_pagein(&d->Stream, &d->Page);
			continue;
		}
		int key = theora_packet_iskeyframe(&d->Packet);
		if (key < 0)
			continue; // a header packet
		if (d->Packet.granulepos >= 0)
		{
			// The frame number straight from the granule position: the
			// granule time is the end of the frame, and dividing it by the
			// frame time is one frame late, or one early after rounding.
			int64_t frame = theora_granule_frame(&d->Decoder, d->Packet.granulepos);
			if (frame >= -1 && frame <= d->PacketCount + MaxFrameGap)
				timeFrame = frame;
		}
		if (newPage)
		{
			if (GrowIndex((void **)&d->Pages, &d->PageCapacity, d->PageCount, sizeof(TheoraPageEntry),
					PagesMessage) < 0)
				return -1;
			d->Pages[d->PageCount++] = {(int32_t)pageStart, (int32_t)d->PacketCount, 0, 0};
			newPage = 0;
		}
		if (GrowIndex((void **)&d->KeyFlags, &d->PacketCapacity, d->PacketCount, 1, KeyFlagsMessage) < 0)
			return -1;
		d->KeyFlags[d->PacketCount] = key == 1 ? 1 : 0;
		// Frames that no packet starts show the next packet.
		while (timeFrame >= d->FrameCount)
		{
			if (GrowIndex((void **)&d->FramePackets, &d->FrameCapacity, d->FrameCount, sizeof(int32_t),
					FramePacketsMessage) < 0)
				return -1;
			d->FramePackets[d->FrameCount++] = (int32_t)d->PacketCount;
		}
		timeFrame++;
		d->PacketCount++;
		if (d->PageCount > 0)
			d->Pages[d->PageCount - 1].PacketsEnded++;
	}
}

// ---- Decoding ---------------------------------------------------------------

// The next video packet of the stream into d->Packet: 1, or -1 at the end
// of the data. Header packets are passed over.
static int NextVideoPacket(TheoraDecoderRecord *d)
{
	for (;;)
	{
		int result = ogg_stream_packetout(&d->Stream, &d->Packet);
		if (result > 0)
		{
			if (theora_packet_iskeyframe(&d->Packet) >= 0)
				return 1;
			continue;
		}
		if (result < 0)
			continue;
		result = ogg_sync_pageout(&d->Sync, &d->Page);
		if (result > 0)
		{
			ogg_stream_pagein(&d->Stream, &d->Page);
			continue;
		}
		if (result < 0)
			continue;
		if (d->Source.Functions.Eof(d->Source.Data) || ReadMore(d) == 0)
			return -1;
	}
}

// Passes the next n video packets to the decoder, skipping the decoding of
// those before the last keyframe but one among them. 1 when the last one
// was a keyframe, 0 when not, -1 when the data ended first.
static int Movie_TheoraDecodePackets(TheoraDecoderRecord *d, int64_t n)
{
	int64_t first = (int64_t)d->DecodedPacket + 1, last = first + n - 1;
	if (last >= d->PacketCount)
		last = d->PacketCount - 1;
	int64_t lastKey = -1, skipBefore = -1;
	for (int64_t p = last; p >= first; p--)
	{
		if (!d->KeyFlags[p])
			continue;
		if (lastKey < 0)
			lastKey = p;
		else
		{
			skipBefore = p;
			break;
		}
	}

	int lastWasKey = 0;
	for (int64_t i = 0; i < n; i++)
	{
		int64_t packet = (int64_t)d->DecodedPacket + 1;
		if (packet >= d->PacketCount || NextVideoPacket(d) < 0)
			return -1;
		if (skipBefore < 0 || packet >= skipBefore)
		{
			if (theora_decode_packetin(&d->Decoder, &d->Packet) >= 0)
				d->HasPicture = 1;
		}
		if (d->Packet.granulepos >= 0)
		{
			ogg_int64_t granule = d->Packet.granulepos;
			theora_control(&d->Decoder, TH_DECCTL_SET_GRANPOS, &granule, sizeof(granule));
		}
		d->DecodedPacket = (int32_t)packet;
		lastWasKey = d->KeyFlags[packet];
	}
	return lastWasKey;
}

// The plane sizes of the frame: those of the decoder's picture when it has
// a usable one (its planes then come back in yuv), else those the headers
// give, for a neutral grey picture.
static int TakePicture(TheoraDecoderRecord *d, yuv_buffer *yuv)
{
	if (d->HasPicture && theora_decode_YUVout(&d->Decoder, yuv) >= 0 && yuv->y != NULL && yuv->u != NULL &&
		yuv->v != NULL && yuv->y_width == (int)d->Info.width && yuv->y_height == (int)d->Info.height &&
		yuv->uv_width > 0 && yuv->uv_width <= yuv->y_width && yuv->uv_height > 0 &&
		yuv->uv_height <= yuv->y_height && abs(yuv->y_stride) >= yuv->y_width &&
		abs(yuv->uv_stride) >= yuv->uv_width)
		return 1;
	memset(yuv, 0, sizeof(*yuv));
	yuv->y_width = (int)d->Info.width;
	yuv->y_height = (int)d->Info.height;
	yuv->uv_width = d->Info.pixelformat == OC_PF_444 ? yuv->y_width : yuv->y_width / 2;
	yuv->uv_height = d->Info.pixelformat == OC_PF_420 ? yuv->y_height / 2 : yuv->y_height;
	return 0;
}

#if defined(ZQ_X86_VECTORS)
// U and V rows into one interleaved row, sixteen samples of each at a time;
// the samples done.
__attribute__((target("sse2"))) static int InterleaveRowSse2(const uint8_t *u, const uint8_t *v, uint8_t *out,
	int count)
{
	int x = 0;
	for (; x + 16 <= count; x += 16)
	{
		__m128i us = _mm_loadu_si128((const __m128i *)(u + x)), vs = _mm_loadu_si128((const __m128i *)(v + x));
		_mm_storeu_si128((__m128i *)(out + x * 2), _mm_unpacklo_epi8(us, vs));
		_mm_storeu_si128((__m128i *)(out + x * 2 + 16), _mm_unpackhi_epi8(us, vs));
	}
	return x;
}
#endif

// Copies the decoder's picture into a free slot: 0, or -1 when the slot's
// planes cannot be allocated (the slot then stays free).
static int StorePicture(TheoraDecoderRecord *d, TheoraFrameSlot *slot)
{
	yuv_buffer yuv;
	int decoded = TakePicture(d, &yuv);
	if (slot->YWidth != yuv.y_width || slot->YHeight != yuv.y_height)
	{
		Mem_Free(slot->YPlane);
		slot->YPlane = NULL;
	}
	if (slot->UVWidth != yuv.uv_width || slot->UVHeight != yuv.uv_height)
	{
		Mem_Free(slot->UVPlane);
		slot->UVPlane = NULL;
	}
	slot->YWidth = yuv.y_width;
	slot->YHeight = yuv.y_height;
	slot->YPitch = yuv.y_width;
	slot->UVWidth = yuv.uv_width;
	slot->UVHeight = yuv.uv_height;
	slot->UVPitch = yuv.uv_width * 2;
	if (slot->YPlane == NULL)
		slot->YPlane = (uint8_t *)Movie_TheoraSlotAllocator((uint32_t)slot->YPitch * slot->YHeight, __FILE__,
			__LINE__);
	if (slot->UVPlane == NULL)
		slot->UVPlane = (uint8_t *)Movie_TheoraSlotAllocator((uint32_t)slot->UVPitch * slot->UVHeight, __FILE__,
			__LINE__);
	if (slot->YPlane == NULL || slot->UVPlane == NULL)
		return -1;

	if (!decoded)
	{
		memset(slot->YPlane, NeutralSample, (size_t)slot->YPitch * slot->YHeight);
		memset(slot->UVPlane, NeutralSample, (size_t)slot->UVPitch * slot->UVHeight);
		return 0;
	}
	// The decoder's planes may run bottom-up (a negative stride).
	const int vectors = Image_VectorLevel() >= 1;
	for (int y = 0; y < slot->YHeight; y++)
		memcpy(slot->YPlane + (size_t)y * slot->YPitch, yuv.y + (ptrdiff_t)y * yuv.y_stride, slot->YWidth);
	for (int y = 0; y < slot->UVHeight; y++)
	{
		const uint8_t *u = yuv.u + (ptrdiff_t)y * yuv.uv_stride;
		const uint8_t *v = yuv.v + (ptrdiff_t)y * yuv.uv_stride;
		uint8_t *out = slot->UVPlane + (size_t)y * slot->UVPitch;
		int x = 0;
#if defined(ZQ_X86_VECTORS)
		if (vectors)
			x = InterleaveRowSse2(u, v, out, slot->UVWidth);
#endif
		for (; x < slot->UVWidth; x++)
		{
			out[x * 2] = u[x];
			out[x * 2 + 1] = v[x];
		}
	}
	return 0;
}

// Decodes from the first page on up to a packet, whose picture the decoder
// then holds, as far as the data goes: reading always restarts at the first
// page, since decoding forward from there is what makes the picture.
static void DecodeFromStart(TheoraDecoderRecord *d, int32_t target)
{
	RestartAtFirstPage(d);
	d->DecodedPacket = -1;
	Movie_TheoraDecodePackets(d, (int64_t)target + 1);
}

// ---- The decode thread ------------------------------------------------------

// One step of the decode thread; 2 once it is to end.
static int Movie_TheoraThreadStep(TheoraDecoderRecord *d)
{
	Lock(d);
	if (d->QuitRequest)
	{
		d->State = ZQ_THEORA_ENDED;
		WakeMain(d);
		Unlock(d);
		return 2;
	}
	if (d->StopRequest)
	{
		d->State = ZQ_THEORA_PARKED;
		WakeMain(d);
		WaitForRequest(d, WakeCheckMs);
		Unlock(d);
		return 0;
	}
	if (d->SeekRequest)
	{
		d->State = ZQ_THEORA_SEEKING;
		int32_t target = d->SeekTarget;
		Unlock(d);
		DecodeFromStart(d, target);
		Lock(d);
		for (int i = 0; i < d->SlotCount; i++)
			d->Slots[i].Valid = 0;
		// DecodedPacket names the picture the decoder holds: the target's
		// only when the data reached it.
		d->SeekRequest = 0;
		d->AtEnd = d->DecodedPacket < target;
		WakeMain(d);
		Unlock(d);
		return 0;
	}

	// How long to wait for a request before the next step: none after
	// progress, a short while before retrying an allocation.
	DWORD pause = WakeCheckMs;
	if (d->DecodeEnabled)
	{
		int64_t wanted = d->WantedPacket, slots = d->SlotCount;
		if (!d->AtEnd)
		{
			// Keep what will be wanted soon: packets from the wanted one
			// on, and, near the end, the first packets after a loop.
			for (int i = 0; i < d->SlotCount; i++)
			{
				TheoraFrameSlot *slot = &d->Slots[i];
				if (!slot->Valid)
					continue;
				if (slot->Packet < wanted)
				{
					if (!(wanted + slots >= d->PacketCount && slot->Packet <= wanted + slots - d->PacketCount))
						slot->Valid = 0;
				}
				else if (slot->Packet > d->DecodedPacket && slot->Packet > wanted + slots)
					slot->Valid = 0;
			}
		}

		TheoraFrameSlot *freeSlot = NULL;
		int wantedHeld = 0, decodedHeld = 0;
		for (int i = 0; i < d->SlotCount; i++)
		{
			TheoraFrameSlot *slot = &d->Slots[i];
			if (!slot->Valid)
			{
				// Reuse planes already allocated before allocating more.
				if (freeSlot == NULL || (freeSlot->YPlane == NULL && slot->YPlane != NULL))
					freeSlot = slot;
				continue;
			}
			wantedHeld |= slot->Packet == wanted;
			decodedHeld |= slot->Packet == d->DecodedPacket;
		}

		if (freeSlot == NULL)
		{
			if (!wantedHeld)
			{
				for (int i = 0; i < d->SlotCount; i++)
					d->Slots[i].Valid = 0;
				pause = 0;
			}
			else if (d->State != ZQ_THEORA_IDLE)
				d->State = ZQ_THEORA_IDLE;
		}
		else
		{
			d->State = ZQ_THEORA_DECODING;
			pause = 0;
			if (decodedHeld || wanted > d->DecodedPacket)
			{
				// Decode on: straight to the wanted packet when it is ahead
				// and not decoded, else one packet.
				int64_t step = !wantedHeld && wanted > d->DecodedPacket ? wanted - d->DecodedPacket : 1;
				Unlock(d);
				int result;
				if (d->DecodedPacket + step >= d->PacketCount)
				{
					int64_t target = d->DecodedPacket + step - d->PacketCount;
					RestartAtFirstPage(d);
					d->DecodedPacket = -1;
					result = Movie_TheoraDecodePackets(d, target + 1);
				}
				else
					result = Movie_TheoraDecodePackets(d, step);
				if (result < 0)
				{
					Lock(d);
					d->AtEnd = 1;
					WakeMain(d);
					WaitForRequest(d, WakeCheckMs);
					Unlock(d);
					return 0;
				}
			}
			else
				Unlock(d); // the picture the decoder holds gets a slot back

			int stored = StorePicture(d, freeSlot);
			Lock(d);
			if (stored == 0)
			{
				freeSlot->Valid = 1;
				freeSlot->Packet = d->DecodedPacket;
				d->SlotAllocFailed = 0;
				WakeMain(d);
			}
			else
			{
				// The slot stays free and is tried again. When the wanted
				// picture is what is missing, a fetch waiting for it gives up.
				if (!wantedHeld && !d->SlotAllocFailed)
				{
					Log_AddLineUtf16(SlotMessage);
					d->SlotAllocFailed = 1;
					WakeMain(d);
				}
				pause = AllocRetryMs;
			}
		}
	}
	if (pause != 0)
		WaitForRequest(d, pause);
	Unlock(d);
	return 0;
}

static void Movie_TheoraThreadMain(ThreadRecord *, void *userData)
{
	TheoraDecoderRecord *d = (TheoraDecoderRecord *)userData;
	while (Movie_TheoraThreadStep(d) != 2)
	{
	}
}

// Creates the thread, parked; 0, or -1 (logged). The thread touches
// nothing before Movie_TheoraResumeThread.
static int Movie_TheoraCreateThread(TheoraDecoderRecord *d)
{
	d->StopRequest = 1;
	d->State = ZQ_THEORA_IDLE;
	if (Thread_CreateSuspended(&d->Thread, Movie_TheoraThreadMain, d) < 0)
	{
		Log_AddTextUtf16(L"Theora ムービーデコード用スレッドの作成に失敗しました\n");
		return -1;
	}
	return 0;
}

static void Movie_TheoraResumeThread(TheoraDecoderRecord *d)
{
	// The thread suspends itself on entry: resume it once it has.
	while (Thread_Resume(&d->Thread) == 0)
		Thread_Sleep(0);
}

// Frame 0 into the first slot, decoded by the opening thread before the
// decode thread runs, which then decodes on from it: 0, or -1 (logged)
// when its planes cannot be allocated.
static int Movie_TheoraDecodeFirstFrame(TheoraDecoderRecord *d)
{
	int32_t packet = d->FramePackets[0];
	DecodeFromStart(d, packet);
	Lock(d);
	d->DecodedPacket = d->WantedPacket = packet;
	d->CurrentFrame = 0;
	Unlock(d);
	if (StorePicture(d, &d->Slots[0]) < 0)
	{
		Log_AddLineUtf16(SlotMessage);
		return -1;
	}
	Lock(d);
	d->Slots[0].Valid = 1;
	d->Slots[0].Packet = packet;
	d->DecodeEnabled = 1;
	d->StopRequest = 0;
	d->State = ZQ_THEORA_DECODING; // on from frame 0 once resumed
	Unlock(d);
	return 0;
}

// ---- Delivery ---------------------------------------------------------------

#if defined(ZQ_X86_VECTORS)

namespace
{

// One channel of eight pixels as 16-bit values: the luma terms of pixels
// 0-3 and 4-7 plus the chroma term of each pixel's block (one term serves
// two neighbouring pixels), shifted down.
__attribute__((target("sse2"))) inline __m128i ChannelOfEight(__m128i luma0, __m128i luma1, __m128i term)
{
	__m128i c0 = _mm_srai_epi32(_mm_add_epi32(luma0, _mm_shuffle_epi32(term, _MM_SHUFFLE(1, 1, 0, 0))), 14);
	__m128i c1 = _mm_srai_epi32(_mm_add_epi32(luma1, _mm_shuffle_epi32(term, _MM_SHUFFLE(3, 3, 2, 2))), 14);
	return _mm_packs_epi32(c0, c1);
}

// Eight XRGB pixels of one row from eight luma samples and the chroma
// terms of their four 2 x 2 blocks.
__attribute__((target("sse2"))) inline void StoreEightPixels(const uint8_t *luma, __m128i red, __m128i green,
	__m128i blue, uint32_t *out)
{
	const __m128i zero = _mm_setzero_si128();
	__m128i y = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)luma), zero), _mm_set1_epi16(16));
	// (y, 0) pairs against (19070, 0): 19070 * (y - 16) in 32 bits.
	const __m128i lumaScale = _mm_set1_epi32(19070);
	__m128i l0 = _mm_madd_epi16(_mm_unpacklo_epi16(y, zero), lumaScale);
	__m128i l1 = _mm_madd_epi16(_mm_unpackhi_epi16(y, zero), lumaScale);
	// Saturating packs clamp to 0..255 as the table does.
	__m128i blueGreen = _mm_packus_epi16(ChannelOfEight(l0, l1, blue), ChannelOfEight(l0, l1, green));
	__m128i redAlpha = _mm_packus_epi16(ChannelOfEight(l0, l1, red), _mm_set1_epi16(255));
	__m128i bg = _mm_unpacklo_epi8(blueGreen, _mm_srli_si128(blueGreen, 8));
	__m128i ra = _mm_unpacklo_epi8(redAlpha, _mm_srli_si128(redAlpha, 8));
	_mm_storeu_si128((__m128i *)out, _mm_unpacklo_epi16(bg, ra));
	_mm_storeu_si128((__m128i *)(out + 4), _mm_unpackhi_epi16(bg, ra));
}

// The 4:2:0 path for two rows, eight pixels at a time, with the integer
// arithmetic of the tables; the pixels converted (a multiple of eight).
__attribute__((target("sse2"))) int ConvertBlockRowsSse2(const uint8_t *luma0, const uint8_t *luma1,
	const uint8_t *uv, uint32_t *out0, uint32_t *out1, int width)
{
	const __m128i zero = _mm_setzero_si128();
	// Coefficients of (u - 128, v - 128) pairs; blue's 33062 does not fit
	// 16 bits and is taken as 2 x 16531.
	const __m128i toRed = _mm_set_epi16(26148, 0, 26148, 0, 26148, 0, 26148, 0);
	const __m128i toGreen = _mm_set_epi16(-13320, -6406, -13320, -6406, -13320, -6406, -13320, -6406);
	const __m128i toBlue = _mm_set_epi16(0, 16531, 0, 16531, 0, 16531, 0, 16531);
	int x = 0;
	for (; x + 8 <= width; x += 8)
	{
		__m128i chroma = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(uv + x)), zero),
			_mm_set1_epi16(128));
		__m128i red = _mm_madd_epi16(chroma, toRed);
		__m128i green = _mm_madd_epi16(chroma, toGreen);
		__m128i blue = _mm_slli_epi32(_mm_madd_epi16(chroma, toBlue), 1);
		StoreEightPixels(luma0 + x, red, green, blue, out0 + x);
		StoreEightPixels(luma1 + x, red, green, blue, out1 + x);
	}
	return x;
}

} // namespace

#endif

void Movie_ConvertPlanesToXrgb(const TheoraFrameSlot *slot, BaseImageRecord *image)
{
	int width = slot->YWidth < image->Width ? slot->YWidth : image->Width;
	int height = slot->YHeight < image->Height ? slot->YHeight : image->Height;
	const YuvConversionTablesRecord &t = YuvConversionTables;
	const uint8_t *clamp = t.Clamp + 512;
	if (slot->YWidth == slot->UVWidth * 2 && slot->YHeight == slot->UVHeight * 2)
	{
		// 4:2:0: each 2 x 2 block of luma shares one chroma pair.
		const int vectors = Image_VectorLevel() >= 1;
		for (int by = 0; by < height / 2; by++)
		{
			const uint8_t *luma0 = slot->YPlane + (size_t)by * 2 * slot->YPitch;
			const uint8_t *luma1 = luma0 + slot->YPitch;
			const uint8_t *uv = slot->UVPlane + (size_t)by * slot->UVPitch;
			uint32_t *out0 = (uint32_t *)((uint8_t *)image->Pixels + (size_t)by * 2 * image->Pitch);
			uint32_t *out1 = (uint32_t *)((uint8_t *)out0 + image->Pitch);
			int bx = 0;
#if defined(ZQ_X86_VECTORS)
			if (vectors)
				bx = ConvertBlockRowsSse2(luma0, luma1, uv, out0, out1, width) / 2;
#endif
			for (; bx < width / 2; bx++)
			{
				int u = uv[bx * 2], v = uv[bx * 2 + 1];
				int32_t red = t.VToRed[v], green = t.UToGreen[u] + t.VToGreen[v], blue = t.UToBlue[u];
				auto pixel = [&](uint8_t y) {
					int32_t l = t.Luma[y];
					return 0xFF000000u | (uint32_t)clamp[(l + red) >> 14] << 16 |
						(uint32_t)clamp[(l + green) >> 14] << 8 | clamp[(l + blue) >> 14];
				};
				out0[bx * 2] = pixel(luma0[bx * 2]);
				out0[bx * 2 + 1] = pixel(luma0[bx * 2 + 1]);
				out1[bx * 2] = pixel(luma1[bx * 2]);
				out1[bx * 2 + 1] = pixel(luma1[bx * 2 + 1]);
			}
		}
		return;
	}
	// Other chroma sizes: per pixel in floats, the chroma sample scaled from
	// the pixel's place.
	for (int y = 0; y < height; y++)
	{
		const uint8_t *luma = slot->YPlane + (size_t)y * slot->YPitch;
		const uint8_t *uv = slot->UVPlane + (size_t)((int64_t)y * slot->UVHeight / slot->YHeight) * slot->UVPitch;
		uint32_t *out = (uint32_t *)((uint8_t *)image->Pixels + (size_t)y * image->Pitch);
		for (int x = 0; x < width; x++)
		{
			int cx = (int)((int64_t)x * slot->UVWidth / slot->YWidth);
			float l = (luma[x] - 16) * 1.164f, u = uv[cx * 2] - 128.0f, v = uv[cx * 2 + 1] - 128.0f;
			float rgb[3] = {l + 1.596f * v, l - 0.391f * u - 0.813f * v, l + 2.018f * u};
			uint32_t pixel = 0xFF000000u;
			for (int c = 0; c < 3; c++)
			{
				int value = (int)rgb[c];
				pixel |= (uint32_t)(value < 0 ? 0 : value > 255 ? 255 : value) << (16 - c * 8);
			}
			out[x] = pixel;
		}
	}
}

// Makes a plane image fit the slot's plane and copies the plane into it;
// 0, or -1 when out of memory.
static int CopyPlane(BaseImageRecord *plane, int channels, const uint8_t *source, int width, int height, int pitch)
{
	if (plane->Pixels == NULL || plane->Width != width || plane->Height != height)
	{
		Mem_Free(plane->Pixels);
		memset(plane, 0, sizeof(*plane));
		plane->Pixels = Mem_Allocate((uint32_t)width * channels * height, __FILE__, __LINE__);
		if (plane->Pixels == NULL)
			return -1;
		Color_DefineFormat(&plane->Color, 0, 0, 0, 0, 0, channels, 8, 0);
		plane->Width = width;
		plane->Height = height;
		plane->Pitch = width * channels;
	}
	for (int y = 0; y < height; y++)
		memcpy((uint8_t *)plane->Pixels + (size_t)y * plane->Pitch, source + (size_t)y * pitch,
			(size_t)width * channels);
	return 0;
}

int Movie_DeliverPlaneGraph(int32_t *graph, const uint8_t *pixels, int width, int height, int pitch, int channels,
	int onLoadingThread)
{
	if (*graph == -1)
	{
		GraphSetupParams setup;
		memset(&setup, 0, sizeof(setup));
		setup.ChannelCount = channels;
		setup.BitsPerChannel = 8;
		*graph = CreateBlankGraph_WithParams(&setup, width, height, 0, 0, 0, 0, onLoadingThread);
		if (*graph == -1)
			return -1;
		Handle_SetDeleteNotify(*graph, graph);
	}
	BaseImageRecord image;
	memset(&image, 0, sizeof(image));
	Color_DefineFormat(&image.Color, 0, 0, 0, 0, 0, channels, 8, 0);
	image.Width = width;
	image.Height = height;
	image.Pitch = pitch;
	image.Pixels = (void *)pixels;
	RECT rect = {0, 0, width, height};
	return Graph_TransferImageRectCore(&rect, 0, 0, *graph, &image, NULL, 0, 0, 0, onLoadingThread);
}

// The delivered planes into the plane graphs, when the graphics can convert
// them with a shader; 0, or -1.
static int UploadPlaneGraphs(TheoraDecoderRecord *d, int onLoadingThread)
{
	if (GetUsableShaderVersion() < 200)
		return 0;
	const BaseImageRecord &y = d->YPlane, &uv = d->UVPlane;
	if (Movie_DeliverPlaneGraph(&d->YGraph, (const uint8_t *)y.Pixels, y.Width, y.Height, y.Pitch, 1,
			onLoadingThread) < 0 ||
		Movie_DeliverPlaneGraph(&d->UVGraph, (const uint8_t *)uv.Pixels, uv.Width, uv.Height, uv.Pitch, 2,
			onLoadingThread) < 0)
		return -1;
	return 0;
}

// ---- Operations ---------------------------------------------------------------

TheoraDecoderRecord *Movie_TheoraOpen(const StreamFunctions *functions, void *data, int slotCount, int,
	int noPlanes, void *asyncInfo)
{
	char magic[4];
	if (functions->Read(magic, 1, 4, data) != 4 || memcmp(magic, "OggS", 4) != 0)
		return NULL;
	functions->Seek(data, 0, ZQ_SEEK_SET);
	if (slotCount < 1)
		return NULL;

	TheoraDecoderRecord *d = (TheoraDecoderRecord *)Mem_AllocZero(sizeof(TheoraDecoderRecord), __FILE__, __LINE__);
	if (d == NULL)
	{
		Log_AddTextUtf16(L"Theora ムービーデコード処理用のメモリ確保に失敗しました\n");
		return NULL;
	}
	Thread_InitCriticalSection(&d->Lock);
	SystemApiTable.InitializeConditionVariable(&d->ThreadWake);
	SystemApiTable.InitializeConditionVariable(&d->MainWake);
	d->WantedPacket = d->CurrentFrame = -1;
	d->YGraph = d->UVGraph = -1;
	d->NoPlanes = noPlanes;
	ogg_sync_init(&d->Sync);
	theora_info_init(&d->Info);
	theora_comment_init(&d->Comment);
	d->Source.Functions = *functions;
	d->Source.Data = data;

	// Streams that cannot be shown are refused like those that are not
	// Theora: no frame rate, one too high for the timing's fixed point, or
	// a frame larger than any texture.
	if (Movie_TheoraReadHeaders(d) < 0 || d->Info.fps_numerator == 0 || d->Info.fps_denominator == 0 ||
		(double)d->Info.fps_numerator / d->Info.fps_denominator >= MaxFrameRate || d->Info.width > MaxFrameSide ||
		d->Info.height > MaxFrameSide)
	{
		Movie_TheoraClose(d);
		return NULL;
	}

	Lock(d);
	int ready = theora_decode_init(&d->Decoder, &d->Info) >= 0;
	d->DecoderReady = ready;
	ogg_sync_reset(&d->Sync);
	ogg_stream_reset(&d->Stream);
	d->Source.Functions.Seek(d->Source.Data, 0, ZQ_SEEK_SET);
	if (ready)
	{
		const struct
		{
			void **Array;
			uint32_t EntrySize;
			int32_t *Capacity;
			const wchar_t *Message;
		} arrays[3] = {{(void **)&d->Pages, sizeof(TheoraPageEntry), &d->PageCapacity, PagesMessage},
			{(void **)&d->KeyFlags, 1, &d->PacketCapacity, KeyFlagsMessage},
			{(void **)&d->FramePackets, sizeof(int32_t), &d->FrameCapacity, FramePacketsMessage}};
		for (int i = 0; i < 3 && ready; i++)
			ready = GrowIndex(arrays[i].Array, arrays[i].Capacity, 0, arrays[i].EntrySize, arrays[i].Message) == 0;
	}
	if (ready)
		ready = Movie_TheoraIndex(d) == 0;
	if (ready)
		d->Pages[0].Offset = 0;
	Unlock(d);
	// A stream with headers and no video packet has no frame to show.
	if (!ready || d->FrameCount == 0)
	{
		Movie_TheoraClose(d);
		return NULL;
	}

	Movie_TheoraCreateSurface(d, asyncInfo);

	Lock(d);
	ready = 0;
	if (Image_CreateXrgb8((int)d->Info.width, (int)d->Info.height, &d->Image) < 0)
		Log_AddTextUtf16(L"Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n");
	else if ((d->Slots = (TheoraFrameSlot *)Mem_AllocZero((uint32_t)(sizeof(TheoraFrameSlot) * slotCount),
				  __FILE__, __LINE__)) == NULL)
		Log_AddLineUtf16(SlotMessage);
	else
	{
		d->SlotCount = slotCount;
		ready = Movie_TheoraCreateThread(d) == 0;
	}
	Unlock(d);
	if (!ready)
	{
		Movie_TheoraClose(d);
		return NULL;
	}

	// Frame 0 is made here while the new thread starts up, and delivered
	// while the thread decodes on from it.
	int shown = Movie_TheoraDecodeFirstFrame(d) == 0;
	Movie_TheoraResumeThread(d);
	if (shown)
		shown = Movie_TheoraFetchFrame(d, 1, 1, 1, asyncInfo) == 1;
	if (!shown)
	{
		Movie_TheoraClose(d);
		return NULL;
	}
	return d;
}

int Movie_TheoraClose(TheoraDecoderRecord *d)
{
	if (Thread_HasHandle(&d->Thread))
	{
		Lock(d);
		d->QuitRequest = 1;
		WakeThread(d);
		while (d->State != ZQ_THEORA_ENDED)
			WaitForThread(d);
		Unlock(d);
		// The thread still leaves the lock after it has said so.
		SystemApiTable.WaitForSingleObject(d->Thread.Handle, INFINITE);
		Thread_Close(&d->Thread);
	}
	for (int i = 0; i < d->SlotCount; i++)
	{
		Mem_Free(d->Slots[i].YPlane);
		Mem_Free(d->Slots[i].UVPlane);
	}
	Mem_Free(d->Slots);
	Movie_TheoraReleaseSurface(d);
	Mem_Free(d->Pages);
	Mem_Free(d->KeyFlags);
	Mem_Free(d->FramePackets);
	if (d->Image.Pixels != NULL)
		Image_Release(&d->Image);
	Mem_Free(d->YPlane.Pixels);
	Mem_Free(d->UVPlane.Pixels);
	// Deleting a plane graph clears its field here: the record must still
	// be there.
	if (d->YGraph != -1)
		Handle_Delete(d->YGraph, 0, 0);
	if (d->UVGraph != -1)
		Handle_Delete(d->UVGraph, 0, 0);
	if (d->StreamReady)
		ogg_stream_clear(&d->Stream);
	if (d->DecoderReady)
		theora_clear(&d->Decoder);
	theora_comment_clear(&d->Comment);
	theora_info_clear(&d->Info);
	ogg_sync_clear(&d->Sync);
	Thread_DeleteCriticalSection(&d->Lock);
	Mem_Free(d);
	return 0;
}

int Movie_TheoraGetInfo(TheoraDecoderRecord *d, TheoraMovieInfo *info)
{
	info->FrameRate = (double)d->Info.fps_numerator / d->Info.fps_denominator;
	info->FrameCount = d->FrameCount;
	info->Width = (int32_t)d->Info.frame_width;
	info->Height = (int32_t)d->Info.frame_height;
	return 0;
}

int Movie_TheoraGetCurrentFrame(TheoraDecoderRecord *d)
{
	return d->CurrentFrame;
}

int Movie_TheoraAdvance(TheoraDecoderRecord *d, int n)
{
	if (n <= 0)
		return 0;
	Lock(d);
	d->CurrentFrame = (int32_t)(((int64_t)d->CurrentFrame + n) % d->FrameCount);
	d->WantedPacket = d->FramePackets[d->CurrentFrame];
	d->ImageReady = d->PlanesReady = d->SurfaceFilled = 0;
	d->SlotAllocFailed = 0;
	WakeThread(d);
	Unlock(d);
	return 0;
}

int Movie_TheoraSeek(TheoraDecoderRecord *d, int frame)
{
	Lock(d);
	if (frame < 0)
		frame = 0;
	if (frame >= d->FrameCount)
		frame = d->FrameCount - 1;
	int32_t packet = d->FramePackets[frame];
	if (packet == d->WantedPacket)
	{
		// Frames without a packet of their own share the next one's picture.
		d->CurrentFrame = frame;
		Unlock(d);
		return 0;
	}
	d->ImageReady = d->PlanesReady = d->SurfaceFilled = 0;
	d->StopRequest = 1;
	WakeThread(d);
	while (d->State != ZQ_THEORA_PARKED)
	{
		if (d->State == ZQ_THEORA_ENDED)
		{
			Unlock(d);
			return -1;
		}
		WaitForThread(d);
	}

	d->WantedPacket = packet;
	d->CurrentFrame = frame;
	d->SeekTarget = packet;
	d->SeekRequest = 1;
	d->StopRequest = 0;
	d->SlotAllocFailed = 0;
	WakeThread(d);
	Unlock(d);
	return 0;
}

int Movie_TheoraFetchFrame(TheoraDecoderRecord *d, int toImage, int toPlanes, int toSurface, void *asyncInfo)
{
	int wantImage = toImage && !d->ImageReady;
	int wantPlanes = toPlanes && !d->PlanesReady && d->NoPlanes != 1;
	int wantSurface = toSurface && d->SurfaceUsable && !d->SurfaceFilled;
	if (!wantImage && !wantPlanes && !wantSurface)
		return 0;

	TheoraFrameSlot *slot = NULL;
	Lock(d);
	for (;;)
	{
		// A pending seek may still invalidate and refill every slot.
		while (d->SeekRequest || d->State == ZQ_THEORA_SEEKING)
			WaitForThread(d);
		if (d->State == ZQ_THEORA_ENDED)
		{
			Unlock(d);
			return 0;
		}
		for (int i = 0; i < d->SlotCount && slot == NULL; i++)
		{
			if (d->Slots[i].Valid && d->Slots[i].Packet == d->WantedPacket)
				slot = &d->Slots[i];
		}
		if (slot != NULL)
			break;
		if (d->AtEnd || d->SlotAllocFailed)
		{
			int result = d->AtEnd ? 0 : -1;
			Unlock(d);
			return result;
		}
		WaitForThread(d);
	}
	Unlock(d);

	int result = 1;
	if (wantPlanes && d->NoPlanes == 0)
	{
		if (CopyPlane(&d->YPlane, 1, slot->YPlane, slot->YWidth, slot->YHeight, slot->YPitch) < 0 ||
			CopyPlane(&d->UVPlane, 2, slot->UVPlane, slot->UVWidth, slot->UVHeight, slot->UVPitch) < 0 ||
			UploadPlaneGraphs(d, asyncInfo != NULL) < 0)
			result = -1;
		else
			d->PlanesReady = 1;
	}
	if (wantImage)
	{
		Movie_ConvertPlanesToXrgb(slot, &d->Image);
		d->ImageReady = 1;
	}
	return result;
}

BaseImageRecord *Movie_TheoraGetImage(TheoraDecoderRecord *d)
{
	if (!d->ImageReady)
		Movie_TheoraFetchFrame(d, 1, 0, 0, NULL);
	return &d->Image;
}

int Movie_TheoraGetYGraph(TheoraDecoderRecord *d)
{
	return d->YGraph;
}

int Movie_TheoraGetUVGraph(TheoraDecoderRecord *d)
{
	return d->UVGraph;
}

const BaseImageRecord *Movie_TheoraGetYPlane(TheoraDecoderRecord *d)
{
	return &d->YPlane;
}

const BaseImageRecord *Movie_TheoraGetUVPlane(TheoraDecoderRecord *d)
{
	return &d->UVPlane;
}

void *Movie_TheoraGetSurface(TheoraDecoderRecord *d)
{
	return d->Surface;
}

namespace
{

// Surface creation handed from a loading thread to the main thread.
struct CreateSurfaceRequest
{
	MainThreadRequest Head;
	TheoraDecoderRecord *Decoder;
};

int32_t Movie_TheoraCreateSurfaceOnMain(MainThreadRequest *request)
{
	return Movie_TheoraCreateSurface(((CreateSurfaceRequest *)request)->Decoder, NULL);
}

} // namespace

int Movie_TheoraCreateSurface(TheoraDecoderRecord *d, void *asyncInfo)
{
	if (asyncInfo != NULL)
	{
		CreateSurfaceRequest request = {};
		request.Head.Callback = Movie_TheoraCreateSurfaceOnMain;
		request.Decoder = d;
		return Async_RequestMainThreadCall(&request.Head);
	}
	Movie_TheoraReleaseSurface(d);
	d->SurfaceFourCC = 0;
	d->SurfaceUsable = 0;
	return 0;
}

int Movie_TheoraMarkSurfaceLost(TheoraDecoderRecord *d)
{
	d->SurfaceLost = 1;
	return 0;
}

int Movie_TheoraReleaseSurface(TheoraDecoderRecord *d)
{
	// No surface is ever made: there is nothing to release.
	d->Surface = NULL;
	d->SurfaceFilled = 0;
	return 0;
}

// ---- Ogg Vorbis and Opus for the sound converters ----

namespace
{

const int32_t OggWorkBufferSize = 4096;
const int32_t OpusRate = 48000;

// ov_read answers OV_HOLE for a gap in the data and goes on after it; this
// many in a row end the stream. Any other negative answer ends it at once.
const int VorbisHoleLimit = 64;

// Answers after which vorbisfile's decoder is not to be used again.
inline int IsVorbisFailure(long result)
{
	return result == OV_EBADLINK || result == OV_EFAULT;
}

StreamSource *SourceOf(void *source)
{
	return (StreamSource *)source;
}

// Reads the decimal number after a tag of the given length: 1 when the
// comment starts with the tag.
int ReadLoopTag(const char *comment, int length, const char *tag, int tagLength, int64_t *value)
{
	if (comment == NULL || length < tagLength || Mem_Compare(comment, tag, (uint32_t)tagLength) != 0)
		return 0;
	*value = Str_ToInt64(ZQ_TEXTENC_ASCII, comment + tagLength);
	return 1;
}

void FillPcmFormat(WAVEFORMATEX *format, int channels, int rate, int bytesPerSample)
{
	format->wFormatTag = WAVE_FORMAT_PCM;
	format->nChannels = (WORD)channels;
	format->nSamplesPerSec = (DWORD)rate;
	format->wBitsPerSample = (WORD)(8 * bytesPerSample);
	format->nBlockAlign = (WORD)(bytesPerSample * channels);
	format->nAvgBytesPerSec = (DWORD)(format->nBlockAlign * rate);
	format->cbSize = 0;
}

} // namespace

// ---- Stream callbacks ----

size_t SoundConv_OggReadCallback(void *buffer, size_t size, size_t count, void *source)
{
	StreamSource *s = SourceOf(source);
	if (s == NULL || size == 0 || count > 0xFFFFFFFFu || size > 0xFFFFFFFFu)
		return 0;
	return s->Functions.Read(buffer, (uint32_t)size, (uint32_t)count, s->Data);
}

int SoundConv_OggSeekCallback(void *source, int64_t offset, int origin)
{
	StreamSource *s = SourceOf(source);
	if (s == NULL)
		return -1;
	return s->Functions.Seek(s->Data, offset, origin);
}

long SoundConv_OggTellCallback(void *source)
{
	StreamSource *s = SourceOf(source);
	if (s == NULL)
		return -1;
	return (long)s->Functions.Tell(s->Data);
}

int SoundConv_OpusReadCallback(void *source, unsigned char *buffer, int count)
{
	StreamSource *s = SourceOf(source);
	if (s == NULL || count < 0)
		return -1;
	return (int)s->Functions.Read(buffer, 1, (uint32_t)count, s->Data);
}

int64_t SoundConv_OpusTellCallback(void *source)
{
	StreamSource *s = SourceOf(source);
	if (s == NULL)
		return -1;
	return s->Functions.Tell(s->Data);
}

int SoundConv_OggCloseCallback(void *)
{
	// The stream belongs to the converter's owner.
	return 0;
}

// ---- Ogg Vorbis ----

int SoundConv_SetupVorbis(SoundConvertRecord *converter)
{
	SoundConvertRecord *c = converter;
	VorbisDecoderState &v = c->DecoderState.Vorbis;
	v.Opened = 0;
	v.Failed = 0;
	ov_callbacks callbacks;
	callbacks.read_func = SoundConv_OggReadCallback;
	callbacks.seek_func = SoundConv_OggSeekCallback;
	callbacks.close_func = SoundConv_OggCloseCallback;
	callbacks.tell_func = SoundConv_OggTellCallback;
	if (c->VorbisVariant == 0)
	{
		if (ov_open_callbacks(&c->Source, &v.File, NULL, 0, callbacks) != 0)
			return -1;
	}
	else
	{
		if (ov_test_callbacks(&c->Source, &v.File, NULL, 0, callbacks) != 0)
			return -1;
		if (ov_test_open(&v.File) != 0)
		{
			ov_clear(&v.File);
			return -1;
		}
	}
	v.Opened = 1;
	vorbis_info *info = ov_info(&v.File, -1);
	vorbis_comment *comment = ov_comment(&v.File, -1);
	ogg_int64_t total = ov_pcm_total(&v.File, -1);
	// Only 8-bit and 16-bit words come out of ov_read here.
	int bytesPerSample = c->OggBytesPerSample == 1 ? 1 : 2;
	if (info == NULL || info->channels <= 0 || info->channels > 255 || info->rate <= 0 || total < 0 ||
	    (int64_t)info->rate * bytesPerSample * info->channels > 0x7FFFFFFF)
	{
		ov_clear(&v.File);
		v.Opened = 0;
		return -1;
	}

	int64_t start = -1, length = -1;
	if (comment != NULL)
	{
		for (int i = 0; i < comment->comments; i++)
		{
			const char *text = comment->user_comments[i];
			int textLength = comment->comment_lengths != NULL ? comment->comment_lengths[i] : 0;
			if (!ReadLoopTag(text, textLength, "LOOPSTART=", 10, &start))
				ReadLoopTag(text, textLength, "LOOPLENGTH=", 11, &length);
		}
	}
	v.LoopStart = -1;
	v.LoopEnd = -1;
	if (start >= 0 && length > 0)
	{
		v.LoopStart = start;
		v.LoopEnd = length > INT64_MAX - start ? INT64_MAX : start + length;
	}
	else if (start >= 0)
	{
		v.LoopStart = start;
		v.LoopEnd = total;
	}
	else if (length > 0)
	{
		v.LoopStart = 0;
		v.LoopEnd = length;
	}

	FillPcmFormat(&c->OutFormat, info->channels, (int)info->rate, bytesPerSample);
	v.BytesPerSample = bytesPerSample;
	c->WorkBufferSize = OggWorkBufferSize;
	c->DataSize = total * bytesPerSample * info->channels;
	c->DecoderKind = ZQ_SOUNDCONV_KIND_VORBIS;
	return 0;
}

int SoundConv_ConvertVorbis(SoundConvertRecord *converter)
{
	SoundConvertRecord *c = converter;
	VorbisDecoderState &v = c->DecoderState.Vorbis;
	for (int holes = 0; holes < VorbisHoleLimit && !v.Failed; holes++)
	{
		int section = 0;
		long got = ov_read(&v.File, (char *)c->WorkBuffer, (int)c->WorkBufferSize, 0, v.BytesPerSample,
		                   v.BytesPerSample != 1 ? 1 : 0, &section);
		if (got > 0)
		{
			c->WorkBufferFill = got;
			return 0;
		}
		if (got != OV_HOLE)
		{
			v.Failed = got != 0;
			return -1;
		}
	}
	return -1;
}

int SoundConv_SetSampleTimeVorbis(SoundConvertRecord *converter, int64_t sample)
{
	SoundConvertRecord *c = converter;
	VorbisDecoderState &v = c->DecoderState.Vorbis;
	if (!v.Failed && IsVorbisFailure(ov_pcm_seek(&v.File, sample)))
		v.Failed = 1;
	SoundConv_MoveOutputTo(c, sample);
	return 0;
}

int64_t SoundConv_GetVorbisOutputSize(SoundConvertRecord *converter)
{
	VorbisDecoderState &v = converter->DecoderState.Vorbis;
	ogg_int64_t total = ov_pcm_total(&v.File, -1);
	if (total < 0)
		return -1;
	return (int64_t)total * v.BytesPerSample * converter->OutFormat.nChannels;
}

int SoundConv_GetVorbisLoopAreaInfo(const SoundConvertRecord *converter, int64_t *start, int64_t *end)
{
	const VorbisDecoderState &v = converter->DecoderState.Vorbis;
	if (v.LoopStart < 0 || v.LoopEnd < 0)
		return -1;
	if (start != NULL)
		*start = v.LoopStart;
	if (end != NULL)
		*end = v.LoopEnd;
	return 0;
}

int SoundConv_TerminateVorbis(SoundConvertRecord *converter)
{
	VorbisDecoderState &v = converter->DecoderState.Vorbis;
	if (v.Opened == 1)
		ov_clear(&v.File);
	v.Opened = 0;
	return 0;
}

// ---- Ogg Opus ----

int SoundConv_SetupOpus(SoundConvertRecord *converter)
{
	SoundConvertRecord *c = converter;
	OpusDecoderState &o = c->DecoderState.Opus;
	o.Opened = 0;
	OpusFileCallbacks callbacks;
	callbacks.read = SoundConv_OpusReadCallback;
	callbacks.seek = SoundConv_OggSeekCallback;
	callbacks.tell = SoundConv_OpusTellCallback;
	callbacks.close = SoundConv_OggCloseCallback;
	int error = 0;
	o.File = op_open_callbacks(&c->Source, &callbacks, NULL, 0, &error);
	if (o.File == NULL)
		return -1;
	o.Opened = 1;
	const OpusHead *head = op_head(o.File, -1);
	ogg_int64_t total = op_pcm_total(o.File, -1);
	if (head == NULL || head->channel_count <= 0 || total < 0)
	{
		SoundConv_TerminateOpus(c);
		return -1;
	}
	FillPcmFormat(&c->OutFormat, head->channel_count, OpusRate, 2);
	o.BlockAlign = 2 * head->channel_count;
	c->WorkBufferSize = OggWorkBufferSize;
	c->DataSize = total * o.BlockAlign;
	c->DecoderKind = ZQ_SOUNDCONV_KIND_OPUS;
	return 0;
}

int SoundConv_ConvertOpus(SoundConvertRecord *converter)
{
	SoundConvertRecord *c = converter;
	OpusDecoderState &o = c->DecoderState.Opus;
	int got = op_read(o.File, (opus_int16 *)c->WorkBuffer, (int)(c->WorkBufferSize / o.BlockAlign), NULL);
	if (got <= 0)
		return -1;
	c->WorkBufferFill = (int64_t)got * o.BlockAlign;
	return 0;
}

int SoundConv_SetSampleTimeOpus(SoundConvertRecord *converter, int64_t sample)
{
	SoundConvertRecord *c = converter;
	op_pcm_seek(c->DecoderState.Opus.File, sample);
	SoundConv_MoveOutputTo(c, sample);
	return 0;
}

int64_t SoundConv_GetOpusOutputSize(SoundConvertRecord *converter)
{
	OpusDecoderState &o = converter->DecoderState.Opus;
	ogg_int64_t total = op_pcm_total(o.File, -1);
	if (total < 0)
		return -1;
	return (int64_t)total * o.BlockAlign;
}

int SoundConv_TerminateOpus(SoundConvertRecord *converter)
{
	OpusDecoderState &o = converter->DecoderState.Opus;
	if (o.Opened == 1)
		op_free(o.File);
	o.File = NULL;
	o.Opened = 0;
	return 0;
}
