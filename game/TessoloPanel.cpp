// TessoloPanel.cpp

#include "TessoloPanel.h"

#include "TessoloHost.h"
#include "TessoloInput.h"
#include "TessoloScore.h"
#include "TessoloState.h"

#include "ZqLib.h"

namespace
{

// Turns a settled field into coloured panels, runs the swapping and matching, and turns back to
// falling pieces. Cursor and drag choose two cells for Panel_Swap; Panel_FindMatches then starts a
// timer on each matched cell and Panel_CountDown runs it down, breaks garbage beside it and
// empties the cell. Panel_UpdateChain, called earlier in the next frame, sees a new match at 59
// before Panel_CountDown counts it, so chainCount is right when the match is scored. The timers,
// fall flags and chain marks are kept per cell, beside Field.
int CursorColumn(int p)
{
	// For player 1 a cursorX of 72 gives 1, so the cursor covers columns 2 and 3; 392 gives 9,
	// columns 10 and 11, the last before the right wall.
	return (Players[p].cursorX - 575 * p - 32) / 40;
}

int CursorRow(int p)
{
	return (Players[p].cursorY - 50) / 40;
}

// The pointer as the panel mode reads it: pressed with the left button or
// exactly one touch point; the position is read again when pressed.
int ReadPanelPointer(void)
{
	Game.mouseButtons = GameHost.GetMouseButtons();
	int touches = GameHost.GetTouchCount();
	int pressed = (Game.mouseButtons & 1) || touches == 1;
	if (touches == 1)
		GameHost.GetTouchPoint(0, &Game.pointerX, &Game.pointerY, NULL, NULL, NULL);
	if (Game.mouseButtons & 1)
		GameHost.GetMousePosition(&Game.pointerX, &Game.pointerY);
	return pressed;
}

int PointerIn(int left, int top, int right, int bottom)
{
	return Game.pointerX >= left && Game.pointerX <= right && Game.pointerY >= top && Game.pointerY <= bottom;
}

int Clamp(int value, int low, int high)
{
	return value < low ? low : value > high ? high : value;
}

} // namespace

int Panel_IsColour(int kind)
{
	return kind == CELL_YELLOW || kind == CELL_GREEN || kind == CELL_PURPLE || kind == CELL_LIGHTBLUE ||
	       kind == CELL_RED || kind == CELL_ORANGE;
}

int Panel_RandomColour(void)
{
	int colour = GetRandomUpTo(4) + 4;
	// The draw gives 4 to 8; moving 7 and 8 up by one leaves out 7 and reaches 9.
	return colour > 6 ? colour + 1 : colour;
}

int Panel_Enter(int p, int swapReady)
{
	if (swapReady < 1)
		return 0;
	PlayerState &player = Players[p];
	Game.showGhost = 0;
	// The scan for the first well-filled row reads emptyPerRow, so the counts are renewed first.
	Field_CountRowSpaces(p);
	// The piece is parked above the field, off whatever ground it had
	// touched: back from the panels it falls from there.
	player.pieceX = 192;
	player.pieceY = -120;
	player.lockCounter = 0;

	// Gray fills the stack from its first well-filled row down.
	int first = 0;
	while (first < PLAY_ROWS && player.emptyPerRow[first] >= 5)
		first++;
	for (int r = first; r < PLAY_ROWS; r++)
		for (int c = 1; c <= 12; c++)
			if (Field[p][r][c] == CELL_EMPTY)
				Field[p][r][c] = CELL_GRAY;

	// And every gap under a block, down to the floor.
	for (int c = 1; c <= 12; c++)
		for (int r = 1; r <= FLOOR_ROW; r++)
			if (Field[p][r][c] == CELL_EMPTY && Field[p][r - 1][c] != CELL_EMPTY)
				Field[p][r][c] = CELL_GRAY;

	// Settled blocks become panels, none beside one of its colour.
	for (int r = 0; r < PLAY_ROWS; r++)
		for (int c = 1; c <= 11; c++)
		{
			if (Field[p][r][c] != CELL_BLOCK)
				continue;
			int colour;
			// Five colours are drawn from and at most four neighbours rule one out, so a fitting
			// colour exists and the loop can end.
			do
				colour = Panel_RandomColour();
			while (colour == Field[p][r][c + 1] || colour == Field[p][r][c - 1] ||
			       (r >= 1 && colour == Field[p][r - 1][c]) || (r <= 14 && colour == Field[p][r + 1][c]));
			Field[p][r][c] = colour;
		}
	return 1;
}

