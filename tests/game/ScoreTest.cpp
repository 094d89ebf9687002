// Clears, points, combos and attack, the all-clear bonus, and garbage:
// offsetting, its timer, and the rows that rise with their holes.

#include "GameTestUtil.h"

#include "TessoloScore.h"

#include <set>

namespace
{

class ScoreTest : public GameTest
{
protected:
	// Lets the placed piece lock and the rows clear.
	void LockAndClear(void)
	{
		ASSERT_TRUE(FramesUntil([] { return Players[0].pieceState != 2; }, 60));
		ASSERT_TRUE(FramesUntil([] { return Players[0].clearing == 0; }, 10));
	}
};

// The bottom rows with one column left open, and a piece to close it.
struct ClearCase
{
	const char *Name;
	std::vector<std::string> Rows; // from row 16 - Rows.size()
	int Kind, Rotation, X, Y;
	int TSpin, BackToBack;
	int Points, Attack, HoleChangeRows;
};

TEST_F(ScoreTest, PointsAndAttackOfEachClear)
{
	const std::vector<std::string> tsd = {"..x.......", "xx...xxxxx", "xxx.xxxxxx"};
	const std::vector<std::string> tss = {"..x.......", "x....xxxxx", "xxx.xxxxxx"};
	const std::vector<std::string> tst = {"xxx.xxxxxx", "xx..xxxxxx", "xxx.xxxxxx"};
	const ClearCase cases[] = {
		{"single", {"xxxxxxxx.."}, PIECE_O, 0, 352, 480, 0, 0, 100, 0, 0},
		{"double", {"xxxxxxxx..", "xxxxxxxx.."}, PIECE_O, 0, 352, 480, 0, 0, 300, 7, 0},
		{"triple", {"xxxxxxxxx.", "xxxxxxxxx.", "xxxxxxxxx."}, PIECE_I, 1, 392, 480, 0, 0, 500, 15, 0},
		{"four rows", {"xxxxxxxxx.", "xxxxxxxxx.", "xxxxxxxxx.", "xxxxxxxxx."}, PIECE_I, 1, 392, 480, 0, 0, 800, 30,
		 0},
		{"four rows back to back",
		 {"xxxxxxxxx.", "xxxxxxxxx.", "xxxxxxxxx.", "xxxxxxxxx."},
		 PIECE_I, 1, 392, 480, 0, 1, 1200, 30, 1},
		{"T-spin single", tss, PIECE_T, 2, 152, 480, 1, 0, 200, 10, 1},
		{"T-spin double", tsd, PIECE_T, 2, 152, 480, 1, 0, 1200, 30, 0},
		{"T-spin triple", tst, PIECE_T, 3, 152, 480, 1, 0, 1800, 45, 1},
		{"T-spin single back to back", tss, PIECE_T, 2, 152, 480, 1, 1, 300, 10, 2},
		{"T-spin double back to back", tsd, PIECE_T, 2, 152, 480, 1, 1, 1800, 30, 1},
		{"T-spin triple back to back", tst, PIECE_T, 3, 152, 480, 1, 1, 2600, 45, 2},
	};
	for (const ClearCase &test : cases)
	{
		SCOPED_TRACE(test.Name);
		StartWithPiece();
		SetField(0, 16 - (int)test.Rows.size(), test.Rows);
		Field[0][5][2] = CELL_BLOCK; // so that no clear empties the field
		PlacePiece(0, test.Kind, test.Rotation, test.X, test.Y);
		Players[0].backToBack = test.BackToBack;
		Game.tspinColumn = test.TSpin ? test.X / 40 : 0;
		Game.tspinRow = test.TSpin ? (test.Y + 24) / 40 : 0;
		LockAndClear();
		EXPECT_EQ(Players[0].score, test.Points);
		EXPECT_EQ(Players[1].garbage[0], test.Attack);
		EXPECT_EQ(Players[1].holeChangeRows, test.HoleChangeRows);
		EXPECT_EQ(Players[0].combo, 0);
	}
}

TEST_F(ScoreTest, CombosPayAndAttackByTheirLength)
{
	// combo before the clear, attack and hole-change rows it sends.
	const int attack[11][2] = {{0, 0}, {0, 0},  {7, 0},  {8, 0},  {15, 0}, {15, 0},
	                           {10, 2}, {10, 2}, {10, 2}, {10, 2}, {20, 2}};
	for (int combo = 0; combo <= 10; combo++)
	{
		SCOPED_TRACE("combo " + std::to_string(combo));
		StartWithPiece();
		SetField(0, 15, {"xxxxxxxx.."});
		PlacePiece(0, PIECE_O, 0, 352, 480);
		Players[0].combo = combo - 1;
		LockAndClear();
		EXPECT_EQ(Players[0].combo, combo);
		EXPECT_EQ(Players[0].score, 100 + 500 * combo);
		EXPECT_EQ(Players[1].garbage[0], attack[combo][0]);
		EXPECT_EQ(Players[1].holeChangeRows, attack[combo][1]);
	}

	// A lock that clears nothing ends the combo.
	StartWithPiece();
	Players[0].combo = 4;
	PlacePiece(0, PIECE_O, 0, 192, 480);
	ASSERT_TRUE(FramesUntil([] { return Players[0].pieceState != 2; }, 60));
	EXPECT_EQ(Players[0].combo, -1);
}

TEST_F(ScoreTest, RowsVanishOverThreeFramesAndTheRestDrops)
{
	StartWithPiece();
	SetField(0, 12, {"x.........", "xxxxxxxx..", "..x.......", "xxxxxxxx.."});
	PlacePiece(0, PIECE_O, 0, 352, 480); // closes row 15, not row 14
	ASSERT_TRUE(FramesUntil([] { return Players[0].clearing == 1; }, 60));
	// The full row is a gap from the lock frame on; the rows above drop two
	// frames later.
	EXPECT_EQ(RowText(0, 15), "..........");
	RunFrame();
	EXPECT_EQ(Players[0].clearing, 1);
	EXPECT_EQ(RowText(0, 14), "..x.....xx");
	RunFrame();
	EXPECT_EQ(Players[0].clearing, 0);
	EXPECT_EQ(RowText(0, 13), "x.........");
	EXPECT_EQ(RowText(0, 14), "xxxxxxxx..");
	EXPECT_EQ(RowText(0, 15), "..x.....xx");
	EXPECT_EQ(Players[0].pieceState, 1);
	EXPECT_EQ(Game.blockCount, 10);
}

TEST_F(ScoreTest, AllClearPaysOnce)
{
	StartWithPiece();
	SetField(0, 15, {"xxxxxx...."});
	PlacePiece(0, PIECE_I, 0, 352, 520); // flat over columns 8..11 of row 15
	LockAndClear();
	EXPECT_EQ(Players[0].score, 100 + 1500);
	EXPECT_EQ(Players[1].garbage[0], 40);
	EXPECT_EQ(Players[1].holeChangeRows, 4);
	Frames(5);
	EXPECT_EQ(Players[0].score, 1600);
}

TEST_F(ScoreTest, GarbageOffsetsAgainstTheOpponents)
{
	struct Case
	{
		int Mine, MyHoles, Theirs, TheirHoles;
		int MineAfter, MyHolesAfter, TheirsAfter, TheirHolesAfter;
	};
	const Case cases[] = {
		{23, 0, 15, 0, 10, 0, 2, 0}, // tenths first, then whole rows
		{30, 0, 20, 0, 10, 0, 0, 0},
		{20, 0, 30, 2, 0, 0, 20, 1},  // their hole-change rows go last
		{20, 2, 30, 0, 10, 0, 0, 0},  // my hole-change rows cancel without lowering mine
		{20, 2, 5, 0, 20, 2, 5, 0},   // less than a row of theirs cancels nothing
		{25, 2, 5, 0, 20, 2, 0, 0},   // and never goes below nothing
		{0, 0, 30, 0, 0, 0, 30, 0},
	};
	for (const Case &test : cases)
	{
		SCOPED_TRACE(std::to_string(test.Mine) + "/" + std::to_string(test.MyHoles) + " against " +
		             std::to_string(test.Theirs) + "/" + std::to_string(test.TheirHoles));
		Start(1);
		Players[0].garbage[0] = test.Mine;
		Players[0].holeChangeRows = test.MyHoles;
		Players[1].garbage[0] = test.Theirs;
		Players[1].holeChangeRows = test.TheirHoles;
		Garbage_Offset(0);
		EXPECT_EQ(Players[0].garbage[0], test.MineAfter);
		EXPECT_EQ(Players[0].holeChangeRows, test.MyHolesAfter);
		EXPECT_EQ(Players[1].garbage[0], test.TheirsAfter);
		EXPECT_EQ(Players[1].holeChangeRows, test.TheirHolesAfter);
		EXPECT_GE(Players[1].garbage[0], 0);
		EXPECT_GE(Players[1].holeChangeRows, 0);
	}
}

TEST_F(ScoreTest, TSpinDoubleNeverTakesHoleChangeRowsBelowNothing)
{
	Start(1);
	Players[1].holeChangeRows = 0;
	Score_AddRowClear(0, 2, 1, 0);
	EXPECT_EQ(Players[1].holeChangeRows, 0);
}

// The hole column of each of the bottom `rows` rows.
std::vector<int> Holes(int p, int rows)
{
	std::vector<int> holes;
	for (int r = 16 - rows; r < 16; r++)
	{
		int hole = -1, count = 0;
		for (int c = 2; c <= 11; c++)
			if (Field[p][r][c] != CELL_GARBAGE)
			{
				hole = c;
				count++;
			}
		EXPECT_EQ(count, 1) << RowText(p, r);
		holes.push_back(hole);
	}
	return holes;
}

TEST_F(ScoreTest, DueGarbageRisesAtALockThatClearsNothing)
{
	for (uint32_t seed = 1; seed <= 20; seed++)
	{
		SCOPED_TRACE("seed " + std::to_string(seed));
		Start(1, seed);
		ASSERT_TRUE(FramesUntil([] { return Players[0].pieceState == 2; }));
		SetField(0, 15, {"x........."});
		Players[0].garbage[0] = 47;
		Players[0].holeChangeRows = 2;
		// Pending rows are due 120 frames after they reached a row.
		Frames(120);
		EXPECT_EQ(Players[0].garbageInsert[0], 0);
		RunFrame();
		EXPECT_EQ(Players[0].garbageInsert[0], 1);

		PlacePiece(0, PIECE_O, 0, 352, 480);
		ASSERT_TRUE(FramesUntil([] { return Players[0].pieceState != 2; }, 60));
		EXPECT_EQ(Players[0].garbage[0], 7); // the tenths stay pending
		EXPECT_EQ(Players[0].holeChangeRows, 0);
		EXPECT_EQ(RowText(0, 10), "........xx");
		EXPECT_EQ(RowText(0, 11), "x.......xx");
		// The first two rows share a hole; the last two each get a new one,
		// different from the row below.
		std::vector<int> holes = Holes(0, 4);
		for (int hole : holes)
		{
			EXPECT_GE(hole, 2);
			EXPECT_LE(hole, 11);
		}
		EXPECT_EQ(holes[0], holes[1]);
		EXPECT_NE(holes[1], holes[2]);
		EXPECT_NE(holes[2], holes[3]);
	}
}

TEST_F(ScoreTest, GarbageStaysPendingWhileThePlayerClears)
{
	StartWithPiece();
	SetField(0, 15, {"xxxxxxxx.."});
	Players[0].garbage[0] = 20;
	Players[0].garbageInsert[0] = 1;
	PlacePiece(0, PIECE_O, 0, 352, 480);
	LockAndClear();
	EXPECT_EQ(Players[0].garbage[0], 20);
	EXPECT_EQ(CountCells(0, CELL_GARBAGE), 0);
}

TEST_F(ScoreTest, NewRowsUnderAFilledGarbageHoleStillHaveAHole)
{
	for (uint32_t seed = 1; seed <= 20; seed++)
	{
		Start(1, seed);
		SetField(0, 15, {"BBBBBBxBBB"}); // a garbage row whose hole was filled
		Field[0][15][0] = CELL_GARBAGE;
		Players[0].garbage[0] = 20;
		Players[0].garbageInsert[0] = 1;
		Garbage_Insert(0);
		EXPECT_EQ(RowText(0, 13), "BBBBBBxBBB");
		std::vector<int> holes = Holes(0, 2);
		EXPECT_EQ(holes[0], holes[1]);
		EXPECT_GE(holes[0], 2);
		EXPECT_LE(holes[0], 11);
	}
}

TEST_F(ScoreTest, RowsRisingUnderTheTopPanelRowKeepTheCursorThere)
{
	Start(1);
	Players[0].panelMode = 1;
	Players[0].cursorY = 130;
	Players[0].garbage[0] = 30;
	Players[0].garbageInsert[0] = 1;
	Garbage_Insert(0);
	EXPECT_EQ(Players[0].cursorY, 90);
	// In panel mode the hole is gray.
	EXPECT_EQ(CountCells(0, CELL_GRAY), 3);
}

} // namespace
