// ZqInputWin.cpp
// The Windows half of the input module: the set-up and end of DirectInput 8
// and XInput, the keyboard and mouse reads, the pad set-up (XInput, the
// DirectInput game controllers and the multimedia joysticks), the pad reads
// and the vibration motors.

#define DIRECTINPUT_VERSION 0x0800

#include "ZqInputWin.h"

#include "ZqChar.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqSystemWin.h"
#include "ZqWindow.h"

#include <dinput.h>
#include <wbemidl.h>

// All reads and vibration work on the one record that Input_GetState returns. Set-up loads XInput,
// then either makes a DirectInput interface and enumerates its devices, or marks DirectInput as
// absent and adds the multimedia joysticks; later reads choose their source from those same
// settings and pointers. Repeated key and pad reads within one millisecond are mostly answered
// from the record. Messages pumped during set-up or a read can end the module or rebuild the pads,
// so the DirectInput paths check their devices again afterwards. A pad read copies a whole
// DIJOYSTATE over PadInputState, hence the size check here.
static_assert(sizeof(PadInputState) == sizeof(DIJOYSTATE), "the pad state is the DirectInput joystick state");

namespace
{

// Exclusive access is what DirectInput demands for force feedback, but it works only while the
// window is in the foreground. BackgroundShared is the fallback wherever this level is refused.
const DWORD ForegroundExclusive = DISCL_FOREGROUND | DISCL_EXCLUSIVE;
const DWORD BackgroundShared = DISCL_BACKGROUND | DISCL_NONEXCLUSIVE;
// Motor values are sent again once more than this has passed since the last send, even if nothing
// changed. With a last send at 5000 ms, 6000 is not yet stale and 6001 is.
const int32_t ResendIntervalMs = 1000;
const wchar_t XInputPadName[] = L"Controller (XBOX 360 For Windows)";

// The WMI locator's class and interface ids are spelled out here and handed to CoCreateInstance in
// Input_CheckXInputByWmi.
const CLSID WbemLocatorClassId = {0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
const IID WbemLocatorInterfaceId = {0xdc12a687, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};

// ---- The device data formats ----

// Mouse: three relative axes and eight buttons (20 bytes).
DIOBJECTDATAFORMAT MouseObjects[11] = {
	{&GUID_XAxis, DIMOFS_X, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
	{&GUID_YAxis, DIMOFS_Y, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
	{&GUID_ZAxis, DIMOFS_Z, DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
	{nullptr, DIMOFS_BUTTON0, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
	{nullptr, DIMOFS_BUTTON1, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
	{nullptr, DIMOFS_BUTTON2, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
	{nullptr, DIMOFS_BUTTON3, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
	{nullptr, DIMOFS_BUTTON4, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
	{nullptr, DIMOFS_BUTTON5, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
	{nullptr, DIMOFS_BUTTON6, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
	{nullptr, DIMOFS_BUTTON7, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0}};
// The object count and the data size must agree with MouseObjects and DIMOUSESTATE2, or
// SetDataFormat refuses the format. The Z axis and the buttons from the third on are optional, so
// a plain two-button mouse is still accepted.
DIDATAFORMAT MouseFormat = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, sizeof(DIMOUSESTATE2), 11,
                            MouseObjects};

// Keyboard: one button per key code (256 bytes).
DIOBJECTDATAFORMAT KeyboardObjects[256];
// KeyboardObjects is empty until FillDataFormats has run, so set-up must call that before any
// keyboard device is made.
DIDATAFORMAT KeyboardFormat = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256, 256,
                               KeyboardObjects};

// Joystick: six axes, two sliders, four POVs and 32 buttons (80 bytes).
DIOBJECTDATAFORMAT JoystickObjects[44];
// The 44 entries are 6 axes, 2 sliders, 4 POVs and 32 buttons. FillDataFormats has to fill exactly
// that many, before the first pad is enumerated.
DIDATAFORMAT JoystickFormat = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS, sizeof(DIJOYSTATE),
                               44, JoystickObjects};

// Builds the keyboard and joystick tables in place. It writes the same values on each run, so a
// second set-up of the module does no harm.
void FillDataFormats(void)
{
	// The byte offset of a key equals its key code, so the 256 bytes read from the device can be
	// indexed directly by code. Each entry is optional, since no keyboard has all 256 keys.
	for (DWORD i = 0; i < 256; i++)
		KeyboardObjects[i] = DIOBJECTDATAFORMAT{&GUID_Key, i, DIDFT_BUTTON | DIDFT_OPTIONAL | DIDFT_MAKEINSTANCE(i), 0};
	const GUID *axes[6] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis, &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
	const DWORD axisOffsets[6] = {DIJOFS_X, DIJOFS_Y, DIJOFS_Z, DIJOFS_RX, DIJOFS_RY, DIJOFS_RZ};
	const DWORD axisFlags = DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL;
	// n runs on through the four loops: axes take entries 0 to 5, sliders 6 and 7, POVs 8 to 11
	// and buttons 12 to 43. Changing a loop's count means changing the array size and the count in
	// JoystickFormat too.
	int n = 0;
	for (int i = 0; i < 6; i++)
		JoystickObjects[n++] = DIOBJECTDATAFORMAT{axes[i], axisOffsets[i], axisFlags, DIDOI_ASPECTPOSITION};
	for (int i = 0; i < 2; i++)
		JoystickObjects[n++] = DIOBJECTDATAFORMAT{&GUID_Slider, (DWORD)DIJOFS_SLIDER(i), axisFlags, DIDOI_ASPECTPOSITION};
	for (int i = 0; i < 4; i++)
		JoystickObjects[n++] =
			DIOBJECTDATAFORMAT{&GUID_POV, (DWORD)DIJOFS_POV(i), DIDFT_POV | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0};
	// A null GUID accepts a button of whatever kind, and the optional flag lets a pad with fewer
	// than 32 buttons take the format. The bytes of absent buttons read as 0.
	for (int i = 0; i < 32; i++)
		JoystickObjects[n++] = DIOBJECTDATAFORMAT{nullptr, (DWORD)DIJOFS_BUTTON(i),
		                                          DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0};
}

// The six axes of a game controller, with the names the set-up logs.
struct AxisName
{
	// The offset within DIJOYSTATE, which also addresses the axis in SetProperty through
	// DIPH_BYOFFSET. That works only after the joystick data format has been set on the device.
	DWORD Offset;
	const wchar_t *Name;
};
const AxisName PadAxes[6] = {{DIJOFS_X, L"X軸"},   {DIJOFS_Y, L"Y軸"},   {DIJOFS_Z, L"Z軸"},
                             {DIJOFS_RX, L"Rx軸"}, {DIJOFS_RY, L"Ry軸"}, {DIJOFS_RZ, L"Rz軸"}};

InputStateRecord &State(void)
{
	return *Input_GetState();
}

// Tells only what the settings ask for; whether an interface exists is the separate question of
// HasDirectInputInterface. A failed creation in Input_PlatformInitialize sets the flag, which
// turns the later reads to the other sources.
bool IsDirectInputUsed(void)
{
	return State().Settings.NoDirectInput == 0;
}

// DirectInput holds one of three things: null before set-up and after the end, the marker
// INPUT_NO_DIRECTINPUT when set up without it, or a real interface. The marker is not null but
// must not be called through, so both values are excluded.
bool HasDirectInputInterface(void)
{
	IDirectInput8W *directInput = State().DirectInput;
	return directInput != nullptr && directInput != INPUT_NO_DIRECTINPUT;
}

// The DirectInput devices serve the keyboard and mouse only before Windows
// Vista, unless asked to on newer systems too.
bool IsDirectInputPreferred(void)
{
	return State().Settings.DirectInputOnNewSystems || Window_GetOsVersionCode() < 0x108;
}

// The zero timeout makes this a test without waiting. A null event counts as not signalled, and
// the manual-reset events made in this module stay signalled until ResetEvent.
bool IsSignalled(HANDLE event)
{
	return event != nullptr && SystemApiTable.WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// A formatted line start that the step's result continues.
void LogLineStart(const wchar_t *format, ...)
{
	wchar_t buffer[256];
	va_list args;
	va_start(args, format);
	FormatTextListW(buffer, 256, format, args);
	va_end(args);
	Log_AddTextW(buffer);
}

// Ends the log line that the step before left open, with the success text or the error code.
void LogResult(HRESULT result)
{
	if (SUCCEEDED(result))
		Log_AddTextUtf16(L"成功\n");
	else
		Log_FormatUtf16(L"失敗 Error Code :0x%08x", (unsigned)result);
}

void LogGuid(const wchar_t *format, const GUID &guid)
{
	Log_FormatUtf16(format, (unsigned)guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
	                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

// Copies the module-wide dead zone into the pad, after Input_ApplyDefaultDeadZone has run. From
// then on the pad has its own values, which later changes of the shared setting do not reach by
// themselves.
void SetPadDeadZone(PadRecord *pad)
{
	Input_ApplyDefaultDeadZone();
	pad->DeadZone = State().PadDeadZone.Value;
	pad->DeadZoneFraction = State().PadDeadZone.Fraction;
}

// A centred POV is -1, because 0 is a real direction (up, in hundredths of a degree). Each
// zero-fill of a pad state therefore needs this call after it, or the pad would seem to hold all
// four POVs up.
void CenterPovs(PadInputState *state)
{
	for (int i = 0; i < 4; i++)
		state->Pov[i] = -1;
}

// Must run while the device that made the effects still exists. The pointers are set to null, so a
// second call does nothing and Input_SendVibration skips the motor.
void ReleaseEffects(PadRecord *pad)
{
	for (int motor = 0; motor < 2; motor++)
	{
		IDirectInputEffect *effect = pad->Motors[motor].Effect;
		if (effect == nullptr)
			continue;
		effect->Stop();
		effect->Unload();
		effect->Release();
		pad->Motors[motor].Effect = nullptr;
	}
}

// ---- Set-up of the keyboard and mouse devices ----

void CreateMouseDevice(IDirectInput8W *directInput)
{
	Log_AddTextUtf16(L"マウスデバイスの初期化... ");
	IDirectInputDevice8W *mouse = nullptr;
	// The steps stop at the first failure, and mouse may already be set by then, so the failure
	// branch tests it before releasing. The device is not acquired here; the first failing read in
	// Input_ReadMouseButtons does that.
	bool made = SUCCEEDED(directInput->CreateDevice(GUID_SysMouse, &mouse, nullptr)) &&
	            SUCCEEDED(mouse->SetDataFormat(&MouseFormat)) &&
	            SUCCEEDED(mouse->SetCooperativeLevel(Window_GetMainHandle(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
	if (!made)
	{
		if (mouse != nullptr)
			mouse->Release();
		mouse = nullptr;
		Log_AddTextUtf16(L"マウスデバイスの取得に失敗しました\n");
	}
	else
		Log_AddTextUtf16(L"初期化成功\n");
	// Stored even when null: a null device is what sends Input_ReadMouseButtons to the system's
	// key state instead.
	State().MouseDevice = mouse;
	State().KeyStateTime = SystemApiTable.timeGetTime();
}

// Tries the exclusive level only when the settings ask for it, and falls back to shared background
// access if it is refused. False means that the shared level failed as well.
bool SetKeyboardLevel(IDirectInputDevice8W *keyboard)
{
	HWND window = Window_GetMainHandle();
	if (State().Settings.KeyboardExclusive && SUCCEEDED(keyboard->SetCooperativeLevel(window, ForegroundExclusive)))
		return true;
	return SUCCEEDED(keyboard->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
}

// The notification event; false (logged) when the device refuses it.
bool SetKeyboardEvent(IDirectInputDevice8W *keyboard, HANDLE *event)
{
	*event = SystemApiTable.CreateEventA(nullptr, TRUE, FALSE, nullptr);
	// DI_POLLEDDEVICE is a success code too: the event is registered, but the device has to be
	// polled before it signals. On failure the event stays with the caller, who closes it.
	HRESULT result = *event != nullptr ? keyboard->SetEventNotification(*event) : E_FAIL;
	if (result == DI_OK || result == DI_POLLEDDEVICE)
		return true;
	Log_AddTextUtf16(L"キーボードイベントのセットアップが失敗しました\n");
	return false;
}

// Either both the device and its event end up in the record or neither does. With null stored,
// Input_UpdateKeyState reads the system's key state, so a failure here does not leave the program
// without a keyboard.
void CreateKeyboardDevice(IDirectInput8W *directInput)
{
	Log_AddTextUtf16(L"キーボードデバイスの初期化... ");
	IDirectInputDevice8W *keyboard = nullptr;
	HANDLE event = nullptr;
	bool made = SUCCEEDED(directInput->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr)) &&
	            SUCCEEDED(keyboard->SetDataFormat(&KeyboardFormat)) && SetKeyboardLevel(keyboard);
	if (made)
	{
		// DirectInput refuses to change the buffer size or the event of an acquired device, so
		// both are set before Acquire. A refused buffer size is only logged, since the reads use
		// GetDeviceState and not the buffered events.
		DIPROPDWORD bufferSize = {{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, 100};
		if (FAILED(keyboard->SetProperty(DIPROP_BUFFERSIZE, &bufferSize.diph)))
			Log_AddTextUtf16(L"キーボードのプロパティ設定に失敗しました\n");
		// Acquire gets one second try before the keyboard is given up.
		made = SetKeyboardEvent(keyboard, &event) &&
		       (SUCCEEDED(keyboard->Acquire()) || SUCCEEDED(keyboard->Acquire()));
	}
	if (!made)
	{
		if (keyboard != nullptr)
		{
			// The device must let go of the event before the handle is closed below, or it would
			// keep signalling a dead handle.
			keyboard->SetEventNotification(nullptr);
			keyboard->Release();
		}
		if (event != nullptr)
			SystemApiTable.CloseHandle(event);
		keyboard = nullptr;
		event = nullptr;
		Log_AddTextUtf16(L"キーボードデバイスの取得に失敗しました\n");
	}
	else
		Log_AddTextUtf16(L"初期化成功\n");
	State().KeyboardDevice = keyboard;
	State().KeyboardEvent = event;
	State().KeyStateTime = SystemApiTable.timeGetTime();
}

// Creates and initialises the DirectInput 8 interface; null (logged) on
// failure.
IDirectInput8W *CreateDirectInput(void)
{
	Log_AddTextUtf16(L"DirectInput8 の取得を試みます...");
	IDirectInput8W *directInput = nullptr;
	// An object made through CoCreateInstance, unlike one from DirectInput8Create, is not ready
	// for use until Initialize has been called, which happens below.
	HRESULT result = SystemApiTable.CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER,
	                                                 IID_IDirectInput8W, reinterpret_cast<void **>(&directInput));
	if (FAILED(result) || directInput == nullptr)
	{
		Log_AddLineUtf16(L"取得に失敗。");
		return nullptr;
	}
	Log_AddTextUtf16(L"成功\n");
	Log_IncreaseIndent();
	Log_AddTextUtf16(L"引き続き初期化処理... ");
	result = directInput->Initialize(SystemApiTable.GetModuleHandleW(nullptr), 0x0800);
	if (FAILED(result))
	{
		Log_AddLineUtf16(L"初期化に失敗。");
		Log_DecreaseIndent();
		// Nothing else holds the interface yet, so the failure path releases it here. On success
		// the caller takes the reference and Input_PlatformTerminate drops it.
		directInput->Release();
		return nullptr;
	}
	Log_AddTextUtf16(L"初期化成功\n");
	State().DirectInput8 = 1;
	Log_DecreaseIndent();
	return directInput;
}

// Tries the DLL names in order and keeps the first that loads. Without a DLL the two function
// pointers stay null, which set-up, reads and vibration each test before calling.
void LoadXInput(void)
{
	InputStateRecord &state = State();
	Log_AddTextUtf16(L"XInput DLL の読み込み中... ");
	static const wchar_t *const Names[3] = {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll"};
	for (const wchar_t *name : Names)
	{
		state.XInputDll = LoadLibraryW(name);
		if (state.XInputDll != nullptr)
			break;
	}
	if (state.XInputDll == nullptr)
	{
		Log_AddTextUtf16(L"失敗、XInputは使用しません\n");
		return;
	}
	Log_AddTextUtf16(L"成功\n");
	// Wine's XInput reads its devices on a thread of its own that can still
	// run after the last FreeLibrary: the DLL stays mapped for the rest of
	// the process, and the FreeLibrary at the end only drops this load.
	HMODULE pinned = nullptr;
	// A module handle is the module's base address, so it can serve as the address that names the
	// module to pin.
	GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
	                   reinterpret_cast<LPCWSTR>(state.XInputDll), &pinned);
	// GetProcAddress may return null for either function. Set-up then finds no XInput pads if the
	// read function is absent, and vibration is skipped if the send function is.
	state.XInputGetState = reinterpret_cast<decltype(state.XInputGetState)>(
		reinterpret_cast<void *>(GetProcAddress(state.XInputDll, "XInputGetState")));
	state.XInputSetState = reinterpret_cast<decltype(state.XInputSetState)>(
		reinterpret_cast<void *>(GetProcAddress(state.XInputDll, "XInputSetState")));
}

// The pointers are cleared along with the handle, so a pad read after the end reports a released
// pad and does not call into the DLL.
void FreeXInput(void)
{
	InputStateRecord &state = State();
	if (state.XInputDll != nullptr)
		FreeLibrary(state.XInputDll);
	state.XInputDll = nullptr;
	state.XInputGetState = nullptr;
	state.XInputSetState = nullptr;
}

// Clears the record but keeps the settings, the set-up flags, the dead zone
// and the key map.
void ClearStateForSetup(void)
{
	InputStateRecord &state = State();
	InputSettings settings = state.Settings;
	int32_t initialized = state.Initialized;
	PadDeadZoneSetting deadZone = state.PadDeadZone;
	// The key map is parked in a static while the record is wiped, so this function must not run
	// on two threads at once.
	static PadKeyMap keyMap;
	keyMap = state.KeyMap;
	Mem_Fill(&state, 0, sizeof(state));
	state.Settings = settings;
	state.Initialized = initialized;
	state.PadDeadZone = deadZone;
	state.KeyMap = keyMap;
	// Set before set-up pumps its first message: a message handler that calls
	// Input_PlatformInitialize again then returns at once and does not wipe the half-built record.
	state.SetupRunning = 1;
	state.MainPointDevice = -1;
	state.MainPointId = -1;
	state.MainPointIndex = -1;
}

// ---- Pads ----

PadRecord *RegisterXInputPad(int32_t userIndex)
{
	InputStateRecord &state = State();
	PadRecord *pad = &state.Pads[state.PadCount];
	Mem_Fill(pad, 0, sizeof(*pad));
	pad->XInputIndex = userIndex;
	SetPadDeadZone(pad);
	pad->ButtonCount = 16;
	CenterPovs(&pad->State);
	// The bounds are in bytes, hence sizeof on the arrays.
	Str_CopyBoundedW(pad->InstanceName, sizeof(pad->InstanceName), XInputPadName);
	Str_CopyBoundedW(pad->ProductName, sizeof(pad->ProductName), XInputPadName);
	return pad;
}

bool HasXInputPad(void)
{
	for (int32_t i = 0; i < State().PadCount; i++)
		if (State().Pads[i].XInputIndex >= 0)
			return true;
	return false;
}

// Whether a game controller is one that XInput serves.
bool IsXInputController(PadRecord *pad)
{
	// Compares in upper case, so the case in which the driver writes the name does not matter. On
	// a match the log line is left open for the caller to finish.
	wchar_t upper[260];
	Str_CopyBoundedW(upper, sizeof(upper), pad->InstanceName);
	Str_ToUpperW(upper);
	Log_AddTextUtf16(L"検出した DirectInput 対応入力装置が Xbox360コントローラーか確認... ");
	if (Str_FindW(upper, L"XBOX 360 FOR WINDOWS") != nullptr)
		return true;
	Log_AddTextUtf16(L"不一致\n");
	Log_AddTextUtf16(L"検出した DirectInput 対応入力装置が XboxOneコントローラーか確認... ");
	if (Str_FindW(upper, L"XBOX ONE FOR WINDOWS") != nullptr)
		return true;
	Log_AddTextUtf16(L"不一致\n");
	// The WMI query can be slow, as it walks the machine's device list, so it comes last and only
	// from this system version on.
	if (Window_GetOsVersionCode() < 0x10C)
		return false;
	Log_AddTextUtf16(L"検出した DirectInput 対応入力装置が XInput 対応コントローラーか確認... ");
	if (Input_CheckXInputByWmi(&pad->ProductGuid))
		return true;
	Log_AddTextUtf16(L"不一致\n");
	return false;
}

// The two vibration effects of a game controller; a failure only leaves
// the effect out.
void CreatePadEffects(IDirectInputDevice8W *device, PadRecord *pad)
{
	DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
	LONG direction[2] = {0, 0};

	// DirectInput times are in microseconds: the sine fades in over 0.5 s, fades out over 1 s and
	// has a period of 1.5 s. Magnitudes and the gain run up to 10000.
	DIENVELOPE envelope = {sizeof(DIENVELOPE), 0, 500000, 0, 1000000};
	DIPERIODIC periodic = {10000, 0, 0, 1500000};
	DIEFFECT sine = {};
	sine.dwSize = sizeof(DIEFFECT);
	sine.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_POLAR;
	sine.dwDuration = INFINITE;
	sine.dwSamplePeriod = 0;
	sine.dwGain = DI_FFNOMINALMAX;
	sine.dwTriggerButton = DIEB_NOTRIGGER;
	sine.dwTriggerRepeatInterval = 0;
	sine.cAxes = 2;
	sine.rgdwAxes = axes;
	sine.rglDirection = direction;
	sine.lpEnvelope = &envelope;
	sine.cbTypeSpecificParams = sizeof(DIPERIODIC);
	sine.lpvTypeSpecificParams = &periodic;
	sine.dwStartDelay = 0;
	Log_AddTextUtf16(L"DirectInputDevice の DirectInputEffect No.0 を作成... ");
	// The sine goes to motor 1 and the constant force below to motor 0, the reverse of the numbers
	// in the log.
	HRESULT result = device->CreateEffect(GUID_Sine, &sine, &pad->Motors[1].Effect, nullptr);
	// Null marks the motor as absent, and Input_SendVibration passes over it.
	if (FAILED(result))
		pad->Motors[1].Effect = nullptr;
	LogResult(result);

	DICONSTANTFORCE constant = {10000};
	DIEFFECT force = {};
	force.dwSize = sizeof(DIEFFECT);
	force.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_CARTESIAN;
	force.dwDuration = INFINITE;
	force.dwGain = DI_FFNOMINALMAX;
	force.dwTriggerButton = DIEB_NOTRIGGER;
	force.cAxes = 2;
	force.rgdwAxes = axes;
	force.rglDirection = direction;
	force.lpEnvelope = nullptr;
	force.cbTypeSpecificParams = sizeof(DICONSTANTFORCE);
	force.lpvTypeSpecificParams = &constant;
	Log_AddTextUtf16(L"DirectInputDevice の DirectInputEffect No.1 を作成... ");
	result = device->CreateEffect(GUID_ConstantForce, &force, &pad->Motors[0].Effect, nullptr);
	if (FAILED(result))
		pad->Motors[0].Effect = nullptr;
	LogResult(result);
}

// Sets the level on the main window; the result is logged.
HRESULT SetPadLevel(IDirectInputDevice8W *device)
{
	HWND window = Window_GetMainHandle();
	const wchar_t *backgroundLine = L"DirectInputDevice の協調レベルに DISCL_BACKGROUND | DISCL_NONEXCLUSIVE を設定... ";
	if (State().Settings.PadsInBackground)
	{
		Log_AddTextUtf16(backgroundLine);
		HRESULT result = device->SetCooperativeLevel(window, BackgroundShared);
		LogResult(result);
		return result;
	}
	Log_AddTextUtf16(L"DirectInputDevice の協調レベルに DISCL_FOREGROUND | DISCL_EXCLUSIVE を設定... ");
	HRESULT result = device->SetCooperativeLevel(window, ForegroundExclusive);
	if (FAILED(result))
	{
		LogResult(result);
		Log_AddTextUtf16(backgroundLine);
		result = device->SetCooperativeLevel(window, BackgroundShared);
	}
	LogResult(result);
	return result;
}

// One pass sets either the ranges or the dead zones of all six axes. An axis the pad lacks gives
// an error that is logged and otherwise ignored. The dead-zone pass reads pad->DeadZone, so
// SetPadDeadZone must come first; the range pass does not use the pad.
void SetPadAxisProperties(IDirectInputDevice8W *device, const PadRecord *pad, bool deadZones)
{
	for (const AxisName &axis : PadAxes)
	{
		HRESULT result;
		if (!deadZones)
		{
			LogLineStart(L"DirectInputDevice から取得する %s の値の範囲を設定... ", axis.Name);
			DIPROPRANGE range = {{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), axis.Offset, DIPH_BYOFFSET}, -1000, 1000};
			result = device->SetProperty(DIPROP_RANGE, &range.diph);
		}
		else
		{
			LogLineStart(L"DirectInputDevice の %s のデッドゾーンを設定... ", axis.Name);
			// The pad's dead zone is a fraction with 65536 as 1.0, while DirectInput counts to
			// 10000. For example 16384 gives 163840000 >> 16 = 2500, a quarter of the travel.
			DIPROPDWORD zone = {{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), axis.Offset, DIPH_BYOFFSET},
			                    (DWORD)((pad->DeadZone * 10000) >> 16)};
			result = device->SetProperty(DIPROP_DEADZONE, &zone.diph);
		}
		LogResult(result);
	}
}

// Gives up a game controller: everything made for it is released.
BOOL AbandonPad(PadRecord *pad, IDirectInputDevice8W *device, HANDLE event)
{
	Log_DecreaseIndent();
	Log_AddTextUtf16(L"検出した DirectInput 対応入力装置の初期化を中断します\n");
	// The effects go before the device that made them, and the device drops the event before its
	// handle is closed. The slot is not yet counted in PadCount, so wiping it frees it for the
	// next controller. The return value lets the enumeration go on.
	ReleaseEffects(pad);
	if (device != nullptr)
	{
		device->SetEventNotification(nullptr);
		device->Release();
	}
	if (event != nullptr)
		SystemApiTable.CloseHandle(event);
	Mem_Fill(pad, 0, sizeof(*pad));
	return DIENUM_CONTINUE;
}

BOOL AbandonPadOnError(HRESULT result, PadRecord *pad, IDirectInputDevice8W *device, HANDLE event)
{
	Log_FormatUtf16(L"失敗 Error Code :0x%08x", (unsigned)result);
	return AbandonPad(pad, device, event);
}

// Called by EnumDevices once per attached controller. It builds the pad in the slot at PadCount
// and counts it only at the very end, so the reads never see a half-made pad and a rejected one
// leaves no gap. Device and event are local until then, and each failure hands them to AbandonPad.
BOOL CALLBACK Input_EnumPadCallback(const DIDEVICEINSTANCEW *instance, void *)
{
	InputStateRecord &state = State();
	if (state.PadCount >= INPUT_MAX_PADS || !HasDirectInputInterface())
		return DIENUM_STOP;
	int32_t index = state.PadCount;
	PadRecord *pad = &state.Pads[index];

	Log_AddTextUtf16(L"DirectInput 対応入力装置を検出しました\n");
	Log_IncreaseIndent();
	Log_IncreaseIndent();
	LogGuid(L"Device Product GUID  : %08x,%04x,%04x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x", instance->guidProduct);
	LogGuid(L"Device Instance GUID : %08x,%04x,%04x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x", instance->guidInstance);
	Log_DecreaseIndent();
	Mem_Fill(pad, 0, sizeof(*pad));
	// The wipe above leaves 0, which would name the first XInput pad, so -1 must be set for a
	// DirectInput pad.
	pad->XInputIndex = -1;

	Log_AddTextUtf16(L"DirectInputDevice8 の作成... ");
	IDirectInputDevice8W *device = nullptr;
	HRESULT result = state.DirectInput->CreateDevice(instance->guidInstance, &device, nullptr);
	if (FAILED(result))
		return AbandonPadOnError(result, pad, device, nullptr);
	Log_AddTextUtf16(L"成功\n");
	pad->InstanceGuid = instance->guidInstance;
	pad->ProductGuid = instance->guidProduct;

	Log_AddTextUtf16(L"DirectInputDevice の情報を取得します... ");
	DIDEVICEINSTANCEW info = {};
	info.dwSize = sizeof(info);
	result = device->GetDeviceInfo(&info);
	if (FAILED(result))
	{
		Log_FormatUtf16(L"失敗 ErrorCode :%08x", (unsigned)result);
		return AbandonPad(pad, device, nullptr);
	}
	Log_AddTextUtf16(L"成功\n");
	Str_CopyCountBoundedW(pad->InstanceName, sizeof(pad->InstanceName), info.tszInstanceName, 259);
	Str_CopyCountBoundedW(pad->ProductName, sizeof(pad->ProductName), info.tszProductName, 259);
	Log_IncreaseIndent();
	Log_FormatUtf16(L"Device Product Name  : %s", pad->ProductName);
	Log_FormatUtf16(L"Device Instance Name : %s", pad->InstanceName);
	Log_DecreaseIndent();

	if (!state.Settings.SkipXInputCheck && IsXInputController(pad))
	{
		Log_AddTextUtf16(L"一致\n");
		// XInput serves it already; without XInput it is read here.
		if (HasXInputPad())
			return AbandonPad(pad, device, nullptr);
	}

	Log_AddTextUtf16(L"DirectInputDevice のデータ形式に JOYSTICK 形式を設定... ");
	result = device->SetDataFormat(&JoystickFormat);
	if (FAILED(result))
		return AbandonPadOnError(result, pad, device, nullptr);
	Log_AddTextUtf16(L"成功\n");

	SetPadLevel(device);
	// The axes are found by their offset in the data format, so this must follow SetDataFormat.
	// After it a full deflection reads -1000 or 1000.
	SetPadAxisProperties(device, pad, false);
	SetPadDeadZone(pad);

	Log_AddTextUtf16(L"DirectInputDevice のボタンの数を取得... ");
	DIDEVCAPS caps = {};
	caps.dwSize = sizeof(caps);
	result = device->GetCapabilities(&caps);
	if (FAILED(result))
		return AbandonPadOnError(result, pad, device, nullptr);
	pad->ButtonCount = (int32_t)caps.dwButtons;
	Log_FormatUtf16(L"成功　ボタンの数は %d 個です", pad->ButtonCount);

	SetPadAxisProperties(device, pad, true);
	// Effects need exclusive access, which is not asked for when the pads are to work in the
	// background. Those pads have null effects and no vibration.
	if (!state.Settings.PadsInBackground)
		CreatePadEffects(device, pad);
	for (int motor = 0; motor < 2; motor++)
	{
		pad->Motors[motor].Playing = 0;
		// Full strength until a caller sets another. Nothing runs yet, because Playing is 0.
		pad->Motors[motor].Power = 10000;
		pad->Motors[motor].LastSentPlaying = 0;
		pad->Motors[motor].LastSentValue = 0;
	}

	Log_AddTextUtf16(L"DirectInputDevice の通知処理用の Event を作成... ");
	HANDLE event = SystemApiTable.CreateEventA(nullptr, TRUE, FALSE, nullptr);
	if (event == nullptr)
		return AbandonPadOnError(HRESULT_FROM_WIN32(SystemApiTable.GetLastError()), pad, device, nullptr);
	Log_AddTextUtf16(L"成功\n");
	Log_AddTextUtf16(L"DirectInputDevice の通知処理用の Event を DirectInputDevice に設定... ");
	result = device->SetEventNotification(event);
	// The polled case is accepted explicitly: such a device takes the event but signals only when
	// polled, which ReadDirectInputPad does on each read.
	if (result != DI_OK && result != DI_POLLEDDEVICE)
		return AbandonPadOnError(result, pad, device, event);
	Log_AddTextUtf16(L"成功\n");

	const wchar_t *accessLine = L"DirectInputDevice のアクセス権を取得... ";
	Log_AddTextUtf16(accessLine);
	// With the foreground level this fails while the window is not in front, for instance when the
	// program starts behind another one. The shared background level is tried then, so that the
	// pad is registered anyway.
	result = device->Acquire();
	if (FAILED(result))
	{
		LogResult(result);
		Log_AddTextUtf16(L"DirectInputDevice の協調レベルを DISCL_BACKGROUND | DISCL_NONEXCLUSIVE に変更... ");
		result = device->SetCooperativeLevel(Window_GetMainHandle(), BackgroundShared);
		if (FAILED(result))
			return AbandonPadOnError(result, pad, device, event);
		Log_AddTextUtf16(L"成功\n");
		Log_AddTextUtf16(accessLine);
		result = device->Acquire();
		if (FAILED(result))
			return AbandonPadOnError(result, pad, device, event);
	}
	Log_AddTextUtf16(L"成功\n");

	// From here the record owns the device and the event; Input_PlatformReleasePads gives them
	// back.
	pad->Device = device;
	pad->Event = event;
	Mem_Fill(&pad->State, 0, sizeof(pad->State));
	CenterPovs(&pad->State);
	Log_FormatUtf16(L"検出した DirectInput 対応入力装置を入力ナンバー %d で登録します", index);
	state.PadCount++;
	Log_DecreaseIndent();
	Log_AddTextUtf16(L"検出した DirectInput 対応入力装置の初期化は正常に終了しました\n");
	// Stops the enumeration as soon as the last slot is taken.
	return state.PadCount == INPUT_MAX_PADS ? DIENUM_STOP : DIENUM_CONTINUE;
}

// ---- Pad reads ----

int ReadXInputPad(PadRecord *pad)
{
	uint32_t now = SystemApiTable.timeGetTime();
	if (now == pad->LastUpdate)
		return 0;
	pad->LastUpdate = now;
	XINPUT_STATE reading = {};
	InputStateRecord &state = State();
	if (state.XInputGetState == nullptr || state.XInputGetState((DWORD)pad->XInputIndex, &reading) != ERROR_SUCCESS)
	{
		// An unplugged pad must not keep pressing: everything is released.
		Mem_Fill(&pad->XInput, 0, sizeof(pad->XInput));
		Mem_Fill(&pad->State, 0, sizeof(pad->State));
		CenterPovs(&pad->State);
		return 0;
	}
	Input_StoreXInputState(pad, &reading.Gamepad);
	return 0;
}

// After a message pump inside a read: whether the module and the pad are
// still there.
bool IsPadStillThere(int padIndex)
{
	return HasDirectInputInterface() && padIndex < State().PadCount;
}

// Takes a fresh reading, and if the device was lost pumps messages, acquires it again and retries
// once. If the retry fails too, the last state is kept and 0 returned; -1 means that the program
// is ending or the pad is gone.
int ReadDirectInputPad(int padIndex)
{
	PadRecord *pad = &State().Pads[padIndex];
	uint32_t now = SystemApiTable.timeGetTime();
	// Within the same tick the device is read again only if its event reports new data.
	if (now == pad->LastUpdate && !IsSignalled(pad->Event))
		return 0;
	pad->LastUpdate = now;
	if (pad->Device == nullptr)
		return 0;

	DIJOYSTATE reading;
	pad->Device->Poll();
	bool read = SUCCEEDED(pad->Device->GetDeviceState(sizeof(reading), &reading));
	if (!read)
	{
		// Devices are typically lost when the window loses the foreground, so pending messages are
		// handled before the new attempt. A handler may release or rebuild the pads, which is why
		// the pointer is fetched again below.
		if (System_PollMessages() != 0 || !IsPadStillThere(padIndex))
			return -1;
		pad = &State().Pads[padIndex];
		if (pad->Device == nullptr)
			return -1;
		bool acquired = SUCCEEDED(pad->Device->Acquire());
		if (!acquired)
		{
			// The exclusive level cannot be acquired in the background, so the device is moved to
			// the shared one. Input_ReacquireDevices can restore the exclusive level later.
			pad->Device->SetCooperativeLevel(Window_GetMainHandle(), BackgroundShared);
			acquired = SUCCEEDED(pad->Device->Acquire());
		}
		if (acquired)
		{
			if (!IsPadStillThere(padIndex))
				return -1;
			read = SUCCEEDED(pad->Device->GetDeviceState(sizeof(reading), &reading));
		}
	}
	// The reading has no initial value, so it is copied only after a successful read.
	if (read)
		Mem_Copy(&pad->State, &reading, sizeof(pad->State));
	// The event is manual-reset and would otherwise stay signalled, defeating the once-per-tick
	// test above.
	if (IsSignalled(pad->Event))
		SystemApiTable.ResetEvent(pad->Event);
	return 0;
}

// Translates a multimedia joystick reading into the DirectInput layout, so the rest of the module
// sees one kind of state. A failed read releases everything, as for XInput.
int ReadJoystickPad(int padIndex)
{
	InputStateRecord &state = State();
	PadRecord *pad = &state.Pads[padIndex];
	uint32_t now = SystemApiTable.timeGetTime();
	if (now == pad->LastUpdate)
		return 0;
	pad->LastUpdate = now;

	JOYINFOEX info = {};
	info.dwSize = sizeof(info);
	info.dwFlags = JOY_RETURNALL;
	// XInput pads hold the first indexes, and Input_AddJoysticks registers ids from 0 without
	// gaps, so the subtraction gives the id back. With two XInput pads, pad 3 is joystick 1.
	if (SystemApiTable.joyGetPosEx == nullptr ||
	    SystemApiTable.joyGetPosEx((UINT)(padIndex - state.XInputPadCount), &info) != JOYERR_NOERROR)
	{
		Mem_Fill(&pad->State, 0, sizeof(pad->State));
		CenterPovs(&pad->State);
		return 0;
	}
	PadInputState &pads = pad->State;
	uint32_t caps = pad->JoystickCaps;
	int32_t zone = pad->DeadZone;
	// The raw positions are unsigned and are converted with the pad's own dead zone. R, U and V
	// become Rz, Rx and Ry; an axis that the capabilities do not list reads 0.
	pads.X = Input_ConvertJoystickAxis(info.dwXpos, zone);
	pads.Y = Input_ConvertJoystickAxis(info.dwYpos, zone);
	pads.Z = (caps & JOYCAPS_HASZ) ? Input_ConvertJoystickAxis(info.dwZpos, zone) : 0;
	pads.Rz = (caps & JOYCAPS_HASR) ? Input_ConvertJoystickAxis(info.dwRpos, zone) : 0;
	pads.Rx = (caps & JOYCAPS_HASU) ? Input_ConvertJoystickAxis(info.dwUpos, zone) : 0;
	pads.Ry = (caps & JOYCAPS_HASV) ? Input_ConvertJoystickAxis(info.dwVpos, zone) : 0;
	// A pressed button is 0x80, as in DirectInput. Only the first 24 are filled in here; the
	// remaining entries keep the 0 they got at registration.
	for (int32_t i = 0; i < 24; i++)
		pads.Buttons[i] = (info.dwButtons >> i) & 1 ? 0x80 : 0;
	// 0xFFFF is the multimedia value for a centred POV and becomes -1. A joystick of this kind has
	// one POV at most, so the other three are always centred.
	pads.Pov[0] = (caps & JOYCAPS_HASPOV) && info.dwPOV != 0xFFFF ? (int32_t)info.dwPOV : -1;
	pads.Pov[1] = -1;
	pads.Pov[2] = -1;
	pads.Pov[3] = -1;
	return 0;
}

// ---- Vibration ----

HRESULT SetEffectMagnitude(IDirectInputEffect *effect, LONG magnitude, DWORD flags)
{
	DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
	LONG direction[2] = {0, 0};
	DIEFFECT parameters = {};
	parameters.dwSize = sizeof(DIEFFECT);
	parameters.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_CARTESIAN;
	parameters.cAxes = 2;
	parameters.rgdwAxes = axes;
	parameters.rglDirection = direction;
	parameters.cbTypeSpecificParams = sizeof(LONG);
	parameters.lpvTypeSpecificParams = &magnitude;
	return effect->SetParameters(&parameters, flags);
}

// XInput sets both motors in one call, so a change in either sends both, and the time of the last
// send is kept in motor 0 alone.
void SendXInputPad(PadRecord *pad, bool active, bool runWhileInactive, int32_t now)
{
	InputStateRecord &state = State();
	PadMotorSlot *motors = pad->Motors;
	bool stale = now - motors[0].LastSendTime > ResendIntervalMs;
	// An inactive window silences the pad. The stored values are zeroed first, so the silence goes
	// out at once if a motor was running and afterwards only when stale; on return to the window
	// the running motors differ from 0 and are sent again.
	if (!active && !runWhileInactive)
	{
		bool due = motors[0].LastSentValue != 0 || motors[1].LastSentValue != 0 || stale;
		for (int m = 0; m < 2; m++)
		{
			motors[m].LastSentValue = 0;
			motors[m].LastSentPlaying = 0;
		}
		if (due && state.XInputSetState != nullptr)
		{
			XINPUT_VIBRATION silence = {0, 0};
			state.XInputSetState((DWORD)pad->XInputIndex, &silence);
			motors[0].LastSendTime = now;
		}
		return;
	}
	bool due = stale;
	WORD speeds[2];
	for (int m = 0; m < 2; m++)
	{
		int32_t target = motors[m].Playing ? motors[m].Power : 0;
		// Scales a power of 0 to 10000 to XInput's 0 to 65535: 5000 gives 32767. The power must
		// stay in that range, as 10001 would give 65541, which a WORD cuts to 5.
		speeds[m] = (WORD)(target * 65535 / 10000);
		if (target != motors[m].LastSentValue)
			due = true;
		motors[m].LastSentValue = target;
		motors[m].LastSentPlaying = motors[m].Playing;
	}
	// While the program runs on in the background the values are sent at each call, changed or
	// not.
	if (state.XInputSetState != nullptr && (due || runWhileInactive))
	{
		XINPUT_VIBRATION vibration = {speeds[0], speeds[1]};
		state.XInputSetState((DWORD)pad->XInputIndex, &vibration);
		motors[0].LastSendTime = now;
	}
}

// Compares what is wanted with what was last sent and does only the calls that the difference
// needs. Unlike XInput pads, these motors are stopped whenever the window is inactive, even if the
// program keeps running.
void SendDirectInputMotor(PadMotorSlot *motor, bool active, int32_t now)
{
	IDirectInputEffect *effect = motor->Effect;
	bool stale = now - motor->LastSendTime > ResendIntervalMs;
	if (!active)
	{
		// Already silent and recently confirmed, so nothing is sent.
		if (motor->LastSentValue == 0 && motor->LastSentPlaying == 0 && !stale)
			return;
		if (motor->LastSentPlaying || stale)
			effect->Stop();
		if (motor->LastSentValue != 0 || stale)
			SetEffectMagnitude(effect, 0, DIEP_TYPESPECIFICPARAMS);
		motor->LastSentValue = 0;
		motor->LastSentPlaying = 0;
		motor->LastSendTime = now;
		return;
	}
	int32_t target = motor->Playing ? motor->Power : 0;
	bool changed = target != motor->LastSentValue;
	if (!changed && motor->LastSentPlaying == (target > 0 ? 1 : 0) && !stale)
		return;
	// Three cases follow: running and staying so, where new parameters go out with a restart;
	// starting, where the magnitude is set before Start so the effect does not begin at the old
	// one; and stopping, where it is stopped before its magnitude drops to 0. Starting at power
	// 10000 thus sends 10000 and Start, and the next call finds no difference and returns.
	if (target > 0 && motor->LastSentPlaying)
	{
		if (changed || stale)
			SetEffectMagnitude(effect, target, DIEP_TYPESPECIFICPARAMS | DIEP_START);
	}
	else if (target > 0)
	{
		if (changed || stale)
			SetEffectMagnitude(effect, target, DIEP_TYPESPECIFICPARAMS);
		effect->Start(INFINITE, 0);
	}
	else
	{
		if (motor->LastSentPlaying || stale)
			effect->Stop();
		if (changed || stale)
			SetEffectMagnitude(effect, target, DIEP_TYPESPECIFICPARAMS);
	}
	motor->LastSentValue = target;
	motor->LastSentPlaying = motor->Playing;
	motor->LastSendTime = now;
}

} // namespace

// ---------------------------------------------------------------------------
// Set-up and end

int Input_PlatformInitialize(void)
{
	EnsureSystemApisBound();
	InputStateRecord &state = State();
	// The marker for absent DirectInput is not null, so this test also catches a module that was
	// set up without it.
	if (state.DirectInput != nullptr || state.SetupRunning)
		return 0;
	ClearStateForSetup();
	FillDataFormats();
	state.DirectInput8 = 1;

	// XInput must be loaded before the pads are set up, because the DirectInput enumeration leaves
	// out controllers that XInput already serves.
	if (!state.Settings.NoXInput)
		LoadXInput();

	if (!state.Settings.NoDirectInput)
	{
		Log_AddTextUtf16(L"DirectInput関係初期化処理\n");
		Log_IncreaseIndent();
		IDirectInput8W *directInput = CreateDirectInput();
		if (directInput != nullptr)
		{
			// Stored before messages are pumped and pads enumerated: the pad set-up needs it, and
			// the comparison below uses it to notice that a handler ended the module.
			state.DirectInput = directInput;
			System_PollMessages();
			Input_SetupPads();
			// The pumping may have ended the module meanwhile.
			if (state.DirectInput == directInput)
			{
				CreateMouseDevice(directInput);
				if (!state.Settings.NoDirectInputKeyboard)
					CreateKeyboardDevice(directInput);
			}
			Log_DecreaseIndent();
			Log_AddTextUtf16(L"DirectInput 関連の初期化は正常に終了しました\n");
		}
		else
		{
			Log_AddTextUtf16(L"DirectInput を使用しません。\n");
			Log_DecreaseIndent();
			state.DirectInput = nullptr;
			// Sends control into the block below and turns all later reads away from DirectInput.
			// The settings survive ClearStateForSetup, so a later set-up does not try DirectInput
			// again unless the flag is cleared.
			state.Settings.NoDirectInput = 1;
		}
	}

	if (state.Settings.NoDirectInput)
	{
		Log_IncreaseIndent();
		System_PollMessages();
		// Without DirectInput this registers the XInput pads only. The joysticks must be added
		// after them, since ReadJoystickPad works out their ids from that order.
		Input_SetupPads();
		Input_AddJoysticks();
		Log_FormatUtf16(L"パッドの数は %d 個です", state.PadCount);
		Log_DecreaseIndent();
		// Marks the module as set up, for the guard at the top and for Input_PlatformTerminate,
		// though there is no interface to release.
		state.DirectInput = INPUT_NO_DIRECTINPUT;
		Log_AddTextUtf16(L"入力関連の初期化をしました\n");
	}

	Input_FillDefaultKeyMap();
	// Until here a nested call of this function was turned away by the flag.
	state.SetupRunning = 0;
	return 0;
}

// Releases in the reverse order of dependence: pads, keyboard and mouse before the interface that
// made them, XInput last. A second call finds DirectInput null and returns.
int Input_PlatformTerminate(void)
{
	InputStateRecord &state = State();
	if (state.DirectInput == nullptr)
		return 0;
	EnsureSystemApisBound();
	if (state.DirectInput == INPUT_NO_DIRECTINPUT)
	{
		Log_AddTextUtf16(L"入力関連の終了処理... 完了\n");
		state.DirectInput = nullptr;
		FreeXInput();
		return 0;
	}
	Log_AddTextUtf16(L"DirectInput 関連の終了処理... 完了\n");
	Input_PlatformReleasePads();
	if (state.KeyboardDevice != nullptr)
	{
		// The device must drop the event before the handle is closed further down.
		state.KeyboardDevice->SetEventNotification(nullptr);
		state.KeyboardDevice->Unacquire();
		state.KeyboardDevice->Release();
		state.KeyboardDevice = nullptr;
	}
	if (state.KeyboardEvent != nullptr)
		SystemApiTable.CloseHandle(state.KeyboardEvent);
	state.KeyboardEvent = nullptr;
	if (state.MouseDevice != nullptr)
	{
		state.MouseDevice->Unacquire();
		state.MouseDevice->Release();
		state.MouseDevice = nullptr;
	}
	state.DirectInput->Release();
	state.DirectInput = nullptr;
	FreeXInput();
	return 0;
}

// ---------------------------------------------------------------------------
// Keyboard and mouse

int Input_UpdateKeyState(int pump)
{
	EnsureSystemApisBound();
	InputStateRecord &state = State();
	if (IsDirectInputUsed() && state.KeyboardDevice != nullptr && IsDirectInputPreferred())
	{
		uint32_t now = SystemApiTable.timeGetTime();
		if (now == state.KeyStateTime && !IsSignalled(state.KeyboardEvent))
			return 0;
		if (pump != 0 && System_PollMessages() != 0)
			return 0;
		// The pumped messages may have ended the module, so the device is tested again before it
		// is used.
		if (!HasDirectInputInterface() || state.KeyboardDevice == nullptr)
			return 0;
		uint8_t keys[256];
		// A lost device is acquired and read once more. Reading into a local array keeps KeyBuffer
		// intact when that fails too.
		if (FAILED(state.KeyboardDevice->GetDeviceState(sizeof(keys), keys)) &&
		    (FAILED(state.KeyboardDevice->Acquire()) ||
		     FAILED(state.KeyboardDevice->GetDeviceState(sizeof(keys), keys))))
			return 0;
		Mem_Copy(state.KeyBuffer, keys, sizeof(keys));
		state.KeyStateTime = now;
		if (IsSignalled(state.KeyboardEvent))
			SystemApiTable.ResetEvent(state.KeyboardEvent);
		// The right shift key always comes from the system's state.
		BYTE virtualKeys[256];
		if (SystemApiTable.GetKeyboardState(virtualKeys))
			state.KeyBuffer[0x36] = virtualKeys[VK_RSHIFT];
		return 1;
	}

	HWND window = Window_GetMainHandle();
	DWORD windowThread = window != nullptr ? SystemApiTable.GetWindowThreadProcessId(window, nullptr) : 0;
	// GetKeyboardState reports the calling thread's own view of the keys, so only the thread that
	// owns the window gets useful values. Without a window the id is 0, which no running thread
	// has, and the call returns.
	if (SystemApiTable.GetCurrentThreadId() != windowThread)
		return 0;
	uint32_t now = SystemApiTable.timeGetTime();
	if (now == state.KeyStateTime)
		return 0;
	// Stamped before the pump, so a handler that asks for the keys within the same tick returns at
	// once and does not pump again.
	state.KeyStateTime = now;
	if (pump != 0 && System_PollMessages() != 0)
		return 0;
	BYTE virtualKeys[256];
	if (!SystemApiTable.GetKeyboardState(virtualKeys))
		return 0;
	Input_ApplyKeyMessages(virtualKeys);
	// Key codes that the table does not name must read as released, so the buffer is cleared
	// first. The system's bytes are copied whole: bit 7 means pressed, and the toggle bit 0 can
	// come along.
	Mem_Fill(state.KeyBuffer, 0, sizeof(state.KeyBuffer));
	for (const KeyCodePair *pair = Input_KeyCodeTable; pair->VirtualKey != 0xFFFF; pair++)
		state.KeyBuffer[pair->KeyCode] = virtualKeys[pair->VirtualKey];
	// The two extra mouse buttons are reported only from this system version on; before it they
	// read 0.
	bool vista = Window_GetOsVersionCode() >= 0x108;
	// The shift keeps only the pressed bit: 0x81, pressed and toggled, becomes 1, and 0x01 becomes
	// 0. The snapshot comes from the same reading as the keys, and Input_ReadMouseButtons uses it.
	state.MouseSnapshot[0] = virtualKeys[VK_LBUTTON] >> 7;
	state.MouseSnapshot[1] = virtualKeys[VK_RBUTTON] >> 7;
	state.MouseSnapshot[2] = virtualKeys[VK_MBUTTON] >> 7;
	state.MouseSnapshot[3] = vista ? virtualKeys[VK_XBUTTON1] >> 7 : 0;
	state.MouseSnapshot[4] = vista ? virtualKeys[VK_XBUTTON2] >> 7 : 0;
	state.MouseSnapshotValid = 1;
	return 1;
}

// Returns a bit per pressed button, bit 0 for the left one: left and middle together give 1 | 4 =
// 5. DirectInput can report eight buttons, the system's key state five or, on older systems,
// three. A failed read returns 0, as if nothing were pressed.
int Input_ReadMouseButtons(void)
{
	EnsureSystemApisBound();
	InputStateRecord &state = State();
	// With the window inactive the DirectInput mouse, which has background access, is used only if
	// the settings allow it; otherwise the path below decides.
	if (IsDirectInputUsed() && state.MouseDevice != nullptr && IsDirectInputPreferred() &&
	    (state.Settings.MouseWhileInactive || Window_IsActive()))
	{
		DIMOUSESTATE2 mouse;
		if (FAILED(state.MouseDevice->GetDeviceState(sizeof(mouse), &mouse)) &&
		    (FAILED(state.MouseDevice->Acquire()) || FAILED(state.MouseDevice->GetDeviceState(sizeof(mouse), &mouse))))
			return 0;
		int bits = 0;
		for (int i = 0; i < 8; i++)
			if (mouse.rgbButtons[i] & 0x80)
				bits |= 1 << i;
		return bits;
	}

	Input_RefreshKeyState(1);
	bool vista = Window_GetOsVersionCode() >= 0x108;
	uint8_t buttons[5];
	// Until a first system key read has stored a snapshot, for instance because the DirectInput
	// keyboard is in use, the buttons are asked for directly.
	if (state.MouseSnapshotValid)
		Mem_Copy(buttons, state.MouseSnapshot, sizeof(buttons));
	else
	{
		BYTE virtualKeys[256];
		if (!SystemApiTable.GetKeyboardState(virtualKeys))
			return 0;
		const int keys[5] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1, VK_XBUTTON2};
		for (int i = 0; i < 5; i++)
			buttons[i] = virtualKeys[keys[i]] >> 7;
	}
	int bits = 0;
	for (int i = 0; i < (vista ? 5 : 3); i++)
		if (buttons[i])
			bits |= 1 << i;
	return bits;
}

int Input_ReacquireDevices(void)
{
	InputStateRecord &state = State();
	if (!IsDirectInputUsed() || !HasDirectInputInterface())
		return 0;
	HWND window = Window_GetMainHandle();
	for (int32_t i = 0; i < state.PadCount; i++)
	{
		IDirectInputDevice8W *device = state.Pads[i].Device;
		if (device == nullptr)
			continue;
		// DirectInput refuses a change of the cooperative level while the device is acquired, so
		// it is released first.
		device->Unacquire();
		// Restores the exclusive level that vibration needs, but only for an active window. In the
		// other cases, or when it is refused, the pad gets the shared level and still works as an
		// input device.
		bool set = !state.Settings.PadsInBackground && Window_IsActive() &&
		           SUCCEEDED(device->SetCooperativeLevel(window, ForegroundExclusive));
		if (!set)
			device->SetCooperativeLevel(window, BackgroundShared);
		if (FAILED(device->Acquire()))
		{
			device->SetCooperativeLevel(window, BackgroundShared);
			device->Acquire();
		}
	}
	if (state.KeyboardDevice != nullptr)
	{
		state.KeyboardDevice->Unacquire();
		state.KeyboardDevice->Acquire();
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Pads

int Input_UpdatePad(int padIndex)
{
	EnsureSystemApisBound();
	InputStateRecord &state = State();
	if (padIndex < 0 || padIndex >= state.PadCount)
		return -1;
	PadRecord *pad = &state.Pads[padIndex];
	if (pad->XInputIndex >= 0)
		return ReadXInputPad(pad);
	if (IsDirectInputUsed())
		return ReadDirectInputPad(padIndex);
	return ReadJoystickPad(padIndex);
}

// Builds the pad list anew: XInput pads first, then the DirectInput controllers. That order gives
// XInput pads the low indexes and lets Input_EnumPadCallback recognise controllers already
// registered. Returns -1 when DirectInput is wanted but not available.
int Input_PlatformSetupPads(void)
{
	InputStateRecord &state = State();
	if (IsDirectInputUsed() && !HasDirectInputInterface())
		return -1;
	Input_ReleasePads();

	Log_AddTextUtf16(L"ジョイパッドの初期化... \n");
	Log_IncreaseIndent();
	Log_AddTextUtf16(L"XInput 対応コントローラーのチェックを開始します\n");
	state.PadCount = 0;
	state.XInputPadCount = 0;
	Log_IncreaseIndent();
	if (state.XInputDll != nullptr && state.XInputGetState != nullptr)
	{
		for (int32_t i = 0; i < 4; i++)
		{
			Log_FormatUtf16(L"XInput 対応コントローラー No.%d をチェック", i);
			XINPUT_STATE reading;
			// A successful state read is the test for a connected pad. User indexes may have gaps
			// while input numbers do not: if only users 0 and 2 answer, they become inputs 0 and
			// 1.
			if (state.XInputGetState((DWORD)i, &reading) != ERROR_SUCCESS)
			{
				Log_FormatUtf16(L"XInput 対応コントローラー No.%d の接続は確認できませんでした", i);
				continue;
			}
			Log_FormatUtf16(L"XInput 対応コントローラー No.%d の接続を確認しました", i);
			RegisterXInputPad(i);
			Log_FormatUtf16(L"XInput 対応コントローラー No.%d を入力ナンバー %d で登録します", i, state.PadCount);
			state.PadCount++;
		}
		state.XInputPadCount = state.PadCount;
	}
	Log_DecreaseIndent();
	Log_AddTextUtf16(L"XInput 対応コントローラーのチェック完了\n");

	if (IsDirectInputUsed())
	{
		Log_AddTextUtf16(L"DirectInput 対応ジョイパッドの列挙を開始します\n");
		Log_IncreaseIndent();
		state.DirectInput->EnumDevices(DI8DEVCLASS_GAMECTRL, Input_EnumPadCallback, nullptr, DIEDFL_ATTACHEDONLY);
		Log_DecreaseIndent();
		Log_AddTextUtf16(L"DirectInput 対応ジョイパッドの列挙終了\n");
	}
	Log_DecreaseIndent();
	return 0;
}

int Input_AddJoysticks(void)
{
	EnsureSystemApisBound();
	InputStateRecord &state = State();
	if (SystemApiTable.joyGetDevCapsW == nullptr)
		return 0;
	for (UINT id = 0; id < 16 && state.PadCount < INPUT_MAX_PADS; id++)
	{
		JOYCAPSW caps;
		// Stops at the first id that fails, because ReadJoystickPad relies on joystick ids that
		// follow each other without gaps. An id that has capabilities is registered even if no
		// joystick is plugged in; its reads then give a released pad.
		if (SystemApiTable.joyGetDevCapsW(id, &caps, sizeof(caps)) != JOYERR_NOERROR)
			break;
		PadRecord *pad = &state.Pads[state.PadCount];
		Mem_Fill(pad, 0, sizeof(*pad));
		pad->XInputIndex = -1;
		pad->JoystickCaps = caps.wCaps;
		SetPadDeadZone(pad);
		pad->ButtonCount = (int32_t)caps.wNumButtons;
		CenterPovs(&pad->State);
		state.PadCount++;
	}
	return 0;
}

int Input_PlatformReleasePads(void)
{
	InputStateRecord &state = State();
	for (int32_t i = 0; i < state.PadCount; i++)
	{
		PadRecord *pad = &state.Pads[i];
		// XInput pads and multimedia joysticks hold no device, event or effect, so there is
		// nothing to release for them.
		if (pad->Device == nullptr)
			continue;
		pad->Device->Unacquire();
		pad->Device->SetEventNotification(nullptr);
		ReleaseEffects(pad);
		pad->Device->Release();
		if (pad->Event != nullptr)
			SystemApiTable.CloseHandle(pad->Event);
	}
	Mem_Fill(state.Pads, 0, sizeof(state.Pads));
	state.PadCount = 0;
	state.XInputPadCount = 0;
	return 0;
}

// Returns 1 if a plug-and-play device whose id holds "IG_", the mark of XInput controllers, has
// the vendor and product of the given GUID. Failures of COM or WMI return 0, so the controller is
// then treated as an ordinary one.
int Input_CheckXInputByWmi(const GUID *productGuid)
{
	EnsureSystemApisBound();
	// CoInitializeEx fails if the thread already runs COM in another mode. COM is usable then all
	// the same, but that start is not ours to undo, so CoUninitialize is called only after a
	// success.
	bool comStarted = SUCCEEDED(SystemApiTable.CoInitializeEx(nullptr, COINIT_MULTITHREADED));
	IWbemLocator *locator = nullptr;
	IWbemServices *services = nullptr;
	IEnumWbemClassObject *enumerator = nullptr;
	BSTR space = SystemApiTable.SysAllocString(L"\\\\.\\root\\cimv2");
	BSTR className = SystemApiTable.SysAllocString(L"Win32_PNPEntity");
	BSTR deviceIdName = SystemApiTable.SysAllocString(L"DeviceID");
	int found = 0;

	if (space != nullptr && className != nullptr && deviceIdName != nullptr &&
	    SUCCEEDED(SystemApiTable.CoCreateInstance(WbemLocatorClassId, nullptr, CLSCTX_INPROC_SERVER,
	                                              WbemLocatorInterfaceId, reinterpret_cast<void **>(&locator))) &&
	    SUCCEEDED(locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services)) &&
	    SUCCEEDED(SystemApiTable.CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
	                                               RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
	                                               EOAC_NONE)) &&
	    SUCCEEDED(services->CreateInstanceEnum(className, 0, nullptr, &enumerator)))
	{
		while (!found)
		{
			IWbemClassObject *objects[20] = {};
			ULONG returned = 0;
			// Fetches up to 20 devices at a time and waits at most 10 s for them. No objects means
			// the end of the list or a timeout, and both end the search.
			if (FAILED(enumerator->Next(10000, 20, objects, &returned)) || returned == 0)
				break;
			// The loop runs to the end of the batch even after a match, because each object
			// fetched must be released.
			for (ULONG i = 0; i < returned && i < 20; i++)
			{
				VARIANT value;
				SystemApiTable.VariantInit(&value);
				if (!found && SUCCEEDED(objects[i]->Get(deviceIdName, 0, &value, nullptr, nullptr)) &&
				    value.vt == VT_BSTR && value.bstrVal != nullptr && Str_FindW(value.bstrVal, L"IG_") != nullptr)
				{
					// "VID_xxxx" and "PID_xxxx" name the vendor and product.
					unsigned vendor = 0, product = 0;
					const wchar_t *at = Str_FindW(value.bstrVal, L"VID_");
					if (at == nullptr || ScanText(ZQ_TEXTENC_UTF16LE, 1, Text_CharEncoding(), ZQ_TEXTENC_UTF16LE, at,
					                              L"VID_%4X", &vendor) != 1)
						vendor = 0;
					at = Str_FindW(value.bstrVal, L"PID_");
					if (at == nullptr || ScanText(ZQ_TEXTENC_UTF16LE, 1, Text_CharEncoding(), ZQ_TEXTENC_UTF16LE, at,
					                              L"PID_%4X", &product) != 1)
						product = 0;
					// The first field of a DirectInput product GUID holds the product in its upper
					// and the vendor in its lower 16 bits. "VID_1234" and "PID_5678" give
					// 0x56781234. A number that could not be read counts as 0.
					if (((product << 16) | vendor) == productGuid->Data1)
						found = 1;
				}
				SystemApiTable.VariantClear(&value);
				objects[i]->Release();
			}
		}
	}

	// The interfaces have to be released before CoUninitialize, and whichever of them a failed
	// step did not reach are still null. SysFreeString accepts null itself.
	if (enumerator != nullptr)
		enumerator->Release();
	if (services != nullptr)
		services->Release();
	if (locator != nullptr)
		locator->Release();
	SystemApiTable.SysFreeString(space);
	SystemApiTable.SysFreeString(className);
	SystemApiTable.SysFreeString(deviceIdName);
	if (comStarted)
		SystemApiTable.CoUninitialize();
	return found;
}

// Needs to be called regularly, since the timed resends and the silencing of an inactive window
// happen only here. It reads Playing and Power of each motor and sends what differs from the last
// call.
int Input_SendVibration(void)
{
	InputStateRecord &state = State();
	// DirectInput is wanted but null before set-up and after the end, so there is nothing to send
	// to.
	if (IsDirectInputUsed() && state.DirectInput == nullptr)
		return 0;
	bool runWhileInactive = Window_GetRunWhileInactive() != 0;
	bool active = Window_IsActive() == 1;
	int32_t now = System_GetTimeMs();
	for (int32_t i = 0; i < state.PadCount; i++)
	{
		PadRecord *pad = &state.Pads[i];
		if (pad->XInputIndex >= 0)
		{
			SendXInputPad(pad, active, runWhileInactive, now);
			continue;
		}
		if (pad->Device == nullptr)
			continue;
		for (int m = 0; m < 2; m++)
			if (pad->Motors[m].Effect != nullptr)
				SendDirectInputMotor(&pad->Motors[m], active, now);
	}
	return 0;
}
