// The text-services sink: its COM behaviour, and the candidate list it
// copies from a candidate element into the IME state, over a small fake of
// the thread manager, its element manager and the elements.

#include "ZqLib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Feeds the text-services sink with fake UI elements and checks the candidate list that ends up in
// the IME state. The test puts a fake thread manager into that state; the sink gets the element
// manager from it, asks that for an element by id, and then queries the element for the candidate
// interface. Count, selection and strings come from the fake's fields, which the test changes
// between calls. ListedCandidates decodes the resulting block for comparison. The fakes are
// locals, so the real thread manager has to be put back before the test ends.
class FakeCandidates : public Zq_ITfCandidateListUIElement
{
public:
	std::vector<std::wstring> strings;
	UINT selection = 0;
	bool failCount = false;
	// Makes the string at index 1 fail while the others still work.
	bool failString1 = false;
	// Counted for real, starting with the test's own reference, so a reference the sink fails to
	// give back shows at the end.
	LONG references = 1;

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override
	{
		if (IsEqualIID(id, Zq_IID_ITfCandidateListUIElement) || IsEqualIID(id, IID_ITfUIElement) ||
		    IsEqualIID(id, IID_IUnknown))
		{
			*object = this;
			AddRef();
			return S_OK;
		}
		*object = nullptr;
		return E_NOINTERFACE;
	}
	ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++references; }
	ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--references; }
	HRESULT STDMETHODCALLTYPE GetDescription(BSTR *) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetGUID(GUID *) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE Show(WINBOOL) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE IsShown(WINBOOL *) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetUpdatedFlags(DWORD *) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetDocumentMgr(ITfDocumentMgr **) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetCount(UINT *count) override
	{
		*count = (UINT)strings.size();
		// The true count is written even when the call fails, so the sink has to look at the
		// result code to arrive at an empty list.
		return failCount ? E_FAIL : S_OK;
	}
	HRESULT STDMETHODCALLTYPE GetSelection(UINT *index) override
	{
		*index = selection;
		return S_OK;
	}
	HRESULT STDMETHODCALLTYPE GetString(UINT index, BSTR *text) override
	{
		// On failure the output pointer is not written, so the caller cannot rely on it holding
		// null.
		if (index >= strings.size() || (failString1 && index == 1))
			return E_FAIL;
		*text = SystemApiTable.SysAllocString(strings[index].c_str());
		// The string is a fresh BSTR that belongs to the caller, as COM requires.
		return S_OK;
	}
	HRESULT STDMETHODCALLTYPE GetPageIndex(UINT *, UINT, UINT *) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE SetPageIndex(UINT *, UINT) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetCurrentPage(UINT *) override { return E_NOTIMPL; }
};

// Any other element: no candidate list behind it.
class FakeElement : public ITfUIElement
{
public:
	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override
	{
		// The candidate interface is refused here, which is how the sink can tell this element
		// from a candidate list.
		if (IsEqualIID(id, IID_ITfUIElement) || IsEqualIID(id, IID_IUnknown))
		{
			*object = this;
			return S_OK;
		}
		*object = nullptr;
		return E_NOINTERFACE;
	}
	// Fixed numbers will do, because the object is a member of the element manager and its
	// lifetime does not depend on references.
	ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
	ULONG STDMETHODCALLTYPE Release() override { return 1; }
	HRESULT STDMETHODCALLTYPE GetDescription(BSTR *) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetGUID(GUID *) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE Show(WINBOOL) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE IsShown(WINBOOL *) override { return E_NOTIMPL; }
};

// Element 7 is a candidate list, element 8 something else.
class FakeElementManager : public ITfUIElementMgr
{
public:
	FakeCandidates *candidates = nullptr;
	FakeElement other;

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override
	{
		*object = nullptr;
		return E_NOINTERFACE;
	}
	ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
	ULONG STDMETHODCALLTYPE Release() override { return 1; }
	HRESULT STDMETHODCALLTYPE BeginUIElement(ITfUIElement *, WINBOOL *, DWORD *) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE UpdateUIElement(DWORD) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE EndUIElement(DWORD) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetUIElement(DWORD id, ITfUIElement **element) override
	{
		*element = nullptr;
		if (id == 7)
		{
			// The returned pointer carries a reference of its own, which the sink must release
			// after use.
			candidates->AddRef();
			*element = candidates;
		}
		else if (id == 8)
			*element = &other;
		// An unknown id such as 99 leaves a null element and gives E_INVALIDARG, the same code the
		// test expects back from the sink.
		return *element != nullptr ? S_OK : E_INVALIDARG;
	}
	HRESULT STDMETHODCALLTYPE EnumUIElements(IEnumTfUIElements **) override { return E_NOTIMPL; }
};

