// ZqInput.cpp
// The input module's state, its queries, the key table, the touch rings and
// mouse logs, the keyboard-to-pad map and the pad conversions. The devices
// are read and driven by the Windows half (ZqInputWin).

#include "ZqInput.h"

#include "ZqInputWin.h"
#include "ZqLog.h"
#include "ZqSystemWin.h"
#include "ZqWindow.h"

namespace
{

// Answers keyboard, mouse, touch and pad queries from one shared state record that window messages
// and the Windows half write into. Key and pad queries set the module up on first use, refresh the
// key buffer or the pad, then read the result from the record. Key messages correct the
// virtual-key array, touch batches feed rings of history, appeared and vanished points, and mouse
// events go into logs of fixed size. The pad conversions bring XInput and joystick readings to one
// scale of -1000 to 1000, which is then reduced to direction and button bits that keyboard keys
// can add to. Motor timers work on the same pad records and send vibration once their slots are up
// to date.
InputStateRecord InputState;

// A fixed-point share of the axis travel, where 65536 stands for 1.0; the pad conversions multiply
// by it and shift right by 16.
const int32_t DefaultDeadZone = 22937; // 0.35 × 65536, rounded down
const double DefaultDeadZoneFraction = 0.35;
// Or-ed onto a pad number that counts from 1: 0x1001 asks for pad 1 and the keyboard together,
// 0x1000 for the keyboard alone.
const int32_t PadTypeKeyboardBit = 0x1000;

// The keyboard and pad queries first wait while the window is inactive and
// set the module up when it is not; false with the answer when the set-up
// answers the query.
bool PrepareQuery(int *answer)
{
	// An activation that is still running does not count as inactive, so a query made during it
	// goes on without waiting.
	if (!Window_IsActive() && !Window_IsActivationRunning())
		Window_WaitWhileInactive();
	if (InputState.Initialized)
		return true;
	*answer = Input_EnsureInitialized();
	// Even a successful set-up ends the query: the first one answers 0 without reading a device, a
	// failed one answers -1.
	return false;
}

// The rings of touch batches and points: when full, the new entry
// overwrites the oldest one.
template <typename T> void AddToRing(T *ring, int32_t *start, int32_t *count, const T &entry)
{
	if (*count == INPUT_TOUCH_RING)
	{
		// In a full ring the slot after the newest entry is the oldest one, at start. Moving start
		// on by one makes the next oldest the new front, and the count stays.
		ring[*start] = entry;
		*start = (*start + 1) % INPUT_TOUCH_RING;
		return;
	}
	ring[(*start + *count) % INPUT_TOUCH_RING] = entry;
	(*count)++;
}

int32_t ClampedPointCount(const TouchInputRecord &record)
{
	// The count comes with the record, so it is held to 0 to 16 before it bounds a loop over
	// Points.
	if (record.PointCount < 0)
		return 0;
	return record.PointCount > 16 ? 16 : record.PointCount;
}

bool HasTouchId(const TouchInputRecord &record, int32_t id)
{
	int32_t count = ClampedPointCount(record);
	for (int32_t i = 0; i < count; i++)
		if (record.Points[i].Id == id)
			return true;
	return false;
}

void AppendMouseEvent(int32_t slot, const MouseLogEntry &entry)
{
	// The caller has to make sure that the log has room. LastEntry is kept per button slot beside
	// the log, so the pairing check in Input_LogMouseEvent need not search for it.
	InputState.EventLog[InputState.EventLogCount++] = entry;
	InputState.LastEntry[slot] = entry;
	InputState.LastEntryValid[slot] = 1;
}

// The latest event-log entry of this button and kind, or null.
const MouseLogEntry *LatestMouseEvent(int32_t button, int32_t kind)
{
	for (int32_t i = InputState.EventLogCount - 1; i >= 0; i--)
		if (InputState.EventLog[i].Button == button && InputState.EventLog[i].Kind == kind)
			return &InputState.EventLog[i];
	return nullptr;
}

void StopMotor(PadRecord *pad, int motor)
{
	// A motor that cannot vibrate or is not playing is left alone, so repeated stops send nothing.
	// The slot is changed before the refresh so that the stop is recorded when the vibration is
	// sent.
	PadMotorSlot &slot = pad->Motors[motor];
	if (!Input_CanVibrate(pad, motor) || !slot.Playing)
		return;
	slot.Playing = 0;
	slot.Power = 10000;
	Input_RefreshVibration();
}

bool IsPadIndexOutOfRange(int32_t index)
{
	// -1 passes as in range: it is what pad type 0, or the keyboard bit alone, becomes once 1 is
	// subtracted.
	return index < -1 || index >= InputState.PadCount;
}

// A virtual key that its key reports no more reads as up, unless another
// held key reports it.
void DropVirtualKey(int32_t virtualKey)
{
	// The caller must already have overwritten the slot of the key that changed, or this scan
	// would find the old value there and never mark the virtual key as dropped.
	for (int32_t scanCode = 0; scanCode < 512; scanCode++)
		if (InputState.HeldVirtualKey[scanCode] == virtualKey)
			return;
	InputState.DroppedVirtualKey[virtualKey] = 1;
}

} // namespace

