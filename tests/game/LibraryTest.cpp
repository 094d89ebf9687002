// The game with the library running (software drawing, the pictures made
// by the build in the working directory): the title and the games load the
// pictures once, however many are played; a picture gone from the library
// is loaded again, and a missing file draws nothing while the game plays
// on. A frame reads the keys (which runs the window's messages, repaints
// among them) while the draw screen still holds the frame before. The
// words of the hold and build buttons stay in sight whatever piece is
// drawn on them.

#include "GameTestUtil.h"

#include "TessoloDraw.h"
#include "TessoloHost.h"
#include "TessoloTitle.h"

#include "ZqLib.h"
#include "ZqTestWindow.h"

#include <string.h>

#include <string>
#include <vector>

namespace
{

int GraphCount(void)
{
	Handle_RunDeferredDeletes(1);
	return Handle_GetTypeRecord(ZQ_HANDLETYPE_GRAPH)->Count;
}

// The draw screen's pixel at the background's light band, as a repaint
// during the key read would show it.
int PixelAtKeyRead = -1;

int KeysReadWhileLookingAtTheScreen(uint8_t *keys)
{
	PixelAtKeyRead = ReadDrawTargetPixel(10, 712);
	memcpy(keys, Script.Keys, sizeof(Script.Keys));
	return 0;
}

// A pixel of the draw screen and its colour.
struct ScreenSpot
{
	int X, Y, Color;
};

// The near-white pixels (the word) of the 80 pixels high button drawn at
// (left, 10), on the 16-bit screen.
std::vector<ScreenSpot> ButtonWord(int left, int width)
{
	std::vector<ScreenSpot> spots;
	for (int y = 10; y < 90; y++)
		for (int x = left; x < left + width; x++)
		{
			int color = ReadDrawTargetPixel(x, y);
			if (((color >> 11) & 31) >= 24 && ((color >> 5) & 63) >= 48 && (color & 31) >= 24)
				spots.push_back({x, y, color});
		}
	return spots;
}

int CoveredSpots(const std::vector<ScreenSpot> &spots)
{
	int covered = 0;
	for (const ScreenSpot &spot : spots)
		if (ReadDrawTargetPixel(spot.X, spot.Y) != spot.Color)
			covered++;
	return covered;
}

std::vector<int32_t> GameHandles(void)
{
	return std::vector<int32_t>(Pictures.Handles, Pictures.Handles + PICTURE_COUNT);
}

class LibraryTest : public GameTest
{
protected:
	static void SetUpTestSuite()
	{
		TestWindow_KeepActive();
		ChangeWindowMode(1);
		Window_SetCaption("TessoloPictureTest");
		SetScreenMode(1150, 720, 16, 60);
		ASSERT_EQ(0, InitializeLibrary());
		SetDrawTarget(ZQ_DRAWSCREEN_BACK);
	}
	static void TearDownTestSuite()
	{
		EXPECT_EQ(0, TerminateLibrary());
	}