class FakeThreadManager : public ITfThreadMgrEx
{
public:
	FakeElementManager elements;

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override
	{
		// The element manager is the only interface on offer, and it is reached through
		// QueryInterface alone.
		if (IsEqualIID(id, IID_ITfUIElementMgr))
		{
			*object = &elements;
			return S_OK;
		}
		*object = nullptr;
		return E_NOINTERFACE;
	}
	ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
	ULONG STDMETHODCALLTYPE Release() override { return 1; }
	HRESULT STDMETHODCALLTYPE Activate(TfClientId *) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE Deactivate() override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE CreateDocumentMgr(ITfDocumentMgr **) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE EnumDocumentMgrs(IEnumTfDocumentMgrs **) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetFocus(ITfDocumentMgr **) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE SetFocus(ITfDocumentMgr *) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE AssociateFocus(HWND, ITfDocumentMgr *, ITfDocumentMgr **) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE IsThreadFocus(WINBOOL *) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetFunctionProvider(REFCLSID, ITfFunctionProvider **) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE EnumFunctionProviders(IEnumTfFunctionProviders **) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetGlobalCompartment(ITfCompartmentMgr **) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE ActivateEx(TfClientId *, DWORD) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetActiveFlags(DWORD *) override { return E_NOTIMPL; }
};

// The candidate strings of the IME state's list block.
std::vector<std::wstring> ListedCandidates(UINT *selection)
{
	const ImeStateRecord *ime = Ime_GetState();
	std::vector<std::wstring> strings;
	// Without a block the result is empty and the selection is left as the caller set it.
	if (ime->CandidateList == nullptr)
		return strings;
	const uint8_t *block = static_cast<const uint8_t *>(ime->CandidateList);
	const CANDIDATELIST *head = reinterpret_cast<const CANDIDATELIST *>(block);
	*selection = head->dwSelection;
	for (DWORD i = 0; i < head->dwCount; i++)
	{
		// Offsets count bytes from the start of the block, not from the end of the head. The array
		// is declared with one element but runs on for dwCount entries.
		uint32_t offset = head->dwOffset[i];
		EXPECT_LT(offset, (uint32_t)ime->CandidateListSize);
		strings.push_back(reinterpret_cast<const wchar_t *>(block + offset));
	}
	return strings;
}

