// Tessolo: the falling-block puzzle game on ZqLib.
//
// The program's entry point: the window settings, the library's start, the
// screen the game draws on, the title menu until the user quits, and the
// library's end.

#include "TessoloDraw.h"
#include "TessoloInput.h"
#include "TessoloState.h"
#include "TessoloTitle.h"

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
	Input_GetPadCount();
	Draw_SetUpFont(36);

	Game.title.MenuId = 1;
	Game.title.quitRequest = 0;
	while (PumpMessages() == 0)
	{
		Title_Run();
		if (Game.title.quitRequest == 1 || Game.title.keys[KEY_ESCAPE] != 0)
			break;
	}

	TerminateLibrary();
	return 0;
}
