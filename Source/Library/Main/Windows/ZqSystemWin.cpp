// ZqSystemWin.cpp
// The library's start-up and end sequences, the fatal-error exit, the
// clocks and the frame wait, and the shared system services.

#include "ZqSystemWin.h"

#include "ZqASyncLoad.h"
#include "ZqArchive_.h"
#include "ZqBaseImage.h"
#include "ZqChar.h"
#include "ZqFile.h"
#include "ZqGraphics.h"
#include "ZqHandle.h"
#include "ZqInput.h"
#include "ZqInputString.h"
#include "ZqLive2DCubism4.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqModel.h"
#include "ZqMovie.h"
#include "ZqNetwork.h"
#include "ZqSoftImage.h"
#include "ZqSound.h"
#include "ZqSoundConvert.h"
#include "ZqThread.h"
#include "ZqWindow.h"

#include <stdarg.h>

namespace
{

// The modules a start-up has begun to start, so that a failed start and
// the end take down exactly those.
enum StartedModule
{
	STARTED_WINDOW = 0x1,
	STARTED_INPUT = 0x2,
	STARTED_SOUND = 0x4,
	STARTED_GRAPHICS_SIDE = 0x8, // base images, soft images, movies and graphics
	STARTED_IME = 0x10,
	STARTED_MODELS = 0x20,
	STARTED_LIVE2D = 0x40
};

const int32_t StartDirectoryUnits = 1536;
const int32_t LastErrorUnits = 4096;
// State length and middle offset of the MT19937 generator; they belong together with the constants
// in GenerateMtBlock and cannot be changed alone.
const int32_t MtWords = 624;
const int32_t MtMiddle = 397;

// All state of this part in one record. As a global it begins zeroed, which means: not started, no
// module skipped, no usable performance counter and an unseeded generator.
struct SystemStateRecord
{
	// The library's life.
	int32_t LibraryStarted;
	int32_t StartingUp;
	int32_t NoWindowMode;
	int32_t SkipGraphicsSide;
	int32_t SkipSound;
	int32_t SkipJoypads;
	// Bits of StartedModules, set by System_Initialize and read by EndModules.
	uint32_t StartedModules;
	wchar_t StartDirectory[StartDirectoryUnits];

	// Clocks.
	uint64_t PerfFrequency;
	// Chooses the clock for all time functions here. System_ReadPerfFrequency sets it, and
	// System_TestTimerAccuracy may clear it again in favour of the multimedia timer.
	int32_t PerfCounterUsable;
	uint32_t TimerPeriodRaised; // the period timeBeginPeriod holds, or 0

	// Services.
	volatile int32_t EndRequested;
	volatile int32_t UseAsyncLoad;
	int32_t LastErrorCode;
	wchar_t LastErrorText[LastErrorUnits];

