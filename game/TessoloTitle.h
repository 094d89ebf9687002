// TessoloTitle.h
// The title menu: a tree of text menus walked with the keyboard, pad 1 or
// the pointer. MenuId's decimal digits record the path: entering item k of
// a menu whose number has d digits adds 10^d (k + 1); going back removes
// the leading digit. The root is 1.

#ifndef TESSOLO_TITLE_H
#define TESSOLO_TITLE_H

// What choosing an item does.
enum TitleActionKind
{
	TITLE_ACTION_NONE,
	TITLE_ACTION_SUBMENU,
	TITLE_ACTION_BACK,
	TITLE_ACTION_QUIT,
	TITLE_ACTION_GAME
};

struct TitleAction
{
	TitleActionKind Kind;
	int Value; // the game mode of a game item
};

// The items of a menu: their labels and their number (0 for a MenuId
// without a menu).
int Title_GetMenuItems(double menuId, const wchar_t *const **labels);
// The action of item `cursor` of menu `menuId`.
TitleAction Title_GetItemAction(double menuId, int cursor);

// The menu number one level down (item `cursor`) and one level up.
double Title_EnterSubmenu(double menuId, int cursor);
double Title_GoBack(double menuId);

// Cursor to 0, item count of MenuId.
void Title_SelectMenu(void);
// Performs the action of the item under the cursor; a game item plays the
// game.
void Title_ActivateItem(void);
// The start of a title: cursor, picture, menu.
void Title_Begin(void);
// One pass of the title after the message pump: draws, reads the keys,
// the pad and the pointer and acts; returns 1 when the title ends (Esc or
// the quit item).
int Title_Pass(void);
// The title loop.
void Title_Run(void);

#endif
