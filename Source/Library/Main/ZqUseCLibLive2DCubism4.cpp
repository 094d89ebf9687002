// ZqUseCLibLive2DCubism4.cpp
// The library's port of the Live2D framework's core classes.

#include "ZqUseCLibLive2DCubism4.h"

#include "ZqChar.h"

#include <mutex>
#include <new>
#include <string.h>

namespace
{

// Holds UTF-8 strings that carry a hash and lazily made conversions, JSON value classes whose base
// answers stand for a wrong type, and the making and release of shared objects in the library
// heap. A string keeps short text inline and longer text in a heap block; changing the text drops
// its conversions, which are rebuilt under one common lock at the next request. The JSON classes
// override just the questions their type can answer and otherwise fall back to the caller's
// default, false or a shared error value. Those shared values exist only between
// Live2DCubism_CreateJsonStatics and Live2DCubism_ReleaseJsonStatics.
const char SourceName[] = "ZqUseCLibLive2DCubism4";

// Guards the filling of every string's conversion caches.
std::mutex &CacheLock()
{
	// Made on first use, so it is ready however early a string is converted. The mutex is not
	// recursive: nothing that runs under it may ask a string for a conversion.
	static std::mutex lock;
	return lock;
}

// The framework renderer and its saved render states; nothing in the
// library makes them yet.
Zq_CubismRenderState_ZqLib *RenderStateStore = NULL;
Zq_CubismRenderer_ZqLib *Renderer = NULL;

// Bytes compared from the last to the first.
bool SameBytesBackwards(const char *a, const char *b, int32_t length)
{
	// With length 0 no pointer is read, which lets operator== take a NULL text and find it equal
	// to an empty string.
	for (int32_t i = length - 1; i >= 0; i--)
		if (a[i] != b[i])
			return false;
	return true;
}

int32_t Utf8Length(const char *text)
{
	return text != NULL ? (int32_t)Str_Length(ZQ_TEXTENC_UTF8, text) : 0;
}

// A singleton in a block of its own; NULL when the block cannot be had.
template <typename T, typename... Args> T *NewStatic(Args... args)
{
	void *block = Mem_Allocate(sizeof(T), SourceName, 59);
	// The object sits in a library heap block, so it must end through DeleteStatic, not through
	// delete.
	return block != NULL ? new (block) T(args...) : NULL;
}

// Takes the pointer by reference to set the caller's own variable to NULL, which makes a second
// call do nothing.
template <typename T> void DeleteStatic(T *&object)
{
	if (object == NULL)
		return;
	object->~T();
	Mem_Free(object);
	object = NULL;
}

} // namespace

// ---------------------------------------------------------------------------
// Zq_csmString

Zq_csmString::Zq_csmString()
{
	ResetEmpty();
}

Zq_csmString::Zq_csmString(const char *utf8)
{
	ResetEmpty();
	int32_t length = Utf8Length(utf8);
	if (length == 0)
		return;
	StoreText(utf8, length);
	Hash = ComputeHash(GetRawText(), Length);
}

Zq_csmString::Zq_csmString(const Zq_csmString &other)
{
	// The members hold garbage until this runs, and the assignment below starts with Clear, which
	// would hand those garbage pointers to Mem_Free.
	ResetEmpty();
	*this = other;
}

Zq_csmString::~Zq_csmString()
{
	ReleaseAll();
}

void Zq_csmString::ResetEmpty()
{
	Text = NULL;
	Length = 0;
	// 0 is also what ComputeHash gives for an empty text, so a fresh string equals one that was
	// assigned "".
	Hash = 0;
	Inline[0] = 0;
	memset(&CharCache, 0, sizeof(CharCache));
	memset(&WideCache, 0, sizeof(WideCache));
	CharInline[0] = 0;
	WideInline[0] = 0;
}

void Zq_csmString::ReleaseAll()
{
	Mem_Free(Text);
	Mem_Free(CharCache.Heap);
	Mem_Free(WideCache.Heap);
}