int Panel_MoveCursorSideways(int p, int moveRepeat)
{
	PlayerState &player = Players[p];
	int pad = Game_ReadPad(p);
	int direction = pad & PAD_LEFT ? -1 : pad & PAD_RIGHT ? 1 : 0;
	if (direction == 0)
		return 0;
	int k = CursorColumn(p);
	// The cursor covers k + 1 and k + 2, so k is the cell to its left and k + 3 the one to its
	// right.
	int beside = direction < 0 ? k : k + 3;
	if ((moveRepeat < 1 || (moveRepeat > 6 && moveRepeat % 2 == 0)) &&
	    Field_At(p, CursorRow(p), beside) != CELL_WALL)
		player.cursorX += 40 * direction;
	return moveRepeat + 1;
}

int Panel_PointerDrag(int p)
{
	PlayerState &player = Players[p];
	int pressed = ReadPanelPointer();
	if (!pressed || !PointerIn(0, 0, 567, 900))
	{
		Game.dragStartX = 0;
		Game.dragStartY = 0;
		Game.pointerHeldFrames = 0;
		return 0;
	}
	Game.pointerHeldFrames++;
	if (Game.pointerHeldFrames <= 2)
	{
		Game.dragStartX = Game.pointerX;
		Game.dragStartY = Game.pointerY;
		return 0;
	}
	int start = (Game.dragStartX - 32) / 40;
	int now = (Game.pointerX - 32) / 40;
	// The cursor covers the column where the drag started and the one it moved to. From start 5, a
	// move to 4 gives cursorX 192, columns 5 and 6; a move to 6 gives 232, columns 6 and 7.
	if (now == start - 1)
		player.cursorX = 40 * now + 32;
	else if (now == start + 1)
		player.cursorX = 40 * now - 8;
	else
		return 0;
	// The cursor stays where the pad can take it: over the play rows and
	// columns.
	player.cursorX = Clamp(player.cursorX, 72, 392);
	// The row comes from where the drag started, so drifting up or down does not change it.
	player.cursorY = Clamp(40 * ((Game.dragStartY - 50) / 40) + 50, 90, 650);
	Game.dragStartX = Game.pointerX;
	return 1;
}

void Panel_Swap(int p)
{
	PlayerState &player = Players[p];
	int active;
	if (p == 0)
		active = (Game_ReadPad(0) & (PAD_BUTTON_A | PAD_ROTATE_RIGHT)) || Panel_PointerDrag(0) == 1;
	else
		active = (Game_ReadPad(1) & (PAD_BUTTON_A | PAD_ROTATE_RIGHT)) != 0;
	if (player.cpuSwapRequest == 1)
		active = 1;
	if (!active)
	{
		player.swapLatch = 0;
		return;
	}
	if (player.swapLatch != 0)
		return;
	int row = CursorRow(p);
	int k = CursorColumn(p);
	if (row < 0 || row >= PLAY_ROWS)
		return;
	int32_t a = Field_At(p, row, k + 1), b = Field_At(p, row, k + 2);
	if (a == CELL_GARBAGE || a == CELL_WALL || b == CELL_GARBAGE || b == CELL_WALL)
		return;
	if (panelMatchTimer[p][row][k + 1] != 0 || panelMatchTimer[p][row][k + 2] != 0)
		return;
	Field[p][row][k + 1] = b;
	Field[p][row][k + 2] = a;
	// The latch is set only by a swap that happened: a held button whose swap was refused tries
	// again each frame.
	player.swapLatch = 1;
}

void Panel_FindMatches(int p)
{
	for (int r = 1; r < PLAY_ROWS; r++)
		for (int c = 1; c <= 12; c++)
		{
			int32_t v = Field[p][r][c];
			// Each cell is tried as the middle of three, so longer runs come from overlapping
			// threes. A timer of 60 was set in this same scan and may still join a run; a lower
			// one belongs to an older match.
			if (!Panel_IsColour(v) || (panelMatchTimer[p][r][c] != 0 && panelMatchTimer[p][r][c] != 60))
				continue;
			const int runs[2][2] = {{0, 1}, {1, 0}};
			for (const auto &run : runs)
			{
				int r0 = r - run[0], c0 = c - run[1], r1 = r + run[0], c1 = c + run[1];
				if (Field[p][r0][c0] != v || Field[p][r1][c1] != v)
					continue;
				if (garbageBreakTimer[p][r0][c0] || garbageBreakTimer[p][r][c] || garbageBreakTimer[p][r1][c1] ||
				    panelFallFlag[p][r0][c0] || panelFallFlag[p][r][c] || panelFallFlag[p][r1][c1])
					continue;
				int32_t *timers[3] = {&panelMatchTimer[p][r0][c0], &panelMatchTimer[p][r][c],
				                      &panelMatchTimer[p][r1][c1]};
				for (int32_t *timer : timers)
					if (*timer == 0)
						*timer = 60;
			}
		}
}

