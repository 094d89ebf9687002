// WindowExtrasTest.cpp
// The window's optional features switched on in the real window: the menu
// with its item table and the full-screen auto display, the tool bar from
// a bitmap resource and from a file, the window region cut from a picture,
// and the layered window with its pixel rules.

#include "ShellTestUtil.h"

#include "ZqLib.h"
#include "ZqTestLog.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace
{

const int ToolbarResourceId = 100; // ToolbarButtons.rc: red, green, blue, 8 x 8 each

class ShellExtras : public testing::Test
{
protected:
	void SetUp() override
	{
		Window_SetScaleRate(1, 1);
		ASSERT_EQ(0, ShellTest_Start());
		Window = Window_GetMainHandle();
	}

	void TearDown() override
	{
		EXPECT_EQ(0, TerminateLibrary());
		EXPECT_EQ(0, Mem_GetAllocCount());
	}

	HWND Window = NULL;
};

// A menu item's name as Window_GetMenuItemName gives it, back in UTF-16;
// "-1" when it fails.
std::wstring MenuItemName(int id)
{
	char name[ZQ_MENU_ITEM_NAME_BYTES];
	if (Window_GetMenuItemName(id, name) != 0)
		return L"-1";
	wchar_t wide[256];
	ConvertText(name, -1, Text_GetCharEncoding(), wide, sizeof(wide), ZQ_TEXTENC_UTF16LE);
	return wide;
}

void AppendItem(HMENU menu, int id, const wchar_t *text, HMENU subMenu = NULL, bool separator = false)
{
	MENUITEMINFOW info = {};
	info.cbSize = sizeof(info);
	info.fMask = separator ? MIIM_FTYPE : MIIM_ID | MIIM_STRING | (subMenu != NULL ? MIIM_SUBMENU : 0);
	info.fType = separator ? MFT_SEPARATOR : MFT_STRING;
	info.wID = (UINT)id;
	info.dwTypeData = (wchar_t *)text;
	info.hSubMenu = subMenu;
	ASSERT_TRUE(InsertMenuItemW(menu, GetMenuItemCount(menu), TRUE, &info));
}

// A BMP file of 24-bit pixels given top row first (0x00RRGGBB).
void WriteBmp(const char *name, int width, int height, const std::vector<uint32_t> &pixels)
{
	int pitch = (width * 3 + 3) / 4 * 4;
	std::vector<uint8_t> file(54 + (size_t)pitch * height);
	auto put32 = [&](size_t at, uint32_t v) {
		for (int i = 0; i < 4; i++)
			file[at + i] = (uint8_t)(v >> (8 * i));
	};
	file[0] = 'B';
	file[1] = 'M';
	put32(2, (uint32_t)file.size());
	put32(10, 54);
	put32(14, 40);
	put32(18, (uint32_t)width);
	put32(22, (uint32_t)height); // bottom-up, as BMP files mostly are
	file[26] = 1;
	file[28] = 24;
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++)
		{
			uint32_t v = pixels[(size_t)y * width + x];
			uint8_t *p = &file[54 + (size_t)(height - 1 - y) * pitch + x * 3];
			p[0] = (uint8_t)v;
			p[1] = (uint8_t)(v >> 8);
			p[2] = (uint8_t)(v >> 16);
		}
	FILE *out = fopen(name, "wb");
	ASSERT_NE(out, nullptr);
	fwrite(file.data(), 1, file.size(), out);
	fclose(out);
}

// The tool bar window of the main window, or NULL.
HWND ToolbarWindow(HWND window)
{
	return FindWindowExW(window, NULL, TOOLBARCLASSNAMEW, NULL);
}

