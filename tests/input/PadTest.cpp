// Joypads in the running library: Wine's real DirectInput and XInput with
// no pad attached, the multimedia-joystick set-up without DirectInput, and
// a pad read through a stand-in XInput entry point, with the vibration
// motors timed by a fake clock.

#include "InputTestUtil.h"

#include "ZqTestLog.h"

#include <dinput.h>

#include <vector>

namespace
{

// Drives the pad code through the library's own entry points and checks the pad bits, the log
// lines and the motor output. The first tests restart the library with and without DirectInput,
// swapping CoCreateInstance for one that refuses it or hands over a failing object. The XInput
// tests instead fill pad slot 0 by hand and point the library's XInput function pointers at static
// fakes. A reading then goes from the static Reading through the fake into the pad record and
// comes back as bits. Motor output is recorded with the fake clock's time. Library state outlives
// a test, so settings and pointers changed here have to be put back.
class PadTest : public InputLibraryTest
{
};

TEST_F(PadTest, NoPadAttachedStillMergesTheKeyboard)
{
	InputStateRecord *state = Input_GetState();
	EXPECT_NE(state->XInputDll, nullptr);
	EXPECT_NE(state->DirectInput, nullptr);
	// Null and INPUT_NO_DIRECTINPUT are different states: the second marks a set-up that went on
	// without DirectInput. Both must be ruled out before the object counts as real.
	EXPECT_NE(state->DirectInput, INPUT_NO_DIRECTINPUT);
	EXPECT_EQ(Input_GetPadCount(), 0);

	FakeKeyboard keyboard;
	keyboard.Press(VK_DOWN);
	keyboard.Press('X');
	keyboard.Tick();
	// The down arrow gives 0x01 and the X key 0x20, together 0x21. The 0x1000 bit asks for the
	// keyboard, so plain pad type 1 stays 0 further down although the same keys are held.
	EXPECT_EQ(Input_GetPadButtons(0x1001), 0x21);
	EXPECT_EQ(Input_GetPadButtons(0x1000), 0x21);
	EXPECT_EQ(Input_GetPadButtons(1), 0);
	EXPECT_EQ(Input_GetPadButtons(0x1002), 0); // pad 2 maps no key
	EXPECT_EQ(Input_GetPadButtons(0x1011), 0); // pad 17 merges nothing

	// Without DirectInput the set-up looks for multimedia joysticks instead.
	size_t mark = TestLog_Mark();
	// The setting is read during set-up, so it takes effect only through the terminate and
	// initialise calls that follow.
	state->Settings.NoDirectInput = 1;
	// Kept in a local because termination sets the field to null, and the handle is still needed
	// as an address to look up.
	HMODULE xinput = state->XInputDll;
	ASSERT_EQ(Input_TerminateSystem(), 0);
	// Wine's XInput keeps a thread of its own running: its code stays mapped
	// after the end.
	HMODULE stillThere = nullptr;
	// The handle is looked up as an address inside the module, and the reference count is left
	// alone so that the check itself does not keep the library loaded.
	EXPECT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
	                               reinterpret_cast<LPCWSTR>(xinput), &stillThere));
	EXPECT_EQ(state->XInputDll, nullptr);
	ASSERT_EQ(Input_InitializeSystem(), 0);
	std::string log = TestLog_Since(mark);
	EXPECT_NE(log.find("パッドの数は 0 個です"), std::string::npos) << log;
	EXPECT_NE(log.find("入力関連の初期化をしました"), std::string::npos) << log;
	EXPECT_EQ(state->DirectInput, INPUT_NO_DIRECTINPUT);
	EXPECT_EQ(Input_GetPadCount(), 0);
	// The two keys were never released in the fake, so the restarted library has to report the
	// same 0x21 without a new press.
	keyboard.Tick();
	EXPECT_EQ(Input_GetPadButtons(0x1001), 0x21);
	EXPECT_EQ(Input_GetMouseButtons(), 0);

	// Another restart with the setting cleared leaves the library with a DirectInput object again
	// for whatever runs next.
	state->Settings.NoDirectInput = 0;
	ASSERT_EQ(Input_TerminateSystem(), 0);
	ASSERT_EQ(Input_InitializeSystem(), 0);
	EXPECT_NE(state->DirectInput, INPUT_NO_DIRECTINPUT);
}

