// Moving, rotating, kicking and locking the falling piece, and the T-spin
// test.

#include "GameTestUtil.h"

#include "TessoloPiece.h"

namespace
{

using PieceTest = GameTest;

TEST_F(PieceTest, HeldDirectionMovesAtOnceThenAfterSixFramesEveryFrame)
{
	StartWithPiece();
	PlacePiece(0, PIECE_O, 0, 312, 0);
	Script.PadMerged = 0x2 | 0x4; // left and right together: left wins
	std::vector<int> columns;
	for (int i = 0; i < 10; i++)
	{
		RunFrame();
		columns.push_back((Players[0].pieceX - 32) / 40);
	}
	// O's cells sit in box columns 2 and 3: the wall stops it at c0 0.
	EXPECT_EQ(columns, (std::vector<int>{6, 6, 6, 6, 6, 6, 6, 5, 4, 3}));
	Script.PadMerged = 0;
	RunFrame();
	EXPECT_EQ(Players[0].moveRepeat, 0);
	for (int i = 0; i < 20; i++)
	{
		Script.PadMerged = i % 2 == 0 ? 0x2 : 0; // tapping moves every press
		RunFrame();
	}
	EXPECT_EQ(Players[0].pieceX, 32); // against the wall
}

TEST_F(PieceTest, LockDelayCountsContactFramesAndMovesRestartIt)
{
	struct Case
	{
		int Pad;           // held during the contact
		int ExpectedFrames; // frames from the first contact to the lock
	};
	const Case cases[] = {{0, 33}, {0x1, 17}};
	for (const Case &test : cases)
	{
		StartWithPiece();
		PlacePiece(0, PIECE_O, 0, 192, 480); // resting on the floor
		Script.PadMerged = test.Pad;
		int frames = 0;
		while (Players[0].pieceState == 2 && frames < 100)
		{
			RunFrame();
			frames++;
		}
		EXPECT_EQ(frames, test.ExpectedFrames) << "pad " << test.Pad;
		EXPECT_EQ(RowText(0, 15), "....xx....");
	}

	// A move sets the counter back; gravity waits while it counts.
	Script.PadMerged = 0;
	StartWithPiece();
	PlacePiece(0, PIECE_O, 0, 192, 480);
	Frames(20);
	EXPECT_EQ(Players[0].lockCounter, 20);
	EXPECT_EQ(Players[0].pieceY, 480);
	Script.PadMerged = 0x4;
	RunFrame();
	Script.PadMerged = 0;
	EXPECT_EQ(Players[0].pieceX, 232);
	EXPECT_EQ(Players[0].lockCounter, 1);
}

TEST_F(PieceTest, HardDropLandsAtTheGhostAndLocksWithinThreeFrames)
{
	StartWithPiece();
	SetField(0, 14, {"....x.....", "....x....."});
	PlacePiece(0, PIECE_O, 0, 192, 0); // over columns 6 and 7
	Script.PadMerged = 0x8;
	RunFrame();
	Script.PadMerged = 0x8; // held: one press, one drop
	EXPECT_EQ(Players[0].pieceY, Players[0].ghostY);
	EXPECT_EQ(Players[0].pieceY, 400); // on the block in column 6: rows 12 and 13
	EXPECT_EQ(Players[0].lockCounter, 30);
	Frames(3);
	EXPECT_EQ(Players[0].pieceState, 1);
	EXPECT_EQ(RowText(0, 12), "....xx....");
	EXPECT_EQ(RowText(0, 13), "....xx....");
}

TEST_F(PieceTest, HardDropOntoAStackAtTheTopLocksThere)
{
	// Columns 6 and 7 stacked up to row 3, then to row 2: the O lands with
	// its top above the field, at -40 and at -80, and is on the ground
	// there.
	struct Case
	{
		int StackTop;
		int LandsAt;
	};
	for (const Case &test : {Case{3, -40}, Case{2, -80}})
	{
		StartWithPiece();
		SetField(0, 0, {});
		for (int r = test.StackTop; r < PLAY_ROWS; r++)
			Field[0][r][6] = Field[0][r][7] = CELL_BLOCK;
		PlacePiece(0, PIECE_O, 0, 192, -120);
		Script.PadMerged = 0x8;
		RunFrame();
		Script.PadMerged = 0;
		EXPECT_EQ(Players[0].pieceY, test.LandsAt);
		EXPECT_EQ(Players[0].ghostY, test.LandsAt);
		EXPECT_EQ(Piece_TouchesBelow(0), 1) << test.StackTop;
		Frames(3);
		EXPECT_EQ(RowText(0, test.StackTop - 1), "....xx....") << test.StackTop;
		EXPECT_EQ(RowText(0, test.StackTop - 2), "....xx....") << test.StackTop;
	}
}

TEST_F(PieceTest, HardDropInTheLockFrameDoesNotCarryOverToTheNextPiece)
{
	StartWithPiece();
	PlacePiece(0, PIECE_O, 0, 192, 480);
	Frames(32);
	Script.PadMerged = 0x8; // asked in the frame the piece locks
	RunFrame();
	Script.PadMerged = 0;
	ASSERT_EQ(Players[0].pieceState, 1);
	RunFrame();
	EXPECT_EQ(Players[0].pieceState, 2);
	EXPECT_EQ(Players[0].pieceY, -80 + 1);
	EXPECT_EQ(Players[0].lockCounter, 0);
}

TEST_F(PieceTest, ChalkNeitherStopsNorSurvivesAPiece)
{
	StartWithPiece();
	SetField(0, 14, {"cccccccc..", "xccccccc.x"});
	PlacePiece(0, PIECE_O, 0, 72, 0); // over columns 3 and 4
	RunFrame();
	EXPECT_EQ(Players[0].ghostY, 480); // through the chalk down to the floor
	Script.PadMerged = 0x8;
	Frames(4);
	EXPECT_EQ(RowText(0, 14), "cxxccccc..");
	EXPECT_EQ(RowText(0, 15), "xxxccccc.x");
	// Chalk counts as a gap: no row was full.
	EXPECT_EQ(Players[0].clearing, 0);
}

TEST_F(PieceTest, LockedCellsNeverOverwriteOccupiedCells)
{
	StartWithPiece();
	SetField(0, 15, {"....RR...."});
	// An O pushed into the red blocks (as a kick into a straddled row can
	// leave it), locking where it stands.
	PlacePiece(0, PIECE_O, 0, 192, 460);
	Players[0].collided = 1;
	Piece_WriteToField(0);
	EXPECT_EQ(RowText(0, 14), "....xx....");
	EXPECT_EQ(RowText(0, 15), "....RR....");
}

TEST_F(PieceTest, PointerHeldBeforeTheFirstPieceDoesNotPushItIntoTheWall)
{
	Start(1, 4);
	Script.MouseButtons = 1;
	Script.MouseX = 90; // the left move area while the piece is still coming
	Script.MouseY = 300;
	ASSERT_TRUE(FramesUntil([] { return Players[0].pieceState == 2; }));
	EXPECT_EQ(Players[0].pieceX, 152); // moved only in the frame it came into play
	Frames(10);
	// Once in play it moves every frame while held, but never into the wall.
	int c0 = (Players[0].pieceX - 32) / 40;
	for (int i = 0; i < 5; i++)
		for (int j = 0; j < 5; j++)
			if (Players[0].cells[i][j])
			{
				EXPECT_GE(c0 + j, 2);
			}
}

// A kick case: the piece in `from` with its box at column 4, row 10; the
// occupied cells in box coordinates; the rotation direction; where it ends.
struct KickCase
{
	const char *Name;
	int Kind;
	int From;
	int Right;
	std::vector<std::pair<int, int>> Occupied;
	int Rotation; // expected rotation afterwards
	int Dx, Dy;   // expected move in cells
};

TEST_F(PieceTest, KickTable)
{
	const KickCase cases[] = {
		{"T to 0, left corner", PIECE_T, 3, 1, {{2, 0}, {2, 3}, {3, 3}}, 0, -1, 1},
		{"T to 0, right corner", PIECE_T, 1, 0, {{2, 1}, {2, 4}, {3, 1}}, 0, 1, 1},
		{"T to 1, two rows down", PIECE_T, 0, 1, {{1, 1}, {3, 2}}, 1, -1, 2},
		{"T to 3, two rows down", PIECE_T, 0, 0, {{1, 3}, {3, 2}, {3, 1}}, 3, 1, 2},
		{"L to 0", PIECE_L, 1, 0, {{1, 1}, {3, 3}}, 0, -1, 1},
		{"L to 3, one row down", PIECE_L, 0, 0, {{2, 1}, {2, 4}}, 3, 0, 1},
		{"L to 3, down and left", PIECE_L, 0, 0, {{2, 0}, {2, 3}}, 3, -1, 1},
		{"J to 0", PIECE_J, 3, 1, {{1, 3}, {3, 1}}, 0, 1, 1},
		{"J to 1, one row down", PIECE_J, 0, 1, {{2, 3}, {2, 0}}, 1, 0, 1},
		{"J to 1, down and right", PIECE_J, 0, 1, {{2, 3}, {2, 1}}, 1, 1, 1},
		{"Z to 0, down and left", PIECE_Z, 3, 1, {{2, 3}, {1, 0}}, 0, -1, 1},
		{"Z to 0, its own cell below: no kick", PIECE_Z, 3, 1, {{2, 3}, {1, 0}, {3, 2}}, 3, 0, 0},
		{"S to 0, down and right", PIECE_S, 1, 0, {{2, 1}, {1, 4}}, 0, 1, 1},
		{"S to 0, its own cell below: no kick", PIECE_S, 1, 0, {{2, 1}, {1, 4}, {3, 2}}, 1, 0, 0},
		{"wall kick right", PIECE_T, 1, 0, {{2, 1}, {3, 1}, {1, 1}, {0, 1}}, 0, 1, 0},
		{"wall kick left", PIECE_T, 3, 1, {{2, 3}, {3, 3}, {1, 3}, {0, 3}, {2, 4}}, 0, -1, 0},
		{"I kicks one left", PIECE_I, 1, 1, {{2, 3}}, 2, -1, 0},
		{"I in a well: no turn", PIECE_I, 1, 1, {{2, 1}, {2, 3}}, 1, 0, 0},
		{"O never needs one", PIECE_O, 0, 1, {{1, 1}, {2, 1}}, 1, 0, 0},
	};
	for (const KickCase &test : cases)
	{
		SCOPED_TRACE(test.Name);
		Start(1);
		SetField(0, 0, {});
		PlacePiece(0, test.Kind, test.From, 192, 400);
		for (const auto &cell : test.Occupied)
			Field[0][10 + cell.first][4 + cell.second] = CELL_BLOCK;
		int32_t before[5][5];
		memcpy(before, Players[0].cells, sizeof(before));
		if (test.Right)
			Piece_RotateRight(0);
		else
			Piece_RotateLeft(0);
		EXPECT_EQ(Players[0].rotation, test.Rotation);
		EXPECT_EQ(Players[0].pieceX, 192 + 40 * test.Dx);
		EXPECT_EQ(Players[0].pieceY, 400 + 40 * test.Dy);
		int32_t expected[5][5];
		Shape_GetCells(test.Kind, test.Rotation, expected);
		EXPECT_EQ(0, memcmp(expected, Players[0].cells, sizeof(expected)));
		if (test.Rotation == test.From)
		{
			EXPECT_EQ(0, memcmp(before, Players[0].cells, sizeof(before)));
		}
	}
}

TEST_F(PieceTest, TSpinNeedsThreeCornersAndNoMoveSinceTheRotation)
{
	// A T-spin double slot under an overhang in column 4.
	const std::vector<std::string> slot = {"..x.......", "xx...xxxxx", "xxx.xxxxxx"};
	StartWithPiece();
	SetField(0, 13, slot);
	PlacePiece(0, PIECE_T, 1, 152, 480); // standing in the slot, bump right
	int score = Players[0].score;
	Script.PadMerged = 0x20;
	RunFrame();
	Script.PadMerged = 0;
	EXPECT_EQ(Players[0].rotation, 2);
	ASSERT_TRUE(FramesUntil([] { return Players[0].clearing == 1; }, 60));
	EXPECT_EQ(Players[0].score - score, 1200);
	EXPECT_EQ(Players[1].garbage[0], 30);
	EXPECT_EQ(Players[0].backToBack, 1);

	// The same lock without a rotation at that place: a plain double.
	StartWithPiece();
	SetField(0, 13, slot);
	PlacePiece(0, PIECE_T, 2, 152, 480);
	Game.tspinColumn = 152 / 40;
	Game.tspinRow = (440 + 24) / 40; // rotated a row higher, then fell
	ASSERT_TRUE(FramesUntil([] { return Players[0].clearing == 1; }, 60));
	EXPECT_EQ(Players[0].score, 300);
	EXPECT_EQ(Players[1].garbage[0], 7);

	// Two corners only: no T-spin.
	StartWithPiece();
	SetField(0, 13, {".........x", "xx...xxxxx", "xxx.xxxxxx"});
	PlacePiece(0, PIECE_T, 1, 152, 480);
	Script.PadMerged = 0x20;
	RunFrame();
	Script.PadMerged = 0;
	ASSERT_TRUE(FramesUntil([] { return Players[0].clearing == 1; }, 60));
	EXPECT_EQ(Players[0].score, 300);
}

} // namespace