// The colour (0x00RRGGBB) at the centre of each image of the tool bar's
// image list, and the images' size.
std::vector<uint32_t> ToolbarImages(HWND toolbar, int *width, int *height)
{
	// The image-list functions of the common controls, which the library
	// loads (the test program does not link them).
	HMODULE controls = GetModuleHandleW(L"comctl32.dll");
	auto getIconSize = (BOOL(WINAPI *)(HIMAGELIST, int *, int *))(void *)GetProcAddress(controls, "ImageList_GetIconSize");
	auto getCount = (int(WINAPI *)(HIMAGELIST))(void *)GetProcAddress(controls, "ImageList_GetImageCount");
	auto draw = (BOOL(WINAPI *)(HIMAGELIST, int, HDC, int, int, UINT))(void *)GetProcAddress(controls, "ImageList_Draw");
	std::vector<uint32_t> colours;
	HIMAGELIST list = (HIMAGELIST)SendMessageW(toolbar, TB_GETIMAGELIST, 0, 0);
	if (getIconSize == NULL || getCount == NULL || draw == NULL || list == NULL || !getIconSize(list, width, height))
		return colours;
	HDC dc = CreateCompatibleDC(NULL);
	BITMAPINFO info = {};
	info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
	info.bmiHeader.biWidth = *width;
	info.bmiHeader.biHeight = -*height;
	info.bmiHeader.biPlanes = 1;
	info.bmiHeader.biBitCount = 32;
	void *bits = NULL;
	HBITMAP target = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
	HGDIOBJ old = SelectObject(dc, target);
	for (int i = 0; i < getCount(list); i++)
	{
		draw(list, i, dc, 0, 0, ILD_NORMAL);
		GdiFlush();
		colours.push_back(((uint32_t *)bits)[(*height / 2) * *width + *width / 2] & 0xFFFFFF);
	}
	SelectObject(dc, old);
	DeleteObject(target);
	DeleteDC(dc);
	return colours;
}

} // namespace

TEST(ShellExtrasOff, NothingToRemoveAndNoMenuToRead)
{
	// With the library not running and nothing switched on: the removing
	// forms do nothing, the readers find nothing.
	char name[ZQ_MENU_ITEM_NAME_BYTES];
	EXPECT_EQ(-1, Window_GetMenuItemName(1, name));
	EXPECT_EQ(0, Window_SetUseMenu(0));
	EXPECT_EQ(0, Window_SetupToolbar(NULL, 0, -1));
	EXPECT_EQ(0, Window_SetRegionFromFile(NULL));
	EXPECT_EQ(-1, Window_DeleteAllToolbarButtons());
	EXPECT_EQ(0, Window_GetToolbarHeight());
	EXPECT_EQ(-1, Window_FindToolbarButton(0));
	EXPECT_EQ(0, Window_IsMenuShown());
}

TEST(ShellExtrasBeforeStart, MenuMadeBeforeTheWindowComesWithIt)
{
	ASSERT_EQ(0, Window_SetUseMenu(1));
	ASSERT_EQ(0, ShellTest_Start());
	HWND window = Window_GetMainHandle();
	HMENU menu = GetMenu(window);
	ASSERT_NE(menu, nullptr);
	EXPECT_EQ(1, Window_IsMenuShown());
	EXPECT_EQ(0, Window_SetMenuDisplayed(0));
	EXPECT_EQ(nullptr, GetMenu(window)) << "the menu the window was made with is detached";
	EXPECT_EQ(0, TerminateLibrary());
	EXPECT_FALSE(IsMenu(menu)) << "the end removes it";
	EXPECT_EQ(0, Window_IsMenuShown());
}