// Clears the Converted flags, so the inline buffers may keep stale text: Convert refills them
// before handing them out. No lock is taken here, so a string must not be changed while another
// thread converts it.
void Zq_csmString::DiscardCaches()
{
	Mem_Free(CharCache.Heap);
	Mem_Free(WideCache.Heap);
	memset(&CharCache, 0, sizeof(CharCache));
	memset(&WideCache, 0, sizeof(WideCache));
}

void Zq_csmString::Clear()
{
	if (Text == NULL && Length == 0 && CharCache.Heap == NULL && WideCache.Heap == NULL)
		return;
	ReleaseAll();
	ResetEmpty();
}

void Zq_csmString::StoreText(const char *text, int32_t length)
{
	// An empty text changes nothing, not even the old content; the assignments therefore call
	// Clear first.
	if (length <= 0)
		return;
	DiscardCaches();
	Mem_Free(Text);
	Text = NULL;
	// At most 62 bytes go inline, with the terminator at index 62. A text of 63 bytes takes a heap
	// block of 64.
	if (length < InlineLimit)
	{
		memcpy(Inline, text, (size_t)length);
		Inline[length] = 0;
		Length = length;
		return;
	}
	char *block = (char *)Mem_Allocate((uint32_t)length + 1, SourceName, 1346);
	if (block == NULL)
	{
		Length = 0;
		Hash = 0;
		Inline[0] = 0;
		return;
	}
	memcpy(block, text, (size_t)length);
	block[length] = 0;
	Text = block;
	Length = length;
}

Zq_csmString &Zq_csmString::operator=(const char *utf8)
{
	// The old text is released before the new one is measured and copied, so utf8 must not point
	// into this string's own text.
	Clear();
	StoreText(utf8, Utf8Length(utf8));
	// StoreText leaves the hash alone. Without this step two strings with equal bytes would differ
	// in hash and compare unequal.
	Hash = ComputeHash(GetRawText(), Length);
	return *this;
}

Zq_csmString &Zq_csmString::operator=(const Zq_csmString &other)
{
	if (&other == this)
		return *this;
	Clear();
	StoreText(other.GetRawText(), other.Length);
	// The lengths differ only when StoreText got no memory and left the string empty, and 0 is the
	// hash of the empty text.
	Hash = Length == other.Length ? other.Hash : 0;
	return *this;
}

bool Zq_csmString::operator==(const char *utf8) const
{
	int32_t length = Utf8Length(utf8);
	return length == Length && SameBytesBackwards(GetRawText(), utf8, length);
}

bool Zq_csmString::operator==(const Zq_csmString &other) const
{
	// The hash is checked before the bytes, so texts of equal length but different content are
	// mostly told apart without the byte loop.
	return other.Length == Length && other.Hash == Hash && SameBytesBackwards(GetRawText(), other.GetRawText(), Length);
}

const char *Zq_csmString::GetRawText() const
{
	return Text != NULL ? Text : Inline;
}

int32_t Zq_csmString::GetLength() const
{
	return Length;
}

int32_t Zq_csmString::GetHash() const
{
	return Hash;
}

bool Zq_csmString::IsInline() const
{
	return Text == NULL;
}

int32_t Zq_csmString::ComputeHash(const char *text, int32_t length)
{
	uint32_t h = 0;
	// Runs from the terminator back to the first byte, in unsigned arithmetic so that overflow
	// wraps. For "ab" the terminator gives 0, 'b' gives 98, and 'a' gives 98 * 31 + 97 = 3135. The
	// int8_t cast makes bytes from 0x80 up count as negative whether or not char is signed.
	for (int32_t i = length; i >= 0; i--)
		h = h * 31u + (uint32_t)(int32_t)(int8_t)(i < length ? text[i] : 0);
	int32_t hash = (int32_t)h;
	return hash == -1 ? -2 : hash;
}

