// InputTestUtil.cpp

#include "InputTestUtil.h"

#include "ZqTestWindow.h"

uint8_t FakeKeyboard::Keys[256];
uint32_t FakeKeyboard::Now;
int FakeKeyboard::KeyboardReads;

namespace
{

BOOL WINAPI FakeGetKeyboardState(PBYTE keys)
{
	FakeKeyboard::KeyboardReads++;
	memcpy(keys, FakeKeyboard::Keys, 256);
	return TRUE;
}

DWORD WINAPI FakeTimeGetTime(void)
{
	return FakeKeyboard::Now;
}

} // namespace

int InputTest_StartLibrary(const char *caption)
{
	TestWindow_KeepActive();
	ChangeWindowMode(1);
	Window_SetCaption(caption);
	return InitializeLibrary();
}

bool InputTest_WaitActive(void)
{
	// Other programs' windows on the display may take the activation at any
	// moment, and the keeper gives it back: active after a pump is the state
	// waited for.
	for (int i = 0; i < 400; i++)
	{
		PumpMessages();
		if (Window_IsActive() == 1)
			return true;
		// Up to 400 passes with 5 ms sleeps give the window about two seconds before the wait
		// fails.
		Sleep(5);
	}
	return false;
}

FakeKeyboard::FakeKeyboard()
{
	EnsureSystemApisBound();
	savedGetKeyboardState = SystemApiTable.GetKeyboardState;
	savedTimeGetTime = SystemApiTable.timeGetTime;
	ReleaseAll();
	// Read through the real clock, so this must come before the pointer is replaced; the lead of
	// 1000 ms keeps the fake time clear of a millisecond the library has already refreshed in.
	Now = SystemApiTable.timeGetTime() + 1000;
	KeyboardReads = 0;
	SystemApiTable.GetKeyboardState = FakeGetKeyboardState;
	SystemApiTable.timeGetTime = FakeTimeGetTime;
}

FakeKeyboard::~FakeKeyboard()
{
	SystemApiTable.GetKeyboardState = savedGetKeyboardState;
	SystemApiTable.timeGetTime = savedTimeGetTime;
}

void FakeKeyboard::Press(int virtualKey)
{
	// GetKeyboardState marks a held key with bit 7; the index is not checked, so it must be 0 to
	// 255.
	Keys[virtualKey] = 0x80;
}

void FakeKeyboard::ReleaseAll(void)
{
	memset(Keys, 0, sizeof(Keys));
}

void FakeKeyboard::Tick(uint32_t milliseconds)
{
	Now += milliseconds;
}

void InputLibraryTest::SetUpTestSuite()
{
	ASSERT_EQ(InputTest_StartLibrary("ZqInputTest"), 0);
}

void InputLibraryTest::TearDownTestSuite()
{
	TerminateLibrary();
}

void InputLibraryTest::SetUp()
{
	// A fatal failure here makes gtest skip the test body, so no test runs without a started
	// library and an active window.
	ASSERT_TRUE(System_IsLibraryStarted());
	ASSERT_TRUE(InputTest_WaitActive());
}
