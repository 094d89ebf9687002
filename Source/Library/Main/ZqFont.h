// ZqFont.h
// Font handles and text drawing.
//
// Only the module's start and end, which the graphics core calls, and the
// calls the on-screen log makes stand here so far; fonts themselves come
// later.

#ifndef ZQ_FONT_H
#define ZQ_FONT_H

#include <stdint.h>
#include <wchar.h>

// Starts the module; ends it, also when it never started.
int Font_InitializeSystem(void);
int Font_TerminateSystem(void);

// The default font-creation settings.
struct FontCreateParams
{
	int32_t Settings[5];
};

void Font_GetDefaultCreateParam(FontCreateParams *params);

// A font handle, or -1 on failure. charSet and edgeSize -1 take the defaults.
int CreateFontToHandle(const FontCreateParams *params, const wchar_t *faceName, int size, int thickness,
                       int fontType, int charSet, int edgeSize, int italic, int reuseHandle, int asyncFlag);

// Makes the font module set *lostFlag to 1 when the font is deleted, and
// clears it now; -1 for an invalid handle.
int Font_SetLostNotifyFlag(int fontHandle, int32_t *lostFlag);

// The font's size (fontHandle -2: the default font); -1 for an invalid handle.
int Font_GetSizeToHandle(int fontHandle);

int Font_DrawWideStringToHandle(int x, int y, const wchar_t *text, int length, uint32_t color, int fontHandle,
                                uint32_t edgeColor, int vertical);

// The width in pixels of the text drawn with the font.
int Font_GetWideStringWidth(const wchar_t *text, int zero, int length, int fontHandle, int vertical);

#endif
