// ZqWindowMenu.cpp
// The menu with its item table and automatic display in full screen, and
// the tool bar. Nothing in this system switches them on: only the remove
// forms run (from the window end). They work in full once a program turns
// them on.

#include "ZqWindow_.h"

#include "ZqBaseImageWin.h"
#include "ZqChar.h"
#include "ZqGraphics.h"
#include "ZqInput.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"

using namespace WindowPrivate;

namespace
{

const int32_t MenuAutoDisplayEdge = 60; // the mouse above this line shows the full-screen menu

void ClearMenuItemTable(void)
{
	Mem_Free(WindowState.MenuItems);
	WindowState.MenuItems = NULL;
	WindowState.MenuItemCount = 0;
	WindowState.MenuItemCapacity = 0;
}

// The text of a menu item, cut to MenuItemNameMax units.
void ReadMenuItemText(HMENU menu, int position, wchar_t *text)
{
	MENUITEMINFOW info;
	Mem_Fill(&info, 0, sizeof(info));
	info.cbSize = sizeof(info);
	info.fMask = MIIM_STRING;
	info.dwTypeData = text;
	info.cch = MenuItemNameMax;
	if (!Api_GetMenuItemInfoW(menu, (UINT)position, TRUE, &info))
		text[0] = 0;
	text[MenuItemNameMax - 1] = 0;
}

// Adds the items of a menu to the table, each sub-menu after its item;
// separators are left out.
void AddMenuItems(HMENU menu)
{
	int count = SystemApiTable.GetMenuItemCount(menu);
	for (int position = 0; position < count; position++)
	{
		MENUITEMINFOW info;
		Mem_Fill(&info, 0, sizeof(info));
		info.cbSize = sizeof(info);
		info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU;
		if (!Api_GetMenuItemInfoW(menu, (UINT)position, TRUE, &info) || (info.fType & MFT_SEPARATOR))
			continue;
		if (WindowState.MenuItemCount == WindowState.MenuItemCapacity)
		{
			int32_t capacity = WindowState.MenuItemCapacity + 32;
			MenuItemEntry *grown = (MenuItemEntry *)Mem_Reallocate(
				WindowState.MenuItems, (uint32_t)(capacity * sizeof(MenuItemEntry)), __FILE__, __LINE__);
			if (grown == NULL)
				return;
			WindowState.MenuItems = grown;
			WindowState.MenuItemCapacity = capacity;
		}
		MenuItemEntry &entry = WindowState.MenuItems[WindowState.MenuItemCount++];
		entry.Menu = menu;
		entry.Position = position;
		entry.CommandId = (int32_t)info.wID;
		ReadMenuItemText(menu, position, entry.Name);
		if (info.hSubMenu != NULL)
			AddMenuItems(info.hSubMenu);
	}
}

// The button bitmap of a bitmap resource. The pixels follow the header and
// its colour table (the used colours, or all of them when it says 0), or
// the three masks of a bit-field bitmap.
HBITMAP LoadToolbarResource(int resourceId)
{
	HMODULE module =
		WindowState.ToolbarResourceModule != NULL ? WindowState.ToolbarResourceModule : WindowState.Instance;
	HRSRC found = SystemApiTable.FindResourceW(module, MAKEINTRESOURCEW(resourceId), (LPCWSTR)RT_BITMAP);
	if (found == NULL)
		return NULL;
	HGLOBAL loaded = SystemApiTable.LoadResource(module, found);
	DWORD size = SystemApiTable.SizeofResource(module, found);
	const BITMAPINFO *info = loaded != NULL ? (const BITMAPINFO *)SystemApiTable.LockResource(loaded) : NULL;
	if (info == NULL || size < sizeof(BITMAPINFOHEADER) || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) ||
	    info->bmiHeader.biSize >= size)
		return NULL;
	const BITMAPINFOHEADER &header = info->bmiHeader;
	// A colour table shorter than the bit count allows says so in its
	// used-colour count: the pixels follow the entries that are there.
	size_t table = 0;
	if (header.biBitCount <= 8)
	{
		DWORD colors = 1u << header.biBitCount;
		table = (header.biClrUsed != 0 && header.biClrUsed < colors ? header.biClrUsed : colors) * 4;
	}
	else if (header.biCompression == BI_BITFIELDS && header.biSize == sizeof(BITMAPINFOHEADER))
		table = 12;
	size_t offset = header.biSize + table;
	if (offset >= size || header.biWidth <= 0 || header.biHeight == 0)
		return NULL;
	// The rows must lie inside the resource.
	uint64_t rows = header.biHeight < 0 ? -(int64_t)header.biHeight : header.biHeight;
	uint64_t pixelBytes = header.biCompression == BI_RGB || header.biCompression == BI_BITFIELDS
	                          ? ((uint64_t)header.biWidth * header.biBitCount + 31) / 32 * 4 * rows
	                          : header.biSizeImage;
	if (pixelBytes == 0 || pixelBytes > size - offset)
		return NULL;
	return CreateDIBGraph(info, (const uint8_t *)info + offset, 0, NULL);
}

} // namespace

