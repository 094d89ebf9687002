// ZqUseCStrmBaseFilterByteStream.cpp
// The Media Foundation byte stream over a library stream, which the Media
// Foundation sound decoder reads through.

#include "ZqUseCStrmBaseFilter.h"

#include "ZqFile.h"
#include "ZqMemory.h"
#include "ZqSystemWin.h"

#include <new>

// ---- The Media Foundation byte stream ----

namespace
{

// The worker looks at the quit request this often while no read comes.
const DWORD WorkerSliceMs = 16;

} // namespace

// Storage comes from Mem_Allocate and the object is built in it with placement new, so it must die
// through Release, which pairs the destructor call with Mem_Free; a plain delete would not match.
// The worker is not started here: until StartWorker succeeds, BeginRead refuses while Read and
// Seek already work.
Zq_SoundConvertMFByteStream *Zq_SoundConvertMFByteStream::CreateByteStream(StreamSource *source, int64_t length)
{
	void *memory = Mem_Allocate(sizeof(Zq_SoundConvertMFByteStream), __FILE__, __LINE__);
	return memory != NULL ? new (memory) Zq_SoundConvertMFByteStream(source, length) : NULL;
}

Zq_SoundConvertMFByteStream::Zq_SoundConvertMFByteStream(StreamSource *source, int64_t length)
	: RefCount(1), ReadPending(0), PendingResult(NULL), ReadBuffer(NULL), ReadLength(0), BytesRead(0),
	  SourceStream(source), StreamLength(length), Attributes(NULL), WorkerThread(NULL), WorkerThreadId(0),
	  WakeEvent(NULL), QuitRequested(0), WorkerEnded(0)
{
	Thread_InitCriticalSection(&ObjectLock);
	// Attributes stays NULL when the function is not bound, and QueryInterface then refuses
	// IID_IMFAttributes.
	if (SystemApiTable.MFCreateAttributes != NULL)
		SystemApiTable.MFCreateAttributes(&Attributes, 0);
}

Zq_SoundConvertMFByteStream::~Zq_SoundConvertMFByteStream()
{
	// The worker has to be stopped first, as it uses the lock, the source and PendingResult that
	// are given up below.
	Close();
	if (Attributes != NULL)
		Attributes->Release();
	// Still set when a read was begun but EndRead never collected it.
	if (PendingResult != NULL)
		PendingResult->Release();
	Thread_DeleteCriticalSection(&ObjectLock);
}

HRESULT Zq_SoundConvertMFByteStream::StartWorker()
{
	// Auto-reset and initially unsignalled: one SetEvent in BeginRead wakes the worker for one
	// read.
	WakeEvent = SystemApiTable.CreateEventA(NULL, FALSE, FALSE, NULL);
	if (WakeEvent == NULL)
		return E_FAIL;
	WorkerThread = SystemApiTable.CreateThread(NULL, 0, WorkerMain, this, 0, &WorkerThreadId);
	if (WorkerThread == NULL)
	{
		SystemApiTable.CloseHandle(WakeEvent);
		WakeEvent = NULL;
		return E_FAIL;
	}
	return S_OK;
}