TEST_F(ShellExtras, MenuItemsAndDisplay)
{
	ASSERT_EQ(0, Window_SetUseMenu(1));
	HMENU menu = GetMenu(Window);
	ASSERT_NE(menu, nullptr);
	EXPECT_EQ(1, Window_IsMenuShown());
	EXPECT_EQ(0, Window_SetUseMenu(1)) << "unchanged: nothing happens";
	EXPECT_EQ(menu, GetMenu(Window));

	// A pop-up with two items around a separator, and a plain item.
	HMENU file = CreatePopupMenu();
	AppendItem(file, 101, L"開く");
	AppendItem(file, 0, NULL, NULL, true);
	AppendItem(file, 102, L"終了");
	AppendItem(menu, 100, L"ファイル", file);
	AppendItem(menu, 103, L"ヘルプ");
	ASSERT_EQ(0, Window_LoadMenuItems());

	EXPECT_EQ(L"開く", MenuItemName(101));
	EXPECT_EQ(L"終了", MenuItemName(102));
	EXPECT_EQ(L"ヘルプ", MenuItemName(103));
	EXPECT_EQ(L"-1", MenuItemName(0)) << "the separator is not in the table";
	EXPECT_EQ(L"-1", MenuItemName(999));
	// The name is read from the menu as it is now.
	MENUITEMINFOW rename = {};
	rename.cbSize = sizeof(rename);
	rename.fMask = MIIM_STRING;
	rename.dwTypeData = (wchar_t *)L"閉じる";
	ASSERT_TRUE(SetMenuItemInfoW(file, 102, FALSE, &rename));
	EXPECT_EQ(L"閉じる", MenuItemName(102));

	// Hidden and shown again: detached from the window and attached.
	EXPECT_EQ(0, Window_SetMenuDisplayed(0));
	EXPECT_EQ(nullptr, GetMenu(Window));
	EXPECT_EQ(0, Window_IsMenuShown());
	EXPECT_EQ(0, Window_SetMenuDisplayed(1));
	EXPECT_EQ(menu, GetMenu(Window));

	// Off: the menu goes, and so does its table.
	EXPECT_EQ(0, Window_SetUseMenu(0));
	EXPECT_EQ(nullptr, GetMenu(Window));
	EXPECT_FALSE(IsMenu(menu));
	EXPECT_EQ(L"-1", MenuItemName(101));
	EXPECT_EQ(0, Window_IsMenuShown());
}

TEST_F(ShellExtras, MenuShownNearTheTopInExclusiveFullScreen)
{
	ASSERT_EQ(0, Window_SetUseMenu(1));
	HMENU menu = GetMenu(Window);
	AppendItem(menu, 103, L"ヘルプ");
	// Full screen with a display mode of its own (the graphics core's
	// choice, made after the mode change).
	ASSERT_EQ(0, ChangeWindowMode(0));
	GraphicsSystem.FullScreenKind = 1;
	ASSERT_EQ(1, Screen_IsExclusiveFullScreen());

	// The pump shows the menu while the mouse is above the screen's line at
	// 60 and hides it below; the screen is fitted into the display, so each
	// line is found on the display first.
	auto displayY = [](int screenY) {
		int y = 0, converted = -1;
		while (y < 4000 && (Screen_DisplayToScreenPos(200, y, NULL, &converted), converted < screenY))
			y++;
		return y;
	};
	struct
	{
		int Y;
		bool Shown;
	} steps[] = {{300, false}, {10, true}, {59, true}, {60, false}, {5, true}, {400, false}};
	for (auto &step : steps)
	{
		SetCursorPos(200, displayY(step.Y));
		ASSERT_EQ(0, PumpMessages());
		EXPECT_EQ(step.Shown, GetMenu(Window) == menu) << "mouse at " << step.Y;
		EXPECT_EQ(step.Shown ? 1 : 0, Window_IsMenuShown()) << "mouse at " << step.Y;
	}

	// With GDI drawing allowed over the device the menu is attached once
	// and stays, wherever the mouse is.
	SetUseGdiDrawing(1);
	ASSERT_EQ(0, PumpMessages());
	EXPECT_EQ(menu, GetMenu(Window));
	SetUseGdiDrawing(0);

	ChangeWindowMode(1);
	GraphicsSystem.FullScreenKind = 0;
}

