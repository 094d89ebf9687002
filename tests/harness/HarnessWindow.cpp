// Opens a window filled with one colour by GDI and waits for the X key.
// Exit code 0 when the key arrived and the colour reads back from the
// window; prints its findings for the driving script.

#include <windows.h>

#include <stdio.h>

namespace
{

const COLORREF FillColour = RGB(0x20, 0xA0, 0x60);
bool KeyArrived = false;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
	switch (message)
	{
	case WM_PAINT:
	{
		PAINTSTRUCT paint;
		HDC dc = BeginPaint(window, &paint);
		HBRUSH brush = CreateSolidBrush(FillColour);
		RECT client;
		GetClientRect(window, &client);
		FillRect(dc, &client, brush);
		DeleteObject(brush);
		EndPaint(window, &paint);
		return 0;
	}
	case WM_KEYDOWN:
		if (wParam == 'X')
		{
			KeyArrived = true;
			PostQuitMessage(0);
		}
		return 0;
	}
	return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int main()
{
	WNDCLASSW windowClass = {};
	windowClass.lpfnWndProc = WindowProc;
	windowClass.hInstance = GetModuleHandleW(nullptr);
	windowClass.lpszClassName = L"ZqHarnessWindow";
	RegisterClassW(&windowClass);
	HWND window = CreateWindowExW(0, L"ZqHarnessWindow", L"ZqHarnessWindow", WS_POPUP | WS_VISIBLE, 100, 100, 200,
	                              150, nullptr, nullptr, windowClass.hInstance, nullptr);
	if (window == nullptr)
	{
		printf("no window\n");
		return 1;
	}
	UpdateWindow(window);

	HDC dc = GetDC(window);
	COLORREF pixel = GetPixel(dc, 50, 50);
	ReleaseDC(window, dc);
	printf("pixel %06lx\n", static_cast<unsigned long>(pixel));
	printf("ready\n");
	fflush(stdout);

	SetTimer(window, 1, 20000, nullptr);
	MSG message;
	while (GetMessageW(&message, nullptr, 0, 0) > 0)
	{
		if (message.message == WM_TIMER)
			break;
		DispatchMessageW(&message);
	}
	printf("key %s\n", KeyArrived ? "arrived" : "missing");
	return KeyArrived && pixel == FillColour ? 0 : 1;
}
