// ZqRingBuffer.cpp
// The growable byte ring.

#include "ZqRingBuffer.h"

#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"

namespace
{

// A position equal to the capacity means 0.
void NormalisePositions(RingBufferRecord *ring)
{
	if (ring->ReadPosition == ring->Capacity)
		ring->ReadPosition = 0;
	if (ring->WritePosition == ring->Capacity)
		ring->WritePosition = 0;
}

// Copies length held bytes from offset `from` on, across the end of the
// buffer when they wrap.
void CopyOut(const RingBufferRecord *ring, int32_t from, void *destination, int32_t length)
{
	uint8_t *out = (uint8_t *)destination;
	if (from + length > ring->Capacity)
	{
		int32_t first = ring->Capacity - from;
		Mem_Copy(out, ring->Buffer + from, (uint32_t)first);
		Mem_Copy(out + first, ring->Buffer, (uint32_t)(length - first));
	}
	else
		Mem_Copy(out, ring->Buffer + from, (uint32_t)length);
}

} // namespace

int RingBuf_Init(RingBufferRecord *ring)
{
	ring->Buffer = NULL;
	ring->ReadPosition = 0;
	ring->WritePosition = 0;
	ring->DataSize = 0;
	ring->Capacity = 0;
	return 0;
}

int RingBuf_Reserve(RingBufferRecord *ring, int32_t n)
{
	NormalisePositions(ring);
	if ((int64_t)ring->Capacity >= (int64_t)n + ring->DataSize)
		return 0;

	// Grow by half of what is held plus 1000 bytes, so that a steady stream
	// of small writes seldom reallocates. A failed growth keeps the buffer
	// and its data.
	int64_t capacity = (int64_t)ring->DataSize * 3 / 2 + n + 1000;
	uint8_t *buffer = NULL;
	if (capacity <= INT32_MAX)
		buffer = (uint8_t *)Mem_Allocate((uint32_t)capacity, __FILE__, __LINE__);
	if (buffer == NULL)
	{
		Log_FormatUtf16(L"リングバッファの再確保に失敗しました(確保しようとしたサイズ %d byte)",
		                (int)(capacity <= INT32_MAX ? capacity : INT32_MAX));
		return -1;
	}

	CopyOut(ring, ring->ReadPosition, buffer, ring->DataSize);
	Mem_Free(ring->Buffer);
	ring->Buffer = buffer;
	ring->ReadPosition = 0;
	ring->WritePosition = ring->DataSize;
	ring->Capacity = (int32_t)capacity;
	return 0;
}

int RingBuf_Read(RingBufferRecord *ring, void *destination, int32_t length, int peek)
{
	if (length < 0 || ring->DataSize < length)
		return -1;
	NormalisePositions(ring);
	CopyOut(ring, ring->ReadPosition, destination, length);
	if (!peek)
	{
		ring->ReadPosition += length;
		if (ring->ReadPosition >= ring->Capacity)
			ring->ReadPosition -= ring->Capacity;
		ring->DataSize -= length;
	}
	return 0;
}

int RingBuf_Terminate(RingBufferRecord *ring)
{
	Mem_Free(ring->Buffer);
	return RingBuf_Init(ring);
}