TEST_F(ShellExtras, ToolbarFromABitmapResource)
{
	ASSERT_EQ(0, Window_SetupToolbar(NULL, 3, ToolbarResourceId));
	HWND toolbar = ToolbarWindow(Window);
	ASSERT_NE(toolbar, nullptr);
	EXPECT_TRUE(IsWindowVisible(toolbar));
	RECT rect;
	GetWindowRect(toolbar, &rect);
	EXPECT_GT(Window_GetToolbarHeight(), 0);
	EXPECT_EQ(rect.bottom - rect.top, Window_GetToolbarHeight());
	// The tool bar asks for a window style with a frame (mode 6).
	LONG style = GetWindowLongW(Window, GWL_STYLE);
	EXPECT_EQ(Window_GetModeStyle(6, 1) & WS_CAPTION, (uint32_t)style & WS_CAPTION);

	// Three 8 x 8 images in their colours: the pixels were found after the
	// three colours the table holds, not after 256.
	int width = 0, height = 0;
	EXPECT_EQ(std::vector<uint32_t>({0xFF0000, 0x00FF00, 0x0000FF}), ToolbarImages(toolbar, &width, &height));
	EXPECT_EQ(8, width);
	EXPECT_EQ(8, height);
	EXPECT_EQ(0, Window_DeleteAllToolbarButtons());
	EXPECT_EQ(-1, Window_FindToolbarButton(0)) << "no buttons were added";

	// A second set-up replaces the bitmap of the same tool bar.
	ASSERT_EQ(0, Window_SetupToolbar(NULL, 3, ToolbarResourceId));
	EXPECT_EQ(toolbar, ToolbarWindow(Window));
	EXPECT_EQ(nullptr, FindWindowExW(Window, toolbar, TOOLBARCLASSNAMEW, NULL));

	// Refusals keep the tool bar.
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, Window_SetupToolbar(NULL, 3, 555));
	EXPECT_NE(std::string::npos, TestLog_Since(mark).find(u8"ツールバーのボタン用のビットマップファイルの読み込みに失敗しました"));
	EXPECT_EQ(-1, Window_SetupToolbar(NULL, 0, ToolbarResourceId)) << "no image count to divide by";
	EXPECT_EQ(toolbar, ToolbarWindow(Window));

	// Removed: the window goes, and with it the height.
	EXPECT_EQ(0, Window_SetupToolbar(NULL, 0, -1));
	EXPECT_FALSE(IsWindow(toolbar));
	EXPECT_EQ(nullptr, ToolbarWindow(Window));
	EXPECT_EQ(0, Window_GetToolbarHeight());
	EXPECT_EQ(-1, Window_DeleteAllToolbarButtons());
}

TEST_F(ShellExtras, ToolbarFromAFile)
{
	// Two 10 x 10 images: white, then grey.
	std::vector<uint32_t> pixels;
	for (int y = 0; y < 10; y++)
		for (int x = 0; x < 20; x++)
			pixels.push_back(x < 10 ? 0xFFFFFF : 0x808080);
	WriteBmp("buttons.bmp", 20, 10, pixels);
	ASSERT_EQ(0, Window_SetupToolbar("buttons.bmp", 2, -1));
	HWND toolbar = ToolbarWindow(Window);
	ASSERT_NE(toolbar, nullptr);
	int width = 0, height = 0;
	EXPECT_EQ(std::vector<uint32_t>({0xFFFFFF, 0x808080}), ToolbarImages(toolbar, &width, &height));
	EXPECT_EQ(10, width);
	EXPECT_EQ(10, height);
	EXPECT_EQ(-1, Window_SetupToolbar("no such file.bmp", 2, -1));
	// The window end removes it.
}

TEST_F(ShellExtras, RegionFromAPicture)
{
	// A 6 x 4 picture; the region is its pixels that are not black. The
	// first row differs from the last, so a picture upside down would show.
	const int width = 6, height = 4;
	const char *shape[height] = {
		"##..#.",
		".####.",
		"......",
		"#....#",
	};
	std::vector<uint32_t> pixels;
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++)
			pixels.push_back(shape[y][x] == '#' ? (x == 4 ? 0x000001 : 0x102030) : 0);
	WriteBmp("shape.bmp", width, height, pixels);
	ASSERT_EQ(0, Window_SetRegionFromFile("shape.bmp"));

	HRGN region = CreateRectRgn(0, 0, 0, 0);
	ASSERT_NE(ERROR, GetWindowRgn(Window, region));
	for (int y = 0; y < height + 1; y++)
		for (int x = 0; x < width + 1; x++)
		{
			bool inside = x < width && y < height && shape[y][x] == '#';
			EXPECT_EQ(inside, PtInRegion(region, x, y) != 0) << x << "," << y;
		}

	// A picture that cannot be loaded leaves the region as it was.
	EXPECT_EQ(-1, Window_SetRegionFromFile("no such file.bmp"));
	HRGN still = CreateRectRgn(0, 0, 0, 0);
	ASSERT_NE(ERROR, GetWindowRgn(Window, still));
	EXPECT_TRUE(EqualRgn(region, still));

	EXPECT_EQ(0, Window_SetRegionFromFile(NULL));
	EXPECT_EQ(ERROR, GetWindowRgn(Window, still)) << "no region any more";
	DeleteObject(region);
	DeleteObject(still);
}

