// The key state from the system's virtual-key state through the key table,
// refreshed at most once per millisecond and on every pump pass, and the
// mouse buttons read beside it, over a fake keyboard state and clock in the
// running library; mouse messages and input flags sent to the real window.

#include "InputTestUtil.h"

#include <set>
#include <thread>
#include <vector>

namespace
{

class KeyboardTest : public InputLibraryTest
{
protected:
	// The key codes that read as down.
	static std::set<int> KeysDown(void)
	{
		uint8_t keys[256];
		EXPECT_EQ(Input_GetAllKeys(keys), 0);
		std::set<int> down;
		for (int i = 0; i < 256; i++)
		{
			EXPECT_LE(keys[i], 1) << i;
			if (keys[i])
				down.insert(i);
		}
		return down;
	}
};

TEST_F(KeyboardTest, EveryVirtualKeyOfTheTableSetsItsKeyCode)
{
	// The 110 pairs: virtual key, key code.
	static const int Table[110][2] = {
		{0x41, 0x1E}, {0x42, 0x30}, {0x43, 0x2E}, {0x44, 0x20}, {0x45, 0x12}, {0x46, 0x21}, {0x47, 0x22},
		{0x48, 0x23}, {0x49, 0x17}, {0x4A, 0x24}, {0x4B, 0x25}, {0x4C, 0x26}, {0x4D, 0x32}, {0x4E, 0x31},
		{0x4F, 0x18}, {0x50, 0x19}, {0x51, 0x10}, {0x52, 0x13}, {0x53, 0x1F}, {0x54, 0x14}, {0x55, 0x16},
		{0x56, 0x2F}, {0x57, 0x11}, {0x58, 0x2D}, {0x59, 0x15}, {0x5A, 0x2C}, {0x30, 0x0B}, {0x31, 0x02},
		{0x32, 0x03}, {0x33, 0x04}, {0x34, 0x05}, {0x35, 0x06}, {0x36, 0x07}, {0x37, 0x08}, {0x38, 0x09},
		{0x39, 0x0A}, {0x25, 0xCB}, {0x26, 0xC8}, {0x27, 0xCD}, {0x28, 0xD0}, {0xBB, 0x27}, {0xBA, 0x92},
		{0xDB, 0x1A}, {0xDD, 0x1B}, {0xC0, 0x91}, {0xE2, 0x2B}, {0xBC, 0x33}, {0xDE, 0x90}, {0xDF, 0x29},
		{0xBD, 0x0C}, {0xDC, 0x7D}, {0xBE, 0x34}, {0xBF, 0x35}, {0x2E, 0xD3}, {0x1B, 0x01}, {0x20, 0x39},
		{0x08, 0x0E}, {0x09, 0x0F}, {0x0D, 0x1C}, {0x90, 0x45}, {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50},
		{0x63, 0x51}, {0x64, 0x4B}, {0x65, 0x4C}, {0x66, 0x4D}, {0x67, 0x47}, {0x68, 0x48}, {0x69, 0x49},
		{0x6A, 0x37}, {0x6B, 0x4E}, {0x6D, 0x4A}, {0x6E, 0x53}, {0x6F, 0xB5}, {0x0D, 0x9C}, {0xA0, 0x2A},
		{0xA1, 0x36}, {0xA2, 0x1D}, {0xA3, 0x9D}, {0x21, 0xC9}, {0x22, 0xD1}, {0x23, 0xCF}, {0x24, 0xC7},
		{0x2D, 0xD2}, {0xA4, 0x38}, {0xA5, 0xB8}, {0x91, 0x46}, {0x5D, 0xDD}, {0x14, 0x3A}, {0x2C, 0xB7},
		{0x13, 0xC5}, {0x5B, 0xDB}, {0x5C, 0xDC}, {0xF4, 0x94}, {0x1C, 0x79}, {0x1D, 0x7B}, {0xF2, 0x70},
		{0x70, 0x3B}, {0x71, 0x3C}, {0x72, 0x3D}, {0x73, 0x3E}, {0x74, 0x3F}, {0x75, 0x40}, {0x76, 0x41},
		{0x77, 0x42}, {0x78, 0x43}, {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58}};

	FakeKeyboard keyboard;
	std::set<int> virtualKeys;
	for (const auto &pair : Table)
		virtualKeys.insert(pair[0]);
	for (int virtualKey : virtualKeys)
	{
		std::set<int> expected;
		for (const auto &pair : Table)
			if (pair[0] == virtualKey)
				expected.insert(pair[1]);
		keyboard.ReleaseAll();
		keyboard.Press(virtualKey);
		keyboard.Tick();
		EXPECT_EQ(KeysDown(), expected) << std::hex << "virtual key " << virtualKey;
	}

	// Enter sets the key code of both Enter keys.
	keyboard.ReleaseAll();
	keyboard.Press(VK_RETURN);
	keyboard.Tick();
	EXPECT_EQ(KeysDown(), (std::set<int>{0x1C, 0x9C}));
	EXPECT_EQ(Input_IsKeyDown(0x9C), 1);

	// Virtual keys outside the table (mouse buttons, F13, generic Shift)
	// set no key code.
	keyboard.ReleaseAll();
	for (int virtualKey : {VK_LBUTTON, VK_F13, VK_SHIFT, VK_CONTROL, 0xFF})
		keyboard.Press(virtualKey);
	keyboard.Tick();
	EXPECT_EQ(KeysDown(), std::set<int>{});

	// The table's own length.
	int pairs = 0;
	while (Input_KeyCodeTable[pairs].VirtualKey != 0xFFFF)
		pairs++;
	EXPECT_EQ(pairs, 110);
}

TEST_F(KeyboardTest, QueriesInOneMillisecondReuseTheBuffer)
{
	FakeKeyboard keyboard;
	keyboard.Press('Z');
	keyboard.Tick();
	EXPECT_EQ(Input_IsKeyDown(0x2C), 1);
	int reads = FakeKeyboard::KeyboardReads;
	EXPECT_EQ(reads, 1);

	// The same millisecond: the old state, without reading again.
	keyboard.ReleaseAll();
	EXPECT_EQ(Input_IsKeyDown(0x2C), 1);
	uint8_t keys[256];
	Input_GetAllKeys(keys);
	EXPECT_EQ(keys[0x2C], 1);
	EXPECT_EQ(Input_GetPadButtons(0x1000), 0x10);
	EXPECT_EQ(FakeKeyboard::KeyboardReads, reads);

	keyboard.Tick();
	EXPECT_EQ(Input_IsKeyDown(0x2C), 0);
	EXPECT_EQ(FakeKeyboard::KeyboardReads, reads + 1);

	// Key codes outside 0..255 read as up.
	keyboard.Press(VK_ESCAPE);
	keyboard.Tick();
	EXPECT_EQ(Input_IsKeyDown(0x01), 1);
	EXPECT_EQ(Input_IsKeyDown(256), 0);
	EXPECT_EQ(Input_IsKeyDown(-1), 0);
	EXPECT_EQ(Input_IsKeyDown(0x01 + 256), 0);
}

TEST_F(KeyboardTest, EachPumpPassRefreshesTheKeyState)
{
	FakeKeyboard keyboard;
	keyboard.Press('A');
	keyboard.Tick();
	ASSERT_EQ(PumpMessages(), 0);
	EXPECT_GE(FakeKeyboard::KeyboardReads, 1);
	EXPECT_EQ(Input_GetState()->KeyStateTime, FakeKeyboard::Now);
	EXPECT_EQ(Input_GetState()->KeyBuffer[0x1E] & 0x80, 0x80);
}

TEST_F(KeyboardTest, WindowMessagesReachTheMouseLogAndTheFlags)
{
	InputStateRecord *state = Input_GetState();
	HWND window = Window_GetMainHandle();
	int32_t clicks = state->ClickLogCount;
	int32_t events = state->EventLogCount;
	ASSERT_LE(events, 60);
	// The right button pressed twice: a release is made up in between.
	SendMessageW(window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(10, 20));
	SendMessageW(window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(10, 20));
	SendMessageW(window, WM_RBUTTONUP, 0, MAKELPARAM(10, 20));
	EXPECT_EQ(state->ClickLogCount, clicks + 2);
	ASSERT_EQ(state->EventLogCount, events + 4);
	const int kinds[4][2] = {{0, 0}, {1, 1}, {0, 0}, {1, 0}}; // kind, synthesised
	for (int i = 0; i < 4; i++)
	{
		const MouseLogEntry &entry = state->EventLog[events + i];
		EXPECT_EQ(entry.Button, 2) << i;
		EXPECT_EQ(entry.Kind, kinds[i][0]) << i;
		EXPECT_EQ(entry.Synthesized, kinds[i][1]) << i;
	}
	EXPECT_EQ(state->EventLog[events + 1].X, -100);

	SendMessageW(window, WM_USER + 111, 1, 0);
	SendMessageW(window, WM_USER + 112, 1, 0);
	EXPECT_EQ(state->InputFlagA, 1);
	EXPECT_EQ(state->InputFlagB, 1);
	SendMessageW(window, WM_USER + 111, 2, 0);
	EXPECT_EQ(state->InputFlagA, 0);
	EXPECT_EQ(state->InputFlagB, 1);
	SendMessageW(window, WM_USER + 112, 0, 0);
	EXPECT_EQ(state->InputFlagB, 0);
}

// A key's release lets go of what its press pressed. A keypad key held
// across a NumLock change presses one virtual key and repeats or releases
// under another; the system keeps the first one down, the key state not.
TEST_F(KeyboardTest, AKeyReleasesTheVirtualKeyItsPressReported)
{
	const int Keypad2 = 0x50, ArrowDown = 0x150; // scan codes, extended flag as bit 8
	struct Step
	{
		const char *What;
		UINT Message; // 0: none, only the system's state changes
		int VirtualKey, ScanCode;
		std::vector<int> SystemDown;
		std::set<int> KeysDown;
	};
	const Step steps[] = {
		{"keypad 2 pressed, NumLock off", WM_KEYDOWN, VK_DOWN, Keypad2, {VK_DOWN}, {0xD0}},
		{"NumLock on, the repeat", WM_KEYDOWN, VK_NUMPAD2, Keypad2, {VK_DOWN, VK_NUMPAD2}, {0x50}},
		{"keypad 2 released", WM_KEYUP, VK_NUMPAD2, Keypad2, {VK_DOWN}, {}},
		{"the system still holds it", 0, 0, 0, {VK_DOWN}, {}},
		{"the arrow pressed", WM_KEYDOWN, VK_DOWN, ArrowDown, {VK_DOWN}, {0xD0}},
		{"the arrow released", WM_KEYUP, VK_DOWN, ArrowDown, {}, {}},
		{"keypad 2 pressed again", WM_KEYDOWN, VK_DOWN, Keypad2, {VK_DOWN}, {0xD0}},
		{"the arrow pressed too", WM_KEYDOWN, VK_DOWN, ArrowDown, {VK_DOWN}, {0xD0}},
		{"keypad 2 released under NumLock", WM_KEYUP, VK_NUMPAD2, Keypad2, {VK_DOWN}, {0xD0}},
		{"the arrow released", WM_KEYUP, VK_DOWN, ArrowDown, {}, {}},
		{"with Alt: keypad 2 pressed", WM_SYSKEYDOWN, VK_DOWN, Keypad2, {VK_DOWN}, {0xD0}},
		{"with Alt: released under NumLock", WM_SYSKEYUP, VK_NUMPAD2, Keypad2, {VK_DOWN}, {}},
		{"no scan code: Z down", WM_KEYDOWN, 'Z', 0, {VK_DOWN, 'Z'}, {0x2C}},
		{"no scan code: X up", WM_KEYUP, 'X', 0, {VK_DOWN, 'Z'}, {0x2C}},
	};

	FakeKeyboard keyboard;
	HWND window = Window_GetMainHandle();
	for (const Step &step : steps)
	{
		keyboard.ReleaseAll();
		for (int virtualKey : step.SystemDown)
			keyboard.Press(virtualKey);
		if (step.Message != 0)
		{
			bool up = step.Message == WM_KEYUP || step.Message == WM_SYSKEYUP;
			LPARAM lParam = ((LPARAM)step.ScanCode << 16) | 1 | (up ? (LPARAM)0xC0000000u : 0);
			SendMessageW(window, step.Message, (WPARAM)step.VirtualKey, lParam);
		}
		keyboard.Tick();
		EXPECT_EQ(KeysDown(), step.KeysDown) << step.What;
	}
	keyboard.ReleaseAll();
	keyboard.Tick();
	EXPECT_EQ(KeysDown(), std::set<int>{});
	// The arrow's presses went into the text-input ring too.
	wchar_t unit[2];
	while (Ime_GetOneChar(unit, 1) > 0)
	{
	}
}

TEST_F(KeyboardTest, OnlyTheWindowThreadRefreshes)
{
	FakeKeyboard keyboard;
	keyboard.Tick();
	int result = -1;
	std::thread other([&] { result = Input_RefreshKeyState(0); });
	other.join();
	EXPECT_EQ(result, 0);
	EXPECT_EQ(FakeKeyboard::KeyboardReads, 0);
	EXPECT_EQ(Input_RefreshKeyState(0), 1);
	EXPECT_EQ(FakeKeyboard::KeyboardReads, 1);
}

TEST_F(KeyboardTest, FirstQueryWithoutSetUpAnswersWithTheSetUp)
{
	FakeKeyboard keyboard;
	keyboard.Press(VK_SPACE);
	keyboard.Tick();
	ASSERT_EQ(Input_TerminateSystem(), 0);
	EXPECT_EQ(Input_GetState()->Initialized, 0);
	EXPECT_EQ(Input_IsKeyDown(0x39), 0); // the set-up's result, though the key is down
	EXPECT_EQ(Input_GetState()->Initialized, 1);
	keyboard.Tick();
	EXPECT_EQ(Input_IsKeyDown(0x39), 1);
}

// Asked to, the keyboard is read through Wine's DirectInput keyboard (no key
// is down on it here); the right Shift key still comes from the system.
TEST_F(KeyboardTest, DirectInputKeyboardTakesRightShiftFromTheSystem)
{
	InputStateRecord *state = Input_GetState();
	ASSERT_NE(state->KeyboardDevice, nullptr);
	FakeKeyboard keyboard;
	state->Settings.DirectInputOnNewSystems = 1;
	keyboard.Press(VK_RSHIFT);
	keyboard.Press('Z');
	keyboard.Tick();
	EXPECT_EQ(Input_IsKeyDown(0x36), 1);
	EXPECT_EQ(Input_IsKeyDown(0x2C), 0);
	EXPECT_EQ(FakeKeyboard::KeyboardReads, 1);
	keyboard.ReleaseAll();
	keyboard.Tick();
	EXPECT_EQ(Input_IsKeyDown(0x36), 0);
	state->Settings.DirectInputOnNewSystems = 0;
	keyboard.Press('Z');
	keyboard.Tick();
	EXPECT_EQ(Input_IsKeyDown(0x2C), 1);
}

TEST_F(KeyboardTest, MouseButtonsComeFromTheVirtualKeyState)
{
	FakeKeyboard keyboard;
	struct Case
	{
		std::vector<int> virtualKeys;
		int bits;
	} cases[] = {
		{{}, 0},
		{{VK_LBUTTON}, 1},
		{{VK_RBUTTON}, 2},
		{{VK_MBUTTON}, 4},
		{{VK_XBUTTON1}, 8},
		{{VK_XBUTTON2, VK_LBUTTON}, 0x11},
		{{VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1, VK_XBUTTON2}, 0x1F},
	};
	ASSERT_GE(Window_GetOsVersionCode(), 0x108); // the extra buttons count from Windows Vista on
	for (const Case &c : cases)
	{
		keyboard.ReleaseAll();
		for (int virtualKey : c.virtualKeys)
			keyboard.Press(virtualKey);
		keyboard.Tick();
		EXPECT_EQ(Input_GetMouseButtons(), c.bits) << c.bits;
	}
}

} // namespace
