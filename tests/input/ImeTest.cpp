// The IME module in the running library: the per-pass step feeding the
// active key input, the IME messages it answers itself, and the deletion
// of key inputs at the window's end.

#include "InputTestUtil.h"

namespace
{

class ImeTest : public InputLibraryTest
{
protected:
	ImeStateRecord *ime = Ime_GetState();

	void SetUp() override
	{
		InputLibraryTest::SetUp();
		wchar_t unit[2];
		while (Ime_GetOneChar(unit, 1) != 0)
		{
		}
	}

	// A used entry in the table; its handle.
	int32_t AddKeyInput(int32_t index, int32_t id, int32_t maxLength, const wchar_t *text)
	{
		KeyInputEntry &entry = ime->KeyInputs[index];
		entry = KeyInputEntry{};
		entry.Used = 1;
		entry.Id = id;
		entry.MaxLength = maxLength;
		entry.Text = static_cast<wchar_t *>(Mem_AllocZero((uint32_t)(maxLength + 1) * 2, __FILE__, __LINE__));
		entry.CharTextCapacity = maxLength * 2 + 2;
		entry.CharText = static_cast<char *>(Mem_AllocZero((uint32_t)entry.CharTextCapacity, __FILE__, __LINE__));
		for (int i = 0; text[i] != 0; i++)
			entry.Text[entry.Length++] = text[i];
		entry.Cursor = entry.Length;
		entry.SelectStart = entry.SelectEnd = -1;
		return ZQ_HANDLETYPE_KEYINPUT << ZQ_HANDLE_TYPE_SHIFT | id << ZQ_HANDLE_CHECK_SHIFT | index;
	}
};

TEST_F(ImeTest, PassFeedsTheActiveKeyInputUntilEnter)
{
	FakeKeyboard keyboard; // no Shift or Ctrl down
	int32_t handle = AddKeyInput(5, 77, 16, L"x");
	ime->ActiveKeyInput = handle;
	for (wchar_t unit : std::wstring(L"ab\x1D\x1D" L"c\rzz"))
		Ime_StockChar(unit);
	EXPECT_EQ(PumpMessages(), 0); // the pump's IME step edits
	KeyInputEntry &entry = ime->KeyInputs[5];
	EXPECT_EQ(std::wstring(entry.Text), L"xcab");
	EXPECT_EQ(entry.EndFlag, 1);
	EXPECT_EQ(ime->ActiveKeyInput, -1);
	EXPECT_EQ(Ime_Process(), 0);

	// A stale handle (another id in the slot) is refused.
	ime->ActiveKeyInput = handle + (1 << ZQ_HANDLE_CHECK_SHIFT);
	EXPECT_EQ(Ime_Process(), -1);
	ime->ActiveKeyInput = ZQ_HANDLETYPE_FONT << ZQ_HANDLE_TYPE_SHIFT | 77 << ZQ_HANDLE_CHECK_SHIFT | 5;
	EXPECT_EQ(Ime_Process(), -1);
	ime->ActiveKeyInput = -1;

	Ime_DeleteAllKeyInputs();
	EXPECT_EQ(entry.Used, 0);
	EXPECT_EQ(entry.Text, nullptr);
}

TEST_F(ImeTest, ShiftFromTheKeyStateExtendsTheSelection)
{
	FakeKeyboard keyboard;
	keyboard.Press(VK_LSHIFT);
	keyboard.Tick();
	int32_t handle = AddKeyInput(0, 1, 16, L"abcd");
	ime->ActiveKeyInput = handle;
	Ime_StockChar(0x1D);
	Ime_StockChar(0x1D);
	EXPECT_EQ(PumpMessages(), 0);
	EXPECT_EQ(ime->KeyInputs[0].SelectStart, 4);
	EXPECT_EQ(ime->KeyInputs[0].SelectEnd, 2);
	keyboard.ReleaseAll();
	keyboard.Tick();
	Ime_StockChar(L'z');
	EXPECT_EQ(PumpMessages(), 0);
	EXPECT_EQ(std::wstring(ime->KeyInputs[0].Text), L"abz");
	ime->ActiveKeyInput = -1;
	Ime_DeleteAllKeyInputs();
}

TEST_F(ImeTest, MessagesTheModuleAnswersItself)
{
	HWND window = Window_GetMainHandle();
	EXPECT_EQ(Ime_HandleMessage(window, WM_IME_STARTCOMPOSITION, 0, 0), 0);
	EXPECT_EQ(Ime_IsComposing(), 1);
	EXPECT_EQ(ime->MessageSeen, 1);
	EXPECT_EQ(Ime_HandleMessage(window, WM_IME_ENDCOMPOSITION, 0, 0), 0);
	EXPECT_EQ(Ime_IsComposing(), 0);

	// Reconversion asks for the size of its block first: the text (or the
	// selection) in units × 2 + 34.
	EXPECT_EQ(Ime_HandleMessage(window, WM_IME_REQUEST, IMR_RECONVERTSTRING, 0), 0); // no key input
	int32_t handle = AddKeyInput(2, 9, 32, L"hello");
	ime->ActiveKeyInput = handle;
	EXPECT_EQ(Ime_HandleMessage(window, WM_IME_REQUEST, IMR_RECONVERTSTRING, 0), 5 * 2 + 34);
	ime->KeyInputs[2].SelectStart = 4;
	ime->KeyInputs[2].SelectEnd = 1;
	EXPECT_EQ(Ime_HandleMessage(window, WM_IME_REQUEST, IMR_RECONVERTSTRING, 0), 3 * 2 + 34);
	// A block smaller than the text is not written; one large enough gets
	// the text behind its head (the detached window has no IME context to
	// go on with, so the text stays).
	alignas(RECONVERTSTRING) uint8_t block[40] = {};
	RECONVERTSTRING *head = reinterpret_cast<RECONVERTSTRING *>(block);
	head->dwSize = 39;
	EXPECT_EQ(Ime_HandleMessage(window, WM_IME_REQUEST, IMR_RECONVERTSTRING, reinterpret_cast<LPARAM>(block)), 0);
	EXPECT_EQ(head->dwStrOffset, 0u);
	head->dwSize = 40;
	EXPECT_EQ(Ime_HandleMessage(window, WM_IME_REQUEST, IMR_RECONVERTSTRING, reinterpret_cast<LPARAM>(block)), 0);
	EXPECT_EQ(head->dwStrOffset, 32u);
	EXPECT_EQ(head->dwStrLen, 3u);
	EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t *>(block + 32)), L"ell");
	EXPECT_EQ(std::wstring(ime->KeyInputs[2].Text), L"hello");

	// The candidate list of the system's IME goes when it closes.
	ime->CandidateList = Mem_Allocate(24, __FILE__, __LINE__);
	ime->CandidateListSize = 24;
	EXPECT_EQ(Ime_HandleMessage(window, WM_IME_NOTIFY, IMN_CLOSECANDIDATE, 0), 0);
	EXPECT_EQ(ime->CandidateList, nullptr);
	EXPECT_EQ(ime->CandidateListSize, 0);
	ime->ActiveKeyInput = -1;
	Ime_DeleteAllKeyInputs();
}

TEST_F(ImeTest, StartsDetachedWithItsDefaultColours)
{
	EXPECT_EQ(ime->ImeEnabled, 0);
	EXPECT_EQ(ime->ResetPhase, 0);
	EXPECT_EQ(ime->BlinkPeriod, 500);
	EXPECT_EQ(ime->CursorShown, 1);
	EXPECT_EQ(ime->SecondKeyInput, -1);
	EXPECT_EQ(ime->Colors[0], Color_EncodeScreenColor(255, 255, 255));
	EXPECT_EQ(ime->Colors[4], Color_EncodeScreenColor(128, 128, 128));
	EXPECT_EQ(ime->Colors[21], Color_EncodeScreenColor(255, 255, 20));
	EXPECT_EQ(Ime_SetDefaultColor(23), -1);
	EXPECT_EQ(Ime_SetDefaultColor(-1), -1);
	// Activation starts no reset while the IME is off.
	Ime_OnWindowActivated();
	EXPECT_EQ(ime->ResetPhase, 0);
}

} // namespace