InputStateRecord *Input_GetState(void)
{
	return &InputState;
}

// Pairs of Windows virtual key and the library's key code, ended by 0xFFFF. VK_RETURN stands in it
// twice, so a search by virtual key that stops at the first match misses the second code.
const KeyCodePair Input_KeyCodeTable[] = {
	// Letters.
	{0x41, 0x1E}, {0x42, 0x30}, {0x43, 0x2E}, {0x44, 0x20}, {0x45, 0x12}, {0x46, 0x21}, {0x47, 0x22},
	{0x48, 0x23}, {0x49, 0x17}, {0x4A, 0x24}, {0x4B, 0x25}, {0x4C, 0x26}, {0x4D, 0x32}, {0x4E, 0x31},
	{0x4F, 0x18}, {0x50, 0x19}, {0x51, 0x10}, {0x52, 0x13}, {0x53, 0x1F}, {0x54, 0x14}, {0x55, 0x16},
	{0x56, 0x2F}, {0x57, 0x11}, {0x58, 0x2D}, {0x59, 0x15}, {0x5A, 0x2C},
	// Digits.
	{0x30, 0x0B}, {0x31, 0x02}, {0x32, 0x03}, {0x33, 0x04}, {0x34, 0x05}, {0x35, 0x06}, {0x36, 0x07},
	{0x37, 0x08}, {0x38, 0x09}, {0x39, 0x0A},
	// Arrows.
	{VK_LEFT, 0xCB}, {VK_UP, 0xC8}, {VK_RIGHT, 0xCD}, {VK_DOWN, 0xD0},
	// Punctuation.
	{VK_OEM_PLUS, 0x27}, {VK_OEM_1, 0x92}, {VK_OEM_4, 0x1A}, {VK_OEM_6, 0x1B}, {VK_OEM_3, 0x91},
	{VK_OEM_102, 0x2B}, {VK_OEM_COMMA, 0x33}, {VK_OEM_7, 0x90}, {VK_OEM_8, 0x29}, {VK_OEM_MINUS, 0x0C},
	{VK_OEM_5, 0x7D}, {VK_OEM_PERIOD, 0x34}, {VK_OEM_2, 0x35},
	// Editing.
	{VK_DELETE, 0xD3}, {VK_ESCAPE, 0x01}, {VK_SPACE, 0x39}, {VK_BACK, 0x0E}, {VK_TAB, 0x0F}, {VK_RETURN, 0x1C},
	// Numeric pad; the Enter key also sets the keypad-Enter code.
	{VK_NUMLOCK, 0x45}, {VK_NUMPAD0, 0x52}, {VK_NUMPAD1, 0x4F}, {VK_NUMPAD2, 0x50}, {VK_NUMPAD3, 0x51},
	{VK_NUMPAD4, 0x4B}, {VK_NUMPAD5, 0x4C}, {VK_NUMPAD6, 0x4D}, {VK_NUMPAD7, 0x47}, {VK_NUMPAD8, 0x48},
	{VK_NUMPAD9, 0x49}, {VK_MULTIPLY, 0x37}, {VK_ADD, 0x4E}, {VK_SUBTRACT, 0x4A}, {VK_DECIMAL, 0x53},
	{VK_DIVIDE, 0xB5}, {VK_RETURN, 0x9C},
	// Modifiers and navigation.
	{VK_LSHIFT, 0x2A}, {VK_RSHIFT, 0x36}, {VK_LCONTROL, 0x1D}, {VK_RCONTROL, 0x9D}, {VK_PRIOR, 0xC9},
	{VK_NEXT, 0xD1}, {VK_END, 0xCF}, {VK_HOME, 0xC7}, {VK_INSERT, 0xD2}, {VK_LMENU, 0x38}, {VK_RMENU, 0xB8},
	{VK_SCROLL, 0x46}, {VK_APPS, 0xDD}, {VK_CAPITAL, 0x3A}, {VK_SNAPSHOT, 0xB7}, {VK_PAUSE, 0xC5},
	{VK_LWIN, 0xDB}, {VK_RWIN, 0xDC},
	// Japanese keys.
	{VK_OEM_ENLW, 0x94}, {VK_CONVERT, 0x79}, {VK_NONCONVERT, 0x7B}, {VK_OEM_COPY, 0x70},
	// Function keys.
	{VK_F1, 0x3B}, {VK_F2, 0x3C}, {VK_F3, 0x3D}, {VK_F4, 0x3E}, {VK_F5, 0x3F}, {VK_F6, 0x40}, {VK_F7, 0x41},
	{VK_F8, 0x42}, {VK_F9, 0x43}, {VK_F10, 0x44}, {VK_F11, 0x57}, {VK_F12, 0x58},
	{0xFFFF, 0}};