// A DirectInput whose initialisation fails; it only counts its references.
class FailingDirectInput : public IDirectInput8W
{
public:
	// Starts at 1 for the reference that creation hands over. The creating function does not call
	// AddRef, so one Release by the library brings it to 0.
	LONG References = 1;

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override
	{
		*object = nullptr;
		return E_NOINTERFACE;
	}
	ULONG STDMETHODCALLTYPE AddRef() override
	{
		return (ULONG)++References;
	}
	ULONG STDMETHODCALLTYPE Release() override
	{
		// Only counts and never deletes, because the object is a local variable of the test.
		return (ULONG)--References;
	}
	HRESULT STDMETHODCALLTYPE CreateDevice(REFGUID, LPDIRECTINPUTDEVICE8W *, LPUNKNOWN) override
	{
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE EnumDevices(DWORD, LPDIENUMDEVICESCALLBACKW, LPVOID, DWORD) override
	{
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetDeviceStatus(REFGUID) override
	{
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE RunControlPanel(HWND, DWORD) override
	{
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD) override
	{
		return DIERR_GENERIC;
	}
	HRESULT STDMETHODCALLTYPE FindDevice(REFGUID, LPCWSTR, LPGUID) override
	{
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE EnumDevicesBySemantics(LPCWSTR, LPDIACTIONFORMATW, LPDIENUMDEVICESBYSEMANTICSCBW, LPVOID,
	                                                 DWORD) override
	{
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE ConfigureDevices(LPDICONFIGUREDEVICESCALLBACK, LPDICONFIGUREDEVICESPARAMSW, DWORD,
	                                           LPVOID) override
	{
		return E_NOTIMPL;
	}
};

FailingDirectInput *HandedDirectInput = nullptr;
// Holds the system's function while the replacement is installed. It must be set before the
// replacement goes in, which forwards every other class through it.
HRESULT(WINAPI *SystemCoCreateInstance)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID *) = nullptr;

// DirectInput refused, or handed over as the failing stand-in above when
// there is one; every other class as the system makes it.
HRESULT WINAPI CoCreateWithoutDirectInput(REFCLSID id, LPUNKNOWN outer, DWORD context, REFIID interfaceId,
                                          LPVOID *object)
{
	if (!IsEqualCLSID(id, CLSID_DirectInput8))
		return SystemCoCreateInstance(id, outer, context, interfaceId, object);
	*object = HandedDirectInput;
	return HandedDirectInput != nullptr ? S_OK : REGDB_E_CLASSNOTREG;
}

// A DirectInput that cannot be had or started: the step's line ends with
// its failure, and the set-up goes on without DirectInput.
TEST_F(PadTest, DirectInputFailuresEndTheirLogLine)
{
	InputStateRecord *state = Input_GetState();
	FailingDirectInput failing;
	const struct
	{
		FailingDirectInput *Handed;
		const char *Line;
	} cases[] = {
		{nullptr, "DirectInput8 の取得を試みます...取得に失敗。\n"},
		{&failing, "引き続き初期化処理... 初期化に失敗。\n"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.Line);
		// The library has to be down first, so that the next initialisation goes through the
		// DirectInput step again.
		ASSERT_EQ(Input_TerminateSystem(), 0);
		HandedDirectInput = c.Handed;
		SystemCoCreateInstance = SystemApiTable.CoCreateInstance;
		SystemApiTable.CoCreateInstance = CoCreateWithoutDirectInput;
		size_t mark = TestLog_Mark();
		EXPECT_EQ(Input_InitializeSystem(), 0);
		// Put back straight after the call, so the replacement is active for one set-up only. If
		// it stayed, the second pass would save the replacement as the system's function, and a
		// request for another class would call itself without end.
		SystemApiTable.CoCreateInstance = SystemCoCreateInstance;
		std::string log = TestLog_Since(mark);
		// The searched text includes the line break, so it is found only if the failure message
		// really closes the line.
		EXPECT_NE(log.find(c.Line), std::string::npos) << log;
		EXPECT_EQ(state->DirectInput, INPUT_NO_DIRECTINPUT);
		// Cleared on each pass so that the next set-up tries DirectInput again, whatever the
		// failed one left in the setting.
		state->Settings.NoDirectInput = 0;
	}
	// The object was handed out once with a count of 1, so 0 shows that the library released it
	// exactly once after the failed start.
	EXPECT_EQ(failing.References, 0);
	ASSERT_EQ(Input_TerminateSystem(), 0);
	ASSERT_EQ(Input_InitializeSystem(), 0);
	EXPECT_NE(state->DirectInput, INPUT_NO_DIRECTINPUT);
}

TEST_F(PadTest, WmiFindsNoXInputDeviceHere)
{
	// Laid out like DirectInput's product GUID for a HID device: the low word of the first field
	// is the vendor id (0x045E), the high word the product id (0x028E), and the last six bytes
	// spell PIDVID.
	GUID product = {0x028E045E, 0, 0, {0, 0, 'P', 'I', 'D', 'V', 'I', 'D'}};
	EXPECT_EQ(Input_CheckXInputByWmi(&product), 0);
}

// One XInput pad whose readings the test decides.
class XInputPadTest : public InputLibraryTest
{
protected:
	// The fakes are plain function pointers without an object, so what they share with the test
	// has to be static. Static values survive from one test to the next, which is why SetUp resets
	// them.
	static XINPUT_GAMEPAD Reading;
	static DWORD ReadResult;
	static int Reads;
	struct Sent
	{
		uint32_t time;
		WORD left, right;
	};
	static std::vector<Sent> Sends;

	static DWORD WINAPI FakeGetState(DWORD index, XINPUT_STATE *state)
	{
		Reads++;
		// The pad sits in slot 0 and is asked for as pad 1, yet its XInput index is 2. The check
		// proves that the library passes the stored index and not the slot or pad number.
		EXPECT_EQ(index, 2u);
		// The packet number differs on every read, so a reader that compares packet numbers would
		// never take a reading for an old one.
		state->dwPacketNumber = (DWORD)Reads;
		// Filled in even when ReadResult is an error. The library must therefore go by the return
		// value, since the structure still shows pressed buttons.
		state->Gamepad = Reading;
		return ReadResult;
	}

	static DWORD WINAPI FakeSetState(DWORD index, XINPUT_VIBRATION *vibration)
	{
		EXPECT_EQ(index, 2u);
		Sends.push_back({FakeKeyboard::Now, vibration->wLeftMotorSpeed, vibration->wRightMotorSpeed});
		return ERROR_SUCCESS;
	}

	InputStateRecord *state = Input_GetState();
	decltype(state->XInputGetState) savedGet = nullptr;
	decltype(state->XInputSetState) savedSet = nullptr;
	FakeKeyboard *keyboard = nullptr;
	PadRecord *pad = nullptr;

	void SetUp() override
	{
		InputLibraryTest::SetUp();
		// Slot 0 is about to be overwritten, so no real pad may occupy it.
		ASSERT_EQ(state->PadCount, 0);
		keyboard = new FakeKeyboard;
		savedGet = state->XInputGetState;
		savedSet = state->XInputSetState;
		state->XInputGetState = FakeGetState;
		state->XInputSetState = FakeSetState;
		Reading = XINPUT_GAMEPAD{};
		ReadResult = ERROR_SUCCESS;
		Reads = 0;
		Sends.clear();
		pad = &state->Pads[0];
		*pad = PadRecord{};
		pad->XInputIndex = 2;
		// With this value a stick at 11468 counts as centred and one at 20000 as pushed. Since
		// 20000 is below 22937, the zone is not compared directly with the raw stick value; 11468
		// is half of it, rounded down.
		pad->DeadZone = 22937;
		pad->ButtonCount = 16;
		state->PadCount = 1;
		state->XInputPadCount = 1;
	}

	void TearDown() override
	{
		// The counts go back to 0 because SetUp insists on an empty pad list in the next test.
		state->PadCount = 0;
		state->XInputPadCount = 0;
		*pad = PadRecord{};
		state->XInputGetState = savedGet;
		state->XInputSetState = savedSet;
		delete keyboard;
	}

	int32_t Read(int padType)
	{
		// The tick has to come first: the library reads a pad at most once per millisecond, and
		// without it the call would return the previous reading.
		keyboard->Tick();
		return Input_GetPadButtons(padType);
	}
};

XINPUT_GAMEPAD XInputPadTest::Reading;
DWORD XInputPadTest::ReadResult;
int XInputPadTest::Reads;
std::vector<XInputPadTest::Sent> XInputPadTest::Sends;

TEST_F(XInputPadTest, ReadingsBecomePadBits)
{
	// In the expected bits 2 is left, 4 right and 8 up, and A is 0x10. The last row combines the
	// right thumb button (0x2000) with a stick pushed fully right (4) to 0x2004. Up and down
	// pressed together on the D-pad give up alone.
	struct Case
	{
		WORD buttons;
		SHORT leftX, leftY;
		int32_t bits;
	} cases[] = {
		{0, 0, 0, 0},
		{0, -32768, 0, 2},
		{0, 11468, -11468, 0}, // inside the dead zone
		{0, 0, 20000, 8},      // stick up
		{XINPUT_GAMEPAD_DPAD_UP | XINPUT_GAMEPAD_DPAD_DOWN, 0, 0, 8},
		{XINPUT_GAMEPAD_DPAD_UP | XINPUT_GAMEPAD_DPAD_RIGHT, 0, 0, 0xC},
		{XINPUT_GAMEPAD_A, 0, 0, 0x10},
		{XINPUT_GAMEPAD_B | XINPUT_GAMEPAD_X, 0, 0, 0x60},
		{XINPUT_GAMEPAD_RIGHT_THUMB, 32767, 0, 0x2004},
	};
	for (const Case &c : cases)
	{
		Reading.wButtons = c.buttons;
		Reading.sThumbLX = c.leftX;
		Reading.sThumbLY = c.leftY;
		EXPECT_EQ(Read(1), c.bits) << std::hex << c.buttons << " " << c.leftX << " " << c.leftY;
	}

	// One read per millisecond, however often asked.
	int reads = Reads;
	Input_GetPadButtons(1);
	Input_GetPadButtons(0x1001);
	EXPECT_EQ(Reads, reads);

	// Pad 1 merged with the keyboard; pad 2 does not exist.
	keyboard->Press(VK_LEFT);
	Reading = XINPUT_GAMEPAD{};
	Reading.wButtons = XINPUT_GAMEPAD_A;
	// A on the pad gives 0x10 and the held left arrow 0x02. Pad type 0x1002 stays 0 afterwards
	// although the arrow is still down.
	EXPECT_EQ(Read(0x1001), 0x12);
	EXPECT_EQ(Read(2), 0);
	EXPECT_EQ(Read(0x1002), 0);
	EXPECT_EQ(Input_GetPadCount(), 1);
}

TEST_F(XInputPadTest, FailedReadReleasesThePad)
{
	Reading.wButtons = XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_DPAD_LEFT;
	Reading.sThumbLX = -32768;
	// Stick, trigger, D-pad and A are all active, so the zeroes checked after the failure cannot
	// come from an idle pad.
	Reading.bLeftTrigger = 255;
	EXPECT_EQ(Read(1), 0x12);

	// Unplugged: nothing stays pressed.
	ReadResult = ERROR_DEVICE_NOT_CONNECTED;
	EXPECT_EQ(Read(1), 0);
	EXPECT_EQ(pad->State.X, 0);
	EXPECT_EQ(pad->State.Z, 0);
	EXPECT_EQ(pad->State.Buttons[0], 0);
	// In DirectInput's convention a centred POV is -1, while 0 would mean pointing up, so clearing
	// the record to zero is not enough.
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(pad->State.Pov[i], -1);
	EXPECT_EQ(pad->XInput.LeftX, 0);
	EXPECT_EQ(pad->XInput.Buttons[12], 0);

	// A missing entry point reads the same way.
	ReadResult = ERROR_SUCCESS;
	// The pad must read as pressed again first, otherwise the 0 after removing the entry point
	// would prove nothing.
	EXPECT_EQ(Read(1), 0x12);
	state->XInputGetState = nullptr;
	EXPECT_EQ(Read(1), 0);
}

TEST_F(XInputPadTest, MotorsStopOnTimeAndResendOncePerSecond)
{
	ASSERT_EQ(Window_IsActive(), 1);
	PadMotorSlot *motors = pad->Motors;
	uint32_t t = FakeKeyboard::Now = 100000;
	motors[0].Playing = 1;
	motors[0].Power = 5000;
	motors[0].Duration = 500;
	// Set to the same time as the clock, so the first call adds 0 ms and Elapsed is exactly 499 at
	// t + 499.
	motors[0].LastTick = (int32_t)t;

	Input_ProcessPadTimers(); // the first send
	FakeKeyboard::Now = t + 200;
	Input_ProcessPadTimers();
	FakeKeyboard::Now = t + 499;
	Input_ProcessPadTimers();
	EXPECT_EQ(motors[0].Playing, 1);
	EXPECT_EQ(motors[0].Elapsed, 499);
	FakeKeyboard::Now = t + 500;
	Input_ProcessPadTimers(); // stopped, and the stop is sent at once
	EXPECT_EQ(motors[0].Playing, 0);
	// Stopping puts Power back to 10000, not 0. The motor is silent because Playing is 0, so the
	// value sent does not follow from Power alone.
	EXPECT_EQ(motors[0].Power, 10000);
	FakeKeyboard::Now = t + 600;
	Input_ProcessPadTimers();

	// An unchanged motor is sent again only after more than 1000 ms.
	motors[1].Playing = 1;
	motors[1].Power = 10000;
	motors[1].Duration = -1;
	FakeKeyboard::Now = t + 700;
	Input_ProcessPadTimers();
	// The last send was at t + 700, so this is exactly 1000 ms later and sends nothing; one
	// millisecond more does. The jump to t + 5000 gives a single send, with no catching up.
	FakeKeyboard::Now = t + 1700;
	Input_ProcessPadTimers();
	FakeKeyboard::Now = t + 1701;
	Input_ProcessPadTimers();
	FakeKeyboard::Now = t + 5000;
	Input_ProcessPadTimers();
	EXPECT_EQ(motors[1].Playing, 1); // -1 runs until stopped

	// Stopping both motors of pad 1; other pad numbers do nothing.
	Input_StopVibration(2, -1);
	Input_StopVibration(0, -1);
	EXPECT_EQ(motors[1].Playing, 1);
	// Only 10 ms after the last send, so the zeroes recorded at t + 5010 come from the change and
	// not from the regular resend. The 0x1000 bit in the pad number still addresses pad 1.
	FakeKeyboard::Now = t + 5010;
	Input_StopVibration(0x1001, -1);
	EXPECT_EQ(motors[1].Playing, 0);

	// Motor 0 is the left one and motor 1 the right. Power runs from 0 to 10000 and is scaled to
	// 65535: 5000 gives 32767.5, cut to 32767. The calls at t + 200, t + 499, t + 600 and t + 1700
	// leave no entry.
	std::vector<Sent> expected = {
		{t, 32767, 0},        {t + 500, 0, 0},        {t + 700, 0, 65535},
		{t + 1701, 0, 65535}, {t + 5000, 0, 65535},  {t + 5010, 0, 0},
	};
	ASSERT_EQ(Sends.size(), expected.size());
	for (size_t i = 0; i < expected.size(); i++)
	{
		EXPECT_EQ(Sends[i].time, expected[i].time) << i;
		EXPECT_EQ(Sends[i].left, expected[i].left) << i;
		EXPECT_EQ(Sends[i].right, expected[i].right) << i;
	}
}

// The two force-feedback effects of a DirectInput pad, recorded.
class FakeEffect : public IDirectInputEffect
{
public:
	std::vector<std::string> calls;

	HRESULT WINAPI QueryInterface(REFIID, void **object) override
	{
		*object = nullptr;
		return E_NOINTERFACE;
	}
	ULONG WINAPI AddRef() override { return 2; }
	ULONG WINAPI Release() override { return 1; }
	HRESULT WINAPI Initialize(HINSTANCE, DWORD, REFGUID) override { return S_OK; }
	HRESULT WINAPI GetEffectGuid(LPGUID) override { return S_OK; }
	HRESULT WINAPI GetParameters(LPDIEFFECT, DWORD) override { return S_OK; }
	HRESULT WINAPI SetParameters(LPCDIEFFECT effect, DWORD flags) override
	{
		LONG magnitude = *static_cast<const LONG *>(effect->lpvTypeSpecificParams);
		// The suffix tells an update that also restarts the effect from one that only sets its
		// magnitude.
		calls.push_back("set " + std::to_string(magnitude) + ((flags & DIEP_START) ? " start" : ""));
		return S_OK;
	}
	HRESULT WINAPI Start(DWORD iterations, DWORD) override
	{
		// A finite iteration count is recorded as a different word, so the comparison of the whole
		// list fails on it.
		calls.push_back(iterations == INFINITE ? "start" : "start?");
		return S_OK;
	}
	HRESULT WINAPI Stop() override
	{
		calls.push_back("stop");
		return S_OK;
	}
	HRESULT WINAPI GetEffectStatus(LPDWORD) override { return S_OK; }
	HRESULT WINAPI Download() override { return S_OK; }
	HRESULT WINAPI Unload() override { return S_OK; }
	HRESULT WINAPI Escape(LPDIEFFESCAPE) override { return S_OK; }
};

TEST_F(XInputPadTest, DirectInputEffectsFollowTheirMotor)
{
	// The same record as a DirectInput pad; its device is only tested for
	// presence by the sender.
	ASSERT_EQ(Window_IsActive(), 1);
	FakeEffect effect;
	int deviceStandIn = 0;
	// An index of -1 takes the record off the XInput path, so the motor is driven through its
	// Effect pointer.
	pad->XInputIndex = -1;
	pad->Device = reinterpret_cast<IDirectInputDevice8W *>(&deviceStandIn);
	pad->Motors[0].Effect = &effect;
	pad->Motors[0].Power = 10000;
	// Motor 0 has an effect and motor 1 has none, which is what decides the two answers.
	EXPECT_NE(Input_CanVibrate(pad, 0), 0);
	EXPECT_EQ(Input_CanVibrate(pad, 1), 0);

	uint32_t t = FakeKeyboard::Now = 200000;
	pad->Motors[0].Playing = 1;
	pad->Motors[0].Power = 4000;
	pad->Motors[0].Duration = -1;
	Input_SendVibration();
	FakeKeyboard::Now = t + 1000;
	Input_SendVibration(); // unchanged
	FakeKeyboard::Now = t + 1001;
	Input_SendVibration(); // stale: sent again
	pad->Motors[0].Power = 6000;
	Input_SendVibration(); // changed
	Input_StopVibration(1, 0);
	FakeKeyboard::Now = t + 3000;
	Input_SendVibration(); // stopped and stale
	// The first send sets the magnitude and starts separately; the resend at t + 1001 and the
	// change to 6000 do both in one call. Power arrives unscaled. Input_StopVibration gives the
	// first stop and set 0, and the stale send at t + 3000 repeats the pair.
	EXPECT_EQ(effect.calls, (std::vector<std::string>{"set 4000", "start", "set 4000 start", "set 6000 start",
	                                                   "stop", "set 0", "stop", "set 0"}));
	// Both pointers lead to locals that are gone before TearDown runs, so they are cleared here.
	pad->Device = nullptr;
	pad->Motors[0].Effect = nullptr;
}

} // namespace
