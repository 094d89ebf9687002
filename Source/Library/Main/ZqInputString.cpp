// ZqInputString.cpp
// Text input: the input ring, the IME messages, the text-services sink, the
// per-pass IME step and the key-input line editor.

#include "ZqInputString.h"

#include "ZqBaseImage.h"
#include "ZqChar.h"
#include "ZqGraphics.h"
#include "ZqInput.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqSystemWin.h"
#include "ZqWindow.h"

#include <new>

// The id AsCandidateList asks a UI element for; an element that does not answer to it is no
// candidate list.
const IID Zq_IID_ITfCandidateListUIElement = {
	0xea1ea138, 0x19df, 0x11d7, {0xa6, 0xd2, 0x00, 0x06, 0x5b, 0x84, 0x43, 0x5c}};

// Pairs of virtual key and control code, ended by a 0 in the key's place. The codes agree with the
// CODE_ values below, e.g. VK_LEFT stands beside 0x1D, which Ime_EditKeyInput takes as CODE_LEFT;
// change both together.
const uint8_t Ime_ControlCodeTable[] = {
	VK_DELETE, 0x10, VK_LEFT, 0x1D, VK_RIGHT, 0x1C, VK_UP, 0x1E, VK_DOWN, 0x1F,
	VK_HOME, 0x1A, VK_END, 0x19, VK_PRIOR, 0x17, VK_NEXT, 0x15, 0};

