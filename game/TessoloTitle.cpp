// TessoloTitle.cpp

#include "TessoloTitle.h"

#include "TessoloDraw.h"
#include "TessoloGame.h"
#include "TessoloHost.h"
#include "TessoloInput.h"
#include "TessoloState.h"

#include "ZqLib.h"

namespace
{

// Set when an item ran a game in this pass: the game ends with the screen
// cleared, so the pass draws the title again before it flips.
int32_t TitleNeedsRedraw = 0;

// The number in each array's name is the MenuId that shows it. The last label must be the quit or
// back item, because Title_GetItemAction treats the last index that way.
const wchar_t *const Menu1[] = {L"1人用モード", L"対戦モード", L"終了"};
const wchar_t *const Menu11[] = {L"40ライン", L"ScoreAttack", L"ミッション", L"終了"};
const wchar_t *const Menu21[] = {L"2人対戦", L"CPU戦", L"戻る"};
const wchar_t *const Menu311[] = {L"連続で消せ", L"一番下を消せ", L"同時消しせよ", L"連鎖をせよ",
                                  L"形通り並べよ", L"全て消せ-1",   L"全て消せ-2",   L"戻る"};
const wchar_t *const Menu1311[] = {L"stage1-1", L"戻る"};
const wchar_t *const Menu2311[] = {L"stage2-1", L"stage2-2", L"stage2-3", L"戻る"};
const wchar_t *const Menu3311[] = {L"stage3-1", L"stage3-2", L"stage3-3", L"stage3-4", L"stage3-5", L"戻る"};
const wchar_t *const Menu4311[] = {L"stage4-1", L"stage4-2", L"stage4-3", L"stage4-4", L"戻る"};
const wchar_t *const Menu5311[] = {L"stage5-1", L"stage5-2", L"stage5-3", L"stage5-4", L"stage5-5", L"stage5-6",
                                   L"stage5-7", L"stage5-8", L"stage5-9", L"stage5-10", L"戻る"};
const wchar_t *const Menu6311[] = {L"stage6-1", L"stage6-2", L"stage6-3", L"stage6-4", L"stage6-5", L"stage6-6",
                                   L"stage6-7", L"stage6-8", L"stage6-9", L"stage6-10", L"戻る"};
const wchar_t *const Menu7311[] = {L"stage7-1", L"stage7-2", L"stage7-3", L"stage7-4", L"戻る"};

// A menu: its labels, and per item either a game mode (first game mode,
// counted up by item) or a fixed action.
struct MenuEntry
{
	int Id;
	const wchar_t *const *Labels;
	int Count;
	// Items 0 .. GameItems - 1 play the games FirstMode, FirstMode + 1, ...
	int GameItems;
	// Unused when GameItems is 0.
	int FirstMode;
};

// Taking the array by reference lets the compiler deduce its length, so adding a label updates
// Count by itself; a plain pointer would not compile here.
template <int N> constexpr int CountOf(const wchar_t *const (&)[N])
{
	return N;
}

// Items between the game items and the last one open submenus, and each needs an entry whose Id is
// what Title_EnterSubmenu computes. In menu 311, item 6 gives 311 + 1000 * 7 = 7311. FirstMode
// must follow the GameMode numbering: item 2 of menu 3311 plays mode 61 + 2 = 63.
const MenuEntry Menus[] = {
	{1, Menu1, CountOf(Menu1), 0, 0},
	{11, Menu11, CountOf(Menu11), 2, 1},
	{21, Menu21, CountOf(Menu21), 2, 3},
	{311, Menu311, CountOf(Menu311), 0, 0},
	{1311, Menu1311, CountOf(Menu1311), 1, 6},
	{2311, Menu2311, CountOf(Menu2311), 3, 11},
	{3311, Menu3311, CountOf(Menu3311), 5, 61},
	{4311, Menu4311, CountOf(Menu4311), 4, 71},
	{5311, Menu5311, CountOf(Menu5311), 10, 21},
	{6311, Menu6311, CountOf(Menu6311), 10, 41},
	{7311, Menu7311, CountOf(Menu7311), 4, 51},
};

// Exact comparison of doubles works because menu numbers are small whole numbers. Returns NULL
// when no menu has the number.
const MenuEntry *FindMenu(double menuId)
{
	for (const MenuEntry &menu : Menus)
		if ((double)menu.Id == menuId)
			return &menu;
	return NULL;
}

double PowerOf10(int n)
{
	double value = 1;
	while (n-- > 0)
		value *= 10;
	return value;
}

// One step of the cursor by the keys and buttons, once per press.
void MoveByKeys(int pad)
{
	int up = Game.title.keys[KEY_UP] || (pad & PAD_UP);
	int down = Game.title.keys[KEY_DOWN] || (pad & PAD_DOWN);
	int choose = GameHost.IsKeyDown(KEY_X) == 1 || (pad & PAD_ROTATE_RIGHT);
	int back = (pad & PAD_ROTATE_LEFT) != 0;
	// The count restarts only once all of these inputs are released, so pressing a second key
	// while the first is held does nothing.
	if (!up && !down && !choose && !back)
	{
		Game.title.pressCount = 0;
		return;
	}
	if (++Game.title.pressCount != 1)
		return;
	// The cursor wraps at both ends. If several inputs are down at once, up wins over down, down
	// over choose, and choose over back.
	int last = Game.title.itemCount - 1;
	if (up)
		Game.title.cursor = Game.title.cursor != 0 ? Game.title.cursor - 1 : last;
	else if (down)
		Game.title.cursor = Game.title.cursor != last ? Game.title.cursor + 1 : 0;
	else if (choose)
	{
		Title_ActivateItem();
		Title_SelectMenu();
	}
	else if (Game.title.MenuId == 1)
		Game.title.quitRequest = 1;
	else
	{
		Game.title.MenuId = Title_GoBack(Game.title.MenuId);
		Title_SelectMenu();
	}
}

// A press on an item chooses it; only the first pass of a press counts.
void ChooseByPointer(void)
{
	int touches = GameHost.GetTouchCount();
	if (!(GameHost.GetMouseButtons() & 1) && touches == 0)
	{
		Game.title.pointerCount = 0;
		return;
	}
	// The position is refreshed on each pass of a press, but only the first pass tests it, so
	// sliding onto an item does not choose it.
	Game.title.pointerCount++;
	if (touches > 0)
		GameHost.GetTouchPoint(0, &Game.title.pointerX, &Game.title.pointerY, NULL, NULL, NULL);
	else
		GameHost.GetMousePosition(&Game.title.pointerX, &Game.title.pointerY);
	if (Game.title.pointerCount != 1)
		return;
	for (int k = 0; k < Game.title.itemCount; k++)
	{
		// Items run down in columns of twelve. Item 3 covers x 440 to 590 and y 238 to 274, edges
		// included; a press in the gap between two items hits nothing.
		int left = 440 + 180 * (k / 12), top = 100 + 46 * (k % 12);
		if (Game.title.pointerX >= left && Game.title.pointerX <= left + 150 && Game.title.pointerY >= top &&
		    Game.title.pointerY <= top + 36)
		{
			Game.title.cursor = k;
			Title_ActivateItem();
			Title_SelectMenu();
			// Leave the loop now: the item count and cursor may already belong to another menu.
			return;
		}
	}
}

} // namespace