// ---------------------------------------------------------------------------
// Queries

int Input_IsKeyDown(int keyCode)
{
	int answer;
	if (!PrepareQuery(&answer))
		return answer;
	// The refresh comes before the range check, so even a call with an unusable key code brings
	// the key state up to date.
	Input_RefreshKeyState(1);
	if (keyCode < 0 || keyCode > 255)
		return 0;
	// Bit 0x80 of a buffer byte means held; the answer is reduced to 1 or 0.
	return (InputState.KeyBuffer[keyCode] & 0x80) != 0 ? 1 : 0;
}

int Input_GetAllKeys(uint8_t *keys)
{
	int answer;
	if (!PrepareQuery(&answer))
		return answer;
	Input_RefreshKeyState(1);
	if (keys == nullptr)
		return -1;
	// The caller's array must have room for 256 bytes, one for each key code.
	for (int32_t i = 0; i < 256; i++)
		keys[i] = (InputState.KeyBuffer[i] & 0x80) != 0 ? 1 : 0;
	return 0;
}

int Input_GetMouseButtons(void)
{
	return Input_ReadMouseButtons();
}

int Input_GetMousePosition(int *x, int *y)
{
	// The function table has to be bound before GetCursorPos is called through it.
	EnsureSystemApisBound();
	POINT point = {0, 0};
	SystemApiTable.GetCursorPos(&point);
	// Starts from the screen position, which stays the answer if the conversion writes nothing.
	int drawX = point.x;
	int drawY = point.y;
	Window_ScreenToDrawPos(point.x, point.y, &drawX, &drawY);
	if (x != nullptr)
		*x = drawX;
	if (y != nullptr)
		*y = drawY;
	return 0;
}

int Input_GetTouchCount(void)
{
	return ClampedPointCount(InputState.Touch);
}

int Input_GetTouchPoint(int index, int *x, int *y, int *id, int *device, int *extra)
{
	// An index past the current points is refused with -1 and leaves the outputs untouched; each
	// output may be null when it is not wanted.
	if (index < 0 || index >= ClampedPointCount(InputState.Touch))
		return -1;
	const TouchPoint &point = InputState.Touch.Points[index];
	if (x != nullptr)
		*x = point.X;
	if (y != nullptr)
		*y = point.Y;
	if (id != nullptr)
		*id = point.Id;
	if (device != nullptr)
		*device = point.Device;
	if (extra != nullptr)
		*extra = point.Extra;
	return 0;
}

