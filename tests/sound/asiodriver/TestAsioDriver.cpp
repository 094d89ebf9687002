// The test ASIO driver: one output device of two channels whose buffer
// size, sample type and failures the test sets before the library loads it.

// The library's header brings the system headers in their order.
#include "ZqSoundWin.h"

#include "TestAsioDriver.h"

#include <string.h>

namespace
{

// Hands a COM client a scripted sound device and tallies what it was asked to do.
// DllGetClassObject gives out the one static factory, whose CreateInstance makes a Driver;
// createBuffers then keeps the callbacks and lays out the sample memory, and start runs a thread
// that calls bufferSwitch and copies what it wrote. Config steers the answers and Record collects
// the results. Both are globals outside the Driver, so the record outlives it, and
// TestAsio_Configure, which clears the record, belongs before the driver's creation.
TestAsioConfig Config = {18, 64, 2048, 256, 32, 0, 0};
TestAsioRecord Record;

class Driver final : public Zq_IASIO
{
public:
	Driver()
	{
		Record.Created++;
	}

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override
	{
		// The class ID doubles as the interface ID, so a client asks for the driver interface with
		// TestAsio_Clsid.
		if (id == IID_IUnknown || id == TestAsio_Clsid)
		{
			AddRef();
			*object = this;
			return S_OK;
		}
		*object = NULL;
		return E_NOINTERFACE;
	}
	ULONG STDMETHODCALLTYPE AddRef() override
	{
		return (ULONG)InterlockedIncrement(&References);
	}
	ULONG STDMETHODCALLTYPE Release() override
	{
		LONG count = InterlockedDecrement(&References);
		if (count == 0)
		{
			// The thread uses this object and its buffers, so it must have ended before the
			// delete.
			stop();
			disposeBuffers();
			Record.Released++;
			delete this;
		}
		return (ULONG)count;
	}

	ZqAsioBool init(void *) override
	{
		Record.Inits++;
		return Config.InitFails ? 0 : 1;
	}
	void getDriverName(char *name) override
	{
		strcpy(name, "Zq Test ASIO");
	}
	long getDriverVersion() override
	{
		return 1;
	}
	void getErrorMessage(char *text) override
	{
		text[0] = '\0';
	}
	ZqAsioError start() override
	{
		// Needs createBuffers first, which sets Callbacks; a second start without a stop is
		// refused.
		if (Callbacks == NULL || Running)
			return -1000;
		Record.Starts++;
		// Set before the thread exists, because ThreadMain leaves its loop as soon as it reads 0.
		Running = 1;
		Thread = CreateThread(NULL, 0, ThreadMain, this, 0, NULL);
		return ZQ_ASE_OK;
	}
	ZqAsioError stop() override
	{
		if (!Running)
			return ZQ_ASE_OK;
		Running = 0;
		// Lets a buffer switch in progress finish. Calling stop from inside bufferSwitch would
		// make the thread wait for itself.
		WaitForSingleObject(Thread, INFINITE);
		CloseHandle(Thread);
		Thread = NULL;
		Record.Stops++;
		return ZQ_ASE_OK;
	}
	ZqAsioError getChannels(long *inputs, long *outputs) override
	{
		*inputs = 0;
		*outputs = 2;
		return ZQ_ASE_OK;
	}
	ZqAsioError getLatencies(long *input, long *output) override
	{
		*input = *output = Config.PreferredSize;
		return ZQ_ASE_OK;
	}
	ZqAsioError getBufferSize(long *minimum, long *maximum, long *preferred, long *granularity) override
	{
		*minimum = Config.MinimumSize;
		*maximum = Config.MaximumSize;
		*preferred = Config.PreferredSize;
		*granularity = Config.Granularity;
		return ZQ_ASE_OK;
	}
	ZqAsioError canSampleRate(ZqAsioSampleRate) override
	{
		return ZQ_ASE_OK;
	}
	ZqAsioError getSampleRate(ZqAsioSampleRate *rate) override
	{
		*rate = Rate;
		return ZQ_ASE_OK;
	}
	ZqAsioError setSampleRate(ZqAsioSampleRate rate) override
	{
		Record.RequestedRate = rate;
		Rate = rate;
		return ZQ_ASE_OK;
	}
	ZqAsioError getClockSources(ZqAsioClockSource *, long *count) override
	{
		*count = 0;
		return ZQ_ASE_OK;
	}
	ZqAsioError setClockSource(long) override
	{
		return ZQ_ASE_OK;
	}
	ZqAsioError getSamplePosition(ZqAsioSamples *, ZqAsioSamples *) override
	{
		return -1000;
	}
	ZqAsioError getChannelInfo(ZqAsioChannelInfo *info) override
	{
		if (info->isInput || info->channel < 0 || info->channel > 1)
			return -1000;
		info->isActive = 1;
		info->channelGroup = 0;
		info->type = Config.SampleType;
		strcpy(info->name, info->channel == 0 ? "Left" : "Right");
		return ZQ_ASE_OK;
	}
	ZqAsioError createBuffers(ZqAsioBufferInfo *infos, long channels, long size, ZqAsioCallbacks *callbacks) override
	{
		// Noted before the checks, so the record shows the request even when it is refused.
		Record.BufferSize = size;
		Record.BufferChannels = channels;
		if (Config.CreateBuffersFails || channels != 2 || size <= 0 || Memory != NULL)
			return -1000;
		// With 256 frames Bytes is 2048 and the zeroed block 8192: channel 0 has its halves at 0
		// and 2048, channel 1 at 4096 and 6144.
		Bytes = (size_t)size * 8; // enough for any sample width
		Memory = new uint8_t[Bytes * 4]();
		for (int c = 0; c < 2; c++)
		{
			Record.ChannelNumbers[c] = infos[c].channelNum;
			infos[c].buffers[0] = Memory + Bytes * (c * 2);
			infos[c].buffers[1] = Memory + Bytes * (c * 2 + 1);
			Buffers[c][0] = (uint8_t *)infos[c].buffers[0];
			Buffers[c][1] = (uint8_t *)infos[c].buffers[1];
		}
		// The part of each half that holds samples: 256 frames of the initial type 18, at 4 bytes,
		// make 1024.
		HalfBytes = (size_t)size * TypeBytes();
		Callbacks = callbacks;
		return ZQ_ASE_OK;
	}
	ZqAsioError disposeBuffers() override
	{
		// The thread reads Memory and Callbacks, so it has to end before they go.
		stop();
		if (Memory == NULL)
			return -1000;
		Record.Disposes++;
		delete[] Memory;
		Memory = NULL;
		Callbacks = NULL;
		return ZQ_ASE_OK;
	}
	ZqAsioError controlPanel() override
	{
		return ZQ_ASE_OK;
	}
	ZqAsioError future(long, void *) override
	{
		return -1000;
	}
	ZqAsioError outputReady() override
	{
		InterlockedIncrement(&Record.OutputReadies);
		return ZQ_ASE_OK;
	}

private:
	size_t TypeBytes() const
	{
		switch (Config.SampleType)
		{
		case 0:
		case 16:
			return 2;
		case 1:
		case 17:
			return 3;
		case 4:
		case 20:
			return 8;
		case 32:
		case 33:
			return 1;
		default:
			return 4;
		}
	}

