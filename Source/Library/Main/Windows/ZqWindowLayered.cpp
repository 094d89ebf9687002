// ZqWindowLayered.cpp
// The window region, the layered window and the background picture shown
// while the window is inactive. Nothing in this system switches them on:
// only the remove forms run (from the window end). They work in full once
// a program turns them on.

#include "ZqWindow_.h"

#include "ZqBaseImage.h"
#include "ZqBaseImageWin.h"
#include "ZqGraphics.h"
#include "ZqHandle.h"
#include "ZqImageConvert.h"
#include "ZqMath.h"

using namespace WindowPrivate;

namespace WindowPrivate
{

// Gives the window a copy of the window region. The system owns a region
// once it is set on a window (and deletes it when another one is set), so
// the library keeps its own for deleting and setting again.
void ApplyWindowRegion(HWND window, BOOL redraw)
{
	if (window == NULL || WindowState.WindowRegion == NULL)
		return;
	HRGN copy = SystemApiTable.CreateRectRgn(0, 0, 0, 0);
	if (copy == NULL)
		return;
	if (SystemApiTable.CombineRgn(copy, WindowState.WindowRegion, NULL, RGN_COPY) == ERROR ||
	    !SystemApiTable.SetWindowRgn(window, copy, redraw))
		SystemApiTable.DeleteObject(copy);
}

// Deletes the layered window's cached DIB section.
void ReleaseLayeredCache(void)
{
	if (WindowState.LayeredDib != NULL)
		SystemApiTable.DeleteObject(WindowState.LayeredDib);
	WindowState.LayeredDib = NULL;
	WindowState.LayeredBits = NULL;
	WindowState.LayeredWidth = 0;
	WindowState.LayeredHeight = 0;
}

} // namespace WindowPrivate