namespace
{

ImeStateRecord ImeState;

const DWORD UiElementEnabledOnly = 4; // TF_TMAE_UIELEMENTENABLEDONLY
const wchar_t CandidateAllocFailure[] =
	L"漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )";

// The editing codes the line editor acts on.
enum
{
	CODE_COPY = 3,
	CODE_BACKSPACE = 8,
	CODE_TAB = 9,
	CODE_LINE_FEED = 10,
	CODE_ENTER = 13,
	// Delete and the movement keys have no character of their own, so they borrow control codes
	// from Ime_ControlCodeTable; paste and cut are the codes of Ctrl+V and Ctrl+X.
	CODE_DELETE = 0x10,
	CODE_PASTE = 0x16,
	CODE_CUT = 0x18,
	CODE_END = 0x19,
	CODE_HOME = 0x1A,
	CODE_ESCAPE = 0x1B,
	CODE_RIGHT = 0x1C,
	CODE_LEFT = 0x1D,
	CODE_UP = 0x1E,
	CODE_DOWN = 0x1F,
};

// The ring is empty when both indices are equal and full when the slot after WriteIndex is
// ReadIndex, so one slot stays free and at most IME_INPUT_RING - 1 units wait.
int32_t NextRingSlot(int32_t index)
{
	return index + 1 == IME_INPUT_RING ? 0 : index + 1;
}

bool IsHighSurrogate(wchar_t unit)
{
	return unit >= 0xD800 && unit <= 0xDBFF;
}

// The pointer is cleared with the block, so a second call does nothing.
void FreeCandidateList(void)
{
	if (ImeState.CandidateList != nullptr)
		Mem_Free(ImeState.CandidateList);
	ImeState.CandidateList = nullptr;
	ImeState.CandidateListSize = 0;
}

// Zeroing the whole entry also clears Used, which makes LookupKeyInput refuse handles that still
// name this slot.
void DeleteKeyInput(KeyInputEntry *entry)
{
	if (entry->Text != nullptr)
		Mem_Free(entry->Text);
	if (entry->CharText != nullptr)
		Mem_Free(entry->CharText);
	Mem_Fill(entry, 0, sizeof(*entry));
}

// The entry of a key-input handle, or null when the handle is not a valid
// type-9 handle of a used entry.
KeyInputEntry *LookupKeyInput(int32_t handle)
{
	// This also turns away -1, the value of ActiveKeyInput while no key input is active.
	if (handle < 0 || (handle & ZQ_HANDLE_TYPE_MASK) != ZQ_HANDLETYPE_KEYINPUT << ZQ_HANDLE_TYPE_SHIFT)
		return nullptr;
	int32_t index = handle & ZQ_HANDLE_INDEX_MASK;
	if (index >= IME_KEYINPUT_MAX)
		return nullptr;
	KeyInputEntry *entry = &ImeState.KeyInputs[index];
	// A handle kept from an earlier use of the slot fails here once the slot carries another Id.
	if (!entry->Used || entry->Id << ZQ_HANDLE_CHECK_SHIFT != (handle & ZQ_HANDLE_CHECK_MASK))
		return nullptr;
	return entry;
}

// ---- Character measures ----

// Bytes of the CHAR encoding that these units take.
int32_t CharLength(const wchar_t *units, int32_t count)
{
	// With no destination ConvertText just measures. Its result counts the terminator, so a
	// two-byte character gives 3 and the length is 2.
	if (count <= 0)
		return 0;
	int32_t bytes = ConvertText(units, count, ZQ_TEXTENC_UTF16LE, nullptr, 0, Text_CharEncoding());
	return bytes > 0 ? bytes - 1 : 0;
}

// The entry's text in the CHAR encoding, in its own buffer; its length.
int32_t EntryCharLength(KeyInputEntry *entry)
{
	// Without a buffer of its own the entry is measured straight from its units.
	if (entry->CharText == nullptr || entry->CharTextCapacity <= 0)
		return CharLength(entry->Text, entry->Length);
	ConvertText(entry->Text, entry->Length, ZQ_TEXTENC_UTF16LE, entry->CharText, entry->CharTextCapacity,
	            Text_CharEncoding());
	return (int32_t)Str_Length(Text_CharEncoding(), entry->CharText);
}

// ---- Cursor movement over characters ----

int32_t StepForward(const KeyInputEntry *entry, int32_t position)
{
	// Two units for the first half of a surrogate pair, else one. At the terminator the answer is
	// 1 too, so callers test the position against Length first.
	return Ime_SurrogatePart(entry->Text, position) == 1 ? 2 : 1;
}

int32_t StepBack(const KeyInputEntry *entry, int32_t position)
{
	// Looks at the unit before the position: if it is the second half of a pair, the step covers
	// both halves. Callers test for position 0 themselves.
	return position >= 2 && Ime_SurrogatePart(entry->Text, position - 1) == 2 ? 2 : 1;
}

// Back by characters until the unit before the position is a line feed or
// the position is 0.
int32_t LineStart(const KeyInputEntry *entry, int32_t position)
{
	// With "ab", a line feed and "cd", position 5 gives 3, and position 3 stays at 3 because the
	// line feed stands just before it.
	while (position > 0 && entry->Text[position - 1] != CODE_LINE_FEED)
		position -= StepBack(entry, position);
	return position;
}

// Forward by up to `characters` characters, stopping at a line feed or the
// end.
int32_t ForwardInLine(const KeyInputEntry *entry, int32_t position, int32_t characters)
{
	for (int32_t i = 0; i < characters && position < entry->Length && entry->Text[position] != CODE_LINE_FEED; i++)
		position += StepForward(entry, position);
	return position;
}

// Counted in characters, so a surrogate pair is one column and vertical moves do not split it.
int32_t ColumnOf(const KeyInputEntry *entry, int32_t position)
{
	int32_t start = LineStart(entry, position);
	return Ime_CountChars(entry->Text + start, position - start);
}

// Either end may be the larger one, since SelectStart is where the selection began and SelectEnd
// follows the cursor; users sort them into low and high first.
bool HasSelection(const KeyInputEntry *entry)
{
	return entry->SelectStart != -1 && entry->SelectEnd != -1;
}

void ClearSelection(KeyInputEntry *entry)
{
	entry->SelectStart = -1;
	entry->SelectEnd = -1;
}

// After a cursor movement from `from`: Shift extends the selection to the
// cursor, otherwise the selection goes.
void ApplyShift(KeyInputEntry *entry, int32_t from, int shift)
{
	if (!shift)
	{
		ClearSelection(entry);
		return;
	}
	// The start is set just once and stays as the anchor. With the cursor at 5, Shift and Left
	// twice give start 5 with end 4, then 3.
	if (entry->SelectStart == -1)
		entry->SelectStart = from;
	entry->SelectEnd = entry->Cursor;
}

// The + 1 carries the terminator along: with Length 5, removing 2 units at 1 moves 3 units, two of
// text and the terminator. The range must lie inside the text.
void RemoveUnits(KeyInputEntry *entry, int32_t at, int32_t count)
{
	Mem_MoveBytes(entry->Text + at, entry->Text + at + count,
	              (uint32_t)(entry->Length - at - count + 1) * sizeof(wchar_t));
	entry->Length -= count;
}

// Called after text was removed, when the first displayed position may lie past the new end.
void ClampDisplayStart(KeyInputEntry *entry)
{
	if (entry->DisplayStart > entry->Length)
		entry->DisplayStart = entry->Length;
}

// The entry stays in use so that its text and flags can still be read; EndFlag stops the loop in
// Ime_Process, and the cleared handle lets later passes return early.
void EndKeyInput(KeyInputEntry *entry, int cancelled)
{
	if (cancelled)
		entry->Cancelled = 1;
	entry->EndFlag = 1;
	ImeState.ActiveKeyInput = -1;
}

// ---- Editing operations ----

void CopySelection(const KeyInputEntry *entry)
{
	if (!HasSelection(entry))
		return;
	int32_t low = entry->SelectStart < entry->SelectEnd ? entry->SelectStart : entry->SelectEnd;
	int32_t high = entry->SelectStart < entry->SelectEnd ? entry->SelectEnd : entry->SelectStart;
	if (low < 0)
		low = 0;
	if (high > entry->Length)
		high = entry->Length;
	if (high < low)
		return;
	// One unit more than the selection, for the terminator written below.
	wchar_t *block = static_cast<wchar_t *>(Mem_Allocate((uint32_t)(high - low + 1) * sizeof(wchar_t), __FILE__, __LINE__));
	if (block == nullptr)
		return;
	Mem_Copy(block, entry->Text + low, (uint32_t)(high - low) * sizeof(wchar_t));
	block[high - low] = 0;
	System_WriteClipboardText(block);
	Mem_Free(block);
}

// The clipboard text goes into the input ring and is edited in the same
// pass as typed characters. A single-line entry drops line ends; in a
// multi-line one each line end (CR LF, CR or LF) becomes one line break.
void PasteClipboard(const KeyInputEntry *entry)
{
	// Without a buffer the call reports the size in bytes.
	int size = System_ReadClipboardText(nullptr, 0);
	if (size <= 0)
		return;
	wchar_t *block = static_cast<wchar_t *>(Mem_Allocate((uint32_t)size + sizeof(wchar_t), __FILE__, __LINE__));
	if (block == nullptr)
		return;
	if (System_ReadClipboardText(block, size) == 0)
	{
		// The block is one unit larger than the reported size, so this index lies inside it: for 6
		// bytes 8 are allocated and block[3] is cleared. The loop below relies on this end.
		block[size / (int)sizeof(wchar_t)] = 0;
		for (int32_t i = 0; block[i] != 0; i++)
		{
			wchar_t unit = block[i];
			if (IsHighSurrogate(unit))
			{
				// A high half without its partner is dropped; in the ring it would wait in
				// Ime_GetOneChar and pair up with the next typed unit.
				if (block[i + 1] == 0)
					break;
				Ime_StockChar(unit);
				Ime_StockChar(block[++i]);
				continue;
			}
			if (unit == CODE_ENTER || unit == CODE_LINE_FEED)
			{
				// For CR LF the CR passes and the LF is skipped, so "a", CR, LF, "b" stocks three
				// units. The CR then reaches Ime_EditKeyInput as Enter, which inserts the line
				// feed; a lone LF is inserted as it is.
				if (!entry->MultiLine || (unit == CODE_LINE_FEED && i > 0 && block[i - 1] == CODE_ENTER))
					continue;
			}
			Ime_StockChar(unit);
		}
	}
	Mem_Free(block);
}

void InsertCharacter(KeyInputEntry *entry, const wchar_t *character, int32_t units)
{
	// The selection goes before the checks, so the cursor and lengths measured below are those of
	// the text without it.
	Ime_DeleteSelection(entry);
	if (entry->NumericOnly)
	{
		wchar_t unit = character[0];
		// Digits pass anywhere, a minus just at the very front, and a point while the text holds
		// none. A line break is refused here too.
		bool accepted = units == 1 && ((unit >= '0' && unit <= '9') || (unit == '-' && entry->Cursor == 0) ||
		                               (unit == '.' && Str_FindCharW(entry->Text, '.') == nullptr));
		if (!accepted)
			return;
	}
	// Measured in bytes of the CHAR encoding, while Cursor, Length and units count UTF-16 units;
	// MaxLength bounds both measures.
	int32_t added = CharLength(character, units);
	int32_t length = EntryCharLength(entry);
	if ((entry->SingleByteOnly && added != 1) || (entry->DoubleByteOnly && added == 1))
		return;
	// In this mode a full text takes no more at its end but can still be typed over. With 10
	// one-byte characters of 10, a new one at cursor 10 is refused; at cursor 9 it goes on, and
	// the loop below drops the last character to make room.
	if (ImeState.FullTextMode == 1 && length + added > entry->MaxLength && entry->Cursor + units > entry->Length)
		return;
	// A character longer than the whole limit is dropped without removing
	// anything for it.
	if (added > entry->MaxLength || units > entry->MaxLength)
		return;
	// Room is made by removing characters from the end. The unit count is
	// bounded too: characters that the CHAR encoding cannot hold measure 0
	// bytes, and the text buffer holds MaxLength units.
	while (length + added > entry->MaxLength || entry->Cursor + units > entry->MaxLength ||
	       entry->Length + units > entry->MaxLength)
	{
		if (entry->Length == 0)
			return;
		// Whole characters go, so a surrogate pair at the end is not cut in half, and the byte
		// length drops by that character's own size.
		int32_t last = StepBack(entry, entry->Length);
		length -= CharLength(entry->Text + entry->Length - last, last);
		bool atEnd = entry->Cursor >= entry->Length;
		entry->Length -= last;
		entry->Text[entry->Length] = 0;
		// The cursor is pulled back with the shrinking end, so the insertion point stays inside
		// the text.
		if (atEnd || entry->Cursor > entry->Length)
			entry->Cursor = entry->Length;
	}
	wchar_t *at = entry->Text + entry->Cursor;
	// Opens the gap by moving the tail with its terminator; the two ranges overlap, hence a move
	// and not a copy.
	Mem_MoveBytes(at + units, at, (uint32_t)(entry->Length - entry->Cursor + 1) * sizeof(wchar_t));
	Mem_Copy(at, character, (uint32_t)units * sizeof(wchar_t));
	entry->Cursor += units;
	entry->Length += units;
}

void Backspace(KeyInputEntry *entry)
{
	if (HasSelection(entry))
	{
		Ime_DeleteSelection(entry);
		return;
	}
	if (entry->Cursor <= 0)
		return;
	int32_t step = StepBack(entry, entry->Cursor);
	// Read before the removal, which overwrites the unit.
	bool lineFeed = entry->Text[entry->Cursor - step] == CODE_LINE_FEED;
	RemoveUnits(entry, entry->Cursor - step, step);
	entry->Cursor -= step;
	ClampDisplayStart(entry);
	// Removing a line break joins two lines, so a display that began on the lower one must begin
	// at the joined line's start. In "ab", line feed, "cd" with cursor and DisplayStart at 3, the
	// cursor becomes 2 and DisplayStart 0.
	if (lineFeed && entry->DisplayStart > 0 && entry->Cursor <= entry->DisplayStart)
		entry->DisplayStart = LineStart(entry, entry->DisplayStart);
}

void DeleteForward(KeyInputEntry *entry, int shift)
{
	if (!HasSelection(entry))
	{
		// At the end of the text there is nothing to remove.
		if (entry->Cursor < entry->Length)
			RemoveUnits(entry, entry->Cursor, StepForward(entry, entry->Cursor));
		ClampDisplayStart(entry);
		return;
	}
	// Shift with Delete cuts: the selection is copied to the clipboard before it goes.
	if (shift)
		CopySelection(entry);
	Ime_DeleteSelection(entry);
}

void MoveHome(KeyInputEntry *entry, int shift, int ctrl)
{
	int32_t from = entry->Cursor;
	if (!ctrl)
	{
		entry->Cursor = LineStart(entry, entry->Cursor);
		ApplyShift(entry, from, shift);
		return;
	}
	// With Ctrl and Shift the selection runs from its anchor, or from the cursor if there was
	// none, to the start of the text. The anchor must be taken before the cursor moves.
	if (shift)
	{
		if (entry->SelectStart == -1)
			entry->SelectStart = entry->Cursor;
		entry->SelectEnd = 0;
	}
	else
		ClearSelection(entry);
	entry->Cursor = 0;
}

void MoveEnd(KeyInputEntry *entry, int shift, int ctrl)
{
	int32_t from = entry->Cursor;
	if (!ctrl)
	{
		// Stops in front of the line feed, so the cursor stays on its line.
		while (entry->Cursor < entry->Length && entry->Text[entry->Cursor] != CODE_LINE_FEED)
			entry->Cursor += StepForward(entry, entry->Cursor);
		ApplyShift(entry, from, shift);
		return;
	}
	if (shift)
	{
		if (entry->SelectStart == -1)
			entry->SelectStart = entry->Cursor;
		entry->SelectEnd = entry->Length;
	}
	else
		ClearSelection(entry);
	entry->Cursor = entry->Length;
}

void MoveLeft(KeyInputEntry *entry, int shift)
{
	if (entry->Cursor <= 0)
		return;
	int32_t from = entry->Cursor;
	int32_t step = StepBack(entry, entry->Cursor);
	// Stepping back over a line break enters the line above, which may lie before the displayed
	// part; the test below then scrolls to that line's start.
	bool lineFeed = entry->Text[entry->Cursor - step] == CODE_LINE_FEED;
	entry->Cursor -= step;
	ApplyShift(entry, from, shift);
	if (lineFeed && entry->Cursor <= entry->DisplayStart)
		entry->DisplayStart = LineStart(entry, entry->Cursor);
}

void MoveRight(KeyInputEntry *entry, int shift)
{
	if (entry->Cursor >= entry->Length)
		return;
	// ApplyShift needs the position before the move, as the anchor of a selection that starts
	// here.
	int32_t from = entry->Cursor;
	entry->Cursor += StepForward(entry, entry->Cursor);
	ApplyShift(entry, from, shift);
}

void MoveUp(KeyInputEntry *entry, int shift)
{
	if (entry->Cursor <= 0)
		return;
	int32_t from = entry->Cursor;
	// At the start of a line the column is 0, so the target is simply the start of the line above.
	// An empty current line is covered here as well.
	if (entry->Text[entry->Cursor - 1] == CODE_LINE_FEED)
		entry->Cursor = LineStart(entry, entry->Cursor - 1);
	else
	{
		int32_t start = LineStart(entry, entry->Cursor);
		if (start == 0)
		{
			// On the first line the cursor stays where it is; without Shift the key still drops
			// the selection.
			if (!shift)
				ClearSelection(entry);
			return;
		}
		int32_t column = ColumnOf(entry, entry->Cursor);
		// start - 1 is the line feed that ends the line above, so LineStart finds that line. A
		// shorter line caps the column: from the end of "cdef" below "ab" column 4 is wanted, but
		// the cursor stops at 2, before the line feed.
		entry->Cursor = ForwardInLine(entry, LineStart(entry, start - 1), column);
	}
	// Scrolls up when the new position lies before the first displayed one.
	if (entry->DisplayStart > entry->Cursor)
		entry->DisplayStart = entry->Cursor;
	ApplyShift(entry, from, shift);
}

void MoveDown(KeyInputEntry *entry, int shift)
{
	if (entry->Cursor >= entry->Length)
		return;
	int32_t from = entry->Cursor;
	int32_t column = ColumnOf(entry, entry->Cursor);
	int32_t lineEnd = entry->Cursor;
	while (lineEnd < entry->Length && entry->Text[lineEnd] != CODE_LINE_FEED)
		lineEnd++;
	// No line feed ahead means this is the last line: the cursor stays, as in MoveUp on the first
	// line.
	if (lineEnd >= entry->Length)
	{
		if (!shift)
			ClearSelection(entry);
		return;
	}
	// lineEnd + 1 is the next line's first unit. In "abcd", line feed, "xy" the cursor at 3 has
	// column 3, starts from 5 and stops at the text's end, 7.
	entry->Cursor = ForwardInLine(entry, lineEnd + 1, column);
	ApplyShift(entry, from, shift);
}

// ---- IME ----

HIMC GetMainContext(HWND *window)
{
	*window = Window_GetMainHandle();
	if (*window == nullptr)
		return nullptr;
	// The caller gives the context back with ImmReleaseContext for the same window.
	return SystemApiTable.ImmGetContext(*window);
}

// The four steps restart the IME around an unfinished composition: save and cancel it, close the
// IME, open it, then put the saved text back. Ime_Process runs them in this order; step 4 needs
// what step 1 saved.
void RunResetStep(int32_t phase)
{
	HWND window;
	HIMC context = GetMainContext(&window);
	if (context == nullptr)
		return;
	switch (phase)
	{
	case 1:
		Mem_Fill(ImeState.Composition, 0, 1024);
		// The sizes are in bytes, so 1024 is 512 units. The IME writes no terminator, and the zero
		// fill supplies it for shorter strings.
		Mem_Fill(ImeState.SavedComposition, 0, 1024);
		SystemApiTable.ImmGetCompositionStringW(context, GCS_COMPSTR, ImeState.SavedComposition, 1024);
		SystemApiTable.ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
		break;
	case 2:
		SystemApiTable.ImmSetOpenStatus(context, FALSE);
		break;
	case 3:
		SystemApiTable.ImmSetOpenStatus(context, TRUE);
		break;
	case 4:
		SystemApiTable.ImmSetOpenStatus(context, TRUE);
		// The length is passed in bytes, twice the count of units.
		SystemApiTable.ImmSetCompositionStringW(context, SCS_SETSTR, ImeState.SavedComposition,
		                                        (DWORD)Str_LengthU16(ImeState.SavedComposition) * sizeof(wchar_t),
		                                        nullptr, 0);
		break;
	}
	SystemApiTable.ImmReleaseContext(window, context);
}

// Cuts the composition to the room the key input has left, or to the
// maximum composition length.
void LimitComposition(KeyInputEntry *entry)
{
	TextEncodingId charEncoding = Text_CharEncoding();
	int32_t textLength = EntryCharLength(entry);
	int32_t compositionLength = CharLength(ImeState.Composition, Str_LengthU16(ImeState.Composition));
	int32_t limit = 65536;
	bool limited = false;
	// With MaxLength 20, a text of 15 bytes and a composition of 8, the limit becomes 5.
	if (ImeState.LimitToRoom && compositionLength + textLength > entry->MaxLength)
	{
		limit = entry->MaxLength - textLength;
		limited = true;
	}
	int32_t maxLength = ImeState.MaxCompositionLength;
	if (maxLength != 0 && compositionLength > maxLength)
	{
		// When both limits apply the smaller one wins.
		if (maxLength < limit)
			limit = maxLength;
		limited = true;
	}
	if (!limited)
		return;
	// A text already longer than MaxLength leaves no room, and the composition is cut to nothing.
	if (limit < 0)
		limit = 0;

	HWND window;
	HIMC context = GetMainContext(&window);
	if (context == nullptr)
		return;
	wchar_t composition[513] = {};
	// Reading at most 1024 bytes leaves the last of the 513 units zero, so the string is
	// terminated.
	LONG bytes = SystemApiTable.ImmGetCompositionStringW(context, GCS_COMPSTR, composition, 1024);
	int32_t units = bytes > 0 ? bytes / (int32_t)sizeof(wchar_t) : 0;
	char narrow[2052];
	ConvertText(composition, units, ZQ_TEXTENC_UTF16LE, narrow, sizeof(narrow), charEncoding);
	// Measured again on the IME's current string, and the composition is replaced just when it is
	// too long; replacing it on each pass would disturb the user's conversion.
	if ((int32_t)Str_Length(charEncoding, narrow) > limit)
	{
		// Cut before the first character that does not fit whole.
		int32_t cut = 0;
		for (;;)
		{
			// Advances by whole characters: with limit 5 and two-byte characters the cut goes to 2
			// and 4 and stops, since 6 would pass the limit.
			int step = CharByteCount(narrow + cut, charEncoding);
			if (step <= 0 || narrow[cut] == 0 || cut + step > limit)
				break;
			cut += step;
		}
		narrow[cut] = 0;
		wchar_t shortened[513];
		ConvertText(narrow, -1, charEncoding, shortened, sizeof(shortened), ZQ_TEXTENC_UTF16LE);
		// The old composition is cancelled first, so the shortened string takes its place.
		SystemApiTable.ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
		SystemApiTable.ImmSetCompositionStringW(context, SCS_SETSTR, shortened,
		                                        (DWORD)Str_LengthU16(shortened) * sizeof(wchar_t), nullptr, 0);
	}
	SystemApiTable.ImmReleaseContext(window, context);
}

// The order of the blocks matters: the result string uses Composition as its work buffer and then
// reads the unfinished string back, and the cursor is counted over whatever Composition holds
// after that.
LRESULT HandleComposition(HWND window, LPARAM lParam)
{
	HIMC context = SystemApiTable.ImmGetContext(window);
	if (lParam & GCS_COMPSTR)
	{
		Mem_Fill(ImeState.Composition, 0, 1024);
		SystemApiTable.ImmGetCompositionStringW(context, GCS_COMPSTR, ImeState.Composition, 1024);
	}
	if (lParam & GCS_RESULTSTR)
	{
		Mem_Fill(ImeState.Composition, 0, 1024);
		SystemApiTable.ImmGetCompositionStringW(context, GCS_RESULTSTR, ImeState.Composition, 1024);
		int32_t units = Str_LengthU16(ImeState.Composition);
		// Finished text enters the ring like typed characters and is edited in by Ime_Process. The
		// two halves of a pair go in one after the other.
		for (int32_t i = 0; i < units; i++)
			Ime_StockChar(ImeState.Composition[i]);
		Mem_Fill(ImeState.Composition, 0, sizeof(ImeState.Composition));
		// After a partial commit the IME may still be composing the rest, so the remaining string
		// is read again.
		SystemApiTable.ImmGetCompositionStringW(context, GCS_COMPSTR, ImeState.Composition, 1024);
		FreeCandidateList();
	}
	if (lParam & GCS_CURSORPOS)
	{
		LONG position = SystemApiTable.ImmGetCompositionStringW(context, GCS_CURSORPOS, nullptr, 0);
		// The IME reports the cursor in units; it is kept in characters, so that a surrogate pair
		// before it counts once.
		ImeState.CompositionCursor = Ime_CountChars(ImeState.Composition, position);
	}
	if (lParam & GCS_COMPCLAUSE)
	{
		Mem_Fill(ImeState.ClauseOffsets, 0, sizeof(ImeState.ClauseOffsets));
		LONG bytes = SystemApiTable.ImmGetCompositionStringW(context, GCS_COMPCLAUSE, ImeState.ClauseOffsets,
		                                                      sizeof(ImeState.ClauseOffsets));
		// Each offset takes 4 bytes, and the last one is the string's length, so two clauses give
		// 12 bytes and a count of 3.
		ImeState.ClauseCount = bytes > 0 ? bytes / 4 : 0;
	}
	if (lParam & GCS_COMPATTR)
	{
		Mem_Fill(ImeState.Attributes, 0, sizeof(ImeState.Attributes));
		LONG bytes = SystemApiTable.ImmGetCompositionStringW(context, GCS_COMPATTR, ImeState.Attributes,
		                                                      sizeof(ImeState.Attributes));
		// One attribute byte for each unit of the composition, so the byte count is the count of
		// attributes.
		ImeState.AttributeCount = bytes > 0 ? bytes : 0;
	}
	SystemApiTable.ImmReleaseContext(window, context);
	return 0;
}

LRESULT ReadImmCandidateList(HWND window)
{
	if (ImeState.ThreadManager != nullptr)
		return 0; // the text-services sink supplies the candidates
	HIMC context = SystemApiTable.ImmGetContext(window);
	// A first call without a buffer asks for the size. If the answer is 0, the list held so far
	// stays.
	DWORD size = SystemApiTable.ImmGetCandidateListW(context, 0, nullptr, 0);
	if (size != 0)
	{
		FreeCandidateList();
		ImeState.CandidateListSize = (int32_t)size;
		ImeState.CandidateList = Mem_Allocate(size, __FILE__, __LINE__);
		if (ImeState.CandidateList == nullptr)
		{
			// The context is released before the fatal error is raised, as on the other ways out.
			SystemApiTable.ImmReleaseContext(window, context);
			System_FatalErrorFmtUtf16(CandidateAllocFailure, (int)size);
			return 0;
		}
		if (SystemApiTable.ImmGetCandidateListW(context, 0, static_cast<CANDIDATELIST *>(ImeState.CandidateList),
		                                         size) == 0)
		{
			FreeCandidateList();
			SystemApiTable.ImmReleaseContext(window, context);
			Log_FormatUtf16(L"漢字変換候補の取得に失敗しました  BufSize:%d", (int)size);
			return 0;
		}
	}
	SystemApiTable.ImmReleaseContext(window, context);
	return 0;
}

LRESULT HandleOpenStatus(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
	// The default handler and the message polling below can bring the same notification in again;
	// the guard makes the nested call return at once. Ime_IsBusy reports the guard meanwhile.
	if (ImeState.NotifyGuard)
		return 0;
	ImeState.NotifyGuard = 1;
	Api_DefWindowProcW(window, message, wParam, lParam);
	uint64_t start = System_GetPerfCount();
	// Lets pending messages run until the poll returns non-zero or 2000 on the
	// System_PerfCountToUs scale have passed, so that the open status is read after them.
	while (System_PollMessages() == 0 && System_PerfCountToUs(System_GetPerfCount() - start) < 2000)
	{
	}
	ImeState.NotifyGuard = 0;
	HIMC context = SystemApiTable.ImmGetContext(window);
	ImeState.OpenStatus = SystemApiTable.ImmGetOpenStatus(context) ? 1 : 0;
	SystemApiTable.ImmReleaseContext(window, context);
	return 0;
}

// Reconversion: the selection, or the whole text, goes to the IME, which
// delivers its result as new characters.
LRESULT HandleReconvert(HWND window, KeyInputEntry *entry, LPARAM lParam)
{
	// The system asks twice: with lParam 0 for the size of the block, then with a block to fill.
	// Both calls take the same range, so that the sizes agree.
	bool selection = HasSelection(entry);
	int32_t start = 0;
	int32_t units;
	if (selection)
	{
		start = entry->SelectStart < entry->SelectEnd ? entry->SelectStart : entry->SelectEnd;
		int32_t end = entry->SelectStart < entry->SelectEnd ? entry->SelectEnd : entry->SelectStart;
		if (start < 0)
			start = 0;
		if (end > entry->Length)
			end = entry->Length;
		units = end > start ? end - start : 0;
	}
	else
		units = Str_LengthU16(entry->Text);
	// 32 bytes of header and 2 for the terminator: three units need 6 + 34 = 40 bytes.
	DWORD needed = (DWORD)units * sizeof(wchar_t) + 34;
	if (lParam == 0)
		return (LRESULT)needed;

	RECONVERTSTRING *block = reinterpret_cast<RECONVERTSTRING *>(lParam);
	if (block->dwSize < needed)
		return 0;
	wchar_t *text = reinterpret_cast<wchar_t *>(reinterpret_cast<char *>(block) + 32);
	Mem_Copy(text, entry->Text + start, (uint32_t)units * sizeof(wchar_t));
	text[units] = 0;
	block->dwStrLen = (DWORD)units;
	// Offsets in this structure are bytes from its start, while the lengths count units; the
	// division by sizeof(wchar_t) below applies to the offset alone for that reason.
	block->dwStrOffset = 32;
	block->dwTargetStrLen = 0;
	block->dwTargetStrOffset = 0;

	HIMC context = SystemApiTable.ImmGetContext(window);
	if (context == nullptr)
		return 0;
	block->dwCompStrOffset = selection ? 0 : (DWORD)entry->Cursor * sizeof(wchar_t);
	block->dwCompStrLen = (DWORD)units;
	// The query lets the IME adjust the range to one it can reconvert; the second call then starts
	// the reconversion with the adjusted block.
	SystemApiTable.ImmSetCompositionStringW(context, SCS_QUERYRECONVERTSTRING, block, block->dwSize, nullptr, 0);
	if (SystemApiTable.ImmSetCompositionStringW(context, SCS_SETRECONVERTSTRING, block, block->dwSize, nullptr, 0))
	{
		if (!selection)
		{
			// The part the IME took, kept inside the text.
			int32_t from = (int32_t)(block->dwCompStrOffset / sizeof(wchar_t));
			int32_t to = from + (int32_t)block->dwCompStrLen;
			from = from < 0 ? 0 : from > entry->Length ? entry->Length : from;
			to = to < from ? from : to > entry->Length ? entry->Length : to;
			entry->SelectStart = from;
			entry->SelectEnd = to;
			entry->Cursor = from;
		}
		// The part now in the IME's hands leaves the text. It comes back through HandleComposition
		// and the ring at the cursor, so leaving it in would double it.
		Ime_DeleteSelection(entry);
	}
	SystemApiTable.ImmReleaseContext(window, context);
	return 0;
}

// ---- Text services ----

ITfUIElement *LookupUiElement(DWORD elementId)
{
	// The returned element carries a reference that the caller releases; null means that text
	// services are off or the id is not known.
	if (ImeState.ThreadManager == nullptr)
		return nullptr;
	ITfUIElementMgr *manager = nullptr;
	if (FAILED(ImeState.ThreadManager->QueryInterface(IID_ITfUIElementMgr, reinterpret_cast<void **>(&manager))) ||
	    manager == nullptr)
		return nullptr;
	ITfUIElement *element = nullptr;
	if (FAILED(manager->GetUIElement(elementId, &element)))
		element = nullptr;
	manager->Release();
	return element;
}

// Returns null for other kinds of UI element; a list carries its own reference, apart from the
// element's.
Zq_ITfCandidateListUIElement *AsCandidateList(ITfUIElement *element)
{
	Zq_ITfCandidateListUIElement *list = nullptr;
	if (FAILED(element->QueryInterface(Zq_IID_ITfCandidateListUIElement, reinterpret_cast<void **>(&list))))
		return nullptr;
	return list;
}

enum UiElementEvent
{
	ELEMENT_BEGIN,
	ELEMENT_UPDATE,
	ELEMENT_END
};

// A text-services UI element began, changed or ended: a candidate list is
// read again, or freed once the last open one ends. E_INVALIDARG without an
// element of that id.
HRESULT OnUiElement(DWORD elementId, UiElementEvent event)
{
	ITfUIElement *element = LookupUiElement(elementId);
	if (element == nullptr)
		return E_INVALIDARG;
	Zq_ITfCandidateListUIElement *list = AsCandidateList(element);
	if (list != nullptr)
	{
		if (event == ELEMENT_BEGIN)
			ImeState.OpenCandidateCount++;
		if (event != ELEMENT_END)
			Ime_ReadCandidateElement(list);
		else if (--ImeState.OpenCandidateCount <= 0)
		{
			// An end without a matching begin would take the count below 0 and spoil later
			// matching, so it is set back.
			ImeState.OpenCandidateCount = 0;
			FreeCandidateList();
		}
		list->Release();
	}
	element->Release();
	return S_OK;
}

// Activates text services and registers the sink. The record is filled just when every step
// succeeded; otherwise what was made is undone, and the null ThreadManager keeps
// ReadImmCandidateList in charge of the candidates.
void StartTextServices(void)
{
	ITfThreadMgrEx *manager = nullptr;
	ZqLib::ZQ_UIElementSink *sink = nullptr;
	bool activated = false;
	bool ready = false;
	if (SUCCEEDED(SystemApiTable.CoCreateInstance(CLSID_TF_ThreadMgr, nullptr, CLSCTX_INPROC_SERVER,
	                                              IID_ITfThreadMgrEx, reinterpret_cast<void **>(&manager))) &&
	    manager != nullptr)
	{
		TfClientId client;
		activated = SUCCEEDED(manager->ActivateEx(&client, UiElementEnabledOnly));
		if (activated)
			sink = ZqLib::ZQ_UIElementSink::Create();
		ITfSource *source = nullptr;
		if (sink != nullptr &&
		    SUCCEEDED(manager->QueryInterface(IID_ITfSource, reinterpret_cast<void **>(&source))) &&
		    source != nullptr)
		{
			ready = SUCCEEDED(source->AdviseSink(IID_ITfUIElementSink, reinterpret_cast<IUnknown *>(sink),
			                                     &ImeState.AdviseCookie));
			source->Release();
		}
	}
	if (ready)
	{
		// The references to manager and sink pass to the record, and StopTextServices gives them
		// back.
		ImeState.ThreadManager = manager;
		ImeState.Sink = sink;
		return;
	}
	if (sink != nullptr)
		sink->Release();
	if (manager != nullptr)
	{
		// Deactivate must match a successful ActivateEx, so it is left out when activation failed.
		if (activated)
			manager->Deactivate();
		manager->Release();
	}
}

void StopTextServices(void)
{
	ITfThreadMgrEx *manager = ImeState.ThreadManager;
	if (manager == nullptr)
		return;
	if (ImeState.Sink != nullptr)
	{
		ITfSource *source = nullptr;
		if (SUCCEEDED(manager->QueryInterface(IID_ITfSource, reinterpret_cast<void **>(&source))) && source != nullptr)
		{
			// The sink is unregistered while the manager is still active, and the module's own
			// reference to it is dropped last.
			source->UnadviseSink(ImeState.AdviseCookie);
			source->Release();
		}
	}
	manager->Deactivate();
	manager->Release();
	if (ImeState.Sink != nullptr)
		ImeState.Sink->Release();
	// With the pointers cleared, a second stop returns at once and LookupUiElement answers null.
	ImeState.ThreadManager = nullptr;
	ImeState.Sink = nullptr;
}

} // namespace

