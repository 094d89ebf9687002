// ZqInput.h
// Keyboard, mouse, touch and joypad input.
//
// The key state is one 256-byte buffer indexed by DirectInput scan code,
// filled from a DirectInput keyboard or from the system's virtual-key state
// through a fixed table. Up to 16 joypads (XInput first, then DirectInput
// game controllers, or the multimedia joysticks without DirectInput) are
// read into one common state in the DirectInput joystick layout and
// reported as a bit set, optionally merged with keys of the keyboard. The
// window procedure feeds touch batches, mouse-button events and two input
// flags in; the message pump refreshes the key state and the vibration.
//
// The portable half (this file's .cpp) holds the state, the queries, the
// tables and the conversions; the Windows half (ZqInputWin) reads and
// drives the devices.

#ifndef ZQ_INPUT_H
#define ZQ_INPUT_H

#include "ZqWinAPI.h"

#include <stdint.h>
#include <xinput.h>

struct IDirectInput8W;
struct IDirectInputDevice8W;
struct IDirectInputEffect;

// One touch point, in draw-screen coordinates.
struct TouchPoint
{
	int32_t Device; // 0 in this system
	int32_t Id;     // the system's contact id
	int32_t X;
	int32_t Y;
	int32_t Extra; // 0 in this system
	int32_t Reserved[3];
};

// One touch batch from the window procedure.
struct TouchInputRecord
{
	uint64_t Time; // milliseconds × 1000
	int32_t Reserved;
	int32_t PointCount; // 0 to 16
	TouchPoint Points[16];
};

// Kind 0 press, 1 release; button 1 left, 2 right, 4 middle.
struct MouseLogEntry
{
	int32_t Kind;
	int32_t Button;
	int32_t X;
	int32_t Y;
	int32_t Synthesized;
};

// A pad's state in the DirectInput joystick layout (80 bytes): axes in
// -1000..1000 (left and up negative), POV in hundredths of a degree
// clockwise from up (-1 centred), buttons pressed while bit 7 is set.
struct PadInputState
{
	int32_t X;
	int32_t Y;
	int32_t Z;
	int32_t Rx;
	int32_t Ry;
	int32_t Rz;
	int32_t Sliders[2];
	int32_t Pov[4];
	uint8_t Buttons[32];
};

// The last XInput reading as XInput delivered it.
struct PadXInputSnapshot
{
	uint8_t Buttons[16]; // 0/1 in the bit order of XInput's button word
	uint8_t LeftTrigger;
	uint8_t RightTrigger;
	int16_t LeftX;
	int16_t LeftY;
	int16_t RightX;
	int16_t RightY;
};

// One vibration motor.
struct PadMotorSlot
{
	int32_t Playing;
	int32_t Power;        // 0..10000
	int32_t Duration;     // milliseconds, -1 until stopped
	int32_t Elapsed;      // milliseconds played
	int32_t LastTick;     // millisecond clock
	int32_t LastSendTime; // millisecond clock; motor 0's serves both motors of an XInput pad
	int32_t LastSentPlaying;
	int32_t LastSentValue;
	IDirectInputEffect *Effect; // motor 0 constant force, motor 1 sine
};

struct PadRecord
{
	uint32_t LastUpdate; // timeGetTime of the last read
	PadMotorSlot Motors[2];
	int32_t DeadZone;        // 1/65536 of an axis's half-range
	double DeadZoneFraction; // the same as a fraction
	int32_t ButtonCount;
	PadInputState State;
	PadXInputSnapshot XInput;
	int32_t XInputIndex; // 0..3, or -1 for other pads
	IDirectInputDevice8W *Device;
	HANDLE Event;
	uint32_t JoystickCaps; // the multimedia joystick's capability word
	wchar_t InstanceName[260];
	wchar_t ProductName[260];
	GUID InstanceGuid;
	GUID ProductGuid;
};

