// The pad conversions: XInput sticks, triggers and D-pad, the multimedia
// joystick axes, POV and button bits, and the keyboard-to-pad map.

#include "ZqLib.h"

#include <gtest/gtest.h>

namespace
{

const int32_t DeadZone = 22937; // the default, 0.35

TEST(PadMap, XInputSticksScalePastTheDeadZone)
{
	// d = 11468 for the default dead zone; 32767 - d = 21299.
	struct Case
	{
		int32_t value;
		int32_t axis;
	} cases[] = {
		{-32768, -1000}, {32767, 1000}, {0, 0},        {11468, 0},     {-11468, 0},   {11469, 0},
		{11480, 0},      {11490, 1},    {-11490, -1},  {21767, 483},   {-32767, -1000}, {32766, 999},
	};
	for (const Case &c : cases)
	{
		EXPECT_EQ(Input_ConvertXInputStick(c.value, DeadZone, 0), c.axis) << c.value;
		// Y and Ry turn the sign: XInput's up is positive, the state's up negative.
		EXPECT_EQ(Input_ConvertXInputStick(c.value, DeadZone, 1), -c.axis) << c.value;
	}
}

TEST(PadMap, XInputTriggersShareTheZAxis)
{
	// t = 89; 255 - t = 166.
	struct Case
	{
		int32_t left, right, z;
	} cases[] = {
		{0, 0, 0}, {89, 89, 0}, {255, 0, 1000}, {0, 255, -1000}, {255, 255, 0}, {172, 0, 500}, {90, 0, 6},
		{0, 90, -6},
	};
	for (const Case &c : cases)
		EXPECT_EQ(Input_ConvertXInputTriggers(c.left, c.right, DeadZone), c.z) << c.left << " " << c.right;
}

TEST(PadMap, XInputDpadGivesOnePovValue)
{
	const uint32_t Up = 1, Down = 2, Left = 4, Right = 8;
	struct Case
	{
		uint32_t buttons;
		int32_t pov;
	} cases[] = {
		{0, -1},
		{Up, 0},
		{Up | Right, 4500},
		{Right, 9000},
		{Down | Right, 13500},
		{Down, 18000},
		{Down | Left, 22500},
		{Left, 27000},
		{Up | Left, 31500},
		{Up | Down, 0}, // up without left or right is tested first
		{Left | Right, 9000}, // right without up or down comes before left
		{Up | Left | Right, 4500},
		{Down | Left | Right, 13500},
		{Up | Down | Left | Right, 4500},
		{0xF000, -1}, // face buttons only
	};
	for (const Case &c : cases)
		EXPECT_EQ(Input_ConvertXInputDpad(c.buttons), c.pov) << std::hex << c.buttons;
}

TEST(PadMap, JoystickAxesScaleAroundTheCentre)
{
	// d = 11468, l = 21300.
	struct Case
	{
		uint32_t position;
		int32_t axis;
	} cases[] = {
		{0, -1000}, {0x7FFF, 0}, {0xFFFF, 1000}, {21299, 0},     {21300, 0},    {10650, -500},
		{1, -999},  {44236, 0},  {44237, 0},     {54886, 500},   {65534, 999},  {32768, 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(Input_ConvertJoystickAxis(c.position, DeadZone), c.axis) << c.position;
}

TEST(PadMap, StateGivesDirectionAndButtonBits)
{
	struct Case
	{
		int32_t x, y, pov;
		int32_t bits;
	} cases[] = {
		{0, 0, -1, 0},       {-1000, 0, -1, 2},  {1, 0, -1, 4},      {0, -1, -1, 8},    {0, 1000, -1, 1},
		{-5, -5, -1, 0xA},   {0, 0, 0, 8},       {0, 0, 4500, 0xC},  {0, 0, 9000, 4},   {0, 0, 13500, 5},
		{0, 0, 18000, 1},    {0, 0, 22500, 3},   {0, 0, 27000, 2},   {0, 0, 31500, 0xA}, {0, 0, 6000, 0},
		{0, 0, 36000, 0},    {-3, 0, 9000, 6},
	};
	for (const Case &c : cases)
	{
		PadInputState state = {};
		state.X = c.x;
		state.Y = c.y;
		state.Pov[0] = c.pov;
		state.Pov[1] = 0; // only the first POV counts
		EXPECT_EQ(Input_StateToPadBits(&state), c.bits) << c.x << " " << c.y << " " << c.pov;
	}

	// Buttons 0..23 give bits 4..27; 24 and above never count.
	PadInputState state = {};
	for (int i = 0; i < 4; i++)
		state.Pov[i] = -1;
	for (int i = 0; i < 32; i++)
		state.Buttons[i] = 0x80;
	EXPECT_EQ(Input_StateToPadBits(&state), 0x0FFFFFF0);
	Mem_Fill(state.Buttons, 0, sizeof(state.Buttons));
	state.Buttons[1] = 0x80;
	state.Buttons[5] = 0x7F; // bit 7 clear: not pressed
	state.Buttons[23] = 0xFF;
	EXPECT_EQ(Input_StateToPadBits(&state), 0x20 | 0x08000000);
}

TEST(PadMap, XInputReadingFillsStateAndSnapshot)
{
	PadRecord pad = {};
	pad.DeadZone = DeadZone;
	XINPUT_GAMEPAD gamepad = {};
	gamepad.wButtons = XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_Y | XINPUT_GAMEPAD_START | XINPUT_GAMEPAD_RIGHT_THUMB |
	                   XINPUT_GAMEPAD_DPAD_DOWN;
	gamepad.sThumbLX = -32768;
	gamepad.sThumbLY = 32767; // up
	gamepad.sThumbRX = 100;   // inside the dead zone
	gamepad.sThumbRY = -32768;
	gamepad.bLeftTrigger = 255;
	Input_StoreXInputState(&pad, &gamepad);

	EXPECT_EQ(pad.State.X, -1000);
	EXPECT_EQ(pad.State.Y, -1000);
	EXPECT_EQ(pad.State.Rx, 0);
	EXPECT_EQ(pad.State.Ry, 1000);
	EXPECT_EQ(pad.State.Z, 1000);
	EXPECT_EQ(pad.State.Pov[0], 18000);
	EXPECT_EQ(pad.State.Pov[1], -1);
	EXPECT_EQ(pad.State.Pov[3], -1);
	// A, B, X, Y, shoulders, back, start, thumbs as buttons 0..9.
	const uint8_t buttons[10] = {0x80, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0x80};
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(pad.State.Buttons[i], buttons[i]) << i;
	// Stick left and up, D-pad down, buttons 0, 3, 7 and 9.
	EXPECT_EQ(Input_StateToPadBits(&pad.State), 2 | 8 | 1 | 0x10 | 0x80 | 0x800 | 0x2000);

	EXPECT_EQ(pad.XInput.Buttons[1], 1);  // D-pad down is bit 1 of the word
	EXPECT_EQ(pad.XInput.Buttons[12], 1); // A
	EXPECT_EQ(pad.XInput.Buttons[0], 0);
	EXPECT_EQ(pad.XInput.LeftTrigger, 255);
	EXPECT_EQ(pad.XInput.LeftX, -32768);
	EXPECT_EQ(pad.XInput.RightY, -32768);
}

class KeyMapTest : public testing::Test
{
protected:
	InputStateRecord *state = Input_GetState();
	uint8_t savedKeys[256];

	void SetUp() override
	{
		Input_FillDefaultKeyMap();
		Mem_Copy(savedKeys, state->KeyBuffer, sizeof(savedKeys));
	}

	void TearDown() override
	{
		Mem_Copy(state->KeyBuffer, savedKeys, sizeof(savedKeys));
	}

	int32_t BitsWithKeyDown(int padIndex, int keyCode)
	{
		Mem_Fill(state->KeyBuffer, 0, sizeof(state->KeyBuffer));
		state->KeyBuffer[keyCode] = 0x80;
		return Input_KeyMapBits(padIndex);
	}
};

TEST_F(KeyMapTest, PadOneHasTheDefaultKeys)
{
	struct Case
	{
		int keyCode;
		int32_t bits;
	} cases[] = {
		{0x50, 1},      {0xD0, 1},      {0x4B, 2},     {0xCB, 2},     {0x4D, 4},     {0xCD, 4},
		{0x48, 8},      {0xC8, 8},      {0x2C, 0x10},  {0x2D, 0x20},  {0x2E, 0x40},  {0x1E, 0x80},
		{0x1F, 0x100},  {0x20, 0x200},  {0x10, 0x400}, {0x11, 0x800}, {0x01, 0x1000}, {0x39, 0x2000},
		{0x1C, 0},      {0x9C, 0},      {0x2A, 0},     {0x00, 0},
	};
	for (const Case &c : cases)
	{
		EXPECT_EQ(BitsWithKeyDown(0, c.keyCode), c.bits) << std::hex << c.keyCode;
		// Every other pad maps no key.
		EXPECT_EQ(BitsWithKeyDown(1, c.keyCode), 0) << std::hex << c.keyCode;
		EXPECT_EQ(BitsWithKeyDown(15, c.keyCode), 0) << std::hex << c.keyCode;
	}

	// Several keys at once; a key byte without bit 7 is up.
	Mem_Fill(state->KeyBuffer, 0, sizeof(state->KeyBuffer));
	state->KeyBuffer[0xD0] = 0x81;
	state->KeyBuffer[0x2D] = 0x80;
	state->KeyBuffer[0x2C] = 0x01;
	EXPECT_EQ(Input_KeyMapBits(0), 0x21);
	// Pads outside 1..16 merge nothing.
	EXPECT_EQ(Input_KeyMapBits(16), 0);
	EXPECT_EQ(Input_KeyMapBits(-2), 0);
}

TEST_F(KeyMapTest, RowsHoldTwoUnusedMarkersAndTwoZeros)
{
	const PadKeyMap &map = state->KeyMap;
	ASSERT_EQ(map.Filled, 1);
	EXPECT_EQ(map.Keys[3][20][0], -1);
	EXPECT_EQ(map.Keys[3][20][1], -1);
	EXPECT_EQ(map.Keys[3][20][2], 0);
	EXPECT_EQ(map.Keys[3][20][3], 0);
	EXPECT_EQ(map.Keys[0][4][0], 0x2C);
	EXPECT_EQ(map.Keys[0][4][1], -1);
	EXPECT_EQ(map.Keys[0][14][0], -1);
}

} // namespace
