// The CPU player: its placement plan for each kind of piece, the pace at
// which it steers, and its panel-mode steps.

#include "GameTestUtil.h"

#include "TessoloCpu.h"

namespace
{

class CpuTest : public GameTest
{
protected:
	// The CPU (player 2) with a piece of `kind` on its empty field.
	void PlanFor(int kind)
	{
		Start(4);
		SetField(1, 0, {});
		PlacePiece(1, kind, 0, 192, -80);
		Players[1].swapReady = 1;
		Players[1].modeButtonLatch = 0;
		Cpu_PlanPlacement(1);
	}
};

TEST_F(CpuTest, PlanOnALevelField)
{
	struct Case
	{
		int Kind;
		int Column, Rotation;
		int Hold, Panels;
	};
	const Case cases[] = {
		{PIECE_O, 1, 0, 0, 0},      {PIECE_FILLER, 10, 0, 0, 0}, {PIECE_T, 2, 0, 0, 0}, {PIECE_I, 3, 0, 0, 0},
		{PIECE_L, 2, 3, 0, 0},      {PIECE_J, 2, 1, 0, 0},       {PIECE_Z, 2, 0, 1, 1}, {PIECE_S, 9, 0, 1, 1},
		{2, 10, 3, 1, 1},           {3, 10, 3, 1, 1},
	};
	for (const Case &test : cases)
	{
		SCOPED_TRACE("kind " + std::to_string(test.Kind));
		PlanFor(test.Kind);
		EXPECT_EQ(Players[1].cpuTargetColumn, test.Column);
		EXPECT_EQ(Players[1].cpuTargetRotation, test.Rotation);
		EXPECT_EQ(Players[1].cpuHoldRequest, test.Hold);
		EXPECT_EQ(Players[1].panelMode, test.Panels);
		EXPECT_EQ(Players[1].swapReady, test.Panels ? 0 : 1);
	}
}

TEST_F(CpuTest, ScoresOfALevelField)
{
	struct Case
	{
		int Kind;
		std::vector<std::pair<int, int>> Scores; // column, score of the best rotation there
	};
	const Case cases[] = {
		{PIECE_O, {{0, -3}, {1, 5}, {2, 0}, {8, 0}, {9, 0}}},
		{PIECE_FILLER, {{2, 10}, {3, 8}, {9, 8}, {10, 10}}},
		{PIECE_I, {{2, 0}, {3, 6}, {4, 5}, {8, 5}, {9, 0}}},
		{PIECE_T, {{2, 8}, {3, 0}}},
	};
	for (const Case &test : cases)
	{
		SCOPED_TRACE("kind " + std::to_string(test.Kind));
		PlanFor(test.Kind);
		PlacementScores scores;
		Cpu_ScorePlacements(1, &scores);
		for (const auto &expected : test.Scores)
		{
			int best = scores.S[expected.first][0];
			for (int q = 1; q < 4; q++)
				if (scores.S[expected.first][q] != 0 && (best == 0 || scores.S[expected.first][q] > best))
					best = scores.S[expected.first][q];
			EXPECT_EQ(best, expected.second) << "column " << expected.first;
		}
	}
}

TEST_F(CpuTest, MiddlingBestEntersPanelsWithoutHolding)
{
	// Column 2 one block higher: the O beside it scores 4, the Z at best 1.
	struct Case
	{
		int Kind, SwapReady;
		int Hold, Panels;
	};
	const Case cases[] = {{PIECE_O, 1, 0, 1}, {PIECE_Z, 0, 1, 0}};
	for (const Case &test : cases)
	{
		SCOPED_TRACE("kind " + std::to_string(test.Kind));
		Start(4);
		SetField(1, 15, {"x........."});
		PlacePiece(1, test.Kind, 0, 192, -80);
		Players[1].swapReady = test.SwapReady;
		Cpu_PlanPlacement(1);
		EXPECT_EQ(Players[1].cpuTargetColumn, 2);
		EXPECT_EQ(Players[1].cpuHoldRequest, test.Hold);
		EXPECT_EQ(Players[1].panelMode, test.Panels);
	}
}

TEST_F(CpuTest, PlansNothingWhileItsQueueFills)
{
	Start(4, 2);
	Frames(3); // three spawns fill the queue; no piece yet
	EXPECT_EQ(Players[1].pieceState, 1);
	EXPECT_EQ(Players[1].panelMode, 0);
	EXPECT_EQ(Players[1].swapReady, 1);
	EXPECT_EQ(Players[1].holdKind, PIECE_NONE);
	RunFrame();
	EXPECT_EQ(Players[1].pieceState, 2);
	EXPECT_EQ(Players[1].cpuPlanRequest, 0); // planned for the piece
}

TEST_F(CpuTest, StepsEverySevenFramesAndSoftDropsLate)
{
	// A seed whose first CPU piece is a T: its plan is column 2, rotation 0,
	// three columns left of the spawn.
	uint32_t seed = 1;
	for (;; seed++)
	{
		ASSERT_LT(seed, 500u);
		Start(4, seed);
		ASSERT_TRUE(FramesUntil([] { return Players[1].pieceState == 2; }));
		if (Players[1].pieceKind == PIECE_T)
			break;
	}
	ASSERT_EQ(Players[1].cpuTargetColumn, 2);
	std::vector<int> moves;
	int softDropFrame = -1;
	int lastX = Players[1].pieceX;
	for (int frame = 1; frame <= 200 && softDropFrame < 0; frame++)
	{
		RunFrame();
		if (Players[1].pieceX != lastX)
			moves.push_back(frame);
		lastX = Players[1].pieceX;
		if (Players[1].softDrop == 1)
			softDropFrame = frame;
	}
	ASSERT_EQ(moves.size(), 3u);
	EXPECT_EQ(moves[1] - moves[0], 7);
	EXPECT_EQ(moves[2] - moves[1], 7);
	EXPECT_EQ(Players[1].pieceX, 72);
	EXPECT_EQ(softDropFrame - moves[2], 127);
}

TEST_F(CpuTest, PanelModeSwapsGrayWithPanelsThenPressesBuild)
{
	Start(4);
	SetField(1, 15, {"Rg........"});
	Players[1].panelMode = 1;
	Players[1].cpuDelay = 0;
	ASSERT_TRUE(FramesUntil([] { return RowText(1, 15) == "gR........"; }, 200));
	EXPECT_EQ(Players[1].cursorY, 650);
	EXPECT_EQ(Players[1].cursorX, 575 + 32 + 40); // over columns 2 and 3
	// Then the panel goes right into the gaps, step by step, to the wall.
	ASSERT_TRUE(FramesUntil([] { return RowText(1, 15) == "g........R"; }, 600));

	// Nothing left to do: build in the fifth frame.
	Start(4);
	SetField(1, 0, {});
	Players[1].panelMode = 1;
	Players[1].cpuDelay = 0;
	Frames(4);
	EXPECT_EQ(Players[1].panelMode, 1);
	RunFrame();
	EXPECT_EQ(Players[1].panelMode, 0);
	EXPECT_EQ(Players[1].cpuDelay, 0);
}

} // namespace
