// Thousands of frames of random input in every mode: the game never
// leaves its state's bounds, every game comes to an end or plays on, and a
// player in the falling-piece game always gets a piece to play soon after
// each lock, hold or return from the panels, also under a rain of swap,
// build and hold presses.

#include "GameTestUtil.h"

#include "TessoloInput.h"
#include "TessoloPiece.h"

#include <random>
#include <sstream>

namespace
{

// Frames a player of the falling-piece game may go without a piece in
// play: a clear takes three frames and the next spawn one more, the game's
// first spawns only fill the queue, and a hold with an empty hold takes a
// frame more.
const int FramesWithoutPiece = 12;

bool HasCells(const int32_t cells[5][5])
{
	for (int i = 0; i < 5; i++)
		for (int j = 0; j < 5; j++)
			if (cells[i][j] != 0)
				return true;
	return false;
}

// A piece the player can play: it has cells, and it falls or, on the
// ground, counts towards its lock.
bool PieceInPlay(int p)
{
	PlayerState &player = Players[p];
	if (player.pieceState != 2 || !HasCells(player.cells))
		return false;
	int32_t collided = player.collided;
	int touches = Piece_TouchesBelow(p);
	player.collided = collided;
	return touches == 1 || player.lockCounter == 0;
}

std::string DescribePiece(int p)
{
	const PlayerState &player = Players[p];
	std::ostringstream text;
	text << "player " << p << ": pieceState " << player.pieceState << ", pieceKind " << player.pieceKind
	     << ", pieceX " << player.pieceX << ", pieceY " << player.pieceY << ", lockCounter " << player.lockCounter
	     << ", clearing " << player.clearing << ", clearPhase " << player.clearPhase << ", holdKind "
	     << player.holdKind << ", holdSwap " << player.holdSwap << ", holdUsed " << player.holdUsed
	     << ", spawnRule " << player.spawnRule << ", swapReady " << player.swapReady << ", panelMode "
	     << player.panelMode;
	return text.str();
}

class MonkeyTest : public GameTest
{
protected:
	std::mt19937 random;

	int Chance(int percent)
	{
		return (int)(random() % 100) < percent;
	}

	// Holds each input a while, like fingers do.
	void Fidget(void)
	{
		static const int Keys[] = {1, 42, 54, 45, 200, 208};
		for (int key : Keys)
			if (Chance(key == 1 ? 1 : 10))
				Script.Keys[key] = (uint8_t)(Chance(key == 1 ? 20 : 50) ? 1 : 0);
		static const int Bits[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x100, 0x200};
		int32_t *pads[3] = {&Script.PadMerged, &Script.Pad1, &Script.Pad2};
		for (int32_t *pad : pads)
			for (int bit : Bits)
				if (Chance(8))
					*pad ^= bit;
		if (Chance(5))
			Script.MouseButtons ^= 1;
		if (Chance(20))
		{
			Script.MouseX = (int)(random() % 1300) - 50;
			Script.MouseY = (int)(random() % 1000) - 50;
		}
		if (Chance(3))
		{
			Script.TouchCount = (int)(random() % 3);
			Script.TouchX = (int)(random() % 1200);
			Script.TouchY = (int)(random() % 800);
		}
	}

	// Presses of the swap, build and hold inputs, often and short.
	void Spam(void)
	{
		int32_t *pads[2] = {&Script.PadMerged, &Script.Pad2};
		for (int32_t *pad : pads)
			if (Chance(30))
				*pad ^= PAD_BUILD;
		if (Chance(20))
			Script.Pad1 ^= PAD_HOLD;
		if (Chance(15))
			Script.Keys[KEY_LSHIFT] ^= 1;
	}

	// Frames each player of the falling-piece game has been without a
	// piece in play.
	int framesWithoutPiece[2] = {0, 0};

	void CheckPieceInPlay(int mode, int frame)
	{
		for (int p = 0; p < Game.playerCount && p < 2; p++)
		{
			if (Players[p].panelMode == 1 || PieceInPlay(p))
				framesWithoutPiece[p] = 0;
			else
				framesWithoutPiece[p]++;
			ASSERT_LE(framesWithoutPiece[p], FramesWithoutPiece)
			    << "mode " << mode << " frame " << frame << ": no piece in play; " << DescribePiece(p);
		}
	}