ImeStateRecord *Ime_GetState(void)
{
	return &ImeState;
}

// ---------------------------------------------------------------------------
// The text-services sink

namespace ZqLib
{

ZQ_UIElementSink *ZQ_UIElementSink::Create(void)
{
	void *memory = Mem_Allocate(sizeof(ZQ_UIElementSink), __FILE__, __LINE__);
	if (memory == nullptr)
		return nullptr;
	// Built in memory from Mem_Allocate, so it must end through Release, which calls the
	// destructor and Mem_Free; a plain delete would not match.
	return new (memory) ZQ_UIElementSink();
}

HRESULT STDMETHODCALLTYPE ZQ_UIElementSink::QueryInterface(REFIID interfaceId, void **object)
{
	if (object == nullptr)
		return E_INVALIDARG;
	if (IsEqualIID(interfaceId, IID_IUnknown) || IsEqualIID(interfaceId, IID_ITfUIElementSink))
	{
		*object = this;
		// The caller receives a reference of its own, as COM requires.
		AddRef();
		return S_OK;
	}
	*object = nullptr;
	return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ZQ_UIElementSink::AddRef(void)
{
	return (ULONG)++RefCount;
}

ULONG STDMETHODCALLTYPE ZQ_UIElementSink::Release(void)
{
	// The count is kept in a local because the object's memory is gone by the return.
	int32_t count = --RefCount;
	if (count == 0)
	{
		this->~ZQ_UIElementSink();
		Mem_Free(this);
	}
	return (ULONG)count;
}

HRESULT STDMETHODCALLTYPE ZQ_UIElementSink::BeginUIElement(DWORD elementId, BOOL *show)
{
	// A found element of another kind also yields S_OK, so its system window is hidden as well.
	HRESULT result = OnUiElement(elementId, ELEMENT_BEGIN);
	if (result == S_OK && show != nullptr)
		*show = FALSE; // the system's own candidate window stays hidden
	return result;
}

HRESULT STDMETHODCALLTYPE ZQ_UIElementSink::UpdateUIElement(DWORD elementId)
{
	return OnUiElement(elementId, ELEMENT_UPDATE);
}

HRESULT STDMETHODCALLTYPE ZQ_UIElementSink::EndUIElement(DWORD elementId)
{
	return OnUiElement(elementId, ELEMENT_END);
}

} // namespace ZqLib

// Builds the list in the CANDIDATELIST layout that ReadImmCandidateList also stores, so readers
// need not know the source. It goes over the strings twice, first to measure and then to copy.
int Ime_ReadCandidateElement(Zq_ITfCandidateListUIElement *element)
{
	EnsureSystemApisBound();
	FreeCandidateList();
	UINT selection = 0;
	UINT count = 0;
	// Six 4-byte header fields. Two candidates "ab" and "c" add 8 bytes of offsets, 6 and 4 of
	// text: 42 in total, with the strings at 32 and 38.
	uint32_t size = 24;
	if (SUCCEEDED(element->GetSelection(&selection)) && SUCCEEDED(element->GetCount(&count)) && count != 0)
	{
		size += 4 * count;
		for (UINT i = 0; i < count; i++)
		{
			BSTR text = nullptr;
			if (SUCCEEDED(element->GetString(i, &text)) && text != nullptr)
			{
				size += (uint32_t)(Api_lstrlenW(text) + 1) * sizeof(wchar_t);
				SystemApiTable.SysFreeString(text);
			}
			else
				size += sizeof(wchar_t);
		}
	}
	else
	{
		// If the selection or count cannot be read, or the count is 0, the result is a bare header
		// with no candidates.
		count = 0;
		selection = 0;
	}

	uint8_t *block = static_cast<uint8_t *>(Mem_Allocate(size, __FILE__, __LINE__));
	if (block == nullptr)
	{
		Log_FormatUtf16(CandidateAllocFailure, (int)size);
		ImeState.CandidateListSize = 0;
		// CandidateList is already null here, from the release at the top.
		return -1;
	}
	CANDIDATELIST *head = reinterpret_cast<CANDIDATELIST *>(block);
	head->dwSize = 0;
	head->dwStyle = 0;
	head->dwCount = count;
	head->dwSelection = selection;
	head->dwPageStart = 0;
	head->dwPageSize = 0;
	uint32_t *offsets = reinterpret_cast<uint32_t *>(block + 24);
	uint32_t at = 24 + 4 * count;
	for (UINT i = 0; i < count; i++)
	{
		offsets[i] = at;
		wchar_t *destination = reinterpret_cast<wchar_t *>(block + at);
		// Room for this string and an empty one for each that follows.
		uint32_t room = (size - at) / sizeof(wchar_t) - (count - 1 - i);
		uint32_t units = 0;
		BSTR text = nullptr;
		if (SUCCEEDED(element->GetString(i, &text)) && text != nullptr)
		{
			// The second reading may differ from the measured one; room cuts a longer string, so
			// that it and the terminators after it stay inside the block.
			while (text[units] != 0 && units + 1 < room)
			{
				destination[units] = text[units];
				units++;
			}
			SystemApiTable.SysFreeString(text);
		}
		// A string that cannot be read becomes an empty one, which keeps the offsets in step with
		// the candidates' numbers.
		destination[units] = 0;
		at += (units + 1) * sizeof(wchar_t);
	}
	ImeState.CandidateList = block;
	ImeState.CandidateListSize = (int32_t)size;
	return 0;
}

// ---------------------------------------------------------------------------
// Life cycle

int Ime_InitializeSystem(void)
{
	EnsureSystemApisBound();
	Log_AddTextUtf16(L"文字コードバッファの初期化を行います... ");

	// Whatever a previous run left is released before the record is cleared.
	Ime_DeleteAllKeyInputs();
	FreeCandidateList();
	// These four fields outlive the zero fill. The first three are settings, and the detached
	// context could not be obtained again.
	int32_t windowSetting = ImeState.ImeWindowSetting;
	int32_t enabled = ImeState.ImeEnabled;
	int32_t noTsf = ImeState.NoTsf;
	HIMC detached = ImeState.DetachedContext;
	Mem_Fill(&ImeState, 0, sizeof(ImeState));
	ImeState.ImeWindowSetting = windowSetting;
	ImeState.ImeEnabled = enabled;
	ImeState.NoTsf = noTsf;
	ImeState.DetachedContext = detached;

	if (!ImeState.ImeEnabled)
	{
		HWND window = Window_GetMainHandle();
		HIMC context = SystemApiTable.ImmAssociateContext(window, nullptr);
		// ImmAssociateContext returns the context it replaced. On a repeated start the window has
		// none left and the answer is null, which must not overwrite the one kept.
		if (context != nullptr)
			ImeState.DetachedContext = context;
	}
	for (int slot = 0; slot < IME_COLOR_SLOTS; slot++)
		Ime_SetDefaultColor(slot);
	if (!ImeState.NoTsf && Window_GetOsVersionCode() >= 0x109)
		StartTextServices();

	// After the zero fill the handle is 0, but Ime_Process takes -1 as the sign that no key input
	// is active.
	ImeState.ActiveKeyInput = -1;
	ImeState.SecondKeyInput = -1;
	ImeState.BlinkCounter = 0;
	ImeState.LastKeyTime = 0;
	ImeState.BlinkPeriod = 500;
	ImeState.CursorShown = 1;
	Log_AddTextUtf16(L"完了しました\n");
	return 0;
}

int Ime_TerminateSystem(void)
{
	StopTextServices();
	FreeCandidateList();
	return 0;
}

int Ime_DeleteAllKeyInputs(void)
{
	// Key inputs keep a table of their own, so they are deleted here rather
	// than through the handle manager.
	for (int32_t i = 0; i < IME_KEYINPUT_MAX; i++)
		if (ImeState.KeyInputs[i].Used)
			DeleteKeyInput(&ImeState.KeyInputs[i]);
	if (ImeState.WorkBuffer != nullptr)
		Mem_Free(ImeState.WorkBuffer);
	ImeState.WorkBuffer = nullptr;
	ImeState.ActiveKeyInput = -1;
	return 0;
}

// ---------------------------------------------------------------------------
// From the window procedure and the pump

LRESULT Ime_HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
	EnsureSystemApisBound();
	// Null while no key input is active; just the reconversion request needs it.
	KeyInputEntry *entry = LookupKeyInput(ImeState.ActiveKeyInput);
	ImeState.MessageSeen = 1;
	Ime_MarkKeyActivity();
	switch (message)
	{
	case WM_IME_STARTCOMPOSITION:
		ImeState.CompositionCursor = 0;
		ImeState.Composing = 1;
		// Returning 0 without the default handler keeps the system from opening its own
		// composition window.
		return 0;
	case WM_IME_ENDCOMPOSITION:
		Mem_Fill(ImeState.Composition, 0, 1024);
		ImeState.Composing = 0;
		return 0;
	case WM_IME_COMPOSITION:
		return HandleComposition(window, lParam);
	case WM_IME_SETCONTEXT:
		// None of the system's IME windows is drawn.
		return Api_DefWindowProcW(window, message, wParam, 0);
	case WM_IME_NOTIFY:
		switch (wParam)
		{
		case IMN_CHANGECANDIDATE:
		case IMN_OPENCANDIDATE:
		case IMN_SETCANDIDATEPOS:
			return ReadImmCandidateList(window);
		case IMN_CLOSECANDIDATE:
			FreeCandidateList();
			return 0;
		case IMN_SETOPENSTATUS:
			return HandleOpenStatus(window, message, wParam, lParam);
		default:
			return Api_DefWindowProcW(window, message, wParam, lParam);
		}
	case WM_IME_REQUEST:
		// Without an active key input there is no text to reconvert, so the request goes to the
		// default handler, as do requests of other kinds.
		if (entry == nullptr || wParam != IMR_RECONVERTSTRING)
		{
			Api_DefWindowProcW(window, message, wParam, lParam);
			return 0;
		}
		return HandleReconvert(window, entry, lParam);
	default:
		return 0;
	}
}

