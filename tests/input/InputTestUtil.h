// InputTestUtil.h
// Shared pieces of the input tests: the library started with a test window
// that is kept active, and a fake keyboard state and millisecond clock put
// into the system API table in place of the system's own.

#ifndef ZQ_INPUT_TEST_UTIL_H
#define ZQ_INPUT_TEST_UTIL_H

#include "ZqLib.h"

#include <gtest/gtest.h>

#include <stdint.h>

// Windowed, with the test caption; then InitializeLibrary. From the first
// call on, the window is kept active while the library runs (other
// programs' windows on the display can take the activation away).
int InputTest_StartLibrary(const char *caption);
// Pumps until the window is active; false when it never gets there.
bool InputTest_WaitActive(void);

// While one lives, GetKeyboardState reports Keys and timeGetTime reports
// Now; both count their calls.
class FakeKeyboard
{
public:
	FakeKeyboard();
	~FakeKeyboard();
	void Press(int virtualKey);
	void ReleaseAll(void);
	// The clock moves on: the next query refreshes.
	void Tick(uint32_t milliseconds = 1);

	static uint8_t Keys[256];
	static uint32_t Now;
	static int KeyboardReads;

private:
	decltype(SystemApiTable.GetKeyboardState) savedGetKeyboardState;
	decltype(SystemApiTable.timeGetTime) savedTimeGetTime;
};

// Suites that need the library running: started before the suite's first
// test, ended after its last.
class InputLibraryTest : public testing::Test
{
protected:
	static void SetUpTestSuite();
	static void TearDownTestSuite();
	void SetUp() override;
};

#endif