TEST(LayeredWindow, AlphaModePixelRules)
{
	const uint32_t key = 0xFF00FF;
	struct
	{
		uint32_t Source;
		int Premultiplied, PerPixelAlpha;
		uint32_t Cached;
	} cases[] = {
		// Premultiplied sources are copied; with the colour key, the key's
		// colour becomes 0 whatever its alpha.
		{0x80402010, 1, 1, 0x80402010},
		{0x80FF00FF, 1, 1, 0x80FF00FF},
		{0x80402010, 1, 0, 0x80402010},
		{0xFFFF00FF, 1, 0, 0},
		{0x00402010, 1, 0, 0x00402010},
		// Straight sources are multiplied out: x * alpha >> 8.
		{0x80402010, 0, 1, 0x80201008},
		{0xFF402010, 0, 1, 0xFF402010},
		{0x00402010, 0, 1, 0},
		{0x01FFFFFF, 0, 1, 0x01000000},
		{0xFEFFFFFF, 0, 1, 0xFEFDFDFD},
		{0xFFFF00FF, 0, 1, 0xFFFF00FF},
		// ... and with the colour key, key pixels and alpha 0 become 0.
		{0x80402010, 0, 0, 0x80201008},
		{0xFFFF00FF, 0, 0, 0},
		{0x00402010, 0, 0, 0},
		{0xFFFF00FE, 0, 0, 0xFFFF00FE},
	};
	for (auto &t : cases)
		EXPECT_EQ(t.Cached, Window_MakeLayeredAlphaPixel(t.Source, t.Premultiplied, t.PerPixelAlpha, key))
			<< std::hex << t.Source << " premultiplied " << t.Premultiplied << " per-pixel " << t.PerPixelAlpha;
}

TEST(LayeredWindow, ColourKeyPixelRules)
{
	const uint32_t key = 0xFF00FF;
	struct
	{
		uint32_t Source, Cached;
	} xrgb[] = {
		{0x00FF00FF, 0},
		{0xABFF00FF, 0},           // the unused byte does not count
		{0x00102030, 0xFF102030},
		{0x12FF00FE, 0xFFFF00FE},
	};
	for (auto &t : xrgb)
		EXPECT_EQ(t.Cached, Window_MakeLayeredKeyPixel(t.Source, key)) << std::hex << t.Source;

	struct
	{
		uint16_t Source;
		uint32_t Cached;
	} r5g6b5[] = {
		{0xF81F, 0},               // the key in 565 form
		{0xF81E, 0xFFFF00F7},      // one step of blue away, expanded
		{0xFFFF, 0xFFFFFFFF},
		{0x0000, 0xFF000000},
		{0x8410, 0xFF848284},
	};
	for (auto &t : r5g6b5)
		EXPECT_EQ(t.Cached, Window_MakeLayeredKeyPixel565(t.Source, key)) << std::hex << t.Source;
	// A key that is not a 565 colour is compared in its 565 form.
	EXPECT_EQ(0u, Window_MakeLayeredKeyPixel565(0xF81F, 0xFC03FC));
}