int Ime_Process(void)
{
	EnsureSystemApisBound();
	// One call runs from the current step through step 4, after which the phase is 0 and the loop
	// ends. The phase moves on even if RunResetStep found no context.
	while (ImeState.ResetPhase >= 1 && ImeState.ResetPhase <= 4)
	{
		RunResetStep(ImeState.ResetPhase);
		ImeState.ResetPhase = ImeState.ResetPhase == 4 ? 0 : ImeState.ResetPhase + 1;
	}
	if (ImeState.ActiveKeyInput == -1)
		return 0;
	KeyInputEntry *entry = LookupKeyInput(ImeState.ActiveKeyInput);
	if (entry == nullptr)
		return -1;
	if (entry->EndFlag)
		return 0;
	// Done before the ring is read, so the room is measured against the text as the last pass left
	// it.
	if (ImeState.LimitToRoom || ImeState.MaxCompositionLength)
		LimitComposition(entry);
	// Enter or an allowed Escape sets EndFlag in the middle of the loop; units behind it stay in
	// the ring. A paste adds units while the loop runs, and they are taken in the same pass.
	while (!entry->EndFlag)
	{
		wchar_t character[2];
		int units = Ime_GetOneChar(character, 1);
		if (units == 0)
			break;
		Ime_MarkKeyActivity();
		// DirectInput scan codes: left and right Shift here, left and right Ctrl below. They are
		// read now, not when the character was typed.
		int shift = Input_IsKeyDown(0x2A) || Input_IsKeyDown(0x36);
		int ctrl = Input_IsKeyDown(0x1D) || Input_IsKeyDown(0x9D);
		Ime_EditKeyInput(entry, character, units, shift, ctrl);
	}
	return 0;
}

