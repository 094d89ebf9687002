// Helpers shared by the font tests: a font record on the library heap that
// releases what the font module and its glyph source made, and a stand-in
// loader for the system API table.

#ifndef FONT_TEST_UTIL_H
#define FONT_TEST_UTIL_H

#include "ZqLib.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

// A zeroed FontRecord as the handle manager makes one.
class TestFont
{
public:
	TestFont()
	{
		Font_ = (FontRecord *)Mem_AllocZero(sizeof(FontRecord), __FILE__, __LINE__);
		Font_InitHandleRecord(&Font_->header);
	}
	~TestFont()
	{
		Font_TerminateHandlePlatform(Font_);
		if (Font_->fontDataBlock == NULL)
			Mem_Free(Font_->kerningPairs);
		Font_ReleaseFontData(Font_);
		Mem_Free(Font_);
	}
	TestFont(const TestFont &) = delete;
	TestFont &operator=(const TestFont &) = delete;

	FontRecord *operator->() const
	{
		return Font_;
	}
	FontRecord *get() const
	{
		return Font_;
	}

private:
	FontRecord *Font_;
};

// The settings every creation path starts from.
inline FontCreateSettings DefaultSettings()
{
	FontCreateSettings settings;
	Font_GetDefaultCreateParam(&settings);
	return settings;
}

#endif
