// GameTestUtil.cpp

#include "GameTestUtil.h"

#include "TessoloGame.h"
#include "TessoloHost.h"

#include "ZqLib.h"

#include <string.h>

// Stands in for the host so that tests can play without a window. SetUp clears Script and points
// the GameHost table at the functions below, which answer the game's input and clock calls from
// Script; TearDown puts the library's host back. A test starts a game, changes Script or the
// players' state and runs frames between its checks. The remaining helpers write and read fields
// as text and put a piece straight into play.
ScriptedInput Script;

namespace
{

int ScriptGetAllKeys(uint8_t *keys)
{
	memcpy(keys, Script.Keys, sizeof(Script.Keys));
	return 0;
}

int ScriptIsKeyDown(int keyCode)
{
	Script.KeyDownQueries++;
	return keyCode >= 0 && keyCode < 256 && Script.Keys[keyCode] ? 1 : 0;
}

int ScriptGetPadButtons(int padType)
{
	switch (padType)
	{
	case 0x1001:
		return Script.PadMerged;
	case 1:
		return Script.Pad1;
	case 2:
		return Script.Pad2;
	default:
		return 0;
	}
}

int ScriptGetPadCount(void)
{
	return 0;
}

int ScriptGetMouseButtons(void)
{
	return Script.MouseButtons;
}

int ScriptGetMousePosition(int *x, int *y)
{
	if (x != NULL)
		*x = Script.MouseX;
	if (y != NULL)
		*y = Script.MouseY;
	return 0;
}

int ScriptGetTouchCount(void)
{
	return Script.TouchCount;
}

int ScriptGetTouchPoint(int index, int *x, int *y, int *, int *, int *)
{
	// A bad index leaves the outputs untouched; each valid index reports the same point.
	if (index < 0 || index >= Script.TouchCount)
		return -1;
	if (x != NULL)
		*x = Script.TouchX;
	if (y != NULL)
		*y = Script.TouchY;
	return 0;
}

int32_t ScriptGetTimeMs(void)
{
	return Script.NowMs;
}

int ScriptWait(int milliseconds)
{
	// Moves the scripted clock without sleeping, so timed play runs at full speed and repeats
	// exactly.
	Script.NowMs += milliseconds;
	return 0;
}

int32_t CellOfLetter(char letter)
{
	return letter == '#' ? CELL_WALL : Field_CellOfLetter(letter);
}

} // namespace

void GameTest::SetUp()
{
	memset(&Script, 0, sizeof(Script));
	// Set after the memset, which would zero it.
	Script.NowMs = 100000;
	GameHost = GameHostTable{ScriptGetAllKeys,      ScriptIsKeyDown,        ScriptGetPadButtons, ScriptGetPadCount,
	                         ScriptGetMouseButtons, ScriptGetMousePosition, ScriptGetTouchCount, ScriptGetTouchPoint,
	                         ScriptGetTimeMs,       ScriptWait};
}

void GameTest::TearDown()
{
	GameHost_UseLibrary();
}

void GameTest::Start(int mode, uint32_t seed)
{
	// Seeded before the reset, so that random draws made during it repeat too.
	Math_SeedMt19937(seed);
	Game_SelectMode(mode);
	Game_Reset();
	lastFrameEnded = 0;
}

void GameTest::StartWithPiece(int mode, uint32_t seed)
{
	Start(mode, seed);
	ASSERT_TRUE(FramesUntil([] { return Players[0].pieceState == 2; }));
}

int GameTest::RunFrame(void)
{
	return Game_RunFrame();
}

int GameTest::Frames(int n)
{
	// The ending frame is counted: a game over in the third frame returns 3. An end in frame n
	// also returns n, so lastFrameEnded tells the two apart.
	for (int i = 0; i < n; i++)
		if ((lastFrameEnded = RunFrame()) != 0)
			return i + 1;
	return n;
}

void WriteRows(int p, int firstRow, const std::vector<std::string> &rows)
{
	for (size_t i = 0; i < rows.size(); i++)
		for (int c = 0; c < 10 && c < (int)rows[i].size(); c++)
			Field[p][firstRow + (int)i][c + 2] = CellOfLetter(rows[i][c]);
}

void SetField(int p, int firstRow, const std::vector<std::string> &rows)
{
	for (int r = 0; r < PLAY_ROWS; r++)
		for (int c = 2; c <= 11; c++)
			Field[p][r][c] = CELL_EMPTY;
	WriteRows(p, firstRow, rows);
}

std::string RowText(int p, int r)
{
	std::string text;
	for (int c = 2; c <= 11; c++)
	{
		int32_t kind = Field[p][r][c];
		// Kinds 1 to 9 index the string from 0, so kind 8 reads position 7, 'R'.
		if (kind >= 0 && kind <= 9)
			text += kind == 0 ? '.' : "xY?GPCBRO"[kind - 1];
		else
			text += kind == CELL_CHALK ? 'c' : kind == CELL_GRAY ? 'g' : kind == CELL_WALL ? '#' : '?';
	}
	return text;
}

void PlacePiece(int p, int kind, int rotation, int pieceX, int pieceY)
{
	PlayerState &player = Players[p];
	player.pieceKind = kind;
	player.rotation = rotation;
	player.previousRotation = rotation;
	Shape_GetCells(kind, rotation, player.cells);
	player.pieceX = pieceX;
	player.pieceY = pieceY;
	player.pieceState = 2;
	player.lockCounter = 0;
}

int CountCells(int p, int32_t kind)
{
	int count = 0;
	for (int r = 0; r < PLAY_ROWS; r++)
		for (int c = 2; c <= 11; c++)
			if (Field[p][r][c] == kind)
				count++;
	return count;
}

char KindLetter(int kind)
{
	// Relies on PIECE_O to PIECE_S being consecutive in the string's order.
	return kind == PIECE_FILLER ? '1' : kind >= PIECE_O && kind <= PIECE_S ? "OTILJZS"[kind - PIECE_O] : '?';
}
