// ZqInputString.h
// Text input: the ring of typed characters and editing codes that the
// window procedure fills, the IME (composition, clauses, attributes and the
// candidate list), the text-services sink that takes the candidate list
// over from the system's own window, and the key inputs: line editors with
// a cursor, a selection, clipboard operations, character filters and a
// length limit counted in the CHAR encoding.
//
// The IME starts detached from the window, so by default typed characters
// arrive as plain characters and no composition takes place.

#ifndef ZQ_INPUT_STRING_H
#define ZQ_INPUT_STRING_H

#include "ZqWinAPI.h"

#include "ZqHandle.h"

#include <msctf.h>
#include <stdint.h>

// ---- The library's own declarations of the text-services interfaces ----

struct Zq_IUnknown
{
	virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interfaceId, void **object) = 0;
	virtual ULONG STDMETHODCALLTYPE AddRef(void) = 0;
	virtual ULONG STDMETHODCALLTYPE Release(void) = 0;
};

struct Zq_ITfUIElementSink : public Zq_IUnknown
{
	virtual HRESULT STDMETHODCALLTYPE BeginUIElement(DWORD elementId, BOOL *show) = 0;
	virtual HRESULT STDMETHODCALLTYPE UpdateUIElement(DWORD elementId) = 0;
	virtual HRESULT STDMETHODCALLTYPE EndUIElement(DWORD elementId) = 0;
};

struct Zq_ITfCandidateListUIElement : public ITfUIElement
{
	virtual HRESULT STDMETHODCALLTYPE GetUpdatedFlags(DWORD *flags) = 0;
	virtual HRESULT STDMETHODCALLTYPE GetDocumentMgr(ITfDocumentMgr **documentManager) = 0;
	virtual HRESULT STDMETHODCALLTYPE GetCount(UINT *count) = 0;
	virtual HRESULT STDMETHODCALLTYPE GetSelection(UINT *index) = 0;
	virtual HRESULT STDMETHODCALLTYPE GetString(UINT index, BSTR *text) = 0;
	virtual HRESULT STDMETHODCALLTYPE GetPageIndex(UINT *indices, UINT size, UINT *pageCount) = 0;
	virtual HRESULT STDMETHODCALLTYPE SetPageIndex(UINT *indices, UINT pageCount) = 0;
	virtual HRESULT STDMETHODCALLTYPE GetCurrentPage(UINT *page) = 0;
};

extern const IID Zq_IID_ITfCandidateListUIElement;

namespace ZqLib
{

// Hides the system's candidate window and copies the candidate list of the
// text services into the IME state. Created with a reference count of 1;
// freed when the count reaches 0. Main thread only.
class ZQ_UIElementSink : public Zq_ITfUIElementSink
{
public:
	// A new sink from the library's heap, or null.
	static ZQ_UIElementSink *Create(void);

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interfaceId, void **object) override;
	ULONG STDMETHODCALLTYPE AddRef(void) override;
	ULONG STDMETHODCALLTYPE Release(void) override;
	HRESULT STDMETHODCALLTYPE BeginUIElement(DWORD elementId, BOOL *show) override;
	HRESULT STDMETHODCALLTYPE UpdateUIElement(DWORD elementId) override;
	HRESULT STDMETHODCALLTYPE EndUIElement(DWORD elementId) override;

private:
	ZQ_UIElementSink(void) : RefCount(1) {}
	int32_t RefCount;
};

} // namespace ZqLib

// ---- Key inputs ----

// Key inputs are handles of type ZQ_HANDLETYPE_KEYINPUT with a table of
// their own: the entry's id as the check value, its index as the slot.
const int32_t IME_KEYINPUT_MAX = 256;

struct KeyInputEntry
{
	int32_t Used;
	int32_t Id; // the handle's check value
	int32_t EndFlag;
	int32_t Cancelled;
	int32_t Length;       // UTF-16 units
	int32_t MaxLength;    // bytes of the CHAR encoding
	int32_t SelectStart;  // -1 without a selection
	int32_t SelectEnd;    // where the cursor moved to; may lie below the start
	int32_t DisplayStart; // the first shown unit
	int32_t Cursor;
	wchar_t *Text;           // MaxLength + 1 units, ended with 0
	char *CharText;          // the text in the CHAR encoding, for measuring
	int32_t CharTextCapacity; // bytes
	int32_t CancelAllowed;
	int32_t SingleByteOnly;
	int32_t NumericOnly;
	int32_t DoubleByteOnly;
	int32_t MultiLine;
	int32_t Reserved[5];
};