// Settings kept across a re-initialisation; all 0 by default.
struct InputSettings
{
	int32_t NoXInput;
	int32_t NoDirectInput; // also set when DirectInput cannot be created
	int32_t DirectInputOnNewSystems;
	int32_t SkipXInputCheck;
	int32_t MouseWhileInactive;
	int32_t KeyboardExclusive;
	int32_t NoDirectInputKeyboard;
	int32_t PadsInBackground;
};

struct PadDeadZoneSetting
{
	int32_t Set;
	int32_t Value;   // default 22937
	double Fraction; // default 0.35
};

// For each pad, 32 rows (result bits 0..31) of four key codes; a code of 0
// or below names no key.
struct PadKeyMap
{
	int32_t Keys[16][32][4];
	int32_t Filled;
};

const int32_t INPUT_MAX_PADS = 16;
const int32_t INPUT_TOUCH_RING = 120;
const int32_t INPUT_MOUSE_LOG = 64;

struct InputStateRecord
{
	int32_t Initialized;
	uint8_t KeyBuffer[256];
	uint32_t KeyStateTime;
	int32_t RefreshGuard;
	int32_t MouseSnapshotValid;
	uint8_t MouseSnapshot[5]; // left, right, middle, extra 1, extra 2
	// The virtual key each held key last reported, by scan code with the
	// extended flag as bit 8; and the virtual keys that read as up while the
	// system still holds them down, because the key that pressed them came
	// to report another one (a keypad key across a NumLock change) or was
	// released under another one.
	uint8_t HeldVirtualKey[512];
	uint8_t DroppedVirtualKey[256];

	TouchInputRecord Touch;
	TouchInputRecord TouchHistory[INPUT_TOUCH_RING];
	int32_t TouchHistoryStart;
	int32_t TouchHistoryCount;
	TouchPoint TouchAppeared[INPUT_TOUCH_RING];
	int32_t TouchAppearedStart;
	int32_t TouchAppearedCount;
	TouchPoint TouchVanished[INPUT_TOUCH_RING];
	int32_t TouchVanishedStart;
	int32_t TouchVanishedCount;
	int32_t MainPointDevice;
	int32_t MainPointId;
	int32_t MainPointIndex;

	MouseLogEntry ClickLog[INPUT_MOUSE_LOG];
	int32_t ClickLogCount;
	MouseLogEntry EventLog[INPUT_MOUSE_LOG];
	int32_t EventLogCount;
	int32_t LastEntryValid[3];
	MouseLogEntry LastEntry[3];

	int32_t InputFlagA;
	int32_t InputFlagB;

	PadRecord Pads[INPUT_MAX_PADS];
	int32_t PadCount;
	int32_t XInputPadCount;

	// Platform part.
	IDirectInput8W *DirectInput; // null, the interface, or INPUT_NO_DIRECTINPUT
	int32_t DirectInput8;
	IDirectInputDevice8W *MouseDevice;
	IDirectInputDevice8W *KeyboardDevice;
	HANDLE KeyboardEvent;
	HMODULE XInputDll;
	DWORD(WINAPI *XInputGetState)(DWORD userIndex, XINPUT_STATE *state);
	DWORD(WINAPI *XInputSetState)(DWORD userIndex, XINPUT_VIBRATION *vibration);
	int32_t SetupRunning;

	// Kept across a re-initialisation.
	InputSettings Settings;
	PadDeadZoneSetting PadDeadZone;
	PadKeyMap KeyMap;
};

// The mark in the DirectInput field: the module was set up without it.
#define INPUT_NO_DIRECTINPUT (reinterpret_cast<IDirectInput8W *>(static_cast<intptr_t>(-1)))

// The module's one record, shared by its two halves.
InputStateRecord *Input_GetState(void);

// (virtual key, key code) pairs in reading order, ended by virtual key
// 0xFFFF: 110 pairs.
struct KeyCodePair
{
	uint16_t VirtualKey;
	uint16_t KeyCode;
};
extern const KeyCodePair Input_KeyCodeTable[];