int Input_GetPadButtons(int padType)
{
	int answer;
	if (!PrepareQuery(&answer))
		return answer;
	int merge = (padType & PadTypeKeyboardBit) != 0;
	// Turns the pad number into a table index: 0x1002 gives merge and n = 1, 0x1000 gives merge
	// and n = -1, which reads no pad.
	int32_t n = (padType & ~PadTypeKeyboardBit) - 1;
	if (IsPadIndexOutOfRange(n) && InputState.PadCount != 0 && !merge)
		return 0;

	int32_t bits = 0;
	if (n >= 0 && n < InputState.PadCount)
	{
		Input_UpdatePad(n);
		// The range is checked again because PadCount may differ after the update.
		if (IsPadIndexOutOfRange(n) && InputState.PadCount != 0 && !merge)
			return 0;
		// A device change inside the read may have shrunk the table.
		if (n < InputState.PadCount)
			bits = Input_StateToPadBits(&InputState.Pads[n].State);
	}
	if (merge)
	{
		Input_RefreshKeyState(1);
		// Without a pad number the keyboard uses the key map of pad 1. The buffer was refreshed
		// just before, since Input_KeyMapBits only reads it.
		bits |= Input_KeyMapBits(n == -1 ? 0 : n);
	}
	return bits;
}

int Input_GetPadCount(void)
{
	int answer;
	if (!PrepareQuery(&answer))
		return answer;
	return InputState.PadCount;
}

int Input_StopVibration(int padType, int motor)
{
	int32_t number = padType & ~PadTypeKeyboardBit;
	// Pad numbers count from 1 here, and 0 or a number past the table is quietly accepted with
	// nothing done.
	if (number < 1 || number > InputState.PadCount)
		return 0;
	PadRecord *pad = &InputState.Pads[number - 1];
	// A negative motor number stops both motors; a number above 1 stops none.
	if (motor < 0)
	{
		StopMotor(pad, 0);
		StopMotor(pad, 1);
	}
	else if (motor <= 1)
		StopMotor(pad, motor);
	return 0;
}

// ---------------------------------------------------------------------------
// Life cycle

int Input_InitializeSystem(void)
{
	if (InputState.Initialized)
		return 0;
	// Raised before the platform set-up so that a call back into the module during it does not
	// start a second one, and so that Input_SetupPads, which refuses while it is 0, can run. A
	// failure takes it back, and the next query tries again.
	InputState.Initialized = 1;
	Input_ApplyDefaultDeadZone();
	if (Input_PlatformInitialize() < 0)
	{
		InputState.Initialized = 0;
		return -1;
	}
	// -1 is a centred hat. A hat left at 0 would read as up, because Input_PovToDirectionBits
	// turns 0 into bit 8.
	for (int32_t i = 0; i < INPUT_MAX_PADS; i++)
		for (int32_t j = 0; j < 4; j++)
			InputState.Pads[i].State.Pov[j] = -1;
	return 0;
}

int Input_TerminateSystem(void)
{
	if (InputState.Initialized)
	{
		// When the platform half fails to shut down, the module stays marked as initialized, so
		// the call can be repeated.
		if (Input_PlatformTerminate() < 0)
			return -1;
		InputState.Initialized = 0;
	}
	return 0;
}

int Input_EnsureInitialized(void)
{
	// Once closing has been posted nothing is set up any more, and the queries that come through
	// here answer 0.
	if (Window_IsClosePosted())
		return 0;
	return Input_InitializeSystem();
}

void Input_ApplyDefaultDeadZone(void)
{
	// A dead zone that is already set is kept; the default only fills the gap.
	if (InputState.PadDeadZone.Set)
		return;
	InputState.PadDeadZone.Value = DefaultDeadZone;
	InputState.PadDeadZone.Fraction = DefaultDeadZoneFraction;
	InputState.PadDeadZone.Set = 1;
}

void Input_FillDefaultKeyMap(void)
{
	PadKeyMap &map = InputState.KeyMap;
	// Filled once only, so that later calls do not overwrite changes made to the map.
	if (map.Filled)
		return;
	map.Filled = 1;
	for (int32_t pad = 0; pad < INPUT_MAX_PADS; pad++)
		for (int32_t row = 0; row < 32; row++)
		{
			// Neither -1 nor 0 names a key: Input_KeyMapBits looks only at codes from 1 to 255.
			map.Keys[pad][row][0] = -1;
			map.Keys[pad][row][1] = -1;
			map.Keys[pad][row][2] = 0;
			map.Keys[pad][row][3] = 0;
		}
	// Pad 1: the arrows and the keypad for the directions, then the keys of
	// the first ten buttons, Esc and Space.
	static const int32_t Pad1Rows[14][2] = {
		{0x50, 0xD0}, {0x4B, 0xCB}, {0x4D, 0xCD}, {0x48, 0xC8}, {0x2C, -1}, {0x2D, -1}, {0x2E, -1},
		{0x1E, -1},   {0x1F, -1},   {0x20, -1},   {0x10, -1},   {0x11, -1}, {0x01, -1}, {0x39, -1}};
	// The row number is the bit number in the pad answer: rows 0 to 3 give down (1), left (2),
	// right (4) and up (8). Row 4, key 0x2C, gives 0x10, the same bit as pad button 0.
	for (int32_t row = 0; row < 14; row++)
	{
		map.Keys[0][row][0] = Pad1Rows[row][0];
		map.Keys[0][row][1] = Pad1Rows[row][1];
	}
}

