// SequenceTest.cpp
// The start-up and end sequences and the pump's per-pass services, checked
// against the record of the stand-in services and the log's lines, and a
// failed start that must leave nothing started.

#include "ShellTestUtil.h"

#include "ZqLib.h"
#include "ZqSound.h"
#include "ZqSoundConvert.h"
#include "ZqStandIn.h"
#include "ZqTestLog.h"

#include <gtest/gtest.h>

namespace
{

int ScreenSaverActive(void)
{
	BOOL active = FALSE;
	SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
	return active ? 1 : 0;
}

void SetScreenSaverActive(int active)
{
	SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, active, NULL, 0);
}

DWORD WINAPI PollFromOtherThread(void *)
{
	return (DWORD)System_PollMessages();
}

TEST(ShellSequence, StartUpInItsOrder)
{
	size_t mark = TestLog_Mark();
	StandIn_Clear();
	ASSERT_EQ(0, ShellTest_Start());
	// Messages the new window receives reach stand-ins too; only the
	// sequence's own calls count here.
	// Graphics tries both back ends; the software renderer it falls to
	// leaves the model and Live2D modules unstarted.
	std::vector<std::string> sequence = {"D3D11_Hardware_Initialize", "D3D9_Hardware_Initialize"};
	EXPECT_EQ(sequence, ShellTest_Only(ShellTest_StandIns(), sequence));
	EXPECT_EQ(0, ZM1_IsStarted());
	EXPECT_EQ(0, Handle_GetTypeRecord(ZQ_HANDLETYPE_MODEL)->Initialized);
	EXPECT_EQ(0, Live2DCubism_IsStarted());
	EXPECT_EQ(0, Handle_GetTypeRecord(ZQ_HANDLETYPE_LIVE2DMODEL)->Initialized);
	EXPECT_EQ(1, Handle_GetTypeRecord(ZQ_HANDLETYPE_MOVIE)->Initialized) << "the movie module started";
	EXPECT_EQ(-1, Archive_Initialize()) << "the archive layer is started";
	EXPECT_EQ(ArchiveDir_Open, File_GetAccessTable()->Open);
	EXPECT_EQ(1, SoundConv_IsAcmUsable()) << "the sound converters' platform is started";
	EXPECT_EQ(-1, SoundConv_InitializePlatform());
	EXPECT_EQ(1, Handle_GetTypeRecord(ZQ_HANDLETYPE_SOUND)->Initialized) << "the sound module started";
	EXPECT_EQ(1, SoundWin_IsOutputReady()) << "with its output";
	EXPECT_EQ(1, Handle_GetTypeRecord(ZQ_HANDLETYPE_SOFTIMAGE)->Initialized) << "soft images started";
	EXPECT_EQ(1, Handle_GetTypeRecord(ZQ_HANDLETYPE_GRAPH)->Initialized) << "graphics started";
	EXPECT_EQ(1, Handle_GetTypeRecord(ZQ_HANDLETYPE_FONT)->Initialized) << "fonts started";
	EXPECT_EQ(ZQ_DRAWSCREEN_TARGET, GetDrawTarget());
	EXPECT_EQ(1, System_IsLibraryStarted());
	EXPECT_EQ(0, System_IsStartingUp());
	EXPECT_TRUE(ShellTest_InOrder(ShellTest_LogLines(mark),
	                              {"ＺＱライブラリの初期化処理開始",
	                               "\tシステムの情報を出力します",
	                               "\t\tＺＱライブラリ Ver1.00",
	                               "\tＣＯＭの初期化... 成功",
	                               "\tソフトの二重起動検査... 二重起動はされていませんでした",
	                               "\tウインドウクラスを登録します... 登録に成功しました",
	                               "\tウインドウモード起動用のウインドウを作成します",
	                               "\tウインドウの作成に成功しました",
	                               "\tウインドウを表示します",
	                               "\tＩＭＥを無効にしました",
	                               "\tDirectInput 関連の初期化は正常に終了しました",
	                               "\tDirectDraw オブジェクトの取得を行います....  成功",
	                               "\t引き続き初期化処理... 初期化に成功しました",
	                               "\t文字コードバッファの初期化を行います... 完了しました",
	                               "ＺＱライブラリの初期化処理終了"}));

	// A second start changes nothing.
	StandIn_Clear();
	EXPECT_EQ(0, InitializeLibrary());
	EXPECT_EQ(0, StandIn_GetCount());
	EXPECT_EQ(0, TerminateLibrary());
}

