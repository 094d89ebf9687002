// TessoloDraw.cpp
// The game's drawing: every picture unscaled at its place on the 1150 x 720
// screen, everything of player p 575p pixels to the right of player 1's
// place; every text in the default font.

#include "TessoloDraw.h"

#include "TessoloStage.h"
#include "TessoloState.h"
#include "TessoloTitle.h"

#include "ZqLib.h"

namespace
{

const int PlayerShift = 575;

// Keeps a picture that is still loaded, or loads it; a missing file leaves
// -1, which draws nothing.
void KeepOrLoad(int32_t &handle, const char *file)
{
	if (handle > 0 && IsGraphHandleValid(handle))
		return;
	handle = LoadGraphFromFile(file, 0);
}

void DrawPicture(int x, int y, GamePictureId picture, int transparent)
{
	DrawGraphAt(x, y, Pictures.Handles[picture], transparent);
}

// The game keeps its texts wide; the default font takes them in the CHAR
// encoding.
struct CharText
{
	char Text[256];

	explicit CharText(const wchar_t *text)
	{
		Text[0] = 0;
		if (ConvertText(text, -1, Text_WideEncoding(), Text, sizeof(Text), Text_CharEncoding()) <= 0)
			Text[0] = 0;
		Text[sizeof(Text) - 1] = 0;
	}
};

void DrawFormatted(int x, int y, uint32_t color, const wchar_t *format, int32_t value1, int32_t value2)
{
	CharText text(format);
	Font_DrawFormattedText(x, y, color, text.Text, value1, value2);
}

// The cells of a 5 x 5 shape as mini blocks with the box's top-left at (x, y).
void DrawMiniCells(int x, int y, const int32_t cells[5][5])
{
	for (int i = 0; i < 5; i++)
		for (int j = 0; j < 5; j++)
			if (cells[i][j] == 1)
				DrawPicture(x + 16 * j, y + 16 * i, PICTURE_MINI_BLOCK, 0);
}

struct CellPicture
{
	GamePictureId Picture;
	int Transparent;
};

// The picture of a cell kind; Picture is PICTURE_COUNT for kinds without one.
CellPicture PictureOfCell(int32_t kind)
{
	switch (kind)
	{
	case CELL_BLOCK:
		return {PICTURE_BLOCK_PINK, 0};
	case CELL_YELLOW:
		return {PICTURE_BLOCK_YELLOW, 1};
	case CELL_GREEN:
		return {PICTURE_BLOCK_GREEN, 1};
	case CELL_PURPLE:
		return {PICTURE_BLOCK_PURPLE, 1};
	case CELL_LIGHTBLUE:
		return {PICTURE_BLOCK_LIGHTBLUE, 0};
	case CELL_GARBAGE:
		return {PICTURE_BLOCK_BLUE, 1};
	case CELL_RED:
		return {PICTURE_BLOCK_RED, 1};
	case CELL_ORANGE:
		return {PICTURE_BLOCK_ORANGE, 1};
	case CELL_CHALK:
		return {PICTURE_BLOCK_CHALK, 1};
	case CELL_GRAY:
		return {PICTURE_BLOCK_GHOST, 1};
	case CELL_WALL:
		return {PICTURE_BLOCK_WALL, 1};
	default:
		return {PICTURE_COUNT, 0};
	}
}

// The frame, boxes and buttons of a field, and its incoming garbage.
void DrawFieldSurround(int p)
{
	const PlayerState &player = Players[p];
	int shift = PlayerShift * p;
	for (int k = 0; k < 5; k++)
		DrawPicture(shift + 26, 90 + 120 * k, PICTURE_BOX_BACKGROUND, 0);
	DrawPicture(shift + 32, 90, PICTURE_FIELD_FRAME, 1);
	DrawPicture(shift + 72, 10, PICTURE_HOLD_BUTTON, 1);
	if (Game.gameMode >= 1 && Game.gameMode <= 5)
	{
		if (player.panelMode == 1)
		{
			DrawPicture(shift + 172, 10, PICTURE_BUILD_BUTTON, 1);
			DrawMiniCells(shift + 180, 10, player.cells);
		}
		else
			DrawPicture(shift + 172, 10, PICTURE_SWAP_BUTTON, 1);
	}
	// One blue block per whole row due, upwards from the bottom; rows
	// beyond the top of the screen are not drawn.
	int x = 567 - 60 * ((p + 1) % 2);
	for (int k = 0, rows = player.garbage[0] / 10; k < rows && 650 - 40 * k > -40; k++)
		DrawPicture(x, 650 - 40 * k, PICTURE_BLOCK_BLUE, 0);
}

void DrawPanelCursorAndPopups(int p)
{
	const PlayerState &player = Players[p];
	DrawGraphAt(player.cursorX, player.cursorY, Pictures.Handles[PICTURE_PANEL_CURSOR], 1);
	int x = PlayerShift * p - 8 + 40 * Game.chainPopupColumn, y = 40 * Game.chainPopupRow;
	uint32_t black = Color_EncodeScreenColor(0, 0, 0);
	if (player.chainCount > 1)
		DrawFormatted(x, y + 50, black, L"×%d ", player.chainCount, 0);
	if (Game.lastMatchCount > 3 && player.chainCount > 0)
		DrawFormatted(x, y + 70, black, L"%d ", Game.lastMatchCount, 0);
}

} // namespace

void Draw_LoadTitlePicture(void)
{
	KeepOrLoad(Game.title.picture, GamePictureFiles[PICTURE_TITLE_BACKGROUND]);
}

