// The build/swap panel mode: turning the field into panels, the cursor and
// the swap, matches and their countdown, falling panels and chains,
// breaking garbage, and the way back to falling pieces.

#include "GameTestUtil.h"

#include "TessoloPanel.h"

namespace
{

class PanelTest : public GameTest
{
protected:
	// Player 1 in panel mode on an empty field, cursor over columns 6 and 7
	// of row 15.
	void StartPanels(int mode = 1)
	{
		Start(mode, 31);
		SetField(0, 0, {});
		Players[0].panelMode = 1;
		Players[0].cursorX = 232;
		Players[0].cursorY = 650;
	}

	int Lit(int p)
	{
		int count = 0;
		for (int r = 0; r < PLAY_ROWS; r++)
			for (int c = 1; c <= 12; c++)
				if (panelMatchTimer[p][r][c] != 0)
					count++;
		return count;
	}
};

TEST_F(PanelTest, SwapButtonTurnsTheStackIntoPanels)
{
	Start(1, 3);
	ASSERT_TRUE(FramesUntil([] { return Players[0].pieceState == 2; }));
	SetField(0, 10, {"x.........", "x...x.....", "xx..x.....", "xxxx.xxx..", "xxxxxx.xxx", "xxxxxxxx.x"});
	Script.PadMerged = 0x100;
	RunFrame();
	ASSERT_EQ(Players[0].panelMode, 1);
	EXPECT_EQ(Players[0].swapReady, 0);
	EXPECT_EQ(Game.showGhost, 0);
	EXPECT_EQ(Players[0].pieceY, -120 + 1); // parked, then the frame's gravity

	// Rows 13 and below (the first with fewer than 5 gaps) fill with gray;
	// every gap under a block fills down to the floor; blocks turn into
	// panels, no two alike side by side.
	const char *expected[6] = {"P.........", "P...P.....", "PP..P.....", "PPPPgPPPgg", "PPPPPPgPPP",
	                           "PPPPPPPPgP"};
	for (int r = 10; r < 16; r++)
	{
		std::string row = RowText(0, r);
		for (int c = 0; c < 10; c++)
		{
			char want = expected[r - 10][c];
			if (want == 'P')
				EXPECT_TRUE(Panel_IsColour(Field[0][r][c + 2]) && Field[0][r][c + 2] != CELL_YELLOW) << row;
			else
				EXPECT_EQ(Field[0][r][c + 2], want == 'g' ? CELL_GRAY : CELL_EMPTY) << r << ": " << row;
		}
	}
	for (int r = 10; r < 16; r++)
		for (int c = 2; c <= 11; c++)
		{
			int32_t kind = Field[0][r][c];
			if (!Panel_IsColour(kind))
				continue;
			EXPECT_NE(kind, Field[0][r][c + 1]) << r << "," << c;
			EXPECT_NE(kind, Field[0][r + 1][c]) << r << "," << c;
		}

	// A field with at least five gaps in every row and no overhang stays
	// as it is, but its blocks.
	Start(1, 3);
	SetField(0, 14, {"xx........", "xxxxx....."});
	EXPECT_EQ(Panel_Enter(0, 1), 1);
	EXPECT_EQ(CountCells(0, CELL_GRAY), 0);
	EXPECT_EQ(Panel_Enter(0, 0), 0);
}

TEST_F(PanelTest, SwapOncePerPressAndNeverWithGarbageWallsOrLitPanels)
{
	StartPanels();
	// A frame with the button up, then one with it down.
	auto press = [this](int button) {
		Script.PadMerged = 0;
		RunFrame();
		Script.PadMerged = button;
		RunFrame();
	};
	WriteRows(0, 15, {"....RG...."});
	press(0x20);
	EXPECT_EQ(RowText(0, 15), "....GR....");
	RunFrame(); // held: no second swap
	EXPECT_EQ(RowText(0, 15), "....GR....");
	press(0x10);
	EXPECT_EQ(RowText(0, 15), "....RG....");

	// Garbage refuses; the held button tries again once it is gone.
	WriteRows(0, 15, {"....BG...."});
	press(0x20);
	EXPECT_EQ(RowText(0, 15), "....BG....");
	WriteRows(0, 15, {"....YG...."});
	RunFrame();
	EXPECT_EQ(RowText(0, 15), "....GY....");

	// A lit panel refuses; empty and gray cells swap.
	panelMatchTimer[0][15][6] = 31;
	press(0x20);
	EXPECT_EQ(Field[0][15][6], CELL_GREEN);
	panelMatchTimer[0][15][6] = 0;
	Players[0].cursorY = 610;
	WriteRows(0, 14, {"....gR...."});
	press(0x20);
	EXPECT_EQ(RowText(0, 14), "....Rg....");

	// The cursor stops at the walls.
	Script.PadMerged = 0x2;
	Frames(30);
	EXPECT_EQ(Players[0].cursorX, 72);
	Script.PadMerged = 0x4;
	Frames(40);
	EXPECT_EQ(Players[0].cursorX, 392);
}

TEST_F(PanelTest, RunsOfThreeLightCountAndVanish)
{
	StartPanels();
	WriteRows(0, 11, {"..R.......", "..R.......", "GGGG......", "RRPRR.....", "OOPOO....."});
	// Row 13's four greens and column 4's... a run of three with a fourth.
	RunFrame();
	EXPECT_EQ(Lit(0), 4);
	EXPECT_EQ(Players[0].matchCount, 0); // counted one frame later
	RunFrame();
	EXPECT_EQ(Players[0].matchCount, 4);
	EXPECT_EQ(Players[0].score, 80 + 40);
	EXPECT_EQ(Game.blockCount, 4);
	ASSERT_TRUE(FramesUntil([this] { return Lit(0) == 0; }, 100));
	EXPECT_EQ(Game.frameCount, 60);
	EXPECT_EQ(RowText(0, 13), "..........");

	// A T of five equal panels lights all five at once.
	StartPanels();
	WriteRows(0, 13, {"...C......", "...C......", ".CCCG....."});
	RunFrame();
	EXPECT_EQ(Lit(0), 5);
	RunFrame();
	EXPECT_EQ(Players[0].matchCount, 5);
}

TEST_F(PanelTest, FallingPanelsMakeAChainThatAttacksWhenItEnds)
{
	StartPanels();
	WriteRows(0, 14, {"..G.......", "RRRGG....."});
	ASSERT_TRUE(FramesUntil([] { return Players[0].chainCount == 2; }, 200));
	EXPECT_EQ(Players[0].chainAttack, 10);
	EXPECT_EQ(Players[0].garbageDelay[0], 60);
	EXPECT_EQ(Players[1].garbage[0], 0); // not before the chain ends
	RunFrame();
	EXPECT_EQ(Players[0].score, 60 + 60 + 100);
	ASSERT_TRUE(FramesUntil([] { return Players[0].chainCount == 0; }, 200));
	EXPECT_EQ(Players[1].garbage[0], 10);
	EXPECT_EQ(RowText(0, 15), "..........");
}

TEST_F(PanelTest, AMatchBreaksTheGarbageRowsBesideIt)
{
	StartPanels();
	WriteRows(0, 13, {"RRR.......", "BBBBBBgBBB", "BBBBBBgBBB"});
	RunFrame(); // the match lights and marks the garbage beside it
	EXPECT_EQ(garbageBreakTimer[0][14][2], 120);
	Players[0].garbage[0] = 10;
	Players[0].garbageInsert[0] = 1;
	RunFrame(); // the row breaks, and the row below with the same hole
	int garbage = 0;
	for (int r = 14; r < 16; r++)
		for (int c = 2; c <= 11; c++)
			if (Field[0][r][c] == CELL_GARBAGE)
				garbage++;
	EXPECT_EQ(garbage, 0);
	EXPECT_EQ(Game.breakBudget, 120);
	EXPECT_EQ(Players[0].garbage[0], 10); // nothing rises while it breaks
}

TEST_F(PanelTest, BuildButtonLeavesOnlyTheFreeGames)
{
	StartPanels();
	WriteRows(0, 14, {"..........", "RGgRG....."});
	Script.Keys[42] = 1;
	RunFrame();
	EXPECT_EQ(Players[0].panelMode, 0);
	EXPECT_EQ(Game.showGhost, 1);
	EXPECT_EQ(RowText(0, 15), "RG.RG.....");

	for (int mode : {61, 74})
	{
		Start(mode);
		Script.Keys[42] = 0;
		RunFrame();
		Script.Keys[42] = 1;
		Script.PadMerged = 0x100;
		Frames(3);
		EXPECT_EQ(Players[0].panelMode, 1) << mode;
	}
}

TEST_F(PanelTest, APieceParkedFromTheGroundFallsAgainAfterTheBuild)
{
	Start(1, 3);
	ASSERT_TRUE(FramesUntil([] { return Players[0].pieceState == 2; }));
	PlacePiece(0, PIECE_O, 0, 192, 480); // on the floor, counting to its lock
	Frames(10);
	ASSERT_EQ(Players[0].lockCounter, 10);
	Script.PadMerged = 0x100;
	RunFrame();
	Script.PadMerged = 0;
	RunFrame();
	ASSERT_EQ(Players[0].panelMode, 1);
	Script.Keys[42] = 1;
	RunFrame();
	Script.Keys[42] = 0;
	ASSERT_EQ(Players[0].panelMode, 0);

	// Back in the air, it falls a pixel a frame.
	int parkedY = Players[0].pieceY;
	EXPECT_LT(parkedY, -80);
	Frames(40);
	EXPECT_EQ(Players[0].pieceY, parkedY + 40);
}

TEST_F(PanelTest, DragSwapsThePanelColumnByColumn)
{
	StartPanels();
	WriteRows(0, 15, {"...R......"}); // column 5, drawn at x 192..231
	Script.MouseButtons = 1;
	Script.MouseX = 200;
	Script.MouseY = 660;
	Frames(3);
	Script.MouseX = 240; // one column right
	RunFrame();
	EXPECT_EQ(RowText(0, 15), "....R.....");
	RunFrame();
	Script.MouseX = 280; // and another
	RunFrame();
	EXPECT_EQ(RowText(0, 15), ".....R....");
	Script.MouseButtons = 0;
	RunFrame();

	// A drag that starts below the field keeps the cursor on the play rows.
	Script.MouseButtons = 1;
	Script.MouseX = 200;
	Script.MouseY = 890;
	Frames(3);
	Script.MouseX = 160;
	RunFrame();
	EXPECT_EQ(Players[0].cursorY, 650);
	EXPECT_GE(Players[0].cursorX, 72);
}

TEST_F(PanelTest, DraggingPanelsLeavesTheParkedPieceAlone)
{
	// Player 2 still plays falling pieces; its frame reads the pointer too.
	Start(3, 5);
	ASSERT_TRUE(FramesUntil([] { return Players[0].pieceState == 2 && Players[1].pieceState == 2; }));
	Players[0].swapReady = 1;
	Script.PadMerged = 0x100;
	RunFrame();
	Script.PadMerged = 0;
	ASSERT_EQ(Players[0].panelMode, 1);
	int parkedX = Players[0].pieceX, parkedY = Players[0].pieceY;
	Script.MouseButtons = 1;
	Script.MouseX = parkedX - 60; // the left move area of the piece
	Script.MouseY = 400;
	Frames(20);
	EXPECT_EQ(Players[0].pieceX, parkedX);
	EXPECT_EQ(Players[0].pieceY, parkedY);
	EXPECT_EQ(Players[0].holdKind, PIECE_NONE);
}

} // namespace