	// A title, then a game of `mode` played a few frames.
	void TitleAndGame(int mode)
	{
		Title_Begin();
		Start(mode);
		Frames(10);
		ASSERT_EQ(lastFrameEnded, 0) << mode;
	}
};

TEST_F(LibraryTest, TitlesAndGamesLoadTheirPicturesOnce)
{
	int before = GraphCount();
	TitleAndGame(MODE_40LINES);
	// The title's picture and the game's nineteen, each file found.
	ASSERT_EQ(GraphCount(), before + 1 + PICTURE_COUNT);
	ASSERT_EQ(IsGraphHandleValid(Game.title.picture), 1);
	for (int i = 0; i < PICTURE_COUNT; i++)
		ASSERT_EQ(IsGraphHandleValid(Pictures.Handles[i]), 1) << GamePictureFiles[i];

	int32_t title = Game.title.picture;
	std::vector<int32_t> handles = GameHandles();
	const int modes[] = {MODE_40LINES, MODE_VERSUS, MODE_VERSUS_CPU, MODE_STAGE1_1, 61};
	for (int mode : modes)
	{
		TitleAndGame(mode);
		EXPECT_EQ(GraphCount(), before + 1 + PICTURE_COUNT) << mode;
		EXPECT_EQ(Game.title.picture, title) << mode;
		EXPECT_EQ(GameHandles(), handles) << mode;
	}
}

TEST_F(LibraryTest, APictureGoneIsLoadedAgainAndAMissingOneIsSkipped)
{
	TitleAndGame(MODE_VERSUS);
	int loaded = GraphCount();

	// Deleted behind the game's back: the next game and title load it again.
	Handle_Delete(Pictures.Handles[PICTURE_BLOCK_WALL], 0, 0);
	Handle_Delete(Game.title.picture, 0, 0);
	ASSERT_EQ(GraphCount(), loaded - 2);
	TitleAndGame(MODE_VERSUS);
	EXPECT_EQ(GraphCount(), loaded);
	EXPECT_EQ(IsGraphHandleValid(Pictures.Handles[PICTURE_BLOCK_WALL]), 1);
	EXPECT_EQ(IsGraphHandleValid(Game.title.picture), 1);

	// A file that is not there: no handle, every game plays, none grows the
	// count.
	const std::string file = GamePictureFiles[PICTURE_BLOCK_RED], aside = file + ".aside";
	Handle_Delete(Pictures.Handles[PICTURE_BLOCK_RED], 0, 0);
	ASSERT_TRUE(MoveFileA(file.c_str(), aside.c_str()));
	for (int mode : {(int)MODE_VERSUS, (int)MODE_VERSUS_CPU})
	{
		TitleAndGame(mode);
		EXPECT_EQ(Pictures.Handles[PICTURE_BLOCK_RED], -1) << mode;
		EXPECT_EQ(GraphCount(), loaded - 1) << mode;
	}
	ASSERT_TRUE(MoveFileA(aside.c_str(), file.c_str()));
	TitleAndGame(MODE_VERSUS);
	EXPECT_EQ(IsGraphHandleValid(Pictures.Handles[PICTURE_BLOCK_RED]), 1);
	EXPECT_EQ(GraphCount(), loaded);
}

TEST_F(LibraryTest, TheKeyReadFindsTheLastFrameOnTheScreen)
{
	for (int mode : {(int)MODE_40LINES, (int)MODE_VERSUS_CPU})
	{
		Start(mode);
		Frames(2);
		int band = ReadDrawTargetPixel(10, 712);
		ASSERT_GT(band, 0) << "the background is drawn";
		GameHost.GetAllKeys = KeysReadWhileLookingAtTheScreen;
		for (int i = 0; i < 3; i++)
		{
			PixelAtKeyRead = -1;
			RunFrame();
			EXPECT_EQ(PixelAtKeyRead, band) << mode;
		}
	}
}

TEST_F(LibraryTest, HeldAndParkedPiecesLeaveTheButtonWordsInSight)
{
	const int kinds[] = {PIECE_FILLER, PIECE_O, PIECE_T, PIECE_I, PIECE_L, PIECE_J, PIECE_Z, PIECE_S};

	// The held piece, in its upright rotation, on the hold button.
	StartWithPiece(MODE_40LINES);
	PlacePiece(0, PIECE_O, 0, 192, 400); // the falling piece far below
	RunFrame();
	std::vector<ScreenSpot> hold = ButtonWord(72, 90);
	ASSERT_GE(hold.size(), 50u) << "the HOLD word";
	for (int kind : kinds)
	{
		Players[0].holdKind = kind;
		PlacePiece(0, PIECE_O, 0, 192, 400);
		RunFrame();
		EXPECT_EQ(CoveredSpots(hold), 0) << KindLetter(kind);
	}

	// The piece kept during the panel game, in any rotation, on the build
	// button.
	Players[0].panelMode = 1;
	Shape_GetCells(PIECE_NONE, 0, Players[0].cells);
	RunFrame();
	std::vector<ScreenSpot> build = ButtonWord(172, 100);
	ASSERT_GE(build.size(), 50u) << "the BUILD word";
	for (int kind : kinds)
		for (int rotation = 0; rotation < 4; rotation++)
		{
			Shape_GetCells(kind, rotation, Players[0].cells);
			RunFrame();
			ASSERT_EQ(Players[0].panelMode, 1);
			EXPECT_EQ(CoveredSpots(build), 0) << KindLetter(kind) << " rotation " << rotation;
		}
}

// The background regions of a box of the draw screen around a text: ink is
// any pixel not black; regions are joined across edges. The region that
// touches the box's border is the text's outside.
int BackgroundRegions(int left, int top, int width, int height)
{
	std::vector<int> region((size_t)width * height, -1);
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++)
			if (ReadDrawTargetPixel(left + x, top + y) != 0)
				region[(size_t)y * width + x] = 0;
	int count = 0;
	for (size_t start = 0; start < region.size(); start++)
	{
		if (region[start] != -1)
			continue;
		count++;
		std::vector<size_t> open = {start};
		region[start] = count;
		while (!open.empty())
		{
			size_t at = open.back();
			open.pop_back();
			int x = (int)(at % width), y = (int)(at / width);
			const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
			for (const auto &step : steps)
			{
				int u = x + step[0], v = y + step[1];
				size_t next = (size_t)v * width + u;
				if (u >= 0 && v >= 0 && u < width && v < height && region[next] == -1)
				{
					region[next] = count;
					open.push_back(next);
				}
			}
		}
	}
	return count;
}

