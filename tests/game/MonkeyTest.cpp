// Thousands of frames of random input in every mode: the game never
// leaves its state's bounds, and every game comes to an end or plays on.

#include "GameTestUtil.h"

#include <random>

namespace
{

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

	for (int mode : modes)
	{
		random.seed((uint32_t)mode);
		Start(mode, (uint32_t)mode * 7919u);
		int games = 1;
		for (int frame = 0; frame < 3000; frame++)
		{
			Fidget();
			if (RunFrame())
			{
				// As the title would: the next game of the same mode.
				Script.NowMs += 2000;
				Start(mode, (uint32_t)(mode * 7919 + games));
				games++;
			}
			CheckState(mode);
			if (HasFatalFailure())
				return;
		}
		RecordProperty("games_mode_" + std::to_string(mode), games);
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