TEST(ShellSequence, EndInItsOrder)
{
	ASSERT_EQ(0, ShellTest_Start());
	size_t mark = TestLog_Mark();
	StandIn_Clear();
	EXPECT_EQ(0, TerminateLibrary());
	EXPECT_EQ(0, Handle_GetTypeRecord(ZQ_HANDLETYPE_MOVIE)->Initialized) << "the movie module ended";
	EXPECT_EQ(0, Handle_GetTypeRecord(ZQ_HANDLETYPE_SOUND)->Initialized) << "the sound module ended";
	EXPECT_EQ(0, SoundWin_IsOutputReady());
	EXPECT_EQ(0, SoundConv_IsAcmUsable()) << "the sound converters' platform has ended";
	EXPECT_EQ(-1, SoundConv_TerminatePlatform());
	EXPECT_EQ(-1, Archive_Terminate()) << "the archive layer has ended";
	std::vector<std::string> lines = ShellTest_LogLines(mark);
	EXPECT_TRUE(ShellTest_InOrder(lines, {"DirectInput 関連の終了処理... 完了",
	                                      "ウィンドウ関連の終了処理... ウインドウを閉じようとしています",
	                                      "ウインドウが破棄されようとしています",
	                                      "ソフトを終了する準備が整いました", "完了", "ＣＯＭを終了... 完了",
	                                      "Alloc memory dump"}));
	EXPECT_EQ(0, System_IsLibraryStarted());
	EXPECT_EQ(0, Handle_GetTypeRecord(ZQ_HANDLETYPE_SOFTIMAGE)->Initialized) << "soft images ended";
	EXPECT_EQ(0, Handle_GetTypeRecord(ZQ_HANDLETYPE_GRAPH)->Initialized) << "graphics ended";
	EXPECT_EQ(0, Handle_GetTypeRecord(ZQ_HANDLETYPE_FONT)->Initialized) << "fonts ended";
}

TEST(ShellSequence, PumpServicesInTheirOrder)
{
	ASSERT_EQ(0, ShellTest_Start());
	// The front screen's timer would present through the back end's
	// stand-in between the services: draw to the back buffer.
	ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_BACK));
	// The work-surface trim is Direct3D 9's: the passes run as if that back
	// end drew. The sound services between them are the module's own.
	std::vector<std::string> services = {"D3D9_Hardware_ReleaseIdleSysMemTextures",
	                                     "D3D9_Hardware_ReleaseIdleSysMemSurfaces"};
	// Another thread makes one sweep and still runs the services.
	std::vector<std::string> otherThread = services;

	// A pass of an active window (a window of another program taking the
	// activation meanwhile makes a pass rest instead: then try again).
	std::vector<std::string> names, otherNames;
	int32_t kind = GraphicsApiKind;
	GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;
	for (int attempt = 0; attempt < 5 && (names != services || otherNames != otherThread); attempt++)
	{
		ASSERT_EQ(0, PumpMessages());
		StandIn_Clear();
		ASSERT_EQ(0, PumpMessages());
		names = ShellTest_StandIns();

		StandIn_Clear();
		HANDLE thread = CreateThread(NULL, 0, PollFromOtherThread, NULL, 0, NULL);
		WaitForSingleObject(thread, INFINITE);
		CloseHandle(thread);
		otherNames = ShellTest_StandIns();
	}
	GraphicsApiKind = kind;
	EXPECT_EQ(services, names);
	EXPECT_EQ(otherThread, otherNames);
	EXPECT_EQ(0, TerminateLibrary());
}