// The HUD's and the result screen's "e" ("Score", "Time") has its opening:
// around it the outside and the eye above the bar, no third region that a
// closed opening would leave.
TEST_F(LibraryTest, TheTextsEHasItsOpening)
{
	uint32_t white = Color_EncodeScreenColor(255, 255, 255);
	for (int size : {20, 36, 40})
	{
		SCOPED_TRACE(size);
		Draw_SetUpFont(size);
		ASSERT_EQ(Font_GetSizeToHandle(-2), size);
		Draw_ClearScreen();
		ASSERT_EQ(Font_DrawText(100, 100, "e", white, 0), 0);
		EXPECT_EQ(BackgroundRegions(96, 96, size + 8, size + 8), 2);
	}
	Draw_SetUpFont(36);
}

} // namespace

TEST_F(LibraryTest, TheTitlePassAfterAGameFlipsTheTitleNotTheClearedScreen)
{
	// A game chosen in the title and left at once with Esc: the game ends
	// with the result screen cleared, and the title pass that ran it flips
	// next. What it flips must be the title again, not an empty screen.
	Game.title.MenuId = 1;
	Game.title.quitRequest = 0;
	Title_Begin();
	Title_DrawScreen();
	int x = 0, y = 40, titlePixel = 0;
	for (x = 0; x < 1150 && titlePixel == 0; x++)
		titlePixel = ReadDrawTargetPixel(x, y);
	ASSERT_NE(0, titlePixel) << "the title picture shows on row " << y;
	x--;

	memset(Script.Keys, 0, sizeof(Script.Keys));
	Script.Keys[45] = 1; // X on "1人用モード"
	Title_Pass();
	ASSERT_EQ(11, Game.title.MenuId);
	memset(Script.Keys, 0, sizeof(Script.Keys));
	Title_Pass();
	Script.Keys[45] = 1; // X on "40ライン", with Esc held: the game ends at once
	Script.Keys[1] = 1;
	Title_Pass();
	EXPECT_EQ(titlePixel, ReadDrawTargetPixel(x, y)) << "at " << x << ", " << y;
	memset(Script.Keys, 0, sizeof(Script.Keys));
	Game.title.quitRequest = 0;
}