int Ime_IsInputRingFull(void)
{
	return NextRingSlot(ImeState.WriteIndex) == ImeState.ReadIndex ? 1 : 0;
}

int Ime_IsBusy(void)
{
	return ImeState.NotifyGuard;
}

int Ime_IsComposing(void)
{
	return ImeState.Composing;
}

int Ime_GetWindowSetting(void)
{
	return ImeState.ImeWindowSetting;
}

int Ime_OnWindowActivated(void)
{
	// Just starts the restart sequence; the steps run in the next Ime_Process. With the IME off or
	// closed there is nothing to restore.
	if (ImeState.ImeEnabled && ImeState.OpenStatus)
		ImeState.ResetPhase = 1;
	return 0;
}

// ---------------------------------------------------------------------------
// The input ring

int Ime_StockChar(wchar_t unit)
{
	// A full ring drops the new unit and keeps the waiting ones.
	if (Ime_IsInputRingFull())
		return -1;
	ImeState.InputRing[ImeState.WriteIndex] = unit;
	ImeState.WriteIndex = NextRingSlot(ImeState.WriteIndex);
	return 0;
}

int Ime_GetOneChar(wchar_t *out, int consume)
{
	// out must hold two units, and both are cleared so that they read as 0 when nothing is
	// returned.
	out[0] = 0;
	out[1] = 0;
	int32_t read = ImeState.ReadIndex;
	if (read == ImeState.WriteIndex)
		return 0;
	wchar_t first = ImeState.InputRing[read];
	read = NextRingSlot(read);
	int units = 1;
	if (IsHighSurrogate(first))
	{
		// The low half has not arrived yet: the pair waits for it.
		if (read == ImeState.WriteIndex)
			return 0;
		out[1] = ImeState.InputRing[read];
		read = NextRingSlot(read);
		units = 2;
	}
	out[0] = first;
	// Without consume this is a peek: the next call returns the same character.
	if (consume)
		ImeState.ReadIndex = read;
	return units;
}

