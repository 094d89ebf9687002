// ZqUseCLibLive2DCubism4.h
// The library's own port of the core classes that Live2D model handling is
// built on: a UTF-8 string with a hash and two cached conversions, a
// growable vector, the JSON value classes with their shared singletons,
// the id table, and the release of the framework renderer's state. All
// memory comes from the library heap.
//
// The shared singletons are made by the Live2D module's start and released
// by its end. Their texts never change once made, and the conversion
// caches of every string are filled under one lock, so any thread may read
// them.

#ifndef ZQ_USECLIB_LIVE2D_CUBISM4_H
#define ZQ_USECLIB_LIVE2D_CUBISM4_H

#include "ZqMemory.h"
#include "ZqThread.h"

#include <stdint.h>
#include <wchar.h>

// ---------------------------------------------------------------------------
// Strings

class Zq_csmString
{
public:
	// Texts shorter than this many bytes are held inline.
	static const int32_t InlineLimit = 63;

	Zq_csmString();
	explicit Zq_csmString(const char *utf8);
	Zq_csmString(const Zq_csmString &other);
	virtual ~Zq_csmString();

	Zq_csmString &operator=(const char *utf8);
	Zq_csmString &operator=(const Zq_csmString &other);
	// Same length and same bytes.
	bool operator==(const char *utf8) const;
	// Same length, same hash and same bytes.
	bool operator==(const Zq_csmString &other) const;

	// Stores length bytes of text (nothing for 0) and discards both caches;
	// the hash is left as it is. The string becomes empty when the heap
	// block cannot be had.
	void StoreText(const char *text, int32_t length);
	// Frees the text and both caches and becomes the empty string.
	void Clear();

	const char *GetRawText() const;
	int32_t GetLength() const;
	// -1 while not computed; a computed -1 is kept as -2.
	int32_t GetHash() const;
	// Whether the text lies in the inline buffer.
	bool IsInline() const;

	// The text in the library's CHAR encoding and in wide characters,
	// converted once and cached; an empty text when the conversion fails.
	const char *ToCharCodeText();
	const wchar_t *ToWideText();

	// The hash of length bytes of text followed by its terminator.
	static int32_t ComputeHash(const char *text, int32_t length);

private:
	struct ConversionCache
	{
		uint8_t Converted;
		void *Heap;
		int32_t Length;
	};

	void ReleaseAll();
	void ResetEmpty();
	void DiscardCaches();
	const void *Convert(ConversionCache *cache, void *inlineBuffer, int32_t inlineBytes, int encoding, int unitSize);

	char *Text;                // heap text, NULL while inline
	int32_t Length;
	int32_t Hash;
	char Inline[64];
	ConversionCache CharCache;
	char CharInline[64];
	ConversionCache WideCache;
	wchar_t WideInline[128];
};

// ---------------------------------------------------------------------------
// Vectors

template <typename T> class Zq_csmVector
{
public:
	Zq_csmVector() : Data(NULL), Count(0), Capacity(0)
	{
	}
	virtual ~Zq_csmVector()
	{
		Clear();
	}
	// Runs each element's destructor, frees the data, zeroes count and
	// capacity.
	void Clear()
	{
		for (int32_t i = 0; i < Count; i++)
			Data[i].~T();
		Mem_Free(Data);
		Data = NULL;
		Count = 0;
		Capacity = 0;
	}
	int32_t GetSize() const
	{
		return Count;
	}
	T &operator[](int32_t index)
	{
		return Data[index];
	}

private:
	Zq_csmVector(const Zq_csmVector &);
	Zq_csmVector &operator=(const Zq_csmVector &);

	T *Data;
	int32_t Count;
	int32_t Capacity;
};

// ---------------------------------------------------------------------------
// Objects of the framework made in the library heap

// Destroy runs the object's destructor and frees its memory; an object of
// such a class is made with Mem_Allocate and placement new.
class Zq_CubismHeapObject
{
public:
	virtual ~Zq_CubismHeapObject();
	void Destroy();
};

// The framework's model of one Live2D model handle.
class Zq_CubismUserModel : public Zq_CubismHeapObject
{
};

// The framework renderer.
class Zq_CubismRenderer_ZqLib : public Zq_CubismHeapObject
{
};

// The renderer's saved render states.
struct Zq_CubismRenderState_ZqLib
{
	struct Stored
	{
		uint32_t Values[16];
	};
	Zq_csmVector<Stored> States;
};

// ---------------------------------------------------------------------------
// JSON values

class Zq_JsonValue;
typedef Zq_csmVector<Zq_JsonValue *> Zq_JsonArray;
struct Zq_JsonMap;