// ---- Queries ----
// The keyboard and pad queries wait while the window is inactive and set
// the module up on demand (the first call answers with the set-up's
// result); the mouse and touch queries answer at once.
int Input_IsKeyDown(int keyCode);
// 256 bytes, each 1 or 0.
int Input_GetAllKeys(uint8_t *keys);
// Bit 0 left, 1 right, 2 middle, 3 and 4 the extra buttons, 5..7 further
// DirectInput buttons.
int Input_GetMouseButtons(void);
int Input_GetMousePosition(int *x, int *y);
int Input_GetTouchCount(void);
// -1 when index is not below the count.
int Input_GetTouchPoint(int index, int *x, int *y, int *id, int *device, int *extra);
// Pad type: bits 0..11 the pad number from 1, bit 12 (0x1000) merges the
// keyboard through the pad's key map. Bit 0 down, 1 left, 2 right, 3 up,
// bits 4..27 buttons 0..23.
int Input_GetPadButtons(int padType);
int Input_GetPadCount(void);
// A negative motor stops both.
int Input_StopVibration(int padType, int motor);

// ---- Life cycle ----
int Input_InitializeSystem(void);
int Input_TerminateSystem(void);
int Input_EnsureInitialized(void);

// ---- Refresh and services ----
// 0 while a refresh is running, else Input_UpdateKeyState's result. The
// pump passes 0; the queries pass 1 (messages are pumped inside).
int Input_RefreshKeyState(int pump);
int Input_ReadMouseButtons(void);
int Input_ProcessPadTimers(void);
int Input_RefreshVibration(void);
int Input_SetupPads(void);
int Input_ReleasePads(void);
int Input_CanVibrate(const PadRecord *pad, int motor);
// Fills the keyboard-to-pad map's defaults when it was never filled.
void Input_FillDefaultKeyMap(void);
// The dead-zone defaults when they were never set.
void Input_ApplyDefaultDeadZone(void);

// ---- From the window procedure ----
// A key message: its virtual key, the scan code with the extended flag as
// bit 8 (bits 16..24 of the message's lParam), and 1 for a press (also a
// repeat), 0 for a release. A key's release lets go of the virtual key its
// press reported, whatever the release reports.
int Input_NoteKeyMessage(int virtualKey, int scanCode, int pressed);
// The system's virtual-key state (GetKeyboardState) with the dropped
// virtual keys up; forgets what the state shows released.
void Input_ApplyKeyMessages(uint8_t *virtualKeys);
int Input_AddTouchRecord(const TouchInputRecord *record);
int Input_LogMouseClick(int button, int x, int y);
int Input_LogMouseEvent(int button, int x, int y, int kind, int synthesized);
int Input_SetFlagA(void);
int Input_ClearFlagA(void);
int Input_SetFlagB(void);
int Input_ClearFlagB(void);
// After an activation change: the devices' access is taken again.
int Input_ReacquireDevices(void);

// ---- Pad conversions ----
// An XInput stick value (-32768..32767) to -1000..1000 past the dead zone;
// with invert the sign turns (XInput's up is positive).
int32_t Input_ConvertXInputStick(int32_t value, int32_t deadZone, int invert);
// Both triggers into one axis: left positive, right negative.
int32_t Input_ConvertXInputTriggers(int32_t left, int32_t right, int32_t deadZone);
// The D-pad bits of an XInput button word (up 1, down 2, left 4, right 8) to
// a POV value, -1 centred.
int32_t Input_ConvertXInputDpad(uint32_t buttons);
// A multimedia joystick position (0..65535) to -1000..1000.
int32_t Input_ConvertJoystickAxis(uint32_t position, int32_t deadZone);
// The direction bits of a POV value.
int32_t Input_PovToDirectionBits(int32_t pov);
// The pad-button bits of a state: stick, first POV and buttons 0..23.
int32_t Input_StateToPadBits(const PadInputState *state);
// Fills the state and the snapshot of an XInput pad from a reading.
void Input_StoreXInputState(PadRecord *pad, const XINPUT_GAMEPAD *gamepad);
// The pad-button bits of a pad's key-map rows whose keys are down in the
// key buffer.
int32_t Input_KeyMapBits(int padIndex);

#endif