// ---------------------------------------------------------------------------
// Text helpers

int Ime_IsControlCode(wchar_t unit)
{
	for (const uint8_t *pair = Ime_ControlCodeTable; pair[0] != 0; pair += 2)
		if (pair[1] == unit)
			return 1;
	return 0;
}

int Ime_CountChars(const wchar_t *text, int n)
{
	int count = 0;
	// n counts units, and the terminator ends the count early. A pair that begins before n counts
	// as one character even if n falls between its halves.
	for (int i = 0; i < n && text[i] != 0; count++)
		i += IsHighSurrogate(text[i]) && text[i + 1] != 0 ? 2 : 1;
	return count;
}

int Ime_SurrogatePart(const wchar_t *text, int position)
{
	if (position < 0)
		return -1;
	// Scans from the start of the text, so halves are paired in the same way as in Ime_CountChars.
	// 0 is a single unit, 1 and 2 the halves of a pair, and -1 a position outside the text, the
	// terminator included.
	for (int i = 0; text[i] != 0;)
	{
		if (IsHighSurrogate(text[i]) && text[i + 1] != 0)
		{
			if (position == i)
				return 1;
			if (position == i + 1)
				return 2;
			i += 2;
			continue;
		}
		if (position == i)
			return 0;
		i++;
	}
	return -1;
}