int Title_GetMenuItems(double menuId, const wchar_t *const **labels)
{
	const MenuEntry *menu = FindMenu(menuId);
	if (labels != NULL)
		*labels = menu != NULL ? menu->Labels : NULL;
	return menu != NULL ? menu->Count : 0;
}

// The order of the tests decides the kind: game items first, then the last item, and what remains
// is a submenu. In menu 11, item 1 plays mode 2, item 2 opens a submenu and item 3 quits.
TitleAction Title_GetItemAction(double menuId, int cursor)
{
	const MenuEntry *menu = FindMenu(menuId);
	if (menu == NULL || cursor < 0 || cursor >= menu->Count)
		return TitleAction{TITLE_ACTION_NONE, 0};
	if (cursor < menu->GameItems)
		return TitleAction{TITLE_ACTION_GAME, menu->FirstMode + cursor};
	if (cursor == menu->Count - 1)
		return TitleAction{menu->Id == 1 || menu->Id == 11 ? TITLE_ACTION_QUIT : TITLE_ACTION_BACK, 0};
	return TitleAction{TITLE_ACTION_SUBMENU, 0};
}

// Puts the item's number in front of the menu's digits: item 2 of menu 11 has two digits below it,
// so 11 + 100 * 3 = 311.
double Title_EnterSubmenu(double menuId, int cursor)
{
	int digits = menuId / 1000 >= 1 ? 4 : menuId / 100 >= 1 ? 3 : menuId / 10 >= 1 ? 2 : 1;
	return menuId + PowerOf10(digits) * (cursor + 1);
}