// ---------------------------------------------------------------------------
// Refresh and services

int Input_RefreshKeyState(int pump)
{
	// A refresh asked for while one is running returns 0 at once instead of entering the update
	// again.
	if (InputState.RefreshGuard)
		return 0;
	InputState.RefreshGuard = 1;
	int result = Input_UpdateKeyState(pump);
	InputState.RefreshGuard = 0;
	return result;
}

int Input_ProcessPadTimers(void)
{
	if (!InputState.Initialized)
		return 0;
	int32_t now = System_GetTimeMs();
	for (int32_t i = 0; i < InputState.PadCount; i++)
		for (int motor = 0; motor < 2; motor++)
		{
			PadRecord *pad = &InputState.Pads[i];
			PadMotorSlot &slot = pad->Motors[motor];
			// A negative duration has no end, so such a motor plays until it is stopped by a call.
			if (!Input_CanVibrate(pad, motor) || !slot.Playing || slot.Duration < 0)
				continue;
			if (now != slot.LastTick)
			{
				// When the clock reads less than at the last tick, counting restarts from now and
				// this pass adds 0 rather than a negative time. Normally, with LastTick 1000, now
				// 1016 and Elapsed 490, Elapsed becomes 506 and a duration of 500 is over.
				if (now < slot.LastTick)
					slot.LastTick = now;
				slot.Elapsed += now - slot.LastTick;
				slot.LastTick = now;
			}
			if (slot.Elapsed >= slot.Duration)
				Input_StopVibration(i + 1, motor);
		}
	// Sent on each call, also when no motor ran out.
	Input_SendVibration();
	return 0;
}

int Input_RefreshVibration(void)
{
	if (InputState.Initialized)
		Input_SendVibration();
	return 0;
}

int Input_SetupPads(void)
{
	if (!InputState.Initialized || Input_PlatformSetupPads() < 0)
		return -1;
	Log_AddTextUtf16(L"ジョイパッドの初期化は正常に終了しました\n");
	return 0;
}

int Input_ReleasePads(void)
{
	if (!InputState.Initialized)
		return -1;
	Input_PlatformReleasePads();
	return 0;
}

int Input_CanVibrate(const PadRecord *pad, int motor)
{
	if (motor < 0 || motor > 1)
		return 0;
	// An XInput pad counts as having both motors; other pads need an open device and an effect
	// object for this motor.
	if (pad->XInputIndex >= 0)
		return 1;
	return pad->Device != nullptr && pad->Motors[motor].Effect != nullptr ? 1 : 0;
}

// ---------------------------------------------------------------------------
// From the window procedure

int Input_NoteKeyMessage(int virtualKey, int scanCode, int pressed)
{
	// Messages made without a scan code name no key.
	if (virtualKey <= 0 || virtualKey > 255 || scanCode <= 0 || scanCode >= 512 || (scanCode & 0xFF) == 0)
		return 0;
	// One slot for each physical key, holding the virtual key it last reported as pressed, or 0
	// when it is up.
	uint8_t &held = InputState.HeldVirtualKey[scanCode];
	int32_t before = held;
	held = pressed ? (uint8_t)virtualKey : 0;
	if (pressed)
		InputState.DroppedVirtualKey[virtualKey] = 0;
	// A key can change its virtual key while held. If scan code 0x4F went down as VK_NUMPAD1 and
	// comes up as VK_END, no release names VK_NUMPAD1, so it is dropped here. This must follow the
	// write to held, which DropVirtualKey scans.
	if (before != 0 && before != virtualKey)
		DropVirtualKey(before);
	return 0;
}

