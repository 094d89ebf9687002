// TestAsioDriver.h
// The controls of the test ASIO driver (ZqTestAsioDriver.dll), an
// in-process COM server that implements the driver interface the sound
// output calls. Its thread calls the buffer switch like a device would and
// keeps the first frames each output channel was given.

#ifndef ZQ_TEST_ASIO_DRIVER_H
#define ZQ_TEST_ASIO_DRIVER_H

#include <windows.h>

#include <stdint.h>

// {5C1E2A9B-7F3D-4E61-9A0B-3D2F6C8E1A47}
static const CLSID TestAsio_Clsid = {0x5c1e2a9b, 0x7f3d, 0x4e61, {0x9a, 0x0b, 0x3d, 0x2f, 0x6c, 0x8e, 0x1a, 0x47}};

struct TestAsioConfig
{
	int32_t SampleType;
	int32_t MinimumSize;
	int32_t MaximumSize;
	int32_t PreferredSize;
	int32_t Granularity;
	int32_t InitFails;
	int32_t CreateBuffersFails;
};

const int32_t TESTASIO_CAPTURE_BYTES = 65536;

struct TestAsioRecord
{
	int32_t Created;  // driver objects made
	int32_t Released; // driver objects deleted
	int32_t Inits;
	int32_t Starts;
	int32_t Stops;
	int32_t Disposes;
	double RequestedRate;
	int32_t BufferSize;      // of createBuffers
	int32_t BufferChannels;  // of createBuffers
	int32_t ChannelNumbers[2];
	volatile LONG Switches;     // buffer switches the thread has made
	volatile LONG OutputReadies;
	int32_t CapturedBytes; // per channel
	uint8_t Capture[2][TESTASIO_CAPTURE_BYTES];
};

typedef void(__cdecl *TestAsio_ConfigureFunction)(const TestAsioConfig *config);
typedef TestAsioRecord *(__cdecl *TestAsio_GetRecordFunction)(void);

#endif
