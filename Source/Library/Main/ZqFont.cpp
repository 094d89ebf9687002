// ZqFont.cpp
// Font handles and text drawing.
//
// No font can be created yet: creation fails, and every other call finds
// no valid handle.

#include "ZqFont.h"

#include "ZqStandIn.h"

int Font_InitializeSystem(void)
{
	StandIn_Record("Font_InitializeSystem");
	return 0;
}

int Font_TerminateSystem(void)
{
	StandIn_Record("Font_TerminateSystem");
	return 0;
}

void Font_GetDefaultCreateParam(FontCreateParams *params)
{
	for (int32_t &setting : params->Settings)
		setting = 0;
}

int CreateFontToHandle(const FontCreateParams *, const wchar_t *, int, int, int, int, int, int, int, int)
{
	return -1;
}

int Font_SetLostNotifyFlag(int, int32_t *)
{
	return -1;
}

int Font_GetSizeToHandle(int)
{
	return -1;
}

int Font_DrawWideStringToHandle(int, int, const wchar_t *, int, uint32_t, int, uint32_t, int)
{
	return -1;
}

int Font_GetWideStringWidth(const wchar_t *, int, int, int, int)
{
	return 0;
}