	static DWORD WINAPI ThreadMain(void *parameter)
	{
		Driver *d = (Driver *)parameter;
		long index = 0;
		while (d->Running)
		{
			// The client fills this half during the call, so the copy below sees finished samples.
			d->Callbacks->bufferSwitch(index, 1);
			for (int c = 0; c < 2; c++)
			{
				// Both channels copy to the same offset, which advances only after channel 1. At
				// 1024 bytes a switch the capture is full after 64 switches; then n is 0 and only
				// the counters go on.
				size_t room = TESTASIO_CAPTURE_BYTES - (size_t)Record.CapturedBytes;
				size_t n = d->HalfBytes < room ? d->HalfBytes : room;
				memcpy(Record.Capture[c] + Record.CapturedBytes, d->Buffers[c][index], n);
				if (c == 1)
					Record.CapturedBytes += (int32_t)n;
			}
			// Counted after the copy, so a switch seen in the count is already in the capture.
			InterlockedIncrement(&Record.Switches);
			index ^= 1;
			Sleep(1);
		}
		return 0;
	}

	// Starts at 1 for the creator, which CreateInstance gives up again.
	volatile LONG References = 1;
	volatile LONG Running = 0;
	HANDLE Thread = NULL;
	ZqAsioCallbacks *Callbacks = NULL;
	uint8_t *Memory = NULL;
	uint8_t *Buffers[2][2] = {};
	size_t Bytes = 0;
	size_t HalfBytes = 0;
	ZqAsioSampleRate Rate = 48000.0;
};

// One static object serves every request, so its reference counts are constants and nothing
// deletes it.
class Factory : public IClassFactory
{
public:
	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override
	{
		if (id == IID_IUnknown || id == IID_IClassFactory)
		{
			*object = this;
			return S_OK;
		}
		*object = NULL;
		return E_NOINTERFACE;
	}
	ULONG STDMETHODCALLTYPE AddRef() override
	{
		return 2;
	}
	ULONG STDMETHODCALLTYPE Release() override
	{
		return 1;
	}
	HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID id, void **object) override
	{
		*object = NULL;
		if (outer != NULL)
			return CLASS_E_NOAGGREGATION;
		Driver *driver = new Driver;
		HRESULT result = driver->QueryInterface(id, object);
		// Drops the creator's reference: after a successful query the count goes from 2 to 1, the
		// caller's; after a failed one it reaches 0 and the driver deletes itself.
		driver->Release();
		return result;
	}
	HRESULT STDMETHODCALLTYPE LockServer(BOOL) override
	{
		return S_OK;
	}
};

Factory TheFactory;

} // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID id, void **object)
{
	if (clsid != TestAsio_Clsid)
	{
		*object = NULL;
		return CLASS_E_CLASSNOTAVAILABLE;
	}
	return TheFactory.QueryInterface(id, object);
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow(void)
{
	// The test reads the record after the library has let go of the driver.
	return S_FALSE;
}

extern "C" __declspec(dllexport) void __cdecl TestAsio_Configure(const TestAsioConfig *config)
{
	Config = *config;
	memset(&Record, 0, sizeof(Record));
}

extern "C" __declspec(dllexport) TestAsioRecord *__cdecl TestAsio_GetRecord(void)
{
	// Points at the live record, not a copy, so its values change while the thread runs.
	return &Record;
}