int Window_SetUseMenu(int use)
{
	EnsureSystemApisBound();
	use = use != 0;
	if (use == WindowState.UseMenu)
		return 0;
	if (use)
	{
		if (WindowState.MenuHandle == NULL)
		{
			WindowState.MenuHandle = SystemApiTable.CreateMenu();
			if (WindowState.MenuHandle == NULL)
				return -1;
		}
		WindowState.UseMenu = 1;
		WindowState.MenuShownState = 0;
		Window_SetMenuDisplayed(1);
	}
	else
	{
		Window_SetMenuDisplayed(0);
		if (WindowState.MenuHandle != NULL)
			SystemApiTable.DestroyMenu(WindowState.MenuHandle);
		WindowState.MenuHandle = NULL;
		WindowState.MenuAttached = 0;
		WindowState.UseMenu = 0;
	}
	WindowState.SelectedMenuCount = 0;
	ClearMenuItemTable();
	return 0;
}

int Window_SetMenuDisplayed(int show)
{
	if (!WindowState.UseMenu)
		return 0;
	EnsureSystemApisBound();
	WindowState.MenuHidden = show ? 0 : 1;
	HWND window = LiveMainWindow();
	if (window == NULL)
		return 0;
	int shown = Window_IsMenuShown();
	if (shown != WindowState.MenuShownState)
	{
		SystemApiTable.SetMenu(window, shown ? WindowState.MenuHandle : NULL);
		WindowState.MenuAttached = shown;
		if (IsInWindow())
			Window_ApplyStyle(0);
		SystemApiTable.UpdateWindow(window);
		WindowState.MenuShownState = shown;
	}
	return 0;
}

int Window_LoadMenuItems(void)
{
	EnsureSystemApisBound();
	ClearMenuItemTable();
	if (WindowState.UseMenu && WindowState.MenuHandle != NULL)
		AddMenuItems(WindowState.MenuHandle);
	return 0;
}

int Window_IsMenuShown(void)
{
	if (LiveMainWindow() == NULL || !WindowState.UseMenu || WindowState.MenuHidden)
		return 0;
	if (WindowState.MenuAlwaysShown || IsInWindow())
		return 1;
	// Exclusive full screen: the auto display decides.
	return WindowState.MenuShowCount > 0 ? 1 : 0;
}

int Window_UpdateMenuAutoDisplay(void)
{
	if (!IsExclusiveFullScreen())
		return 0;
	EnsureSystemApisBound();
	int x = 0, y = 0;
	Input_GetMousePosition(&x, &y);
	if (GetUseGdiDrawing())
	{
		HWND window = LiveMainWindow();
		if (!WindowState.MenuAttached && WindowState.MenuHandle != NULL && window != NULL)
		{
			SystemApiTable.SetMenu(window, WindowState.MenuHandle);
			WindowState.MenuAttached = 1;
		}
		if (y > MenuAutoDisplayEdge)
			Window_SetCursorVisible(WindowState.CursorVisible);
		return 0;
	}
	WindowState.MenuShowCount = y < MenuAutoDisplayEdge ? 1 : 0;
	SetUseGdiDrawing(GetUseGdiDrawing());
	Window_SetCursorVisible(WindowState.CursorVisible);
	Window_SetMenuDisplayed(!WindowState.MenuHidden);
	return 0;
}

int Window_GetMenuItemName(int commandId, char *name)
{
	if (!WindowState.UseMenu)
		return -1;
	EnsureSystemApisBound();
	for (int32_t i = 0; i < WindowState.MenuItemCount; i++)
	{
		const MenuItemEntry &entry = WindowState.MenuItems[i];
		if (entry.CommandId != commandId)
			continue;
		wchar_t text[MenuItemNameMax];
		ReadMenuItemText(entry.Menu, entry.Position, text);
		EnsureDefaultEncodings();
		ConvertText(text, -1, ZQ_TEXTENC_UTF16LE, name, ZQ_MENU_ITEM_NAME_BYTES, Text_GetCharEncoding());
		return 0;
	}
	return -1;
}

int Window_SetupToolbar(const char *fileName, int imageCount, int resourceId)
{
	wchar_t wide[1024];
	return Window_SetupToolbarW(WidenFileName(fileName, wide, sizeof(wide)), imageCount, resourceId);
}