void Panel_CountDown(int p)
{
	PlayerState &player = Players[p];
	player.panelsClearing = 0;
	player.matchCount = 0;
	int n = 0, popupRow = 0, popupColumn = 0;
	for (int r = 0; r < PLAY_ROWS; r++)
		for (int c = 1; c <= 12; c++)
		{
			int32_t &timer = panelMatchTimer[p][r][c];
			if (timer == 0)
				continue;
			const int beside[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
			for (const auto &offset : beside)
			{
				int br = r + offset[0], bc = c + offset[1];
				if (br >= 0 && Field[p][br][bc] == CELL_GARBAGE)
					garbageBreakTimer[p][br][bc] = 120;
			}
			// A timer passes 59 once, in the frame after its match was found, so each cleared
			// panel is counted a single time.
			if (timer == 59)
			{
				n++;
				player.matchCount = n;
			}
			if (n == 2)
			{
				popupRow = r;
				popupColumn = c;
			}
			timer--;
			if (timer == 0)
			{
				// Whatever stood above the vanished panel may now fall into a chain;
				// Panel_UpdateChain wipes the marks of empty cells.
				for (int above = 0; above < r; above++)
					chainMark[p][above][c] = 3;
				Field[p][r][c] = CELL_EMPTY;
			}
			else
				player.panelsClearing = 1;
		}
	if (n >= 4 || (n == 3 && player.chainCount >= 2))
	{
		Game.chainPopupRow = popupRow;
		Game.chainPopupColumn = popupColumn;
	}
}

void Panel_UpdateChain(int p)
{
	PlayerState &player = Players[p];
	PlayerState &opponent = Players[Game_Opponent(p)];
	int active = 0;
	for (int r = 0; r < PLAY_ROWS; r++)
		for (int c = 2; c <= 11; c++)
		{
			if (Field[p][r][c] == CELL_EMPTY || Field[p][r][c] == CELL_GRAY)
				chainMark[p][r][c] = 0;
			if (!player.panelsFalling && !player.panelsClearing && chainMark[p][r][c] <= 0)
				continue;
			active = 1;
			// This is a flag and not a count, so several marked panels matching in one frame raise
			// the chain by one.
			if (panelMatchTimer[p][r][c] == 59 && chainMark[p][r][c] > 0)
				player.chainStep = 1;
			else if (player.chainCount == 0 && (chainMark[p][r][c] > 0 || player.panelsClearing))
				player.chainCount = 1;
		}

	if (player.chainStep == 1)
	{
		player.chainCount++;
		if (player.chainCount == 2)
		{
			// The attack grows by 10, one row, for each step from the second on: a chain of four
			// has gathered 30.
			player.chainAttack += 10;
			player.garbageDelay[0] += 60;
			player.garbageDelay[1] += 60;
		}
		else if (player.chainCount >= 3)
		{
			player.chainAttack += 10;
			opponent.holeChangeRows++;
			player.garbageDelay[0] += 90;
			player.garbageDelay[1] += 90;
		}
		player.chainStep = 0;
	}

	// The gathered attack is handed over only when nothing falls, clears or carries a mark, which
	// is when the chain has ended.
	if (!active)
	{
		opponent.garbage[0] += player.chainAttack;
		if (player.chainCount > 2)
			opponent.garbageTimer[0] = GameHost.GetTimeMs() - Game.startTimeMs;
		player.chainAttack = 0;
		player.chainCount = 0;
	}
}

void Panel_BuildButton(int p)
{
	PlayerState &player = Players[p];
	// A player's own press is read afresh each frame, while a CPU request stays until it is served
	// or refused below.
	if (player.cpuControlled == 0)
		player.buildPressed = 0;
	int pressed;
	if (p == 0)
	{
		pressed = Game.keys[KEY_LSHIFT] || Game.keys[KEY_RSHIFT] || (Game_ReadPad(0) & PAD_BUILD);
		if (ReadPanelPointer() && (PointerIn(172, 10, 272, 90) || PointerIn(72, 10, 162, 90)))
			pressed = 1;
	}
	else
		pressed = (Game_ReadPad(1) & PAD_BUILD) != 0;
	if (pressed)
		player.buildPressed = 1;
	else
		player.modeButtonLatch = 0;

	if (player.buildPressed != 1)
		return;
	if (player.modeButtonLatch == 0 && !player.panelsFalling && !player.panelsClearing && Game.gameMode < 6)
	{
		// The latch also keeps this press from counting as a new one in SwapToPanels. Only the
		// gray filling is removed; the coloured panels stay in the field.
		player.modeButtonLatch = 1;
		for (int r = 0; r < PLAY_ROWS; r++)
			for (int c = 0; c <= 12; c++)
			{
				panelFallStep[p][r][c] = 0;
				if (Field[p][r][c] == CELL_GRAY)
					Field[p][r][c] = CELL_EMPTY;
			}
		player.panelMode = 0;
		Game.showGhost = 1;
	}
	else
		player.buildPressed = 0;
}
