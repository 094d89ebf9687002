// Runs the library with its window and prints the key state and pad 1
// merged with the keyboard whenever they change, one line each:
// "keys <codes down, in hex> pad <bits in hex>". Esc ends the run. Driven
// by keys.sh, which sends keys to the window with xdotool.

#include "ZqLib.h"
#include "ZqTestExit.h"
#include "ZqTestWindow.h"

#include <stdio.h>

#include <string>

static int Run()
{
	TestWindow_KeepActive();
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

int main()
{
	return ZqTestExit(Run());
}
