// GuardedBuffer.h
// A buffer whose last byte lies just below an inaccessible page, so that a
// read or write past its end faults at once instead of passing unseen.

#ifndef ZQ_TEST_GUARDED_BUFFER_H
#define ZQ_TEST_GUARDED_BUFFER_H

#include <windows.h>

#include <stdint.h>
#include <string.h>

class GuardedBuffer
{
public:
	explicit GuardedBuffer(size_t size, const void *contents = nullptr) : Size_(size)
	{
		const size_t page = 4096;
		size_t committed = (size + page - 1) / page * page;
		if (committed == 0)
			committed = page;
		Base_ = (uint8_t *)VirtualAlloc(nullptr, committed + page, MEM_RESERVE, PAGE_NOACCESS);
		VirtualAlloc(Base_, committed, MEM_COMMIT, PAGE_READWRITE);
		Data_ = Base_ + committed - size;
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