// Converts the text once into the inline buffer or a heap block of the
// size the conversion asks for. A conversion that yields nothing gives the
// empty text.
const void *Zq_csmString::Convert(ConversionCache *cache, void *inlineBuffer, int32_t inlineBytes, int encoding,
	int unitSize)
{
	std::lock_guard<std::mutex> guard(CacheLock());
	if (!cache->Converted)
	{
		EnsureDefaultEncodings();
		// The first call has no target and only asks for the size in bytes. The size includes the
		// terminator, which is why the cached length is one unit less.
		int bytes = ConvertText(GetRawText(), -1, ZQ_TEXTENC_UTF8, NULL, 0, (TextEncodingId)encoding);
		int32_t units = bytes > 0 ? bytes / unitSize : 0;
		void *target = inlineBuffer;
		// A result that would exactly fill the inline buffer already goes to the heap: with 64
		// bytes, 63 stay inline and 64 do not.
		if (units * unitSize >= inlineBytes)
		{
			target = Mem_Allocate((uint32_t)(units * unitSize), SourceName, unitSize == 1 ? 1513 : 1543);
			if (target == NULL)
				units = 0;
		}
		if (units > 0 && target != NULL)
			ConvertText(GetRawText(), -1, ZQ_TEXTENC_UTF8, target, units * unitSize, (TextEncodingId)encoding);
		// After a failed allocation target is NULL, so Heap is NULL too and the emptied inline
		// buffer is returned.
		cache->Heap = target != inlineBuffer ? target : NULL;
		cache->Length = units > 0 ? units - 1 : 0;
		if (units == 0)
			memset(inlineBuffer, 0, (size_t)unitSize);
		// Set after a failure as well, so the empty result stays until the text changes and the
		// conversion is not tried again.
		cache->Converted = 1;
	}
	return cache->Heap != NULL ? cache->Heap : inlineBuffer;
}

// The pointer belongs to the string and holds until its text is changed or the string is
// destroyed.
const char *Zq_csmString::ToCharCodeText()
{
	return (const char *)Convert(&CharCache, CharInline, (int32_t)sizeof(CharInline), Text_CharEncoding(), 1);
}

const wchar_t *Zq_csmString::ToWideText()
{
	// With a two-byte wchar_t the buffer has 256 bytes: 126 units and a terminator stay inline,
	// 127 units and a terminator go to the heap.
	return (const wchar_t *)Convert(&WideCache, WideInline, (int32_t)sizeof(WideInline), Text_WideEncoding(),
		(int)sizeof(wchar_t));
}

// ---------------------------------------------------------------------------
// Objects in the library heap

Zq_CubismHeapObject::~Zq_CubismHeapObject()
{
}

void Zq_CubismHeapObject::Destroy()
{
	this->~Zq_CubismHeapObject();
	// Frees the address of this base, so it must be the start of the allocated block. The
	// destructor is virtual, so the derived part is torn down first.
	Mem_Free(this);
}

// ---------------------------------------------------------------------------
// JSON values

const char Live2DCubism_TypeMismatchText[] = "Zq_JsonError:type mismatch";

Zq_JsonBoolean *Zq_JsonValue::TrueValue = NULL;
Zq_JsonBoolean *Zq_JsonValue::FalseValue = NULL;
Zq_JsonError *Zq_JsonValue::ErrorValue = NULL;
Zq_JsonError *Zq_JsonValue::TypeMismatchValue = NULL;
Zq_JsonNullValue *Zq_JsonValue::NullValue = NULL;
Zq_csmVector<Zq_csmString> *Zq_JsonValue::EmptyKeyList = NULL;

Zq_JsonValue::Zq_JsonValue()
{
}

Zq_JsonValue::Zq_JsonValue(const char *text) : Text(text)
{
}

Zq_JsonValue::~Zq_JsonValue()
{
}

const char *Zq_JsonValue::ToRawText()
{
	// The text comes through the virtual ToText, so a derived class decides what all three text
	// forms show.
	return ToText().GetRawText();
}

const char *Zq_JsonValue::ToCharCodeText()
{
	return ToText().ToCharCodeText();
}

const wchar_t *Zq_JsonValue::ToWideText()
{
	return ToText().ToWideText();
}

