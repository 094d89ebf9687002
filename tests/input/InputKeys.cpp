// Runs the library with its window and prints the key state and pad 1
// merged with the keyboard whenever they change, one line each:
// "keys <codes down, in hex> pad <bits in hex>". Esc ends the run. Driven
// by keys.sh, which sends keys to the window with xdotool.

#include "ZqLib.h"

#include <stdio.h>

#include <string>

namespace
{

// Other programs' windows can take the activation away; the queries wait
// while the window is inactive. The keeper hands it back.
DWORD WINAPI KeepWindowActive(void *)
{
	for (;;)
	{
		Sleep(20);
		HWND window = Window_GetMainHandle();
		if (window != NULL && System_IsLibraryStarted() && !Window_IsActive())
			PostMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
	}
	return 0;
}

} // namespace

int main()
{
	CreateThread(NULL, 0, KeepWindowActive, NULL, 0, NULL);
	ChangeWindowMode(1);
	Window_SetCaption("ZqInputKeys");
	if (InitializeLibrary() != 0)
	{
		printf("start failed\n");
		return 1;
	}
	for (int i = 0; i < 500 && !Window_IsActive(); i++)
	{
		PumpMessages();
		Sleep(5);
	}
	printf("ready\n");
	fflush(stdout);

	std::string last;
	bool escaped = false;
	DWORD start = GetTickCount();
	while (!escaped && GetTickCount() - start < 60000 && PumpMessages() == 0)
	{
		uint8_t keys[256];
		Input_GetAllKeys(keys);
		int pad = Input_GetPadButtons(0x1001);
		std::string line = "keys";
		char text[16];
		for (int i = 0; i < 256; i++)
			if (keys[i])
			{
				snprintf(text, sizeof(text), " %02x", i);
				line += text;
			}
		snprintf(text, sizeof(text), " pad %x", pad);
		line += text;
		if (line != last)
		{
			printf("%s\n", line.c_str());
			fflush(stdout);
			last = line;
		}
		escaped = keys[0x01] != 0;
		Sleep(1);
	}
	TerminateLibrary();
	return escaped ? 0 : 1;
}
