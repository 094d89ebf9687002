// Tessolo: the falling-block puzzle game on ZqLib.
//
// The game's start-up: its window settings, the library's start, the
// screen it draws on, the frame loop and the library's end. The title menu
// and the games come with the drawing, input and font modules; until then a
// frame only serves the window.

#include "ZqLib.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
	Window_SetCaption("Tessolo");
	Window_SetIconResource(333);
	ChangeWindowMode(1);
	Window_SetResizable(1, 1);
	Window_SetCursorVisible(1);
	if (InitializeLibrary() == -1)
		return -1;

	SetDrawTarget(ZQ_DRAWSCREEN_BACK);
	SetScreenMode(1150, 720, 16, 60);

	while (PumpMessages() == 0)
		WaitMilliseconds(20);

	TerminateLibrary();
	return 0;
}