int Zq_JsonValue::ToIntOr(int defaultValue)
{
	return defaultValue;
}

float Zq_JsonValue::ToFloatOr(float defaultValue)
{
	return defaultValue;
}

bool Zq_JsonValue::ToBoolOr(bool defaultValue)
{
	return defaultValue;
}

int Zq_JsonValue::ElementCount()
{
	return 0;
}

Zq_JsonArray *Zq_JsonValue::ToArrayOr(Zq_JsonArray *defaultValue)
{
	return defaultValue;
}

Zq_JsonMap *Zq_JsonValue::ToMapOr(Zq_JsonMap *defaultValue)
{
	return defaultValue;
}

Zq_csmVector<Zq_csmString> *Zq_JsonValue::KeyList()
{
	return EmptyKeyList;
}

Zq_JsonValue *Zq_JsonValue::AtIndex(int)
{
	// Zq_JsonNullValue does not override SetErrorText, so the base version runs and answers with
	// ErrorValue. Both branches thus give ErrorValue, which is NULL while the singletons do not
	// exist.
	return NullValue != NULL ? NullValue->SetErrorText(Live2DCubism_TypeMismatchText) : ErrorValue;
}

Zq_JsonValue *Zq_JsonValue::AtKey(const Zq_csmString &)
{
	return AtIndex(0);
}

Zq_JsonValue *Zq_JsonValue::AtName(const char *)
{
	// ErrorValue is made static, so it keeps its text "ERROR" and answers with TypeMismatchValue,
	// or with itself when that one could not be made.
	return ErrorValue != NULL ? ErrorValue->SetErrorText(Live2DCubism_TypeMismatchText) : NULL;
}

bool Zq_JsonValue::IsErrorValue()
{
	return false;
}

bool Zq_JsonValue::IsNullValue()
{
	return false;
}

bool Zq_JsonValue::IsBoolValue()
{
	return false;
}

bool Zq_JsonValue::IsFloatValue()
{
	return false;
}

bool Zq_JsonValue::IsStringValue()
{
	return false;
}

bool Zq_JsonValue::IsArrayValue()
{
	return false;
}

bool Zq_JsonValue::IsMapValue()
{
	return false;
}

bool Zq_JsonValue::EqualsBool(bool)
{
	return false;
}

bool Zq_JsonValue::EqualsInt(int)
{
	return false;
}

bool Zq_JsonValue::EqualsFloat(float)
{
	return false;
}

bool Zq_JsonValue::EqualsChars(const char *)
{
	return false;
}

bool Zq_JsonValue::EqualsString(const Zq_csmString &)
{
	return false;
}

bool Zq_JsonValue::IsStaticValue()
{
	return false;
}

Zq_JsonValue *Zq_JsonValue::SetErrorText(const char *)
{
	return ErrorValue;
}

Zq_JsonBoolean::Zq_JsonBoolean(bool value) : Zq_JsonValue(value ? "true" : "false"), Value(value ? 1 : 0)
{
}

Zq_csmString &Zq_JsonBoolean::ToText()
{
	return Text;
}

bool Zq_JsonBoolean::ToBoolOr(bool)
{
	return Value != 0;
}

bool Zq_JsonBoolean::IsBoolValue()
{
	return true;
}

bool Zq_JsonBoolean::EqualsBool(bool value)
{
	return (Value != 0) == value;
}

bool Zq_JsonBoolean::IsStaticValue()
{
	return true;
}

Zq_JsonString::Zq_JsonString(const char *text) : Zq_JsonValue(text)
{
}

Zq_csmString &Zq_JsonString::ToText()
{
	return Text;
}

bool Zq_JsonString::IsStringValue()
{
	return true;
}

bool Zq_JsonString::EqualsChars(const char *utf8)
{
	return Text == utf8;
}

bool Zq_JsonString::EqualsString(const Zq_csmString &text)
{
	return Text == text;
}