namespace
{

// The region of the non-transparent pixels of one of the library's DIB
// sections (top-down rows, each at the pitch rounded up to 4 bytes): each
// run of pixels with a byte that is not 0 becomes a one-row rectangle.
HRGN RegionFromDib(HBITMAP dib)
{
	BITMAP description;
	if (SystemApiTable.GetObjectA(dib, sizeof(description), &description) != (int)sizeof(description) ||
	    description.bmBits == NULL)
		return NULL;
	int bytes = description.bmBitsPixel / 8;
	if (bytes < 1 || bytes > 4 || description.bmBitsPixel % 8 != 0)
		return NULL;
	int width = description.bmWidth, height = description.bmHeight < 0 ? -description.bmHeight : description.bmHeight;
	int pitch = (width * bytes + 3) / 4 * 4;
	int screenWidth = 0, screenHeight = 0;
	Screen_GetMainSize(&screenWidth, &screenHeight);
	// An empty region: two equal rectangles taken away from each other.
	HRGN region = SystemApiTable.CreateRectRgn(0, 0, screenWidth, screenHeight);
	HRGN same = SystemApiTable.CreateRectRgn(0, 0, screenWidth, screenHeight);
	if (region == NULL || same == NULL)
	{
		if (region != NULL)
			SystemApiTable.DeleteObject(region);
		if (same != NULL)
			SystemApiTable.DeleteObject(same);
		return NULL;
	}
	SystemApiTable.CombineRgn(region, region, same, RGN_XOR);
	SystemApiTable.DeleteObject(same);
	const uint8_t *bits = (const uint8_t *)description.bmBits;
	for (int y = 0; y < height; y++)
	{
		const uint8_t *row = bits + (intptr_t)y * pitch;
		int x = 0;
		while (x < width)
		{
			while (x < width && Image_LoadPixelValue(row + x * bytes, bytes) == 0)
				x++;
			int start = x;
			while (x < width && Image_LoadPixelValue(row + x * bytes, bytes) != 0)
				x++;
			if (x > start)
			{
				HRGN run = SystemApiTable.CreateRectRgn(start, y, x, y + 1);
				if (run != NULL)
				{
					SystemApiTable.CombineRgn(region, region, run, RGN_OR);
					SystemApiTable.DeleteObject(run);
				}
			}
		}
	}
	return region;
}

// Pixel layouts the layered window reads without the converting blitter.
bool IsMaskLayout(const ColorData &color, int bytes, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha)
{
	return color.FormatKind == ZQ_COLOR_FORMAT_PLAIN && color.ChannelCount == 0 && color.BytesPerPixel == bytes &&
	       color.RMask == red && color.GMask == green && color.BMask == blue && color.AMask == alpha;
}

// The cached DIB section of the layered window at this size, cleared to 0
// when it is made anew; 0, or -1.
int PrepareLayeredCache(int width, int height)
{
	if (width <= 0 || height <= 0)
		return -1;
	if (WindowState.LayeredDib != NULL && WindowState.LayeredWidth == width && WindowState.LayeredHeight == height)
		return 0;
	ReleaseLayeredCache();
	BITMAPINFO info;
	Mem_Fill(&info, 0, sizeof(info));
	info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
	info.bmiHeader.biWidth = width;
	info.bmiHeader.biHeight = -height;
	info.bmiHeader.biPlanes = 1;
	info.bmiHeader.biBitCount = 32;
	info.bmiHeader.biCompression = BI_RGB;
	void *bits = NULL;
	HBITMAP dib = SystemApiTable.CreateDIBSection(NULL, &info, DIB_RGB_COLORS, &bits, NULL, 0);
	if (dib == NULL || bits == NULL)
	{
		if (dib != NULL)
			SystemApiTable.DeleteObject(dib);
		return -1;
	}
	Mem_Fill(bits, 0, (uint32_t)width * 4 * (uint32_t)height);
	WindowState.LayeredDib = dib;
	WindowState.LayeredBits = (uint32_t *)bits;
	WindowState.LayeredWidth = width;
	WindowState.LayeredHeight = height;
	Color_DefineArgb8(&WindowState.LayeredColor);
	return 0;
}

// Converts the picture into the cache rows from firstRow on with the
// converting blitter.
void BlitIntoLayeredCache(const BaseImageRecord *picture, int firstRow, const ColorData *format, int transFlag,
                          uint32_t transColor)
{
	RECT whole = {0, 0, picture->Width, picture->Height};
	Image_ConvertBlit(WindowState.LayeredBits + (intptr_t)firstRow * WindowState.LayeredWidth,
	                  WindowState.LayeredWidth * 4, format, picture->Pixels, picture->Pitch, &picture->Color, NULL, 0,
	                  NULL, 0, 0, &whole, 0, transFlag, transColor, 0, 0, 0, 0, 0);
}

// Fills the cache from the picture, which goes below the caption rows.
void FillLayeredCache(const BaseImageRecord *picture, int captionRows, int alphaMode, int premultiplied,
                      uint32_t key)
{
	int width = picture->Width, height = picture->Height;
	uint32_t *rows = WindowState.LayeredBits + (intptr_t)captionRows * WindowState.LayeredWidth;
	const ColorData &color = picture->Color;
	int perPixelAlpha = WindowState.LayeredAlpha == 1;
	ColorData xrgb;
	Color_DefineXrgb8(&xrgb);

	if (!alphaMode && Window_GetOsVersionCode() < 0x108)
	{
		// Before Vista the colour key itself makes the holes.
		Mem_Fill32(WindowState.LayeredBits, 0xFF000000u | key, (uint32_t)captionRows * WindowState.LayeredWidth);
		BlitIntoLayeredCache(picture, captionRows, &xrgb, 0, 0);
		return;
	}
	int direct = alphaMode ? IsMaskLayout(color, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u)
	                       : IsMaskLayout(color, 4, 0xFF0000, 0xFF00, 0xFF, 0) ||
	                             IsMaskLayout(color, 2, 0xF800, 0x7E0, 0x1F, 0);
	if (!direct)
	{
		// Other formats are converted first, then take the rules below.
		BlitIntoLayeredCache(picture, captionRows, alphaMode ? &WindowState.LayeredColor : &xrgb,
		                     alphaMode && !perPixelAlpha, key);
	}
	for (int y = 0; y < height; y++)
	{
		uint32_t *out = rows + (intptr_t)y * WindowState.LayeredWidth;
		const uint8_t *in = direct ? (const uint8_t *)picture->Pixels + (intptr_t)y * picture->Pitch : NULL;
		for (int x = 0; x < width; x++)
		{
			if (alphaMode)
				out[x] = direct ? Window_MakeLayeredAlphaPixel(Image_LoadPixelValue(in + x * 4, 4), premultiplied,
				                                               perPixelAlpha, key)
				       : premultiplied ? out[x]
				                       : Window_MakeLayeredAlphaPixel(out[x], 0, 1, key);
			else if (direct && color.BytesPerPixel == 2)
				out[x] = Window_MakeLayeredKeyPixel565((uint16_t)Image_LoadPixelValue(in + x * 2, 2), key);
			else
				out[x] = Window_MakeLayeredKeyPixel(direct ? Image_LoadPixelValue(in + x * 4, 4) : out[x], key);
		}
	}
}

} // namespace