int Window_SetupToolbarW(const wchar_t *fileName, int imageCount, int resourceId)
{
	EnsureSystemApisBound();
	if (SystemApiTable.WinmmDll == NULL || SystemApiTable.InitCommonControls == NULL)
		return -1;
	if (IsExclusiveFullScreen())
		return 0;
	int remove = fileName == NULL && resourceId < 0;
	if (remove && !WindowState.ToolbarUsed)
		return 0;
	if (WindowState.ToolbarUsed)
		Window_DeleteAllToolbarButtons();
	if (remove)
	{
		// Destroyed, not only told that it is: a tool bar window left alive
		// would stay on the client area.
		SystemApiTable.DestroyWindow(WindowState.ToolbarWindow);
		if (WindowState.ToolbarBitmap != NULL)
			SystemApiTable.DeleteObject(WindowState.ToolbarBitmap);
		WindowState.ToolbarUsed = 0;
		WindowState.ToolbarWindow = NULL;
		WindowState.ToolbarBitmap = NULL;
		Window_OnSize();
		return 0;
	}
	// The button width is the bitmap's width divided by the image count.
	if (imageCount <= 0)
		return -1;

	HBITMAP bitmap = fileName != NULL ? Image_LoadFileAsDib(fileName, 0, NULL) : LoadToolbarResource(resourceId);
	if (bitmap == NULL)
	{
		Log_AddTextUtf16(L"ツールバーのボタン用のビットマップファイルの読み込みに失敗しました\n");
		return -1;
	}
	// Each button's image is an equal part of the bitmap's width.
	BITMAP description;
	Mem_Fill(&description, 0, sizeof(description));
	SystemApiTable.GetObjectA(bitmap, sizeof(description), &description);
	LPARAM imageSize = MAKELPARAM(description.bmWidth / imageCount, description.bmHeight);
	if (!WindowState.ToolbarUsed)
	{
		SystemApiTable.InitCommonControls();
		HWND toolbar = Api_CreateWindowExW(0, TOOLBARCLASSNAMEW, NULL, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
		                                   LiveMainWindow(), NULL, WindowState.Instance, NULL);
		if (toolbar == NULL)
		{
			Log_AddTextUtf16(L"ツールバーウインドウの作成に失敗しました\n");
			SystemApiTable.DeleteObject(bitmap);
			return -1;
		}
		Api_SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
		// The image size is taken only before the first bitmap is added.
		Api_SendMessageW(toolbar, TB_SETBITMAPSIZE, 0, imageSize);
		TBADDBITMAP add = {NULL, (UINT_PTR)bitmap};
		Api_SendMessageW(toolbar, TB_ADDBITMAP, (WPARAM)imageCount, (LPARAM)&add);
		WindowState.ToolbarUsed = 1;
		WindowState.ToolbarWindow = toolbar;
		WindowState.ToolbarButtonCount = 0;
	}
	else
	{
		TBREPLACEBITMAP replace = {NULL, (UINT_PTR)WindowState.ToolbarBitmap, NULL, (UINT_PTR)bitmap, imageCount};
		Api_SendMessageW(WindowState.ToolbarWindow, TB_REPLACEBITMAP, 0, (LPARAM)&replace);
		SystemApiTable.DeleteObject(WindowState.ToolbarBitmap);
		Api_SendMessageW(WindowState.ToolbarWindow, TB_SETBITMAPSIZE, 0, imageSize);
	}
	WindowState.ToolbarBitmap = bitmap;
	if (WindowState.StyleMode < 6 || WindowState.StyleMode > 10)
		Window_SetStyleMode(6);
	Window_OnSize();
	return 0;
}

int Window_DeleteAllToolbarButtons(void)
{
	if (!WindowState.ToolbarUsed)
		return -1;
	EnsureSystemApisBound();
	for (int32_t i = 0; i < WindowState.ToolbarButtonCount; i++)
		Api_SendMessageW(WindowState.ToolbarWindow, TB_DELETEBUTTON, 0, 0);
	WindowState.ToolbarButtonCount = 0;
	return 0;
}

int Window_GetToolbarHeight(void)
{
	if (!WindowState.ToolbarUsed || WindowState.ToolbarWindow == NULL)
		return 0;
	RECT rect;
	SystemApiTable.GetWindowRect(WindowState.ToolbarWindow, &rect);
	return RectHeight(rect);
}

int Window_FindToolbarButton(int id)
{
	if (!WindowState.ToolbarUsed)
		return -1;
	for (int32_t i = 0; i < WindowState.ToolbarButtonCount; i++)
		if (WindowState.ToolbarButtons[i].Id == id && WindowState.ToolbarButtons[i].Kind != 3)
			return i;
	return -1;
}