int Ime_MarkKeyActivity(void)
{
	ImeState.LastKeyTime = System_GetTimeMs();
	// A key makes the cursor visible at once instead of leaving it in a dark phase of the
	// blinking.
	ImeState.CursorShown = 1;
	return 0;
}

int Ime_SetDefaultColor(int slot)
{
	static const uint8_t Defaults[IME_COLOR_SLOTS][3] = {
		{255, 255, 255}, {0, 0, 0},       {255, 255, 255}, {0, 0, 0},       {128, 128, 128}, {255, 255, 255},
		{0, 0, 0},       {0, 0, 0},       {255, 255, 0},   {0, 255, 255},   {255, 255, 255}, {0, 0, 0},
		{0, 0, 0},       {255, 0, 0},     {255, 255, 255}, {0, 0, 0},       {255, 0, 0},     {0, 0, 0},
		{0, 0, 0},       {255, 255, 0},   {0, 0, 0},       {255, 255, 20},  {0, 0, 0}};
	if (slot < 0 || slot >= IME_COLOR_SLOTS)
		return -1;
	ImeState.Colors[slot] = Color_EncodeScreenColor(Defaults[slot][0], Defaults[slot][1], Defaults[slot][2]);
	// These three slots have a flag beside their colour, and returning to the default switches it
	// off.
	if (slot == 7)
		ImeState.ColorEnabled[0] = 0;
	else if (slot == 12)
		ImeState.ColorEnabled[1] = 0;
	else if (slot == 18)
		ImeState.ColorEnabled[2] = 0;
	return 0;
}

