// GameTestUtil.h
// Playing the game without a window: a scripted host (keys, pads, mouse,
// touch and a clock that the frame wait moves on), the game started in a
// mode with a seeded random source, and fields written and read as text.
//
// Field text: one string per row, ten characters for columns 2..11:
// . empty, x block, Y yellow, G green, P purple, C light blue, B garbage,
// R red, O orange, c chalk, g gray, # wall.

#ifndef GAME_TEST_UTIL_H
#define GAME_TEST_UTIL_H

#include "TessoloState.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

struct ScriptedInput
{
	uint8_t Keys[256];
	int32_t PadMerged; // pad 1 merged with the keyboard (0x1001)
	int32_t Pad1;      // pad 1 alone
	int32_t Pad2;
	int32_t MouseButtons;
	int32_t MouseX;
	int32_t MouseY;
	int32_t TouchCount;
	int32_t TouchX;
	int32_t TouchY;
	int32_t NowMs;
	int32_t KeyDownQueries;
};

extern ScriptedInput Script;

// Installs the scripted host for the test's life and clears the script.
class GameTest : public testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	// The game of `mode` started, with the random source seeded.
	void Start(int mode, uint32_t seed = 1);
	// The same, run until player 1's first piece is in play.
	void StartWithPiece(int mode = 1, uint32_t seed = 11);
	// Runs frames; returns the number of frames run before the game ended
	// (or n when it did not).
	int Frames(int n);
	// Runs frames until the condition holds; false when it did not within
	// `limit` frames.
	template <typename Condition> bool FramesUntil(Condition condition, int limit = 2000)
	{
		for (int i = 0; i < limit; i++)
		{
			if (condition())
				return true;
			lastFrameEnded = RunFrame();
		}
		return condition();
	}
	int RunFrame(void);

	int lastFrameEnded = 0;
};

// Empties player p's play area (walls kept) and writes rows from firstRow.
void SetField(int p, int firstRow, const std::vector<std::string> &rows);
// Writes rows without clearing.
void WriteRows(int p, int firstRow, const std::vector<std::string> &rows);
// Row r of player p's field, columns 2..11, as text.
std::string RowText(int p, int r);
// A piece of `kind` falling at (pieceX, pieceY) in `rotation`.
void PlacePiece(int p, int kind, int rotation, int pieceX, int pieceY);
// The number of cells of a kind in the play rows of player p.
int CountCells(int p, int32_t kind);
// The kind letter of a piece kind (O T I L J Z S, '1' for the filler).
char KindLetter(int kind);

#endif
