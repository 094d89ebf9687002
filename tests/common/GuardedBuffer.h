// GuardedBuffer.h
// A buffer next to an inaccessible page, so that a read or write past its
// end (or, with the guard in front, before its start) faults at once
// instead of passing unseen.

#ifndef ZQ_TEST_GUARDED_BUFFER_H
#define ZQ_TEST_GUARDED_BUFFER_H

#include <windows.h>

#include <stdint.h>
#include <string.h>

class GuardedBuffer
{
public:
	enum Side
	{
		GuardEnd,
		GuardFront
	};

	explicit GuardedBuffer(size_t size, const void *contents = nullptr, Side side = GuardEnd) : Size_(size)
	{
		const size_t page = 4096;
		size_t committed = (size + page - 1) / page * page;
		if (committed == 0)
			committed = page;
		Base_ = (uint8_t *)VirtualAlloc(nullptr, committed + page, MEM_RESERVE, PAGE_NOACCESS);
		if (side == GuardEnd)
		{
			VirtualAlloc(Base_, committed, MEM_COMMIT, PAGE_READWRITE);
			Data_ = Base_ + committed - size;
		}
		else
		{
			VirtualAlloc(Base_ + page, committed, MEM_COMMIT, PAGE_READWRITE);
			Data_ = Base_ + page;
		}
		if (contents != nullptr && size > 0)
			memcpy(Data_, contents, size);
	}
	~GuardedBuffer()
	{
		VirtualFree(Base_, 0, MEM_RELEASE);
	}
	GuardedBuffer(const GuardedBuffer &) = delete;
	GuardedBuffer &operator=(const GuardedBuffer &) = delete;

	uint8_t *Data() const
	{
		return Data_;
	}
	size_t Size() const
	{
		return Size_;
	}

private:
	uint8_t *Base_;
	uint8_t *Data_;
	size_t Size_;
};

#endif