TEST(TextServicesSink, AnswersForItsTwoInterfacesAndCountsReferences)
{
	ZqLib::ZQ_UIElementSink *sink = ZqLib::ZQ_UIElementSink::Create();
	ASSERT_NE(sink, nullptr);
	// A non-null start value, so that the null after the refused interface must have been written
	// by the sink.
	void *object = reinterpret_cast<void *>(1);
	EXPECT_EQ(sink->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
	EXPECT_EQ(sink->QueryInterface(IID_ITfSource, &object), E_NOINTERFACE);
	EXPECT_EQ(object, nullptr);
	EXPECT_EQ(sink->QueryInterface(IID_ITfUIElementSink, &object), S_OK);
	EXPECT_EQ(object, sink);
	EXPECT_EQ(sink->QueryInterface(IID_IUnknown, &object), S_OK);
	// Creation gives 1 and the two successful queries make it 3, so this call returns 4. The
	// refused queries add nothing.
	EXPECT_EQ(sink->AddRef(), 4u);
	EXPECT_EQ(sink->Release(), 3u);
	EXPECT_EQ(sink->Release(), 2u);
	EXPECT_EQ(sink->Release(), 1u);
	EXPECT_EQ(sink->Release(), 0u); // freed: the leak check at the end would list it otherwise
}

TEST(TextServicesSink, CopiesTheCandidateListAndHidesTheSystemWindow)
{
	ImeStateRecord *ime = Ime_GetState();
	ITfThreadMgrEx *savedManager = ime->ThreadManager;
	FakeThreadManager manager;
	FakeCandidates candidates;
	candidates.strings = {L"変換", L"返還", L"x"};
	candidates.selection = 1;
	manager.elements.candidates = &candidates;
	ime->ThreadManager = &manager;
	ime->OpenCandidateCount = 0;
	ZqLib::ZQ_UIElementSink *sink = ZqLib::ZQ_UIElementSink::Create();

	BOOL show = TRUE;
	// For an unknown element the sink reports the error and leaves the show flag alone. For known
	// ones it sets FALSE, which tells the system not to draw its own window.
	EXPECT_EQ(sink->BeginUIElement(99, &show), E_INVALIDARG);
	EXPECT_EQ(show, TRUE);
	EXPECT_EQ(sink->BeginUIElement(8, &show), S_OK); // not a candidate list: hidden all the same
	EXPECT_EQ(show, FALSE);
	EXPECT_EQ(ime->CandidateList, nullptr);

	// Set back to TRUE, since the previous call left FALSE and the next check would pass without
	// the sink doing anything.
	show = TRUE;
	EXPECT_EQ(sink->BeginUIElement(7, &show), S_OK);
	EXPECT_EQ(show, FALSE);
	// The count is 1 and not 2, so element 8, which is no candidate list, was not counted when it
	// began.
	EXPECT_EQ(ime->OpenCandidateCount, 1);
	UINT selection = 99;
	// Strings are stored as two-byte units with a terminator: the two-character ones take 6 bytes
	// each and the single letter 4. With three four-byte offsets the block comes to 52 bytes.
	EXPECT_EQ(ListedCandidates(&selection), (std::vector<std::wstring>{L"変換", L"返還", L"x"}));
	EXPECT_EQ(selection, 1u);
	// 24-byte head, three offsets, then the strings with their terminators.
	EXPECT_EQ(ime->CandidateListSize, 24 + 12 + 6 + 6 + 4);

	// An update reads the list again; a string that cannot be had is empty.
	candidates.strings = {L"a", L"bc", L"d", L"e"};
	candidates.failString1 = true;
	candidates.selection = 3;
	EXPECT_EQ(sink->UpdateUIElement(7), S_OK);
	EXPECT_EQ(ListedCandidates(&selection), (std::vector<std::wstring>{L"a", L"", L"d", L"e"}));
	EXPECT_EQ(selection, 3u);
	// The string that failed still takes an offset and a two-byte terminator, so the later entries
	// keep their index and the selection of 3 still points at the right one. The total is 54
	// bytes.
	EXPECT_EQ(ime->CandidateListSize, 24 + 16 + 4 + 2 + 4 + 4);

	// Without a count there is an empty list with a head only.
	candidates.failCount = true;
	EXPECT_EQ(sink->UpdateUIElement(7), S_OK);
	EXPECT_EQ(ListedCandidates(&selection), std::vector<std::wstring>{});
	// The fake still answers 3 for the selection, but an empty list has to carry 0.
	EXPECT_EQ(selection, 0u);
	EXPECT_EQ(ime->CandidateListSize, 24);
	candidates.failCount = false;

	// The list goes when the last open candidate element ends.
	EXPECT_EQ(sink->BeginUIElement(7, &show), S_OK);
	EXPECT_EQ(ime->OpenCandidateCount, 2);
	EXPECT_EQ(sink->EndUIElement(7), S_OK);
	EXPECT_NE(ime->CandidateList, nullptr);
	// Ending element 8 must not lower the count. It stands at 1 here, so a wrong decrement would
	// already drop the list.
	EXPECT_EQ(sink->EndUIElement(8), S_OK);
	EXPECT_NE(ime->CandidateList, nullptr);
	EXPECT_EQ(sink->EndUIElement(7), S_OK);
	EXPECT_EQ(ime->OpenCandidateCount, 0);
	EXPECT_EQ(ime->CandidateList, nullptr);
	EXPECT_EQ(ime->CandidateListSize, 0);
	EXPECT_EQ(sink->EndUIElement(99), E_INVALIDARG);

	EXPECT_EQ(candidates.references, 1); // every element reference was given back
	// The test's only reference to the sink goes first, then the real manager replaces the fake,
	// which ends with this function.
	sink->Release();
	ime->ThreadManager = savedManager;
}

} // namespace