TEST_F(ShellExtras, LayeredWindowUpdates)
{
	BaseImageRecord argb = {}, xrgb = {};
	ASSERT_EQ(0, Image_CreateArgb8(64, 32, &argb));
	ASSERT_EQ(0, Image_CreateXrgb8(64, 32, &xrgb));
	EXPECT_EQ(0, Window_UpdateLayered(NULL, NULL, NULL, 1, 0)) << "nothing to present";
	EXPECT_EQ(-1, Window_UpdateLayered(&argb, NULL, NULL, 1, 0)) << "the window is not layered";
	// The front screen's timer would present the software screen over what
	// the layered updates put up: it is stopped. (The draw screen stays the
	// front screen, which the window's repaint does not present.)
	ASSERT_EQ(ZQ_DRAWSCREEN_TARGET, GetDrawTarget());
	SystemApiTable.KillTimer(Window_GetMainHandle(), ZQ_FRONTBUFFER_TIMER_ID);

	// The layered-window switches give the window WS_EX_LAYERED; the test
	// does that itself, and keeps the window above others for reading the
	// screen back.
	SetWindowLongW(Window, GWL_EXSTYLE, GetWindowLongW(Window, GWL_EXSTYLE) | WS_EX_LAYERED);
	SetWindowPos(Window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
	GraphicsSystem.TransparentColor = 0xFF00FF;
	int captionRows =
		(GetWindowLongW(Window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) : 0;

	// From a device context: the window takes the screen's size. (What it
	// shows with a colour key and no alpha channel is Wine's affair: here
	// nothing.)
	HDC window = GetDC(Window);
	HDC memory = CreateCompatibleDC(window);
	HBITMAP bitmap = CreateCompatibleBitmap(window, 1150, 720);
	HGDIOBJ old = SelectObject(memory, bitmap);
	EXPECT_EQ(0, Window_UpdateLayered(NULL, NULL, memory, 0, 0));
	RECT screenSized;
	GetWindowRect(Window, &screenSized);
	EXPECT_EQ(1150, screenSized.right - screenSized.left);
	EXPECT_EQ(720, screenSized.bottom - screenSized.top);
	SelectObject(memory, old);
	DeleteObject(bitmap);
	DeleteDC(memory);
	ReleaseDC(Window, window);

	// Straight alpha 0x80 over (0x40, 0x80, 0xC0); the XRGB picture is the
	// transparent colour but for its left half.
	Image_Fill(&argb, 0x40, 0x80, 0xC0, 0x80);
	Image_Fill(&xrgb, 0xFF, 0x00, 0xFF, 0);
	Image_FillRect(&xrgb, 0, 0, 32, 32, 0x10, 0x20, 0x30, 0);
	RECT middle = {16, 0, 48, 32};
	// What the screen shows at two points of the picture, over the black
	// display behind the window. Where the transparent colour is keyed out
	// the display shows whatever was there before (the root window keeps no
	// background of its own), so only the key's absence is checked.
	const COLORREF KeyedOut = CLR_INVALID;
	struct
	{
		const char *Name;
		const BaseImageRecord *Image;
		const RECT *Rect;
		int AlphaMode, Premultiplied;
		COLORREF At10, At40;
	} cases[] = {
		{"straight alpha", &argb, NULL, 1, 0, RGB(0x20, 0x40, 0x60), RGB(0x20, 0x40, 0x60)},
		{"premultiplied alpha", &argb, NULL, 1, 1, RGB(0x40, 0x80, 0xC0), RGB(0x40, 0x80, 0xC0)},
		{"colour key", &xrgb, NULL, 0, 0, RGB(0x10, 0x20, 0x30), KeyedOut},
		{"colour key through the blitter", &argb, NULL, 0, 0, RGB(0x40, 0x80, 0xC0), RGB(0x40, 0x80, 0xC0)},
		{"alpha through the blitter, middle part", &xrgb, &middle, 1, 0, RGB(0x10, 0x20, 0x30), KeyedOut},
	};
	for (auto &t : cases)
	{
		SCOPED_TRACE(t.Name);
		ASSERT_EQ(0, Window_UpdateLayered(t.Image, t.Rect, NULL, t.AlphaMode, t.Premultiplied));
		RECT at;
		GetWindowRect(Window, &at);
		EXPECT_EQ(t.Rect != NULL ? 32 : 64, at.right - at.left);
		EXPECT_EQ(32 + captionRows, at.bottom - at.top);
		HDC desktop = GetDC(NULL);
		EXPECT_EQ(0u, GetPixel(desktop, at.left + 10, at.top + captionRows / 2)) << "the caption rows are clear";
		EXPECT_EQ(t.At10, GetPixel(desktop, at.left + 10, at.top + captionRows + 20));
		COLORREF at40 = GetPixel(desktop, at.left + (t.Rect == NULL ? 40 : 20), at.top + captionRows + 20);
		if (t.At40 == KeyedOut)
			EXPECT_NE(RGB(0xFF, 0x00, 0xFF), at40) << "the transparent colour is keyed out";
		else
			EXPECT_EQ(t.At40, at40);
		ReleaseDC(NULL, desktop);
	}

	Image_Release(&argb);
	Image_Release(&xrgb);
}