void Input_ApplyKeyMessages(uint8_t *virtualKeys)
{
	// A key whose release went elsewhere (another window had the focus)
	// holds nothing once the system lets its virtual key go.
	for (int32_t scanCode = 0; scanCode < 512; scanCode++)
	{
		uint8_t held = InputState.HeldVirtualKey[scanCode];
		if (held != 0 && (virtualKeys[held] & 0x80) == 0)
			InputState.HeldVirtualKey[scanCode] = 0;
	}
	for (int32_t virtualKey = 0; virtualKey < 256; virtualKey++)
	{
		if (!InputState.DroppedVirtualKey[virtualKey])
			continue;
		// While the system still reports a dropped key as down, only its held bit is cleared and
		// the other bits stay. Once the system reports it up, the mark has done its work and goes,
		// so that it cannot hide a later press.
		if (virtualKeys[virtualKey] & 0x80)
			virtualKeys[virtualKey] &= 0x7F;
		else
			InputState.DroppedVirtualKey[virtualKey] = 0;
	}
}

int Input_AddTouchRecord(const TouchInputRecord *record)
{
	const TouchInputRecord &batch = *record;
	int32_t count = ClampedPointCount(batch);
	// With no batch in the history nothing is compared: all points count as appeared and none as
	// vanished.
	if (InputState.TouchHistoryCount == 0)
	{
		for (int32_t i = 0; i < count; i++)
			AddToRing(InputState.TouchAppeared, &InputState.TouchAppearedStart, &InputState.TouchAppearedCount,
			          batch.Points[i]);
	}
	else
	{
		// The comparison needs the previous batch, so Touch is replaced only afterwards. With ids
		// 3 and 5 before and 5 and 7 now, 7 has appeared and 3 has vanished.
		const TouchInputRecord &current = InputState.Touch;
		for (int32_t i = 0; i < count; i++)
			if (!HasTouchId(current, batch.Points[i].Id))
				AddToRing(InputState.TouchAppeared, &InputState.TouchAppearedStart,
				          &InputState.TouchAppearedCount, batch.Points[i]);
		int32_t currentCount = ClampedPointCount(current);
		for (int32_t i = 0; i < currentCount; i++)
			if (!HasTouchId(batch, current.Points[i].Id))
				AddToRing(InputState.TouchVanished, &InputState.TouchVanishedStart,
				          &InputState.TouchVanishedCount, current.Points[i]);
	}
	AddToRing(InputState.TouchHistory, &InputState.TouchHistoryStart, &InputState.TouchHistoryCount, batch);
	InputState.Touch = batch;
	// The stored count is the clamped one, while the history keeps the batch as it came.
	InputState.Touch.PointCount = count;

	if (count == 0)
	{
		InputState.MainPointDevice = -1;
		InputState.MainPointId = -1;
		InputState.MainPointIndex = -1;
		return 0;
	}
	// The main point follows one contact by device and id, even when its place in the batch
	// changes. Only when that contact is gone does the first point take over.
	for (int32_t i = 0; i < count; i++)
		if (batch.Points[i].Device == InputState.MainPointDevice && batch.Points[i].Id == InputState.MainPointId)
		{
			InputState.MainPointIndex = i;
			return 0;
		}
	InputState.MainPointDevice = batch.Points[0].Device;
	InputState.MainPointId = batch.Points[0].Id;
	InputState.MainPointIndex = 0;
	return 0;
}

int Input_LogMouseClick(int button, int x, int y)
{
	// A full log drops the new click and keeps the older ones, unlike the touch rings.
	if (InputState.ClickLogCount < INPUT_MOUSE_LOG)
		InputState.ClickLog[InputState.ClickLogCount++] = MouseLogEntry{0, button, x, y, 0};
	return 0;
}

int Input_LogMouseEvent(int button, int x, int y, int kind, int synthesized)
{
	if (InputState.EventLogCount >= INPUT_MOUSE_LOG)
		return 0;
	// Button 2 uses slot 1, button 4 slot 2, and other values share slot 0.
	int32_t slot = button == 2 ? 1 : button == 4 ? 2 : 0;
	if (synthesized == 0)
	{
		// The same button pressed twice or released twice: the missing
		// opposite event goes in first.
		const MouseLogEntry *latest = LatestMouseEvent(button, kind);
		// The opposite event is added only when this slot's last entry has the same kind and the
		// newest logged entry of that button and kind is not itself synthesized. Two events of
		// kind 0 in a row become 0, 1, 0, the middle one at -100, -100 and marked as synthesized.
		if ((latest == nullptr || latest->Synthesized == 0) && InputState.LastEntryValid[slot] &&
		    InputState.LastEntry[slot].Kind == kind)
		{
			AppendMouseEvent(slot, MouseLogEntry{kind == 0 ? 1 : 0, button, -100, -100, 1});
			// The added event may have taken the last free place; the real one is then dropped, as
			// the append itself checks no limit.
			if (InputState.EventLogCount >= INPUT_MOUSE_LOG)
				return 0;
		}
	}
	AppendMouseEvent(slot, MouseLogEntry{kind, button, x, y, synthesized});
	return 0;
}