// The window cannot be made when another window of the class exists: the
// start fails, and everything it had started goes down again.
TEST(ShellSequence, FailedStartLeavesNothingStarted)
{
	// A run first, so that the class name is fixed and the system has made
	// what it keeps for the process.
	ASSERT_EQ(0, ShellTest_Start());
	ASSERT_EQ(0, TerminateLibrary());
	int threadsBefore = ShellTest_ThreadCount();
	SetScreenSaverActive(1);

	WNDCLASSEXW blockerClass = {};
	blockerClass.cbSize = sizeof(blockerClass);
	blockerClass.lpfnWndProc = DefWindowProcW;
	blockerClass.hInstance = GetModuleHandleW(NULL);
	blockerClass.lpszClassName = ShellTestCaptionW;
	ASSERT_NE(0, RegisterClassExW(&blockerClass));
	HWND blocker = CreateWindowExW(0, ShellTestCaptionW, L"blocker", WS_POPUP, 0, 0, 10, 10, NULL, NULL,
	                               GetModuleHandleW(NULL), NULL);
	ASSERT_NE((HWND)NULL, blocker);

	size_t mark = TestLog_Mark();
	StandIn_Clear();
	EXPECT_EQ(-1, ShellTest_Start());
	EXPECT_EQ(0, System_IsLibraryStarted());
	EXPECT_EQ(0, System_IsStartingUp());
	std::vector<std::string> lines = ShellTest_LogLines(mark);
	EXPECT_TRUE(ShellTest_InOrder(lines, {"\tソフトの二重起動検査... 二重起動されています、ソフトを終了します",
	                                      "\tＣＯＭを終了... 完了", "ＺＱライブラリの初期化処理失敗"}));
	EXPECT_EQ(0x1010002, System_GetLastErrorCode());
	EXPECT_EQ(-1, Archive_Terminate()) << "the archive layer has ended again";
	EXPECT_EQ(1, ScreenSaverActive());
	EXPECT_EQ(0, Mem_GetAllocCount());
	EXPECT_EQ(threadsBefore, ShellTest_ThreadCount());
	// COM was ended again: this thread can start it anew.
	HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
	EXPECT_EQ(S_OK, com);
	if (SUCCEEDED(com))
		CoUninitialize();

	// Once the other window is gone the next start runs as the first did.
	DestroyWindow(blocker);
	UnregisterClassW(ShellTestCaptionW, GetModuleHandleW(NULL));
	ASSERT_EQ(0, ShellTest_Start());
	EXPECT_EQ(0, ScreenSaverActive());
	EXPECT_EQ(0, PumpMessages());
	EXPECT_EQ(0, TerminateLibrary());
	EXPECT_EQ(1, ScreenSaverActive());
}

// The soft-image handle type cannot be registered when its id is taken:
// the start fails there, before movies and graphics.
TEST(ShellSequence, FailedSoftImageRegistrationFailsTheStart)
{
	// The id taken by hand, so that nothing of it lives in the library's
	// memory, which the failed start ends.
	HandleTypeRecord *type = Handle_GetTypeRecord(ZQ_HANDLETYPE_SOFTIMAGE);
	ASSERT_EQ(0, type->Initialized);
	Thread_InitCriticalSection(&type->Lock);
	type->Initialized = 1;
	StandIn_Clear();
	EXPECT_EQ(-1, ShellTest_Start());
	EXPECT_EQ(0, System_IsLibraryStarted());
	// The start writes its log file anew: all of it is this start's.
	EXPECT_TRUE(ShellTest_InOrder(ShellTest_LogLines(0), {"ＺＱライブラリの初期化処理失敗"}));
	std::vector<std::string> after = {"D3D11_Hardware_Initialize"};
	EXPECT_EQ(std::vector<std::string>(), ShellTest_Only(ShellTest_StandIns(), after));
	EXPECT_EQ(0, Handle_GetTypeRecord(ZQ_HANDLETYPE_MOVIE)->Initialized) << "movies did not start";
	EXPECT_EQ(1, type->Initialized) << "the other owner's type is left alone";
	EXPECT_EQ(0, Mem_GetAllocCount());

	type->Initialized = 0;
	Thread_DeleteCriticalSection(&type->Lock);
	ASSERT_EQ(0, ShellTest_Start());
	EXPECT_EQ(1, type->Initialized);
	EXPECT_EQ(0, TerminateLibrary());
}

// The end gives back the screen-saver setting the user had.
TEST(ShellSequence, EndRestoresTheUsersScreenSaverSetting)
{
	SetScreenSaverActive(0);
	ASSERT_EQ(0, ShellTest_Start());
	EXPECT_EQ(0, TerminateLibrary());
	EXPECT_EQ(0, ScreenSaverActive());
	SetScreenSaverActive(1);
}

} // namespace