class Zq_JsonValue
{
public:
	Zq_JsonValue();
	explicit Zq_JsonValue(const char *text);
	virtual ~Zq_JsonValue();

	virtual Zq_csmString &ToText() = 0;
	virtual const char *ToRawText();
	virtual const char *ToCharCodeText();
	virtual const wchar_t *ToWideText();
	virtual int ToIntOr(int defaultValue);
	virtual float ToFloatOr(float defaultValue);
	virtual bool ToBoolOr(bool defaultValue);
	virtual int ElementCount();
	virtual Zq_JsonArray *ToArrayOr(Zq_JsonArray *defaultValue);
	virtual Zq_JsonMap *ToMapOr(Zq_JsonMap *defaultValue);
	virtual Zq_csmVector<Zq_csmString> *KeyList();
	virtual Zq_JsonValue *AtIndex(int index);
	virtual Zq_JsonValue *AtKey(const Zq_csmString &key);
	virtual Zq_JsonValue *AtName(const char *name);
	virtual bool IsErrorValue();
	virtual bool IsNullValue();
	virtual bool IsBoolValue();
	virtual bool IsFloatValue();
	virtual bool IsStringValue();
	virtual bool IsArrayValue();
	virtual bool IsMapValue();
	virtual bool EqualsBool(bool value);
	virtual bool EqualsInt(int value);
	virtual bool EqualsFloat(float value);
	virtual bool EqualsChars(const char *utf8);
	virtual bool EqualsString(const Zq_csmString &text);
	virtual bool IsStaticValue();
	virtual Zq_JsonValue *SetErrorText(const char *text);

	// The shared singletons (NULL outside the Live2D module's run). The
	// type-mismatch error holds the message element access gives, so that
	// no shared value's text is ever rewritten.
	static class Zq_JsonBoolean *TrueValue;
	static class Zq_JsonBoolean *FalseValue;
	static class Zq_JsonError *ErrorValue;
	static class Zq_JsonError *TypeMismatchValue;
	static class Zq_JsonNullValue *NullValue;
	static Zq_csmVector<Zq_csmString> *EmptyKeyList;

protected:
	Zq_csmString Text;
};

class Zq_JsonBoolean : public Zq_JsonValue
{
public:
	// The text is "true" or "false" from the start.
	explicit Zq_JsonBoolean(bool value);
	Zq_csmString &ToText() override;
	bool ToBoolOr(bool defaultValue) override;
	bool IsBoolValue() override;
	bool EqualsBool(bool value) override;
	bool IsStaticValue() override;

private:
	uint8_t Value;
};

class Zq_JsonString : public Zq_JsonValue
{
public:
	explicit Zq_JsonString(const char *text);
	Zq_csmString &ToText() override;
	bool IsStringValue() override;
	bool EqualsChars(const char *utf8) override;
	bool EqualsString(const Zq_csmString &text) override;
};

class Zq_JsonError : public Zq_JsonString
{
public:
	Zq_JsonError(const char *text, bool isStatic);
	bool IsErrorValue() override;
	bool IsStaticValue() override;
	// A static error keeps its text and answers with the static error that
	// holds the text asked for (itself when there is none); another error
	// takes the text and answers itself.
	Zq_JsonValue *SetErrorText(const char *text) override;

private:
	uint8_t Static;
};

class Zq_JsonNullValue : public Zq_JsonValue
{
public:
	Zq_JsonNullValue();
	Zq_csmString &ToText() override;
	bool IsNullValue() override;
	bool IsStaticValue() override;
};

// The text element access on a value of the wrong type answers with.
extern const char Live2DCubism_TypeMismatchText[];

// Makes the singletons: true, false, the error value, the type-mismatch
// error, the null value and the empty key list. One that cannot be
// allocated stays NULL.
void Live2DCubism_CreateJsonStatics(void);
// Destroys and frees them; each pointer becomes NULL.
void Live2DCubism_ReleaseJsonStatics(void);

// ---------------------------------------------------------------------------
// The id table and the renderer

const int32_t ZQ_LIVE2D_ID_SLOTS = 65536;

struct Live2DIdTable
{
	Zq_csmString *Slots[ZQ_LIVE2D_ID_SLOTS];
	int32_t Count;           // slots in use
	LockRecord Lock;
};

// A new empty table, or NULL when memory runs out.
Live2DIdTable *Live2DCubism_CreateIdTable(void);
// Destroys every string among the first Count slots and frees the table;
// NULL is accepted.
void Live2DCubism_DeleteIdTable(Live2DIdTable *table);

void Live2DCubism_ReleaseRenderStateStore(void);
void Live2DCubism_ReleaseRenderer(void);

#endif