int Window_SetRegionFromFile(const char *fileName)
{
	wchar_t wide[1024];
	return Window_SetRegionFromFileW(WidenFileName(fileName, wide, sizeof(wide)));
}

int Window_SetRegionFromFileW(const wchar_t *fileName)
{
	EnsureSystemApisBound();
	HRGN region = NULL;
	if (fileName != NULL)
	{
		HBITMAP dib = Image_LoadFileAsDib(fileName, 0, NULL);
		if (dib == NULL)
			return -1;
		region = RegionFromDib(dib);
		SystemApiTable.DeleteObject(dib);
		if (region == NULL)
			return -1;
	}
	if (WindowState.WindowRegion != NULL)
	{
		SystemApiTable.DeleteObject(WindowState.WindowRegion);
		// Removed: the window is whole again.
		if (region == NULL && LiveMainWindow() != NULL)
			SystemApiTable.SetWindowRgn(LiveMainWindow(), NULL, TRUE);
	}
	WindowState.WindowRegion = region;
	ApplyWindowRegion(LiveMainWindow(), TRUE);
	return 0;
}

uint32_t Window_MakeLayeredAlphaPixel(uint32_t argb, int premultiplied, int perPixelAlpha, uint32_t transparentColor)
{
	uint32_t alpha = argb >> 24;
	if (!perPixelAlpha && ((argb & 0xFFFFFF) == (transparentColor & 0xFFFFFF) || (!premultiplied && alpha == 0)))
		return 0;
	if (premultiplied || alpha == 255)
		return argb;
	if (alpha == 0)
		return 0;
	return alpha << 24 | ((argb >> 16 & 0xFF) * alpha >> 8) << 16 | ((argb >> 8 & 0xFF) * alpha >> 8) << 8 |
	       (argb & 0xFF) * alpha >> 8;
}

uint32_t Window_MakeLayeredKeyPixel(uint32_t xrgb, uint32_t transparentColor)
{
	uint32_t rgb = xrgb & 0xFFFFFF;
	return rgb == (transparentColor & 0xFFFFFF) ? 0 : 0xFF000000u | rgb;
}

uint32_t Window_MakeLayeredKeyPixel565(uint16_t pixel, uint32_t transparentColor)
{
	uint32_t key = (transparentColor >> 19 & 0x1F) << 11 | (transparentColor >> 10 & 0x3F) << 5 |
	               (transparentColor >> 3 & 0x1F);
	if (pixel == key)
		return 0;
	uint32_t red = pixel >> 11, green = pixel >> 5 & 0x3F, blue = pixel & 0x1F;
	return 0xFF000000u | (red << 3 | red >> 2) << 16 | (green << 2 | green >> 4) << 8 | (blue << 3 | blue >> 2);
}

