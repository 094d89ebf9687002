// ZqRingBuffer.h
// A growable circular byte buffer. Readers consume or peek through
// RingBuf_Read; writers call RingBuf_Reserve, copy into the free space from
// the write position on (wrapping at the capacity) and advance the write
// position and the count themselves.

#ifndef ZQ_RING_BUFFER_H
#define ZQ_RING_BUFFER_H

#include <stdint.h>

struct RingBufferRecord
{
	uint8_t *Buffer;       // NULL when empty
	int32_t ReadPosition;  // offset of the oldest held byte
	int32_t WritePosition; // offset where the next byte goes
	int32_t DataSize;      // bytes held
	int32_t Capacity;
};

int RingBuf_Init(RingBufferRecord *ring);
// Makes room for n more bytes: 0, or -1 when the buffer cannot grow (the
// record and its data stay as they were).
int RingBuf_Reserve(RingBufferRecord *ring, int32_t n);
// 0, or -1 when fewer than length bytes are held (nothing is copied then).
int RingBuf_Read(RingBufferRecord *ring, void *destination, int32_t length, int peek);
int RingBuf_Terminate(RingBufferRecord *ring);

#endif
