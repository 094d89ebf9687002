// ZqTestDib.h
// A top-down 32-bit DIB section, for reading back what GDI draws.

#ifndef ZQ_TEST_DIB_H
#define ZQ_TEST_DIB_H

#include <windows.h>

// width x height pixels of 0x00RRGGBB, the first row at the top, for the
// DC (or none); bits receives the pixels. NULL on failure.
inline HBITMAP TestDib_Create32(HDC dc, int width, int height, void **bits)
{
	BITMAPINFO info = {};
	info.bmiHeader.biSize = sizeof(info.bmiHeader);
	info.bmiHeader.biWidth = width;
	info.bmiHeader.biHeight = -height;
	info.bmiHeader.biPlanes = 1;
	info.bmiHeader.biBitCount = 32;
	return CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits, NULL, 0);
}

#endif