	void CheckState(int mode)
	{
		for (int p = 0; p < 2; p++)
		{
			PlayerState &player = Players[p];
			for (int r = 0; r < FIELD_ROWS; r++)
				for (int c = 0; c < FIELD_COLUMNS; c++)
				{
					int32_t kind = Field[p][r][c];
					ASSERT_TRUE((kind >= 0 && kind <= 9 && kind != 3) || kind == 18 || kind == 19 || kind == 20)
					    << "mode " << mode << " player " << p << " cell " << r << "," << c << ": " << kind;
				}
			for (int c = 0; c <= 11; c++)
				ASSERT_EQ(Field[p][FLOOR_ROW][c], CELL_WALL);
			ASSERT_EQ((player.pieceX - 32) % 40, 0) << mode;
			ASSERT_GE(player.garbage[0], 0) << mode;
			ASSERT_GE(player.garbage[1], 0) << mode;
			ASSERT_GE(player.holeChangeRows, 0) << mode;
			ASSERT_GE(player.cursorY, 50) << mode;
			ASSERT_LE(player.cursorY, 650) << mode;
			for (int kind : player.preview)
				ASSERT_TRUE(kind == PIECE_NONE || kind == PIECE_FILLER || (kind >= PIECE_O && kind <= PIECE_S));
			ASSERT_TRUE(player.holdKind == PIECE_NONE || player.holdKind == PIECE_FILLER ||
			            (player.holdKind >= PIECE_O && player.holdKind <= PIECE_S));
		}
	}
};

TEST_F(MonkeyTest, RandomInputInEveryMode)
{
	std::vector<int> modes = {1, 2, 3, 4, 6, 11, 12, 13};
	for (int mode = 21; mode <= 30; mode++)
		modes.push_back(mode);
	for (int mode = 41; mode <= 54; mode++)
		modes.push_back(mode);
	for (int mode = 61; mode <= 65; mode++)
		modes.push_back(mode);
	for (int mode = 71; mode <= 74; mode++)
		modes.push_back(mode);

	// Each mode twice: with the fingers' random presses, and with swap,
	// build and hold pressed over and over besides; the free modes, where
	// swap and build change the game, the longest.
	for (int spam = 0; spam <= 1; spam++)
		for (int mode : modes)
		{
			random.seed((uint32_t)mode + 1000u * (uint32_t)spam);
			Start(mode, (uint32_t)mode * 7919u + (uint32_t)spam);
			framesWithoutPiece[0] = framesWithoutPiece[1] = 0;
			int games = 1, frames = spam && mode <= 4 ? 20000 : 3000;
			for (int frame = 0; frame < frames; frame++)
			{
				Fidget();
				if (spam)
					Spam();
				if (RunFrame())
				{
					// As the title would: the next game of the same mode.
					Script.NowMs += 2000;
					Start(mode, (uint32_t)(mode * 7919 + games));
					framesWithoutPiece[0] = framesWithoutPiece[1] = 0;
					games++;
				}
				else
					CheckPieceInPlay(mode, frame);
				CheckState(mode);
				if (HasFatalFailure())
					return;
			}
			RecordProperty((spam ? "games_spam_mode_" : "games_mode_") + std::to_string(mode), games);
		}
}

TEST_F(MonkeyTest, CpuAgainstItselfPlaysToAnEnd)
{
	// Both players steered by the CPU, no input: one of them tops out.
	for (uint32_t seed = 1; seed <= 3; seed++)
	{
		Start(4, seed);
		Players[0].cpuControlled = 1;
		int frames = 0;
		while (!RunFrame() && frames < 100000)
		{
			frames++;
			CheckState(4);
			if (HasFatalFailure())
				return;
		}
		EXPECT_LT(frames, 100000) << "seed " << seed;
		EXPECT_TRUE(Players[0].toppedOut || Players[1].toppedOut);
	}
}

} // namespace