// Serves one read per wake-up. Quitting is noticed at a timeout, so within about 16 ms when idle,
// or right after a wake-up, in which case the pending read is dropped without a callback.
DWORD WINAPI Zq_SoundConvertMFByteStream::WorkerMain(void *object)
{
	Zq_SoundConvertMFByteStream *self = (Zq_SoundConvertMFByteStream *)object;
	for (;;)
	{
		if (SystemApiTable.WaitForSingleObject(self->WakeEvent, WorkerSliceMs) == WAIT_TIMEOUT)
		{
			if (self->QuitRequested)
				break;
			continue;
		}
		Thread_LockCriticalSection(&self->ObjectLock, __FILE__, __LINE__);
		if (self->QuitRequested || !self->ReadPending)
		{
			Thread_UnlockCriticalSection(&self->ObjectLock);
			break;
		}
		StreamSource *source = self->SourceStream;
		// The lock is held during the whole read, so position queries and seeks from other threads
		// wait until it is done.
		self->BytesRead = source->Functions.Read(self->ReadBuffer, 1, self->ReadLength, source->Data);
		IMFAsyncResult *result = self->PendingResult;
		Thread_UnlockCriticalSection(&self->ObjectLock);
		// Called without the lock, so that EndRead can take it from whichever thread runs the
		// callback. ReadPending stays 1 until that EndRead, which keeps further reads out.
		SystemApiTable.MFInvokeCallback(result);
	}
	// Close on another thread waits for this flag and may let the object be freed, so self must
	// not be touched afterwards.
	self->WorkerEnded = 1;
	return 0;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::QueryInterface(REFIID iid, void **out)
{
	if (out == NULL)
		return E_INVALIDARG;
	if (iid == IID_IUnknown || iid == IID_IMFByteStream)
	{
		*out = static_cast<IMFByteStream *>(this);
		AddRef();
		return S_OK;
	}
	if (iid == IID_IMFAttributes && Attributes != NULL)
	{
		*out = Attributes;
		// The attributes are a separate object with its own count: this reference keeps them
		// alive, not the stream.
		Attributes->AddRef();
		return S_OK;
	}
	*out = NULL;
	return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) Zq_SoundConvertMFByteStream::AddRef()
{
	return InterlockedIncrement(&RefCount);
}

STDMETHODIMP_(ULONG) Zq_SoundConvertMFByteStream::Release()
{
	LONG count = InterlockedDecrement(&RefCount);
	if (count == 0)
	{
		// An AddRef and Release pair during destruction now goes 1, 2, 1 and cannot reach zero and
		// destroy the object twice.
		RefCount = 1;
		this->~Zq_SoundConvertMFByteStream();
		Mem_Free(this);
		return 0;
	}
	return (ULONG)count;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::GetCapabilities(DWORD *capabilities)
{
	if (capabilities == NULL)
		return E_POINTER;
	*capabilities = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
	return S_OK;
}

// Needs no lock, as StreamLength is set only in the constructor.
STDMETHODIMP Zq_SoundConvertMFByteStream::GetLength(QWORD *length)
{
	if (length == NULL)
		return E_POINTER;
	*length = (QWORD)StreamLength;
	return S_OK;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::SetLength(QWORD)
{
	return E_NOTIMPL;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::GetCurrentPosition(QWORD *position)
{
	if (position == NULL)
		return E_POINTER;
	Thread_LockCriticalSection(&ObjectLock, __FILE__, __LINE__);
	*position = (QWORD)SourceStream->Functions.Tell(SourceStream->Data);
	Thread_UnlockCriticalSection(&ObjectLock);
	return S_OK;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::SetCurrentPosition(QWORD position)
{
	return Seek(msoBegin, (LONGLONG)position, 0, NULL);
}

// With a length of 1000, position 999 gives FALSE and 1000 gives TRUE; an empty stream is at its
// end at once. The comparison is unsigned, so a negative Tell result also counts as the end.
STDMETHODIMP Zq_SoundConvertMFByteStream::IsEndOfStream(BOOL *end)
{
	if (end == NULL)
		return E_POINTER;
	Thread_LockCriticalSection(&ObjectLock, __FILE__, __LINE__);
	*end = (uint64_t)SourceStream->Functions.Tell(SourceStream->Data) >= (uint64_t)StreamLength ? TRUE : FALSE;
	Thread_UnlockCriticalSection(&ObjectLock);
	return S_OK;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::Read(BYTE *buffer, ULONG count, ULONG *read)
{
	Thread_LockCriticalSection(&ObjectLock, __FILE__, __LINE__);
	// Both kinds of read share the source's one position, so a synchronous read may not slip in
	// before the pending one is collected.
	if (ReadPending)
	{
		Thread_UnlockCriticalSection(&ObjectLock);
		return E_FAIL;
	}
	ULONG got = SourceStream->Functions.Read(buffer, 1, count, SourceStream->Data);
	Thread_UnlockCriticalSection(&ObjectLock);
	if (read != NULL)
		*read = got;
	return S_OK;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::BeginRead(BYTE *buffer, ULONG count, IMFAsyncCallback *callback,
                                                    IUnknown *state)
{
	Thread_LockCriticalSection(&ObjectLock, __FILE__, __LINE__);
	// Without a running worker nobody would ever finish the read.
	if (ReadPending || WorkerThread == NULL || WorkerEnded || QuitRequested)
	{
		Thread_UnlockCriticalSection(&ObjectLock);
		return E_FAIL;
	}
	// The result object carries the callback and its state, and is also the token EndRead compares
	// with.
	HRESULT hr = SystemApiTable.MFCreateAsyncResult(NULL, callback, state, &PendingResult);
	if (FAILED(hr))
	{
		PendingResult = NULL;
		Thread_UnlockCriticalSection(&ObjectLock);
		return hr;
	}
	ReadBuffer = buffer;
	ReadLength = count;
	ReadPending = 1;
	BytesRead = 0;
	// Signalled last, once every field of the request is set; the worker then waits for the lock
	// released below.
	SystemApiTable.SetEvent(WakeEvent);
	Thread_UnlockCriticalSection(&ObjectLock);
	return S_OK;
}

// Only the result of the current read is accepted. Collecting it clears ReadPending, which allows
// the next BeginRead.
STDMETHODIMP Zq_SoundConvertMFByteStream::EndRead(IMFAsyncResult *result, ULONG *read)
{
	Thread_LockCriticalSection(&ObjectLock, __FILE__, __LINE__);
	if (!ReadPending || result == NULL || result != PendingResult)
	{
		Thread_UnlockCriticalSection(&ObjectLock);
		return E_FAIL;
	}
	if (read != NULL)
		*read = BytesRead;
	PendingResult->Release();
	PendingResult = NULL;
	ReadPending = 0;
	Thread_UnlockCriticalSection(&ObjectLock);
	return S_OK;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::Write(const BYTE *, ULONG, ULONG *)
{
	return E_NOTIMPL;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::BeginWrite(const BYTE *, ULONG, IMFAsyncCallback *, IUnknown *)
{
	return E_NOTIMPL;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::EndWrite(IMFAsyncResult *, ULONG *)
{
	return E_NOTIMPL;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD,
                                               QWORD *position)
{
	// Offsets from the start or the current position only; other origins are refused before the
	// source is touched.
	if (origin != msoBegin && origin != msoCurrent)
		return E_INVALIDARG;
	Thread_LockCriticalSection(&ObjectLock, __FILE__, __LINE__);
	if (!ReadPending)
	{
		SourceStream->Functions.Seek(SourceStream->Data, offset, origin == msoBegin ? ZQ_SEEK_SET : ZQ_SEEK_CUR);
		if (position != NULL)
			*position = (QWORD)SourceStream->Functions.Tell(SourceStream->Data);
	}
	Thread_UnlockCriticalSection(&ObjectLock);
	return S_OK;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::Flush()
{
	return E_NOTIMPL;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::Close()
{
	// Covers a worker that was never started as well as a repeated Close, such as the destructor's
	// after an explicit one.
	if (WorkerThread == NULL)
		return S_OK;
	Thread_LockCriticalSection(&ObjectLock, __FILE__, __LINE__);
	// Set under the lock, so a BeginRead either queued its read before this or sees the flag and
	// fails.
	QuitRequested = 1;
	Thread_UnlockCriticalSection(&ObjectLock);
	// The worker itself may be the caller, through a callback of its own.
	if (SystemApiTable.GetCurrentThreadId() != WorkerThreadId)
		while (!WorkerEnded)
			SystemApiTable.Sleep(2);
	SystemApiTable.CloseHandle(WakeEvent);
	SystemApiTable.CloseHandle(WorkerThread);
	WakeEvent = NULL;
	WorkerThread = NULL;
	return S_OK;
}