int Input_SetFlagA(void)
{
	InputState.InputFlagA = 1;
	return 0;
}

int Input_ClearFlagA(void)
{
	InputState.InputFlagA = 0;
	return 0;
}

int Input_SetFlagB(void)
{
	InputState.InputFlagB = 1;
	return 0;
}

int Input_ClearFlagB(void)
{
	InputState.InputFlagB = 0;
	return 0;
}

// ---------------------------------------------------------------------------
// Pad conversions

int32_t Input_ConvertXInputStick(int32_t value, int32_t deadZone, int invert)
{
	// The dead zone in stick units: 22937 * 32767 >> 16 = 11468. The travel beyond it is stretched
	// over the full range, so 20000 gives (20000 - 11468) * 1000 / 21299 = 400, and the axis
	// starts from 0 at the edge without a jump.
	int32_t d = (int16_t)((deadZone * 32767) >> 16);
	int32_t axis;
	// The ends are answered before the divisions. With d at 32767, the largest dead zone, no other
	// value lies outside it, so the divisor 32767 - d is never used as 0.
	if (value <= -32768)
		axis = -1000;
	else if (value >= 32767)
		axis = 1000;
	else if (value < -d)
		axis = (value + d) * 1000 / (32767 - d);
	else if (value > d)
		axis = (value - d) * 1000 / (32767 - d);
	else
		axis = 0;
	return invert ? -axis : axis;
}

int32_t Input_ConvertXInputTriggers(int32_t left, int32_t right, int32_t deadZone)
{
	// Both triggers share one axis, left positive and right negative, and cancel when pulled
	// equally. At the default dead zone t is 89: left at 255 gives 1000, right at 172 gives -500,
	// together 500.
	int32_t t = (deadZone * 255) >> 16;
	int32_t z = 0;
	if (left > t)
		z = (left - t) * 1000 / (255 - t);
	if (right > t)
		z += (t - right) * 1000 / (255 - t);
	return z;
}

int32_t Input_ConvertXInputDpad(uint32_t buttons)
{
	bool up = (buttons & XINPUT_GAMEPAD_DPAD_UP) != 0;
	bool down = (buttons & XINPUT_GAMEPAD_DPAD_DOWN) != 0;
	bool left = (buttons & XINPUT_GAMEPAD_DPAD_LEFT) != 0;
	bool right = (buttons & XINPUT_GAMEPAD_DPAD_RIGHT) != 0;
	// Angles are hundredths of a degree clockwise from up. The order of the tests settles opposite
	// directions: up with down reads as up, left with right as right. -1 remains only when nothing
	// is pressed.
	if (up && !left && !right)
		return 0;
	if (up && right)
		return 4500;
	if (right && !up && !down)
		return 9000;
	if (down && right)
		return 13500;
	if (down && !left && !right)
		return 18000;
	if (down && left)
		return 22500;
	if (left && !up && !down)
		return 27000;
	if (up && left)
		return 31500;
	return -1;
}

int32_t Input_ConvertJoystickAxis(uint32_t position, int32_t deadZone)
{
	// Positions run from 0 to 0xFFFF around 32768. At the default dead zone d is 11468 and l, the
	// travel left on each side, 21300: position 10000 gives -530 and 50000 gives 270.
	uint32_t d = (uint32_t)(deadZone * 32768) >> 16;
	uint32_t l = 32768 - d;
	if (position == 0)
		return -1000;
	if (position >= 0xFFFF)
		return 1000;
	if (position < l)
		return -(int32_t)((l - position) * 1000 / l);
	if (position > 32768 + d)
		return (int32_t)((position - d - 32768) * 1000 / l);
	return 0;
}