// ---------------------------------------------------------------------------
// The line editor

int Ime_DeleteSelection(KeyInputEntry *entry)
{
	if (!HasSelection(entry))
		return 0;
	int32_t low = entry->SelectStart < entry->SelectEnd ? entry->SelectStart : entry->SelectEnd;
	int32_t high = entry->SelectStart < entry->SelectEnd ? entry->SelectEnd : entry->SelectStart;
	// low is brought into the text first and high is then held between low and the end, so the
	// count below is not negative: Length 4 with ends 6 and 2 removes units 2 and 3.
	low = low < 0 ? 0 : low > entry->Length ? entry->Length : low;
	high = high < low ? low : high > entry->Length ? entry->Length : high;
	entry->Cursor = low;
	RemoveUnits(entry, low, high - low);
	ClearSelection(entry);
	ClampDisplayStart(entry);
	return 0;
}

int Ime_EditKeyInput(KeyInputEntry *entry, const wchar_t *character, int units, int shift, int ctrl)
{
	switch (character[0])
	{
	case CODE_COPY:
		CopySelection(entry);
		break;
	case CODE_BACKSPACE:
		Backspace(entry);
		break;
	// Tab is swallowed and does not reach the text.
	case CODE_TAB:
		break;
	case CODE_ENTER:
		if (entry->MultiLine)
		{
			// The editor separates lines by line feeds, so Enter's 13 is stored as 10. It passes
			// the same limits as other characters and may be refused.
			const wchar_t lineFeed = CODE_LINE_FEED;
			InsertCharacter(entry, &lineFeed, 1);
		}
		else
			EndKeyInput(entry, 0);
		break;
	case CODE_DELETE:
		DeleteForward(entry, shift);
		break;
	case CODE_PASTE:
		PasteClipboard(entry);
		break;
	case CODE_CUT:
		if (HasSelection(entry))
		{
			CopySelection(entry);
			Ime_DeleteSelection(entry);
		}
		break;
	case CODE_HOME:
		MoveHome(entry, shift, ctrl);
		break;
	case CODE_END:
		MoveEnd(entry, shift, ctrl);
		break;
	case CODE_ESCAPE:
		// Where cancelling is not allowed, Escape is ignored and not inserted.
		if (entry->CancelAllowed)
			EndKeyInput(entry, 1);
		break;
	case CODE_RIGHT:
		MoveRight(entry, shift);
		break;
	case CODE_LEFT:
		MoveLeft(entry, shift);
		break;
	case CODE_UP:
		MoveUp(entry, shift);
		break;
	case CODE_DOWN:
		MoveDown(entry, shift);
		break;
	default:
		// Codes without a case of their own land here too, such as the line feed that a paste into
		// a multi-line entry stocks.
		InsertCharacter(entry, character, units);
		break;
	}
	return 0;
}
