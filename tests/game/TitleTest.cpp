// The title menu: its tree, the cursor, the keys and the pointer.

#include "GameTestUtil.h"

#include "TessoloTitle.h"

namespace
{

class TitleTest : public GameTest
{
protected:
	void SetUp() override
	{
		GameTest::SetUp();
		Game.title.MenuId = 1;
		Game.title.quitRequest = 0;
		Title_Begin();
	}

	// One pass with these keys and pad bits held.
	int Pass(int key, int pad = 0)
	{
		memset(Script.Keys, 0, sizeof(Script.Keys));
		if (key != 0)
			Script.Keys[key] = 1;
		Script.PadMerged = pad;
		return Title_Pass();
	}
};

TEST_F(TitleTest, MenusAndTheirItems)
{
	const std::pair<double, int> counts[] = {{1, 3},    {11, 4},   {21, 3},   {311, 8},  {1311, 2}, {2311, 4},
	                                         {3311, 6}, {4311, 5}, {5311, 11}, {6311, 11}, {7311, 5}, {2, 0}};
	for (const auto &menu : counts)
		EXPECT_EQ(Title_GetMenuItems(menu.first, NULL), menu.second) << menu.first;
	const wchar_t *const *labels;
	Title_GetMenuItems(1, &labels);
	EXPECT_STREQ(labels[0], L"1人用モード");
	EXPECT_STREQ(labels[2], L"終了");
	Title_GetMenuItems(311, &labels);
	EXPECT_STREQ(labels[4], L"形通り並べよ");

	struct Case
	{
		double Menu;
		int Cursor;
		TitleActionKind Kind;
		int Mode;
	};
	const Case cases[] = {
		{1, 0, TITLE_ACTION_SUBMENU, 0},  {1, 2, TITLE_ACTION_QUIT, 0},    {11, 0, TITLE_ACTION_GAME, 1},
		{11, 1, TITLE_ACTION_GAME, 2},    {11, 2, TITLE_ACTION_SUBMENU, 0}, {11, 3, TITLE_ACTION_QUIT, 0},
		{21, 1, TITLE_ACTION_GAME, 4},    {21, 2, TITLE_ACTION_BACK, 0},    {311, 6, TITLE_ACTION_SUBMENU, 0},
		{311, 7, TITLE_ACTION_BACK, 0},   {1311, 0, TITLE_ACTION_GAME, 6},  {2311, 2, TITLE_ACTION_GAME, 13},
		{3311, 4, TITLE_ACTION_GAME, 65}, {4311, 3, TITLE_ACTION_GAME, 74}, {5311, 9, TITLE_ACTION_GAME, 30},
		{6311, 0, TITLE_ACTION_GAME, 41}, {7311, 3, TITLE_ACTION_GAME, 54}, {7311, 4, TITLE_ACTION_BACK, 0},
		{7311, 5, TITLE_ACTION_NONE, 0},
	};
	for (const Case &test : cases)
	{
		TitleAction action = Title_GetItemAction(test.Menu, test.Cursor);
		EXPECT_EQ(action.Kind, test.Kind) << test.Menu << "/" << test.Cursor;
		if (test.Kind == TITLE_ACTION_GAME)
		{
			EXPECT_EQ(action.Value, test.Mode) << test.Menu << "/" << test.Cursor;
		}
	}
}

TEST_F(TitleTest, PathsDownAndBack)
{
	EXPECT_EQ(Title_EnterSubmenu(1, 0), 11);
	EXPECT_EQ(Title_EnterSubmenu(1, 1), 21);
	EXPECT_EQ(Title_EnterSubmenu(11, 2), 311);
	EXPECT_EQ(Title_EnterSubmenu(311, 4), 5311);
	EXPECT_EQ(Title_GoBack(311), 11);
	EXPECT_EQ(Title_GoBack(1311), 311);
	EXPECT_EQ(Title_GoBack(7311), 311);
	EXPECT_EQ(Title_GoBack(21), 1);
	EXPECT_EQ(Title_GoBack(1), 1);
}

TEST_F(TitleTest, CursorWrapsAndMovesOncePerPress)
{
	EXPECT_EQ(Pass(208), 0); // Down
	EXPECT_EQ(Game.title.cursor, 1);
	Pass(208); // still held
	EXPECT_EQ(Game.title.cursor, 1);
	Pass(0);
	Pass(0, 0x1); // pad down
	EXPECT_EQ(Game.title.cursor, 2);
	Pass(0);
	Pass(208); // wraps to the first
	EXPECT_EQ(Game.title.cursor, 0);
	Pass(0);
	Pass(200); // Up wraps to the last
	EXPECT_EQ(Game.title.cursor, 2);
}

TEST_F(TitleTest, ChoosingAndGoingBack)
{
	Pass(45); // X on "1人用モード"
	EXPECT_EQ(Game.title.MenuId, 11);
	EXPECT_EQ(Game.title.itemCount, 4);
	EXPECT_EQ(Game.title.cursor, 0);
	Pass(0);
	Pass(0, 0x1);
	Pass(0);
	Pass(0, 0x1);
	Pass(0);
	Pass(0, 0x20); // "ミッション"
	EXPECT_EQ(Game.title.MenuId, 311);
	Pass(0);
	Pass(0, 0x40); // back
	EXPECT_EQ(Game.title.MenuId, 11);
	Pass(0);
	Pass(0, 0x40);
	EXPECT_EQ(Game.title.MenuId, 1);
	Pass(0);
	EXPECT_EQ(Pass(0, 0x40), 1); // back at the root quits
	EXPECT_EQ(Game.title.quitRequest, 1);

	Game.title.quitRequest = 0;
	EXPECT_EQ(Pass(1), 1); // Esc
}

TEST_F(TitleTest, PointerChoosesOnlyOnTheFirstPassOfAPress)
{
	Script.MouseButtons = 1;
	Script.MouseX = 500; // on item 1, "対戦モード"
	Script.MouseY = 150;
	Pass(0);
	EXPECT_EQ(Game.title.MenuId, 21);
	Pass(0); // held on: nothing more
	EXPECT_EQ(Game.title.MenuId, 21);

	// A press that starts beside the items and moves onto one chooses
	// nothing.
	Script.MouseButtons = 0;
	Pass(0);
	Script.MouseButtons = 1;
	Script.MouseX = 300;
	Pass(0);
	Script.MouseX = 500;
	Script.MouseY = 200; // "戻る" (item 2) lies at y 192..228
	Script.MouseY = 200;
	Pass(0);
	EXPECT_EQ(Game.title.MenuId, 21);

	// Touch works as the pointer does.
	Script.MouseButtons = 0;
	Pass(0);
	Script.TouchCount = 1;
	Script.TouchX = 450;
	Script.TouchY = 200;
	Pass(0);
	EXPECT_EQ(Game.title.MenuId, 1);
}

} // namespace