int32_t Input_PovToDirectionBits(int32_t pov)
{
	// The bits are 1 down, 2 left, 4 right and 8 up, so 4500 gives 0xC, up and right. The centred
	// -1, and angles between the eight steps, give no direction.
	switch (pov)
	{
	case 0: return 8;
	case 4500: return 0xC;
	case 9000: return 4;
	case 13500: return 5;
	case 18000: return 1;
	case 22500: return 3;
	case 27000: return 2;
	case 31500: return 0xA;
	default: return 0;
	}
}

int32_t Input_StateToPadBits(const PadInputState *state)
{
	int32_t bits = 0;
	// Any deflection counts in full, since the conversions have already turned the dead zone into
	// 0.
	if (state->X < 0)
		bits |= 2;
	else if (state->X > 0)
		bits |= 4;
	if (state->Y < 0)
		bits |= 8;
	else if (state->Y > 0)
		bits |= 1;
	bits |= Input_PovToDirectionBits(state->Pov[0]);
	// The buttons follow the four direction bits: button 0 is 0x10 and button 23 is bit 27.
	for (int32_t i = 0; i < 24; i++)
		if (state->Buttons[i] & 0x80)
			bits |= 1 << (i + 4);
	return bits;
}

void Input_StoreXInputState(PadRecord *pad, const XINPUT_GAMEPAD *gamepad)
{
	uint32_t word = gamepad->wButtons;
	for (int32_t i = 0; i < 16; i++)
		pad->XInput.Buttons[i] = (word >> i) & 1;
	pad->XInput.LeftTrigger = gamepad->bLeftTrigger;
	pad->XInput.RightTrigger = gamepad->bRightTrigger;
	pad->XInput.LeftX = gamepad->sThumbLX;
	pad->XInput.LeftY = gamepad->sThumbLY;
	pad->XInput.RightX = gamepad->sThumbRX;
	pad->XInput.RightY = gamepad->sThumbRY;

	PadInputState &state = pad->State;
	state.X = Input_ConvertXInputStick(gamepad->sThumbLX, pad->DeadZone, 0);
	// XInput counts up as positive, while the state uses negative Y for up, hence the inversion of
	// both vertical axes.
	state.Y = Input_ConvertXInputStick(gamepad->sThumbLY, pad->DeadZone, 1);
	state.Rx = Input_ConvertXInputStick(gamepad->sThumbRX, pad->DeadZone, 0);
	state.Ry = Input_ConvertXInputStick(gamepad->sThumbRY, pad->DeadZone, 1);

	// The order here sets the button numbers: A is button 0 and so pad bit 0x10, START is button 7
	// and so 0x800.
	static const uint16_t ButtonMasks[10] = {
		XINPUT_GAMEPAD_A,           XINPUT_GAMEPAD_B,           XINPUT_GAMEPAD_X,          XINPUT_GAMEPAD_Y,
		XINPUT_GAMEPAD_LEFT_SHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER, XINPUT_GAMEPAD_BACK,     XINPUT_GAMEPAD_START,
		XINPUT_GAMEPAD_LEFT_THUMB,  XINPUT_GAMEPAD_RIGHT_THUMB};
	for (int32_t i = 0; i < 10; i++)
		state.Buttons[i] = (word & ButtonMasks[i]) != 0 ? 0x80 : 0;

	state.Pov[0] = Input_ConvertXInputDpad(word);
	// XInput has a single directional pad, so the other three hats are kept centred.
	state.Pov[1] = -1;
	state.Pov[2] = -1;
	state.Pov[3] = -1;
	state.Z = Input_ConvertXInputTriggers(gamepad->bLeftTrigger, gamepad->bRightTrigger, pad->DeadZone);
}

int32_t Input_KeyMapBits(int padIndex)
{
	if (padIndex < 0 || padIndex >= INPUT_MAX_PADS)
		return 0;
	int32_t bits = 0;
	for (int32_t row = 0; row < 32; row++)
		for (int32_t k = 0; k < 4; k++)
		{
			int32_t code = InputState.KeyMap.Keys[padIndex][row][k];
			if (code > 0 && code < 256 && (InputState.KeyBuffer[code] & 0x80) != 0)
			{
				// One held key of the four is enough for the row. The shift is unsigned because
				// row 31 reaches the sign bit.
				bits |= (int32_t)(1u << row);
				break;
			}
		}
	return bits;
}
