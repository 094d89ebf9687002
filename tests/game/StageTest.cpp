// The fields of the mission stages, the goals and failures of every mode,
// the end of a game, and the texts of the HUD and the result screen.

#include "GameTestUtil.h"

#include "TessoloStage.h"

#include <wchar.h>

namespace
{

class StageTest : public GameTest
{
protected:
	// Runs frames until the game ends; the frames run, or -1.
	int PlayToEnd(int limit = 3000)
	{
		for (int i = 1; i <= limit; i++)
			if (RunFrame())
				return i;
		return -1;
	}

	std::wstring Result(int line = 0)
	{
		GameText texts[2];
		int count = Game_GetResultTexts(texts);
		if (line >= count)
			return L"";
		wchar_t text[64];
		swprintf(text, 64, texts[line].Format, texts[line].Values[0]);
		return text;
	}
};

TEST_F(StageTest, PresetsOfTheStages)
{
	struct Case
	{
		int Mode, Player, Row;
		const char *Text;
	};
	const Case cases[] = {
		{6, 0, 6, ".GG......."},  {6, 0, 15, "CRGG...BBB"}, {11, 0, 10, "BBBBBBBBB."}, {12, 0, 9, "..OO....GG"},
		{61, 0, 11, ".........."}, {61, 0, 12, "ggggPggggg"}, {64, 0, 15, "ggCOCOCOgg"}, {74, 0, 12, "gggPggCggg"},
		{21, 0, 12, "ccc......."}, {21, 1, 15, "xxx......."}, {30, 0, 12, "xxcc..xxxx"}, {30, 1, 12, "xxxx..xxxx"},
		{44, 1, 15, "xxxx.xxxxx"}, {46, 1, 15, ".........."}, {54, 0, 13, "..x.....xx"},
	};
	for (const Case &test : cases)
	{
		Start(test.Mode);
		EXPECT_EQ(RowText(test.Player, test.Row), test.Text) << "mode " << test.Mode << " row " << test.Row;
	}

	Start(12);
	EXPECT_EQ(Players[0].holdKind, PIECE_T);
	Start(45);
	EXPECT_EQ(Game.pieceLimit, 4);
	for (int kind = PIECE_O; kind <= PIECE_S; kind++)
		EXPECT_EQ(Players[0].bagSlots[kind], kind == PIECE_T ? 0 : 1);
	Start(63);
	EXPECT_EQ(Players[0].panelMode, 1);
	EXPECT_EQ(Game.showGhost, 1);
	Start(3);
	EXPECT_EQ(Game.fieldCount, 2);
	EXPECT_EQ(Game.playerCount, 2);
	EXPECT_EQ(RowText(1, 15), "..........");
	EXPECT_EQ(Field[1][15][1], CELL_WALL);
	EXPECT_EQ(Field[1][16][5], CELL_WALL);
}

TEST_F(StageTest, FortyLinesEndsThirtyFramesAfterItsGoal)
{
	Start(1);
	Frames(10);
	Game.blockCount = 400;
	Script.NowMs += 83000;
	EXPECT_EQ(PlayToEnd(), 32); // the goal's frame and 31 more
	EXPECT_EQ(Game.goalReached, 1);
	EXPECT_EQ(Game.resultSeconds, 83);
	EXPECT_EQ(Result(0), L"Mission CLEAR");
	EXPECT_EQ(Result(1), L"Time：83 ");
}

TEST_F(StageTest, ScoreAttackRunsItsFullTwoMinutes)
{
	Start(2);
	Frames(10);
	Game.blockCount = 1500; // far beyond any row goal
	Frames(100);
	EXPECT_EQ(Game.goalReached, 0);
	GameText hud[3];
	ASSERT_EQ(Game_GetHudTexts(hud), 2);
	EXPECT_EQ(hud[1].Values[0], 120 - (110 * 20) / 1000);
	Script.NowMs += 118000;
	EXPECT_GE(PlayToEnd(), 1);
	EXPECT_EQ(Game.goalReached, 1);
	EXPECT_EQ(Game.resultSeconds, 120);
	Players[0].score = 4200;
	EXPECT_EQ(Result(0), L"Time Up");
	EXPECT_EQ(Result(1), L"Score：4200 ");
}

TEST_F(StageTest, EscEndsAtOnceAndTopOutsDecideVersusGames)
{
	Start(1);
	Frames(5);
	Script.Keys[1] = 1;
	EXPECT_EQ(PlayToEnd(), 1);
	EXPECT_EQ(Result(), L"Try Again");

	struct Case
	{
		int Mode;
		int TopOut0, TopOut1;
		const wchar_t *Text;
	};
	const Case cases[] = {{3, 1, 1, L"2P Win"}, {3, 0, 1, L"1P Win"}, {4, 1, 0, L"2P Win"}};
	for (const Case &test : cases)
	{
		Start(test.Mode);
		Script.Keys[1] = 0;
		Frames(5);
		if (test.TopOut0)
			Field[0][0][6] = CELL_BLOCK;
		if (test.TopOut1)
			Field[1][0][5] = CELL_GARBAGE;
		EXPECT_EQ(PlayToEnd(), 1);
		EXPECT_EQ(Result(), test.Text);
	}
}

TEST_F(StageTest, ShapeStagesAreMetByTheirTargets)
{
	// Stage5-1: three columns of blocks on rows 12..15.
	Start(21);
	EXPECT_EQ(Game_CheckStageTarget(21), 0);
	WriteRows(0, 12, {"xxx.......", "xxx.......", "xxx.......", "xxx......."});
	EXPECT_EQ(Game_CheckStageTarget(21), 1);
	Frames(1);
	EXPECT_EQ(Game.goalReached, 1);
	EXPECT_EQ(Game.goalFrame, 1);

	// Stage5-4 also wants its empty cells empty.
	Start(24);
	WriteRows(0, 11, {"x.........", "x.........", "xx.x.xx..x", "xxxxxx...x", "xxxxxxx.xx"});
	EXPECT_EQ(Game_CheckStageTarget(24), 1);
	Field[0][11][5] = CELL_BLOCK;
	EXPECT_EQ(Game_CheckStageTarget(24), 0);

	// Stage5-10 tests rows 8..13 only.
	Start(30);
	WriteRows(0, 8, {"x......xxx", "x.x....xxx", "xxx....xxx", "xxx....xxx", "..xx......", "...x......"});
	EXPECT_EQ(Game_CheckStageTarget(30), 1);
}

TEST_F(StageTest, MissionsFailWhenTheirPiecesRunOut)
{
	// The limit, the piece after it, and the piece in hold.
	Start(41);
	GameText hud[3];
	Game_GetHudTexts(hud);
	EXPECT_EQ(hud[1].Values[0], 3 + 4);
	PlacePiece(0, PIECE_O, 0, 192, 0);
	Players[0].holdKind = PIECE_I;
	Players[0].pieceCount = 7;
	Game_GetHudTexts(hud);
	EXPECT_EQ(hud[1].Values[0], 1);
	EXPECT_EQ(RunFrame(), 0);
	Players[0].pieceCount = 8;
	EXPECT_EQ(RunFrame(), 1);
	EXPECT_EQ(Players[0].toppedOut, 1);
	EXPECT_EQ(Result(), L"Try Again");

	// Stage1-1: a lock that clears nothing after five pieces.
	Start(6);
	PlacePiece(0, PIECE_O, 0, 192, 0);
	Players[0].pieceCount = 5;
	Players[0].combo = 2;
	EXPECT_EQ(RunFrame(), 0);
	Players[0].combo = -1;
	EXPECT_EQ(RunFrame(), 1);
	// And its goal: seven clearing locks in a row. A goal that records no
	// frame ends the game once 30 frames have passed.
	Start(6);
	Frames(30);
	Players[0].combo = 6;
	EXPECT_EQ(RunFrame(), 1);
	EXPECT_EQ(Game.goalReached, 1);
	EXPECT_EQ(Result(), L"Mission CLEAR");
}

TEST_F(StageTest, BottomRowStagesEndWhenNoGarbageIsLeft)
{
	Start(11);
	Frames(3);
	EXPECT_EQ(Game.goalReached, 0);
	SetField(0, 15, {"xxxxxxxxx."});
	RunFrame();
	EXPECT_EQ(Game.goalReached, 1);
	EXPECT_EQ(Game.goalFrame, 4);
	EXPECT_EQ(PlayToEnd(), 31);
}

TEST_F(StageTest, AllClearStagesAndPanelStages)
{
	// Stage6: the all-clear of a clear.
	Start(41);
	Frames(31);
	Players[0].allClearChecked = 1;
	Players[0].clearing = 1;
	Players[0].clearPhase = 2;
	SetField(0, 0, {});
	EXPECT_EQ(RunFrame(), 1);
	EXPECT_EQ(Game.goalReached, 1);

	// Stage3: an empty field is the goal, and its bonus is paid once.
	Start(61);
	Frames(31);
	SetField(0, 0, {});
	EXPECT_EQ(RunFrame(), 1);
	EXPECT_EQ(Game.goalReached, 1);
	EXPECT_EQ(Players[0].score, 1500);
	EXPECT_EQ(Players[1].garbage[0], 40);
	EXPECT_EQ(Result(), L"Mission CLEAR");

	// Stage4: a chain that ended with panels left fails.
	Start(72);
	Players[0].score = 60;
	Players[0].chainCount = 0;
	EXPECT_EQ(RunFrame(), 1);
	EXPECT_EQ(Game.goalReached, 0);
	EXPECT_EQ(Players[0].toppedOut, 1);
	EXPECT_EQ(Result(), L"Try Again");
	GameText hud[3];
	ASSERT_EQ(Game_GetHudTexts(hud), 2);
	EXPECT_STREQ(hud[1].Format, L"残り：%d連鎖 ");
	EXPECT_EQ(hud[1].Values[0], 3);
}

TEST_F(StageTest, HudOfEachMode)
{
	struct Case
	{
		int Mode;
		int Count;
		int X;
		const wchar_t *Format;
	};
	const Case cases[] = {
		{1, 2, 82, L"block %d/%d  "},   {2, 2, 82, L"Time：%d "},    {3, 2, 857, L"Score %d   "},
		{6, 2, 82, L"残り：%d段 "},     {12, 1, 0, NULL},             {30, 2, 82, L"残り：%d個 "},
		{54, 2, 82, L"残り：%d個 "},    {65, 1, 0, NULL},             {71, 2, 82, L"残り：%d連鎖 "},
	};
	for (const Case &test : cases)
	{
		Start(test.Mode);
		GameText hud[3];
		ASSERT_EQ(Game_GetHudTexts(hud), test.Count) << test.Mode;
		EXPECT_STREQ(hud[0].Format, L"Score %d   ");
		EXPECT_EQ(hud[0].X, 282);
		EXPECT_EQ(hud[0].Y, 700);
		if (test.Count == 2)
		{
			EXPECT_EQ(hud[1].X, test.X) << test.Mode;
			EXPECT_STREQ(hud[1].Format, test.Format) << test.Mode;
		}
	}
	Start(1);
	Game.blockCount = 120;
	GameText hud[3];
	Game_GetHudTexts(hud);
	EXPECT_EQ(hud[1].ValueCount, 2);
	EXPECT_EQ(hud[1].Values[0], 120);
	EXPECT_EQ(hud[1].Values[1], 400);
}

} // namespace
