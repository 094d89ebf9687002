// The growable byte ring: growth, wrapped reads, peeking, and a growth that
// fails.

#include "ZqMemory.h"
#include "ZqRingBuffer.h"
#include "ZqTestLog.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace
{

// Writes as the ring's writers do: reserve, copy into the free space from
// the write position (wrapping), advance.
void Write(RingBufferRecord *ring, const std::vector<uint8_t> &bytes)
{
	ASSERT_EQ(RingBuf_Reserve(ring, (int32_t)bytes.size()), 0);
	for (uint8_t byte : bytes)
	{
		if (ring->WritePosition == ring->Capacity)
			ring->WritePosition = 0;
		ring->Buffer[ring->WritePosition++] = byte;
		ring->DataSize++;
	}
}

std::vector<uint8_t> Bytes(int from, int count)
{
	std::vector<uint8_t> bytes(count);
	for (int i = 0; i < count; i++)
		bytes[i] = (uint8_t)(from + i);
	return bytes;
}

std::vector<uint8_t> Read(RingBufferRecord *ring, int count, int peek)
{
	std::vector<uint8_t> bytes(count);
	EXPECT_EQ(RingBuf_Read(ring, bytes.data(), count, peek), 0);
	return bytes;
}

TEST(RingBuffer, GrowsByHalfTheHeldBytesPlus1000)
{
	RingBufferRecord ring;
	RingBuf_Init(&ring);
	EXPECT_EQ(ring.Buffer, nullptr);
	EXPECT_EQ(RingBuf_Reserve(&ring, 10), 0);
	EXPECT_EQ(ring.Capacity, 1010);
	EXPECT_NE(ring.Buffer, nullptr);
	uint8_t *first = ring.Buffer;
	EXPECT_EQ(RingBuf_Reserve(&ring, 1010), 0);
	EXPECT_EQ(ring.Buffer, first) << "enough room: nothing moves";
	RingBuf_Terminate(&ring);
	EXPECT_EQ(ring.Buffer, nullptr);
	EXPECT_EQ(ring.Capacity, 0);

	// 100 bytes held across the end of a 110-byte buffer; room for 20 more
	// means 100 * 3 / 2 + 20 + 1000 bytes, with the data moved to the start
	// in order.
	ring.Buffer = (uint8_t *)Mem_Allocate(110, __FILE__, __LINE__);
	ring.Capacity = 110;
	ring.ReadPosition = 50;
	ring.DataSize = 100;
	ring.WritePosition = 40;
	for (int i = 0; i < 100; i++)
		ring.Buffer[(50 + i) % 110] = (uint8_t)i;
	EXPECT_EQ(RingBuf_Reserve(&ring, 20), 0);
	EXPECT_EQ(ring.Capacity, 1170);
	EXPECT_EQ(ring.ReadPosition, 0);
	EXPECT_EQ(ring.WritePosition, 100);
	EXPECT_EQ(ring.DataSize, 100);
	EXPECT_EQ(Read(&ring, 100, 0), Bytes(0, 100));
	RingBuf_Terminate(&ring);
}

TEST(RingBuffer, ReadsPeeksAndWrapsInOrder)
{
	RingBufferRecord ring;
	RingBuf_Init(&ring);
	Write(&ring, Bytes(0, 1000));
	EXPECT_EQ(ring.Capacity, 2000);
	EXPECT_EQ(Read(&ring, 900, 0), Bytes(0, 900));

	// 100 held at 900..999; 1050 more fill the buffer's end and wrap to its
	// start.
	Write(&ring, Bytes(1000, 1050));
	EXPECT_EQ(ring.Capacity, 2000) << "the free space was enough";
	EXPECT_EQ(ring.WritePosition, 50);
	EXPECT_EQ(ring.DataSize, 1150);

	EXPECT_EQ(Read(&ring, 1150, 1), Bytes(900, 1150));
	EXPECT_EQ(Read(&ring, 1150, 1), Bytes(900, 1150)) << "a peek consumes nothing";
	EXPECT_EQ(Read(&ring, 300, 0), Bytes(900, 300));
	EXPECT_EQ(ring.DataSize, 850);

	// Asking for more than is held changes nothing.
	RingBufferRecord before = ring;
	uint8_t scratch[1000];
	memset(scratch, 0x5A, sizeof(scratch));
	EXPECT_EQ(RingBuf_Read(&ring, scratch, 851, 0), -1);
	EXPECT_EQ(scratch[0], 0x5A);
	EXPECT_EQ(memcmp(&before, &ring, sizeof(ring)), 0);

	// The rest reads across the end in order; then the bytes are gone.
	EXPECT_EQ(Read(&ring, 850, 0), Bytes(1200, 850));
	EXPECT_EQ(ring.DataSize, 0);
	EXPECT_EQ(ring.ReadPosition, 50);
	EXPECT_EQ(RingBuf_Read(&ring, scratch, 1, 1), -1);
	RingBuf_Terminate(&ring);
}

TEST(RingBuffer, FailedGrowthKeepsTheHeldData)
{
	RingBufferRecord ring;
	RingBuf_Init(&ring);
	Write(&ring, Bytes(7, 50));
	RingBufferRecord before = ring;
	size_t mark = TestLog_Mark();
	EXPECT_EQ(RingBuf_Reserve(&ring, 0x7FFFFFFF), -1);
	EXPECT_EQ(TestLog_Since(mark),
	          u8"リングバッファの再確保に失敗しました(確保しようとしたサイズ 2147483647 byte)\n");
	EXPECT_EQ(memcmp(&before, &ring, sizeof(ring)), 0);
	EXPECT_EQ(Read(&ring, 50, 0), Bytes(7, 50));
	RingBuf_Terminate(&ring);
}

} // namespace