	// The random generator.
	uint32_t MtState[MtWords];
	// Finished numbers, kept apart from MtState because the next block has to be computed from the
	// untempered words.
	uint32_t MtOutput[MtWords];
	int32_t MtIndex;
	int32_t MtSeeded;
};

SystemStateRecord SystemState;

// ---------------------------------------------------------------------------
// Start-up helpers

// Exclusive full screen only: a requested mode that no display mode
// offers is logged; 640 x 480 at 16 bits is moved to 32 bits (or accepted
// as a 32-bit mode with software rendering).
void CheckRequestedDisplayMode(void)
{
	int accept32 = 0;
	for (;;)
	{
		int bits = Screen_GetColorBits();
		int width, height;
		Screen_GetMainSize(&width, &height);
		Log_FormatUtf16(L"設定されている画面設定 %dx%d %dbit color", width, height, bits);

		// The display list is collected on demand, as this check runs before the window and
		// graphics modules start.
		if (GraphicsSystem.DisplayCount == 0)
			CollectDisplayInfo();
		int monitor = GraphicsSystem.UseChosenDisplay ? GraphicsSystem.ChosenDisplay : GraphicsSystem.PrimaryDisplay;
		int count = Screen_GetDisplayModeCount(monitor);
		for (int i = 0; i < count; i++)
		{
			DisplayModeInfo mode;
			Screen_GetDisplayModeEntry(&mode, i, monitor);
			if (mode.Width == width && mode.Height == height &&
			    (mode.ColorBits == bits || (accept32 && mode.ColorBits == 32)))
				return;
		}

		Log_FormatUtf16(L"対応している画面モードなし");
		// Only 640 x 480 at 16 bits gets a second try. Any other unmatched mode, such as 800 x
		// 600, is just logged and the start goes on with it.
		if (width != 640 || height != 480 || bits != 16)
			return;
		if (GraphicsSystem.NotUseHardware)
			accept32 = 1;
		else
			SetScreenMode(640, 480, 32, GraphicsSystem.RefreshRate);
	}
}

// A 24-bit desktop for a run in a window, or a requested 24-bit screen.
int Is24BitRefused(void)
{
	HDC dc = SystemApiTable.GetDC(NULL);
	// The desktop's colour depth is bits per pixel times planes.
	int bits = SystemApiTable.GetDeviceCaps(dc, BITSPIXEL) * SystemApiTable.GetDeviceCaps(dc, PLANES);
	SystemApiTable.ReleaseDC(NULL, dc);
	int inWindow = Window_IsWindowedMode() || Screen_GetFullScreenKind() == 0;
	return (bits == 24 && inWindow) || Screen_GetColorBits() == 24;
}

// The first half of the end: the modules in their order, then the window
// is let go. Ends only what the start-up began to start.
void EndModules(void)
{
	// Also serves a failed start, so it relies on the StartedModules bits and not on
	// LibraryStarted. Modules that use others end before them: models before graphics, and the
	// window after everything drawn in it.
	EnsureSystemApisBound();
	// New loads are turned away from the background first, so that the count below can reach zero.
	Async_SetLoadEnabled(0);
	// A background load may be waiting for work that only the main thread can do; serving those
	// requests here lets the remaining loads finish.
	while (Async_GetItemCount() > 0)
	{
		Handle_RunDeferredDeletes(0);
		Async_ServeMainThreadRequests();
		Thread_Sleep(1);
	}
	Handle_RunDeferredDeletes(1);
	Window_SetCloseState(1);

	// The local copy is needed because the record's bits are cleared before the window's last
	// steps, which still test them.
	uint32_t started = SystemState.StartedModules;
	if (started & STARTED_GRAPHICS_SIDE)
		SoftImage_DeleteAll();
	Log_TermScreenLog();
	Net_TerminateSystem();
	if (started & STARTED_LIVE2D)
		Live2DCubism_TerminateSystem();
	if (started & STARTED_SOUND)
		Sound_StopCurrentMusic();
	if (started & STARTED_MODELS)
		ZM1_TerminateSystem();
	if (started & STARTED_GRAPHICS_SIDE)
	{
		Graphics_TerminateSystem();
		Image_TerminateSystem();
		SoftImage_TerminateSystem();
		Movie_TerminateSystem();
	}
	if (started & STARTED_INPUT)
		Input_TerminateSystem();
	if (started & STARTED_IME)
		Ime_TerminateSystem();
	if (started & STARTED_SOUND)
	{
		Sound_TerminateSystem();
		SoundConv_TerminatePlatform();
	}
	if (started & STARTED_WINDOW)
		Window_Terminate();
	// COM ends after the sound system, which may hold objects created through it, such as the
	// XAudio2 2.7 engine.
	System_TerminateCom();
	SystemState.StartedModules = 0;
	SystemState.LibraryStarted = 0;

	if (!SystemState.NoWindowMode && (started & STARTED_WINDOW))
	{
		// Keeps handling messages until the window is gone or a quit has arrived, since
		// destruction is delivered through this thread's messages.
		while (!Window_GetQuitFlag() && !Window_IsDestroyed() && System_PollMessages() == 0)
		{
		}
	}
	Api_UnregisterClassW(Window_GetClassName(), Window_GetInstance());
	if (!SystemState.NoWindowMode)
	{
		for (;;)
		{
			// The search is by class name, so it may find another program's window; the comparison
			// with the main handle makes sure only the library's own is destroyed.
			HWND found = Api_FindWindowW(Window_GetClassName(), NULL);
			if (found == NULL || found != Window_GetMainHandle())
				break;
			SystemApiTable.DestroyWindow(found);
			Thread_Sleep(100);
			// The class could not go while the window was there.
			Api_UnregisterClassW(Window_GetClassName(), Window_GetInstance());
		}
		// The window's destruction posted a quit message; take it back so
		// that a later start on this thread does not end at its first pass.
		MSG message;
		SystemApiTable.PeekMessageW(&message, NULL, WM_QUIT, WM_QUIT, PM_REMOVE);
	}
}

// The second half: what the library began with, then memory and the
// system DLLs.
void EndBase(void)
{
	// Returns to the folder that was current at the start. The memory dump runs while both the log
	// and the memory module are still up, and the system functions are unbound last because the
	// steps before may call them.
	File_SetCurrentDir(SystemState.StartDirectory);
	Archive_Terminate();
	Mem_DumpAll();
	Log_TerminateFile();
	Mem_Terminate();
	UnbindSystemApis();
}

// A failed start: everything it started goes down again, in the end's
// order, with the failure line logged before the log closes.
int FailStart(int refused24Bit)
{
	// The modules end while the log is still open. The caller passes on the -1, so a failing step
	// needs only to return this call.
	EndModules();
	Log_DecreaseIndent();
	if (refused24Bit)
		Log_FormatErrorUtf16(0x1010001, L"ＺＱライブラリの初期化処理失敗");
	else
		Log_FormatUtf16(L"ＺＱライブラリの初期化処理失敗");
	EndBase();
	SystemState.StartingUp = 0;
	return -1;
}

// ---------------------------------------------------------------------------
// Clock helpers

uint64_t Multiply128Divide(uint64_t value, uint64_t multiplier, uint64_t divisor)
{
	// The product is kept in 128 bits. At 10 MHz a count times 1000000 outgrows 64 bits after
	// about 21 days of running.
	uint32_t product[4];
	uint64_t quotient;
	Math_MultiplyU64ToU128(&value, &multiplier, product);
	Math_DivideU128ByU64(product, &divisor, &quotient);
	return quotient;
}

int HasMultimediaTimer(void)
{
	return SystemApiTable.timeGetTime != NULL;
}

// ---------------------------------------------------------------------------
// The random generator

void GenerateMtBlock(void)
{
	// Indexed by the lowest bit of y, which applies the constant or nothing without a branch.
	static const uint32_t Matrix[2] = {0, 0x9908B0DF};
	uint32_t *mt = SystemState.MtState;
	int32_t k = 0;
	// The state is renewed in place. Words 0 to 226 mix with words 397 places ahead, which are
	// still old.
	for (; k < MtWords - MtMiddle; k++)
	{
		uint32_t y = (mt[k] & 0x80000000) | (mt[k + 1] & 0x7FFFFFFF);
		mt[k] = mt[k + MtMiddle] ^ (y >> 1) ^ Matrix[y & 1];
	}
	// Words 227 to 622 mix with words 227 places back, which this call has already renewed; the
	// order of the two loops is therefore part of the algorithm.
	for (; k < MtWords - 1; k++)
	{
		uint32_t y = (mt[k] & 0x80000000) | (mt[k + 1] & 0x7FFFFFFF);
		mt[k] = mt[k + MtMiddle - MtWords] ^ (y >> 1) ^ Matrix[y & 1];
	}
	// The last word takes its lower bits from word 0, already new by now.
	uint32_t y = (mt[MtWords - 1] & 0x80000000) | (mt[0] & 0x7FFFFFFF);
	mt[MtWords - 1] = mt[MtMiddle - 1] ^ (y >> 1) ^ Matrix[y & 1];

	// The whole block is tempered at once; the state stays untempered.
	for (k = 0; k < MtWords; k += 4)
	{
		for (int32_t j = 0; j < 4; j++)
		{
			uint32_t t = mt[k + j];
			t ^= t >> 11;
			t ^= (t << 7) & 0x9D2C5680;
			t ^= (t << 15) & 0xEFC60000;
			t ^= t >> 18;
			SystemState.MtOutput[k + j] = t;
		}
	}
	SystemState.MtIndex = 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Start and end

int InitializeLibrary(void)
{
	// A second start is a success without any work and leaves the lock alone.
	if (SystemState.LibraryStarted == 1)
		return 0;
	EnsureSystemApisBound();
	ApiLock_Enter();
	int result = System_Initialize();
	ApiLock_Leave();
	// After a failed start nobody will call TerminateLibrary with effect, so the lock is closed
	// here, once it has been left.
	if (result < 0)
		ApiLock_Close();
	return result;
}

int TerminateLibrary(void)
{
	if (SystemState.LibraryStarted == 0)
		return 0;
	EnsureSystemApisBound();
	ApiLock_Enter();
	System_Terminate();
	ApiLock_Leave();
	ApiLock_Close();
	return 0;
}

// Starts the modules one after another and notes each in StartedModules, so that FailStart can
// take down what was reached. Most bits are set before the module's own start, because a start
// that fails halfway also needs its end; the window is noted only after it succeeded.
int System_Initialize(void)
{
	if (SystemState.LibraryStarted == 1)
		return 0;
	Log_FormatUtf16(L"ＺＱライブラリの初期化処理開始");
	Log_IncreaseIndent();
	EnsureSystemApisBound();

	SystemState.StartingUp = 1;
	SystemState.StartedModules = 0;
	Window_SetQuitFlag(0);
	// Removes a request left from an earlier run, which would otherwise end this one at once.
	System_ClearEndRequest();

	Text_MarkInitialized();
	Math_InitSineTable();
	EnsureDefaultEncodings();
	Archive_Initialize();
	File_SetAccessTable(NULL);
	// Kept for EndBase, which goes back to this folder.
	File_GetCurrentDir(SystemState.StartDirectory, (int)sizeof(SystemState.StartDirectory));
	Log_InitializeFile();

	if (!Window_IsWindowedMode() && Screen_GetFullScreenKind() != 0)
		CheckRequestedDisplayMode();
	// Checked before any module starts, so a refusal has little to undo. A run without a window is
	// exempt.
	if (!SystemState.NoWindowMode && Is24BitRefused())
	{
		Log_AddTextUtf16(L"ＺＱライブラリは２４ビットカラーモードに対応していません\n");
		return FailStart(1);
	}

	// Until this call PerfCounterUsable is 0 on a first start and the time functions fall back to
	// the multimedia timer.
	System_ReadPerfFrequency();
	Window_LogSystemInfo();
	SetRestoreGraphCallback(NULL);
	// Must precede the sound start, where XAudio2 2.7 is created through COM.
	System_InitializeCom();

	if (Window_Initialize() == -1)
		return FailStart(0);
	SystemState.StartedModules |= STARTED_WINDOW;

	if (!SystemState.SkipJoypads)
	{
		SystemState.StartedModules |= STARTED_INPUT;
		if (Input_InitializeSystem() == -1)
			return FailStart(0);
	}
	if (!SystemState.SkipSound)
	{
		SystemState.StartedModules |= STARTED_SOUND;
		SoundConv_InitializePlatform();
		if (Sound_InitializeSystem() < 0)
			return FailStart(0);
	}
	if (!SystemState.SkipGraphicsSide)
	{
		SystemState.StartedModules |= STARTED_GRAPHICS_SIDE;
		Image_InitializeSystem();
		if (SoftImage_InitializeSystem() < 0)
			return FailStart(0);
		Movie_InitializeSystem();
		if (Graphics_InitializeSystem() < 0)
			return FailStart(0);
	}
	SystemState.StartedModules |= STARTED_IME;
	Ime_InitializeSystem();

	// Set before the last steps. If the models fail to start after this, EndModules sets it back
	// to 0.
	SystemState.LibraryStarted = 1;
	if (!Window_IsWindowedMode() && Screen_GetFullScreenKind() != 0 && !Window_IsUserWindow())
		Window_ForceForeground(Window_GetMainHandle(), 1);
	Log_InitScreenLog();
	SetDrawTarget(ZQ_DRAWSCREEN_BACK);
	SetDrawTarget(ZQ_DRAWSCREEN_TARGET);

	if (!SystemState.SkipGraphicsSide)
	{
		SystemState.StartedModules |= STARTED_MODELS;
		if (ZM1_InitializeSystem() < 0)
			return FailStart(0);
		SystemState.StartedModules |= STARTED_LIVE2D;
		Live2DCubism_InitializeSystem();
	}

	Window_FinishStartUpSizing();
	SystemState.StartingUp = 0;
	Log_DecreaseIndent();
	Log_FormatUtf16(L"ＺＱライブラリの初期化処理終了");
	return 0;
}

int System_Terminate(void)
{
	if (SystemState.LibraryStarted == 0)
		return 0;
	EndModules();
	EndBase();
	return 0;
}

// Logs the text, ends the library in order and leaves the process. If the library is not started,
// System_Terminate does nothing and the process simply exits.
int System_FatalError(const wchar_t *text)
{
	// The message ends its line once, whether or not it has a line end.
	Log_AddLineW(text);
	System_Terminate();
	ApiLock_Close();
	// System_Terminate has unbound the system functions, so they are bound again for ExitProcess.
	EnsureSystemApisBound();
	SystemApiTable.ExitProcess((UINT)-1);
	return -1;
}

int System_FatalErrorFromUtf16(const wchar_t *text)
{
	EnsureSystemApisBound();
	EnsureDefaultEncodings();
	int32_t wide = Text_GetWideEncoding();
	// 1200 is the code page of UTF-16 little endian. When the library's wide text already uses it,
	// no conversion is needed.
	if (text == NULL || wide == 1200)
		return System_FatalError(text);

	int32_t length = 0;
	while (text[length] != 0)
		length++;
	int32_t bytes = length * 2 + 32;
	char local[1024];
	char *buffer = local;
	// The limit matches the local array: 496 characters need 496 * 2 + 32 = 1024 bytes and still
	// fit, while one more goes to the heap.
	if (length + 16 > 512)
	{
		buffer = (char *)Mem_Allocate((uint32_t)bytes, __FILE__, __LINE__);
		if (buffer == NULL)
			return -1;
	}
	// The buffer is not freed afterwards, as System_FatalError ends the process.
	ConvertText(text, -1, 1200, buffer, bytes, wide);
	return System_FatalError((const wchar_t *)buffer);
}

int System_FatalErrorFmtUtf16(const wchar_t *format, ...)
{
	EnsureSystemApisBound();
	EnsureDefaultEncodings();
	wchar_t buffer[1024];
	va_list args;
	va_start(args, format);
	FormatTextCore(1200, 1, Text_GetCharEncoding(), 1200, buffer, 1024, format, args);
	va_end(args);
	return System_FatalErrorFromUtf16(buffer);
}

int System_IsLibraryStarted(void)
{
	return SystemState.LibraryStarted;
}

int System_IsStartingUp(void)
{
	return SystemState.StartingUp;
}

int System_IsNoWindowMode(void)
{
	return SystemState.NoWindowMode;
}

int System_IsGraphicsSideSkipped(void)
{
	return SystemState.SkipGraphicsSide;
}

// ---------------------------------------------------------------------------
// Clocks and waits

int32_t System_GetTimeMs(void)
{
	// The top bit is removed so that a time is never negative and -1 can mean that there is no
	// clock. The value starts again at 0 after about 24.9 days, which callers must allow for when
	// they subtract.
	EnsureSystemApisBound();
	if (!HasMultimediaTimer())
	{
		BindSystemApis();
		if (!HasMultimediaTimer())
			return -1;
	}
	return (int32_t)(SystemApiTable.timeGetTime() & 0x7FFFFFFF);
}

uint64_t System_GetTimeUs(void)
{
	// Without any clock the result has all bits set, since 0 would be a possible time.
	EnsureSystemApisBound();
	if (SystemState.PerfCounterUsable)
	{
		LARGE_INTEGER count;
		SystemApiTable.QueryPerformanceCounter(&count);
		return Multiply128Divide((uint64_t)count.QuadPart, 1000000, SystemState.PerfFrequency);
	}
	if (!HasMultimediaTimer())
		return ~(uint64_t)0;
	return (uint64_t)SystemApiTable.timeGetTime() * 1000;
}

uint64_t System_GetPerfCount(void)
{
	// The unit depends on the clock in use, performance counter ticks or milliseconds, so the
	// value has meaning only together with System_GetPerfCountRate. Counts taken before and after
	// a change of clock cannot be compared.
	if (SystemState.PerfCounterUsable && SystemApiTable.QueryPerformanceCounter != NULL)
	{
		LARGE_INTEGER count;
		SystemApiTable.QueryPerformanceCounter(&count);
		return (uint64_t)count.QuadPart;
	}
	if (!HasMultimediaTimer())
		return 0;
	return SystemApiTable.timeGetTime();
}

uint64_t System_GetPerfCountRate(void)
{
	return SystemState.PerfCounterUsable ? SystemState.PerfFrequency : 1000;
}

uint64_t System_MsToPerfCount(uint64_t milliseconds)
{
	EnsureSystemApisBound();
	// 16 milliseconds at 10 MHz give 16 * 10000000 / 1000 = 160000 ticks.
	uint64_t rate = System_GetPerfCountRate();
	uint32_t product[4];
	Math_MultiplyU64ToU128(&milliseconds, &rate, product);
	// The product's words are stored lowest first. With the upper two empty the value fits 64 bits
	// and an ordinary division is enough.
	if (product[2] == 0 && product[3] == 0)
		return ((uint64_t)product[1] << 32 | product[0]) / 1000;
	uint64_t thousand = 1000, quotient;
	Math_DivideU128ByU64(product, &thousand, &quotient);
	return quotient;
}

uint64_t System_PerfCountToUs(uint64_t ticks)
{
	EnsureSystemApisBound();
	uint64_t rate = System_GetPerfCountRate();
	// Below 2^40 ticks the product with 1000000 stays under 2^60, so plain 64-bit arithmetic is
	// exact; larger counts take the 128-bit way.
	if ((ticks >> 40) == 0)
		return ticks * 1000000 / rate;
	return Multiply128Divide(ticks, 1000000, rate);
}

uint64_t System_PerfCountToNs(uint64_t ticks)
{
	EnsureSystemApisBound();
	uint64_t rate = System_GetPerfCountRate();
	// The factor is a thousand times larger than for microseconds, so the short way is limited to
	// counts below 2^32.
	if ((ticks >> 32) == 0)
		return ticks * 1000000000 / rate;
	return Multiply128Divide(ticks, 1000000000, rate);
}

int32_t System_GetLocalDateTime(DateTimeRecord *dateTime)
{
	EnsureSystemApisBound();
	SYSTEMTIME time;
	SystemApiTable.GetLocalTime(&time);
	dateTime->Year = time.wYear;
	dateTime->Month = time.wMonth;
	dateTime->Day = time.wDay;
	dateTime->Hour = time.wHour;
	dateTime->Minute = time.wMinute;
	dateTime->Second = time.wSecond;
	return 0;
}

void System_FileTimeToLocalDateTime(const FILETIME *fileTime, DateTimeRecord *dateTime)
{
	EnsureSystemApisBound();
	FILETIME local;
	SYSTEMTIME time;
	// File times are in UTC, so the shift to local time comes before the split into date and time.
	SystemApiTable.FileTimeToLocalFileTime(fileTime, &local);
	SystemApiTable.FileTimeToSystemTime(&local, &time);
	dateTime->Year = time.wYear;
	dateTime->Month = time.wMonth;
	dateTime->Day = time.wDay;
	dateTime->Hour = time.wHour;
	dateTime->Minute = time.wMinute;
	dateTime->Second = time.wSecond;
}

// Sleeps in short steps for most of the time and spins for the end, because a sleep may last
// longer than asked. For 16 milliseconds it sleeps until 12 have passed and spins through the last
// 4.
int WaitMilliseconds(int milliseconds)
{
	EnsureSystemApisBound();
	// Without any clock the count never moves: nothing can be waited.
	if (!SystemState.PerfCounterUsable && !HasMultimediaTimer())
		return 0;
	if (milliseconds < 0)
		milliseconds = 0;

	uint64_t start = System_GetPerfCount();
	if (milliseconds > 4)
	{
		uint64_t coarseEnd = start + System_MsToPerfCount((uint64_t)(milliseconds - 4));
		while (System_GetPerfCount() < coarseEnd)
		{
			// A nonzero result from the message handling ends the wait early, still with 0.
			if (System_PollMessages() != 0)
				return 0;
			Thread_Sleep(1);
		}
	}
	// Measured from the same start as the coarse part, so a sleep that ran too long shortens the
	// spin and does not add to the wait.
	uint64_t fineEnd = start + System_MsToPerfCount((uint64_t)milliseconds);
	while (System_GetPerfCount() < fineEnd)
	{
	}
	return 0;
}

void System_ReadPerfFrequency(void)
{
	EnsureSystemApisBound();
	LARGE_INTEGER frequency;
	// A missing function and a failing call both count as frequency 0, which marks the counter as
	// unusable and keeps 0 from being used as a divisor.
	if (SystemApiTable.QueryPerformanceFrequency == NULL || !SystemApiTable.QueryPerformanceFrequency(&frequency))
		frequency.QuadPart = 0;
	SystemState.PerfFrequency = (uint64_t)frequency.QuadPart;
	SystemState.PerfCounterUsable = frequency.QuadPart != 0 ? 1 : 0;
}

void System_RaiseTimerResolution(void)
{
	EnsureSystemApisBound();
	// Start-up asks twice (the timer test and the system information); the
	// end lowers it once, so only the first request counts.
	if (SystemState.TimerPeriodRaised != 0)
		return;
	TIMECAPS caps;
	if (SystemApiTable.timeGetDevCaps == NULL || SystemApiTable.timeGetDevCaps(&caps, sizeof(caps)) != 0)
		return;
	// Noted only on success, since timeEndPeriod must be given exactly the period that was raised.
	if (SystemApiTable.timeBeginPeriod(caps.wPeriodMin) == TIMERR_NOERROR)
		SystemState.TimerPeriodRaised = caps.wPeriodMin;
}

void System_LowerTimerResolution(void)
{
	EnsureSystemApisBound();
	if (SystemState.TimerPeriodRaised == 0)
		return;
	SystemApiTable.timeEndPeriod(SystemState.TimerPeriodRaised);
	SystemState.TimerPeriodRaised = 0;
}

// Counts how often each clock's value changes and keeps the finer one. This may change the unit of
// System_GetPerfCount, so counts should not be held across this call.
void System_TestTimerAccuracy(void)
{
	EnsureSystemApisBound();
	System_RaiseTimerResolution();
	if (!SystemState.PerfCounterUsable || !HasMultimediaTimer())
		return;

	Log_AddTextUtf16(L"タイマーの精度を検査します\n");
	DWORD start = SystemApiTable.timeGetTime();
	DWORD lastTime = start;
	LARGE_INTEGER lastCount;
	SystemApiTable.QueryPerformanceCounter(&lastCount);
	int32_t timeUpdates = 0;
	int32_t countUpdates = 0;
	// Ends at 60 changes of either clock or after one second. The unsigned subtraction stays right
	// when timeGetTime wraps.
	while (timeUpdates < 60 && countUpdates < 60 && SystemApiTable.timeGetTime() - start < 1000)
	{
		LARGE_INTEGER count;
		SystemApiTable.QueryPerformanceCounter(&count);
		if (count.QuadPart != lastCount.QuadPart)
		{
			countUpdates++;
			lastCount = count;
		}
		DWORD time = SystemApiTable.timeGetTime();
		if (time != lastTime)
		{
			timeUpdates++;
			lastTime = time;
		}
	}

	Log_FormatUtf16(L"精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", timeUpdates,
	                countUpdates);
	Log_AddTextUtf16(L" ");
	// On a tie the performance counter stays. It normally reaches 60 changes before a millisecond
	// timer has moved more than a few times.
	if (timeUpdates > countUpdates)
	{
		TIMECAPS caps;
		caps.wPeriodMin = 1;
		SystemApiTable.timeGetDevCaps(&caps, sizeof(caps));
		Log_FormatUtf16(L"Multi Media Timer を使用します Timer 精度 : %d.00 ms ", (int)caps.wPeriodMin);
		SystemState.PerfCounterUsable = 0;
	}
	else
	{
		Log_FormatUtf16(L"パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ",
		                (double)SystemState.PerfFrequency / 1000.0);
	}
	Log_AddTextUtf16(L" \n");
}

// ---------------------------------------------------------------------------
// Services

int System_RequestEnd(void)
{
	SystemState.EndRequested = 1;
	return 0;
}

int System_IsEndRequested(void)
{
	return SystemState.EndRequested;
}

int System_ClearEndRequest(void)
{
	SystemState.EndRequested = 0;
	return 0;
}

int System_SetLastError(int32_t code, const wchar_t *text)
{
	SystemState.LastErrorCode = code;
	// The text is copied, so the caller's string may go away; NULL leaves an empty text.
	if (text == NULL)
		SystemState.LastErrorText[0] = 0;
	else
		Str_CopyBoundedW(SystemState.LastErrorText, (int)sizeof(SystemState.LastErrorText), text);
	return 0;
}

int32_t System_GetLastErrorCode(void)
{
	return SystemState.LastErrorCode;
}

int Async_IsLoadEnabled(void)
{
	// The flag is stored as given, so it is reduced to 0 or 1 for callers here.
	return SystemState.UseAsyncLoad != 0 ? 1 : 0;
}

int Async_SetLoadEnabled(int flag)
{
	SystemState.UseAsyncLoad = flag;
	return 0;
}

// Returns 0 after copying, -1 when there is no text or the clipboard cannot be opened, and with a
// NULL buffer a size in bytes. Every way out closes the clipboard, as other programs cannot open
// it until then.
int System_ReadClipboardText(wchar_t *buffer, int capacity)
{
	EnsureSystemApisBound();
	if (!SystemApiTable.OpenClipboard(Window_GetMainHandle()))
		return -1;
	if (!SystemApiTable.IsClipboardFormatAvailable(CF_UNICODETEXT))
	{
		SystemApiTable.CloseClipboard();
		return -1;
	}
	HANDLE data = SystemApiTable.GetClipboardData(CF_UNICODETEXT);
	if (data == NULL)
	{
		SystemApiTable.CloseClipboard();
		return -1;
	}
	if (buffer == NULL)
	{
		// This is the size of the memory block, which can be larger than the text in it.
		int size = (int)SystemApiTable.GlobalSize(data) + 1;
		SystemApiTable.CloseClipboard();
		return size;
	}
	const wchar_t *text = (const wchar_t *)SystemApiTable.GlobalLock(data);
	if (text == NULL)
	{
		SystemApiTable.CloseClipboard();
		return -1;
	}
	// A negative capacity means no limit; the buffer must then be large enough for whatever text
	// the clipboard holds.
	if (capacity >= 0)
		Str_CopyBoundedW(buffer, capacity, text);
	else
		Str_CopyW(buffer, text);
	// The block belongs to the clipboard, so it is unlocked but not freed.
	SystemApiTable.GlobalUnlock(data);
	SystemApiTable.CloseClipboard();
	return 0;
}

// The copy is made before the clipboard is opened, so running out of memory leaves the old
// contents in place. The text must not be NULL.
int System_WriteClipboardText(const wchar_t *text)
{
	EnsureSystemApisBound();
	uint32_t length = 0;
	while (text[length] != 0)
		length++;
	// Room for the terminating zero is included: three characters take 8 bytes.
	HGLOBAL block = SystemApiTable.GlobalAlloc(0, (length + 1) * sizeof(wchar_t));
	if (block == NULL)
		return -1;
	wchar_t *copy = (wchar_t *)SystemApiTable.GlobalLock(block);
	Mem_Copy(copy, text, (length + 1) * sizeof(wchar_t));
	SystemApiTable.GlobalUnlock(block);

	if (!SystemApiTable.OpenClipboard(Window_GetMainHandle()))
	{
		// The block is still the library's own at this point. After a successful SetClipboardData
		// it belongs to the system and must not be freed here.
		SystemApiTable.GlobalFree(block);
		return -1;
	}
	// Emptying also makes the library's window the clipboard's owner, which is needed before data
	// is set.
	SystemApiTable.EmptyClipboard();
	SystemApiTable.SetClipboardData(CF_UNICODETEXT, block);
	SystemApiTable.CloseClipboard();
	return 0;
}

void Math_SeedMt19937(uint32_t seed)
{
	for (int32_t i = 0; i < MtWords; i++)
	{
		// Each word joins the upper halves of two successive steps of the generator s * 69069 + 1.
		SystemState.MtState[i] = (seed & 0xFFFF0000) | ((seed * 69069 + 1) >> 16);
		// Advances both steps at once: 69069 * (69069 * s + 1) + 1 equals 69069^2 * s + 69070,
		// with overflow wrapping at 32 bits as intended.
		seed = seed * (69069u * 69069u) + 69070;
	}
	SystemState.MtSeeded = 1;
	GenerateMtBlock();
}

uint32_t Math_NextMt19937(void)
{
	// Without a seed from the caller the sequence starts from a fixed one, so it is the same in
	// every run.
	if (!SystemState.MtSeeded)
		Math_SeedMt19937(4357);
	else if (SystemState.MtIndex >= MtWords)
		GenerateMtBlock();
	return SystemState.MtOutput[SystemState.MtIndex++];
}

int GetRandomUpTo(int max)
{
	// Widened before adding 1, so that the largest int does not overflow.
	int64_t range = (int64_t)max + 1;
	int64_t product = (int64_t)Math_NextMt19937() * range;
	// Taking the upper 32 bits scales the number to 0 up to and including max. For max 5 the range
	// is 6: 0x80000000 gives 3 and 0xFFFFFFFF gives 5.
	return (int)(product >> 32);
}
