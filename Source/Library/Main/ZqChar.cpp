// ZqChar.cpp
// TEMPORARY: the string and format functions the runtime core needs so far.
// Formatting is handed to the C runtime here; the library's own engine
// replaces it together with this whole file.

#include "ZqChar.h"

#include "ZqMath.h"
#include "ZqWinAPI.h"

#include <stdio.h>
#include <wchar.h>

int32_t CodeUnitSize(int32_t encoding)
{
	switch (encoding)
	{
	case 932: case 936: case 949: case 950: case 1252:
	case 32764: case 32765: case 65001:
		return 1;
	case 1200: case 1201:
		return 2;
	case 32766: case 32767:
		return 4;
	default:
		return -1;
	}
}

void EnsureDefaultEncodings(void)
{
	if (Text_GetCharSet() != 0)
		return;
	EnsureSystemApisBound();
	Text_SetWideEncoding(1200);
	UINT codePage = SystemApiTable.GetOEMCP != NULL ? SystemApiTable.GetOEMCP() : 0;
	switch (codePage)
	{
	case 936: Text_SetCharSet(4); Text_SetCharEncoding(936); break;
	case 949: Text_SetCharSet(2); Text_SetCharEncoding(949); break;
	case 950: Text_SetCharSet(3); Text_SetCharEncoding(950); break;
	case 1252: Text_SetCharSet(5); Text_SetCharEncoding(1252); break;
	case 32764: Text_SetCharSet(6); Text_SetCharEncoding(32764); break;
	default: Text_SetCharSet(1); Text_SetCharEncoding(932); break;
	}
}

namespace
{

uint32_t ReadUnit(const uint8_t *p, int32_t unit)
{
	if (unit == 1)
		return p[0];
	if (unit == 2)
		return (uint32_t)(p[0] | (p[1] << 8));
	return (uint32_t)(p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24));
}

int32_t CharEncoding(void)
{
	if (Text_GetCharEncoding() == 0)
		EnsureDefaultEncodings();
	return Text_GetCharEncoding();
}

} // namespace

uint32_t Str_Length(int32_t encoding, const void *s)
{
	int32_t unit = CodeUnitSize(encoding);
	if (unit < 0)
		return 0;
	const uint8_t *p = (const uint8_t *)s;
	uint32_t length = 0;
	while (ReadUnit(p + length * unit, unit) != 0)
		length++;
	return length;
}

void Str_CopyBounded(int32_t encoding, void *destination, uint32_t capacity, const void *source)
{
	int32_t unit = CodeUnitSize(encoding);
	if (unit < 0 || capacity < (uint32_t)unit)
		return;
	uint8_t *d = (uint8_t *)destination;
	const uint8_t *s = (const uint8_t *)source;
	uint32_t limit = capacity / unit - 1;
	uint32_t i = 0;
	for (; i < limit && ReadUnit(s + i * unit, unit) != 0; i++)
		Mem_Copy(d + i * unit, s + i * unit, unit);
	Mem_Fill(d + i * unit, 0, unit);
}

uint32_t Str_LengthA(const char *s)
{
	return Str_Length(CharEncoding(), s);
}

void Str_CopyBoundedA(char *destination, uint32_t capacity, const char *source)
{
	Str_CopyBounded(CharEncoding(), destination, capacity, source);
}

int FormatTextCore(int32_t encoding, int32_t, int32_t, int32_t, void *output, int32_t capacity, const void *format,
                   va_list args)
{
	if (capacity <= 0)
		return 0;
	int32_t unit = CodeUnitSize(encoding);
	if (unit == 1)
	{
		char *out = (char *)output;
		vsnprintf(out, (size_t)capacity, (const char *)format, args);
		out[capacity - 1] = 0;
		return (int)Str_Length(encoding, out);
	}
	if (unit == 2 && sizeof(wchar_t) == 2)
	{
		wchar_t *out = (wchar_t *)output;
		out[0] = 0;
		vswprintf(out, (size_t)capacity, (const wchar_t *)format, args);
		out[capacity - 1] = 0;
		return (int)Str_Length(encoding, out);
	}
	return 0;
}

int FormatText(int32_t encoding, int32_t wideFlag, int32_t narrowArgEncoding, int32_t wideArgEncoding,
               void *buffer, int32_t capacity, const void *format, ...)
{
	va_list args;
	va_start(args, format);
	int result =
		FormatTextCore(encoding, wideFlag, narrowArgEncoding, wideArgEncoding, buffer, capacity, format, args);
	va_end(args);
	return result;
}