// ---- The module's state ----

const int32_t IME_INPUT_RING = 1025;
const int32_t IME_COLOR_SLOTS = 23;

struct ImeStateRecord
{
	wchar_t InputRing[IME_INPUT_RING];
	int32_t ReadIndex;
	int32_t WriteIndex;

	int32_t Composing;
	int32_t CompositionCursor; // characters
	wchar_t Composition[1025];
	wchar_t SavedComposition[1025];
	uint8_t ClauseOffsets[4096];
	int32_t ClauseCount;
	uint8_t Attributes[1024];
	int32_t AttributeCount;

	// In the system's CANDIDATELIST layout; null and 0 when there is none.
	void *CandidateList;
	int32_t CandidateListSize;

	// Kept by a re-initialisation.
	int32_t ImeEnabled;
	int32_t ImeWindowSetting;
	HIMC DetachedContext;
	int32_t NoTsf;

	int32_t LimitToRoom;
	int32_t MaxCompositionLength; // CHAR bytes, 0 = none
	int32_t FullTextMode;
	int32_t OpenStatus;
	int32_t ResetPhase; // 0 idle, 1..4 the reset steps still to run
	int32_t NotifyGuard;
	int32_t MessageSeen;

	uint32_t Colors[IME_COLOR_SLOTS];
	int32_t ColorEnabled[3]; // slots 7, 12 and 18

	int32_t BlinkCounter;
	int32_t LastKeyTime;
	int32_t BlinkPeriod;
	int32_t CursorShown;

	int32_t ActiveKeyInput; // a key-input handle, -1 none
	int32_t SecondKeyInput;
	void *WorkBuffer;
	KeyInputEntry KeyInputs[IME_KEYINPUT_MAX];

	ITfThreadMgrEx *ThreadManager;
	ZqLib::ZQ_UIElementSink *Sink;
	int32_t OpenCandidateCount;
	DWORD AdviseCookie;
};

ImeStateRecord *Ime_GetState(void);

// Pairs of (virtual key, control code) of the editing keys, ended by 0.
extern const uint8_t Ime_ControlCodeTable[];

// ---- Life cycle ----
int Ime_InitializeSystem(void);
int Ime_TerminateSystem(void);
// Deletes every key input and frees the work buffer (window end).
int Ime_DeleteAllKeyInputs(void);

// ---- From the window procedure and the pump ----
// WM_IME_* messages; the result is the window procedure's.
LRESULT Ime_HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The per-pass step: the IME reset after reactivation, then the ring into
// the active key input. -1 when the active key input is not valid.
int Ime_Process(void);
// What the window procedure asks of the module.
int Ime_IsInputRingFull(void);
int Ime_IsBusy(void);           // an open-status notification is being served
int Ime_IsComposing(void);      // between the start and end of a composition
int Ime_GetWindowSetting(void); // the IME is enabled for the main window
// The window became active: with the IME enabled and open, start its reset.
int Ime_OnWindowActivated(void);

// ---- The input ring ----
// At most 1024 UTF-16 units. 0, or -1 when it is full (the unit is dropped).
int Ime_StockChar(wchar_t unit);
// The next character (one unit, or two for a surrogate pair) into
// out[0..1]: the number of units, 0 when none is complete yet. With
// consume 0 it stays in the ring.
int Ime_GetOneChar(wchar_t *out, int consume);

// ---- Text helpers ----
int Ime_IsControlCode(wchar_t unit);
// Characters in the first n units (a surrogate pair counts once; a 0 unit
// ends the count).
int Ime_CountChars(const wchar_t *text, int n);
// 1 the first unit of a pair, 2 the second, 0 a single unit, -1 beyond the
// end.
int Ime_SurrogatePart(const wchar_t *text, int position);
int Ime_MarkKeyActivity(void);
// -1 for a slot outside 0..22.
int Ime_SetDefaultColor(int slot);

// ---- The line editor ----
int Ime_DeleteSelection(KeyInputEntry *entry);
// Acts on one character of `units` units (1 or 2) as typed into the entry,
// with the Shift and Ctrl keys as given.
int Ime_EditKeyInput(KeyInputEntry *entry, const wchar_t *character, int units, int shift, int ctrl);
// The candidate list from a text-services candidate element.
int Ime_ReadCandidateElement(Zq_ITfCandidateListUIElement *element);

#endif