// Undoes Title_EnterSubmenu: 7311 has leading digit 7 at power 3, so 7311 - 7000 = 311, then 11,
// then 1.
double Title_GoBack(double menuId)
{
	long long n = (long long)menuId;
	int power;
	if (n >= 1000)
		power = 3;
	else if (menuId / 100 >= 1)
		power = 2;
	else if (menuId / 10 >= 1)
		power = 1;
	else
		return menuId; // the root has nothing above it
	long long leading = n / (long long)PowerOf10(power);
	return menuId - PowerOf10(power) * (double)leading;
}

// Must follow a change of MenuId, since cursor and itemCount still describe the previous menu.
void Title_SelectMenu(void)
{
	Game.title.cursor = 0;
	Game.title.itemCount = Title_GetMenuItems(Game.title.MenuId, NULL);
}

// Changes MenuId without refreshing the cursor or item count; both callers here run
// Title_SelectMenu right after it.
void Title_ActivateItem(void)
{
	TitleAction action = Title_GetItemAction(Game.title.MenuId, Game.title.cursor);
	switch (action.Kind)
	{
	case TITLE_ACTION_SUBMENU:
		Game.title.MenuId = Title_EnterSubmenu(Game.title.MenuId, Game.title.cursor);
		break;
	case TITLE_ACTION_BACK:
		Game.title.MenuId = Title_GoBack(Game.title.MenuId);
		break;
	case TITLE_ACTION_QUIT:
		Game.title.quitRequest = 1;
		break;
	case TITLE_ACTION_GAME:
		Game_SelectMode(action.Value);
		Game_Play();
		TitleNeedsRedraw = 1;
		break;
	default:
		break;
	}
}

// Leaves MenuId and quitRequest as they are, so the title opens at whatever menu MenuId holds.
void Title_Begin(void)
{
	Game.title.cursor = 0;
	Game.title.itemCount = 0;
	Game.title.pressCount = 0;
	Game.title.pointerCount = 0;
	Draw_LoadTitlePicture();
	Title_SelectMenu();
}

// Drawing comes before input, so a cursor or menu change normally shows on the next pass.
int Title_Pass(void)
{
	Title_DrawScreen();
	GameHost.GetAllKeys(Game.title.keys);
	int pad = GameHost.GetPadButtons(0x1001);
	MoveByKeys(pad);
	ChooseByPointer();
	if (TitleNeedsRedraw)
	{
		TitleNeedsRedraw = 0;
		Title_DrawScreen();
	}
	Draw_Present();
	return Game.title.keys[KEY_ESCAPE] != 0 || Game.title.quitRequest == 1;
}

// Ends when the message pump returns non-zero or a pass asks to stop.
void Title_Run(void)
{
	Title_Begin();
	while (PumpMessages() == 0)
		if (Title_Pass())
			return;
}