void Draw_LoadGamePictures(void)
{
	for (int i = 0; i < PICTURE_COUNT; i++)
		KeepOrLoad(Pictures.Handles[i], GamePictureFiles[i]);
}

// The library's default thickness 6 asks GDI for weight 600. The
// default face has no bold face of its own, so GDI emboldens its regular
// outlines, and under Wine that closes the narrow opening of "e" at the
// game's 20 and 40 pixels ("Score", "Time"). The game asks for the face's
// regular weight; every other default stays the library's.
void Draw_SetUpFont(int size)
{
	const int RegularThickness = 4;
	Font_SetDefaultState(NULL, size, RegularThickness, -1, Text_GetCharSet(), -1, 0);
}

void Draw_SetFontSize(int size)
{
	Font_SetDefaultSize(size);
}

void Draw_ClearScreen(void)
{
	ClearDrawTarget(NULL);
}

void Draw_Present(void)
{
	FlipScreen();
}

void Title_DrawScreen(void)
{
	Draw_ClearScreen();
	DrawRectangle2D(100, 100, 156, 120 + 46 * Game.title.itemCount, Color_EncodeScreenColor(0, 0, 0), 1);
	DrawGraphAt(0, 0, Game.title.picture, 1);
	Title_DrawMenu();
	int c = 180 * (Game.title.cursor / 12), r = 46 * (Game.title.cursor % 12);
	DrawTriangle2D(400 + c, 100 + r, 400 + c, 130 + r, 430 + c, 115 + r, Color_EncodeScreenColor(255, 255, 0), 1);
}

void Title_DrawMenu(void)
{
	const wchar_t *const *labels;
	int count = Title_GetMenuItems(Game.title.MenuId, &labels);
	uint32_t white = Color_EncodeScreenColor(255, 255, 255);
	for (int i = 0; i < count; i++)
	{
		CharText label(labels[i]);
		Font_DrawText(440 + 180 * (i / 12), 100 + 46 * (i % 12), label.Text, white, 0);
	}
}

void Game_DrawFrame(void)
{
	DrawPicture(0, 0, PICTURE_TITLE_BACKGROUND, 1);
	for (int p = 0; p < Game.fieldCount && p < 2; p++)
	{
		DrawFieldSurround(p);
		Game_DrawField(p);
		if (Players[p].panelMode == 0)
			Game_DrawPiece(p);
		else
			DrawPanelCursorAndPopups(p);
	}
	Game_DrawHud();
	for (int p = 0; p < 2; p++)
	{
		if (p == 1 && Game.playerCount != 2)
			break;
		for (int s = 0; s < 3; s++)
			DrawMiniCells(PlayerShift * p + 412 - 70 * s, 10, Players[p].previewCells[s]);
	}
	for (int p = 0; p < 2; p++)
	{
		int32_t cells[5][5];
		Shape_GetCells(Players[p].holdKind, 0, cells);
		DrawMiniCells(PlayerShift * p + 80, 10, cells);
	}
}

void Game_DrawField(int p)
{
	// The cells do not overlap, so they are drawn picture by picture: the
	// renderer batches a run of draws of one picture into one call.
	for (int picture = 0; picture < PICTURE_COUNT; picture++)
		for (int k = 1; k <= 15; k++)
			for (int c = 1; c <= 12; c++)
			{
				if (panelMatchTimer[p][k][c] % 3 == 2)
					continue; // a matched panel blinks
				int blink = (garbageBreakTimer[p][k][c] + Game.breakBudget) % 5;
				if (blink == 3 || blink == 4)
					continue; // so does breaking garbage
				CellPicture cell = PictureOfCell(Field[p][k][c]);
				if (cell.Picture != picture)
					continue;
				DrawPicture(PlayerShift * p - 8 + 40 * c, 40 * k + 50 + 10 * panelFallStep[p][k][c], cell.Picture,
				            cell.Transparent);
			}
}

void Game_DrawPiece(int p)
{
	const PlayerState &player = Players[p];
	if (player.pieceState != 2)
		return;
	int left = player.pieceX - 40 + PlayerShift * p;
	for (int i = 0; i < 5; i++)
		for (int j = 0; j < 5; j++)
		{
			if (player.cells[i][j] != 1)
				continue;
			if (Game.showGhost == 1)
				DrawPicture(left + 40 * j, player.ghostY + 50 + 40 * i, PICTURE_BLOCK_GHOST, 0);
			DrawPicture(left + 40 * j, player.pieceY + 50 + 40 * i, PICTURE_BLOCK_PINK, 0);
		}
}

void Game_DrawHud(void)
{
	GameText texts[3];
	int count = Game_GetHudTexts(texts);
	uint32_t black = Color_EncodeScreenColor(0, 0, 0);
	for (int i = 0; i < count; i++)
		DrawFormatted(texts[i].X, texts[i].Y, black, texts[i].Format, texts[i].Values[0], texts[i].Values[1]);
}

void Game_DrawResult(void)
{
	Draw_ClearScreen();
	DrawPicture(0, 0, PICTURE_TITLE_BACKGROUND, 1);
	GameText texts[2];
	int count = Game_GetResultTexts(texts);
	uint32_t white = Color_EncodeScreenColor(255, 255, 255);
	for (int i = 0; i < count; i++)
	{
		if (texts[i].ValueCount == 0)
		{
			CharText text(texts[i].Format);
			Font_DrawText(texts[i].X, texts[i].Y, text.Text, white, 0);
		}
		else
			DrawFormatted(texts[i].X, texts[i].Y, white, texts[i].Format, texts[i].Values[0], texts[i].Values[1]);
	}
	Draw_Present();
}
