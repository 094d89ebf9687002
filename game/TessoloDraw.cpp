// TessoloDraw.cpp
// The game's drawing. The drawing calls of the graphics core and the fonts
// come with those modules; until then these draw nothing and the game
// plays on.

#include "TessoloDraw.h"

void Draw_LoadTitlePicture(void)
{
}

void Draw_LoadGamePictures(void)
{
}

void Draw_SetFontSize(int)
{
}

void Draw_ClearScreen(void)
{
}

void Draw_Present(void)
{
}

void Title_DrawScreen(void)
{
}

void Title_DrawMenu(void)
{
}

void Game_DrawFrame(void)
{
}

void Game_DrawField(int)
{
}

void Game_DrawPiece(int)
{
}

void Game_DrawHud(void)
{
}

void Game_DrawResult(void)
{
}
