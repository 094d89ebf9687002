// TessoloDraw.h
// Everything the game draws: the title screen, the frame of a game (the
// background, each field with its frame, boxes and buttons, the incoming
// garbage, the settled cells, the falling piece and its ghost or the panel
// cursor and the chain pop-ups, the HUD, the previews and the held
// pieces), the result screen, and the pictures they use.

#ifndef TESSOLO_DRAW_H
#define TESSOLO_DRAW_H

// The title picture and the nineteen game pictures; each is loaded once
// and kept for the later titles and games.
void Draw_LoadTitlePicture(void);
void Draw_LoadGamePictures(void);

// The game's text: the default font at its regular weight, at `size`.
void Draw_SetUpFont(int size);
void Draw_SetFontSize(int size);
void Draw_ClearScreen(void);
void Draw_Present(void);

// The title: background, menu, cursor.
void Title_DrawScreen(void);
void Title_DrawMenu(void);

// One frame of a game from its state.
void Game_DrawFrame(void);
void Game_DrawField(int p);
void Game_DrawPiece(int p);
void Game_DrawHud(void);
// The result screen's picture and texts, presented.
void Game_DrawResult(void);

#endif