int Window_UpdateLayered(const BaseImageRecord *image, const RECT *rect, HDC dc, int alphaMode, int premultiplied)
{
	EnsureSystemApisBound();
	HWND window = Window_GetPresentTarget();
	if (window == NULL)
		return -1;
	uint32_t key = GraphicsSystem.TransparentColor & 0xFFFFFF;
	COLORREF keyColor = RGB(key >> 16 & 0xFF, key >> 8 & 0xFF, key & 0xFF);
	RECT windowRect;
	SystemApiTable.GetWindowRect(window, &windowRect);
	POINT position = {windowRect.left, windowRect.top}, origin = {0, 0};
	int result = 0;
	if (dc != NULL)
	{
		int width = 0, height = 0;
		Screen_GetMainSize(&width, &height);
		SIZE size = {width, height};
		if (!SystemApiTable.UpdateLayeredWindow(window, NULL, &position, &size, dc, &origin, keyColor, NULL,
		                                        ULW_COLORKEY))
			result = -1;
	}
	if (image == NULL)
		return result;

	BaseImageRecord picture = *image;
	if (rect != NULL && Image_MakeSubImage(image, rect->left, rect->top, rect->right, rect->bottom, &picture) != 0)
		return -1;
	int captionRows = StyleHasCaption() ? SystemApiTable.GetSystemMetrics(SM_CYCAPTION) : 0;
	if (picture.Pixels == NULL || PrepareLayeredCache(picture.Width, picture.Height + captionRows) != 0)
		return -1;
	FillLayeredCache(&picture, captionRows, alphaMode, premultiplied, key);

	HDC memory = SystemApiTable.CreateCompatibleDC(NULL);
	if (memory == NULL)
		return -1;
	HGDIOBJ previous = SystemApiTable.SelectObject(memory, WindowState.LayeredDib);
	SIZE size = {WindowState.LayeredWidth, WindowState.LayeredHeight};
	BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
	BOOL done = !alphaMode && Window_GetOsVersionCode() < 0x108
	                ? SystemApiTable.UpdateLayeredWindow(window, NULL, &position, &size, memory, &origin, keyColor,
	                                                     NULL, ULW_COLORKEY)
	                : SystemApiTable.UpdateLayeredWindow(window, NULL, &position, &size, memory, &origin, 0, &blend,
	                                                     ULW_ALPHA);
	SystemApiTable.SelectObject(memory, previous);
	SystemApiTable.DeleteDC(memory);
	return done ? result : -1;
}

int Window_DrawBackgroundPicture(HDC)
{
	if (WindowState.CloseState == 1)
		return 0;
	if (!WindowState.BackgroundPictureSet)
		return -1;
	WindowState.RunWhileInactive = 1;
	if (!IsGraphHandleValid(WindowState.BackgroundGraph))
		WindowState.BackgroundGraph = CreateGraphForBaseImage(&WindowState.BackgroundImage, NULL, 1, 0);
	if (WindowState.BackgroundGraph < 0)
		return -1;
	ScreenDrawSettings saved;
	Draw_SaveScreenSettings(&saved);
	SetDrawSamplingMode(1);
	int width = 0, height = 0;
	Screen_GetMainSize(&width, &height);
	// The screen is kept in a graph and drawn back after the picture was
	// presented.
	GraphSetupParams setup = {};
	Graph_InitSetupParams(&setup, 32, 0, 0);
	int32_t screenCopy = CreateBlankGraph_WithParams(&setup, width, height, 0, 0, 0, 0, 0);
	if (screenCopy >= 0)
		CopyDrawTargetToGraph(0, 0, width, height, screenCopy);
	int pictureWidth = 0, pictureHeight = 0;
	GetGraphExtent(WindowState.BackgroundGraph, &pictureWidth, &pictureHeight);
	if (pictureWidth == width && pictureHeight == height)
		DrawGraphAt(0, 0, WindowState.BackgroundGraph, 0);
	else
		DrawGraphScaled(0, 0, width, height, WindowState.BackgroundGraph, 0);
	WindowState.InactivePictureShowing = 1;
	Screen_PrepareAndFlip();
	WindowState.InactivePictureShowing = 0;
	if (screenCopy >= 0)
	{
		DrawGraphAt(0, 0, screenCopy, 0);
		Handle_Delete(screenCopy, 0, 0);
	}
	Draw_RestoreScreenSettings(&saved);
	return 0;
}