Zq_JsonError::Zq_JsonError(const char *text, bool isStatic) : Zq_JsonString(text), Static(isStatic ? 1 : 0)
{
}

bool Zq_JsonError::IsErrorValue()
{
	return true;
}

bool Zq_JsonError::IsStaticValue()
{
	return Static != 0;
}

Zq_JsonValue *Zq_JsonError::SetErrorText(const char *text)
{
	if (!Static)
	{
		Text = text;
		return this;
	}
	// Compares the bytes of the text, not the pointer, so an equal text from another place is
	// found too.
	if (TypeMismatchValue != NULL && TypeMismatchValue->Text == text)
		return TypeMismatchValue;
	return this;
}

Zq_JsonNullValue::Zq_JsonNullValue() : Zq_JsonValue("Zq_JsonNullValue")
{
}

Zq_csmString &Zq_JsonNullValue::ToText()
{
	return Text;
}

bool Zq_JsonNullValue::IsNullValue()
{
	return true;
}

bool Zq_JsonNullValue::IsStaticValue()
{
	return true;
}

// Overwrites the pointers without looking at them, so Live2DCubism_ReleaseJsonStatics must run
// before a second call or the earlier objects are lost.
void Live2DCubism_CreateJsonStatics(void)
{
	Zq_JsonValue::TrueValue = NewStatic<Zq_JsonBoolean>(true);
	Zq_JsonValue::FalseValue = NewStatic<Zq_JsonBoolean>(false);
	Zq_JsonValue::ErrorValue = NewStatic<Zq_JsonError>("ERROR", true);
	Zq_JsonValue::TypeMismatchValue = NewStatic<Zq_JsonError>(Live2DCubism_TypeMismatchText, true);
	Zq_JsonValue::NullValue = NewStatic<Zq_JsonNullValue>();
	Zq_JsonValue::EmptyKeyList = NewStatic<Zq_csmVector<Zq_csmString>>();
}

void Live2DCubism_ReleaseJsonStatics(void)
{
	DeleteStatic(Zq_JsonValue::TrueValue);
	DeleteStatic(Zq_JsonValue::FalseValue);
	DeleteStatic(Zq_JsonValue::ErrorValue);
	DeleteStatic(Zq_JsonValue::TypeMismatchValue);
	DeleteStatic(Zq_JsonValue::NullValue);
	DeleteStatic(Zq_JsonValue::EmptyKeyList);
}

// ---------------------------------------------------------------------------
// The id table and the renderer

Live2DIdTable *Live2DCubism_CreateIdTable(void)
{
	Live2DIdTable *table = (Live2DIdTable *)Mem_Allocate(sizeof(Live2DIdTable), SourceName, 59);
	if (table == NULL)
		return NULL;
	// The table is raw memory with no constructor run, so each member is set up by hand here.
	Thread_InitCriticalSection(&table->Lock);
	memset(table->Slots, 0, sizeof(table->Slots));
	table->Count = 0;
	return table;
}

void Live2DCubism_DeleteIdTable(Live2DIdTable *table)
{
	if (table == NULL)
		return;
	// The lock goes first and is not taken, so no other thread may still be using the table.
	Thread_DeleteCriticalSection(&table->Lock);
	// Slots from Count on are not looked at: a string stored there without raising Count would not
	// be freed. The second test keeps the loop inside the array.
	for (int32_t i = 0; i < table->Count && i < ZQ_LIVE2D_ID_SLOTS; i++)
		DeleteStatic(table->Slots[i]);
	table->Count = 0;
	Mem_Free(table);
}

void Live2DCubism_ReleaseRenderStateStore(void)
{
	if (RenderStateStore == NULL)
		return;
	RenderStateStore->States.Clear();
	DeleteStatic(RenderStateStore);
}

void Live2DCubism_ReleaseRenderer(void)
{
	// Runs even when there is no renderer, since the saved states are held separately from it.
	Live2DCubism_ReleaseRenderStateStore();
	if (Renderer != NULL)
	{
		Renderer->Destroy();
		Renderer = NULL;
	}
}
