// TessoloGame.cpp

#include "TessoloGame.h"

#include "TessoloBag.h"
#include "TessoloCpu.h"
#include "TessoloDraw.h"
#include "TessoloHost.h"
#include "TessoloInput.h"
#include "TessoloPanel.h"
#include "TessoloPiece.h"
#include "TessoloScore.h"
#include "TessoloStage.h"
#include "TessoloState.h"

#include "ZqLib.h"

namespace
{

// Runs a game from its reset to its result screen, one frame at a time. Game_Play calls
// Game_RunFrame until that returns nonzero or the message pump returns -1. In each frame both
// players take a step, a panel step or a falling-piece step as panelMode says; the matches of
// panel players are scored after both steps, and the drawing, the wait and the end tests follow.
// The steps leave their results in the shared Players, Field and Game state, so their order within
// the frame matters.
int HasCells(const int32_t cells[5][5])
{
	for (int i = 0; i < 5; i++)
		for (int j = 0; j < 5; j++)
			if (cells[i][j] != 0)
				return 1;
	return 0;
}

// The attack meter's timer: pending rows are due 120 frames (plus the
// delays that chains add) after they reached one row.
void UpdateGarbageTimer(PlayerState &player)
{
	// Garbage is counted in tenths of a row: 10 is the first whole row, and below that the wait
	// starts over.
	if (player.garbage[0] < 10)
		player.garbageTimer[0] = 0;
	else if (player.garbageTimer[0] >= player.garbageDelay[0] + 120 || player.garbageInsert[0])
	{
		player.garbageInsert[0] = 1;
		player.garbageDelay[0] = 0;
		player.garbageTimer[0] = 0;
	}
	else
		player.garbageTimer[0]++;
}

void RotateOnRequest(int p, int32_t &request, void (*rotate)(int))
{
	if (request != 1)
		return;
	PlayerState &player = Players[p];
	rotate(p);
	request = 0;
	// IsTSpin compares these with the piece's place when it locks, using the same rounding, so a
	// later sideways step or a fall into another row undoes the spin.
	Game.tspinColumn = player.pieceX / 40;
	Game.tspinRow = (player.pieceY + 24) / 40;
}

void SwapToPanels(int p)
{
	PlayerState &player = Players[p];
	int down;
	if (p == 0)
		down = (Game_ReadPad(0) & PAD_BUILD) || ((Game.mouseButtons & 1 || GameHost.GetTouchCount() > 0) &&
		                                        Game.pointerX >= 172 && Game.pointerX <= 272 &&
		                                        Game.pointerY >= 10 && Game.pointerY <= 90);
	else
		down = (Game_ReadPad(1) & PAD_BUILD) != 0;
	if (!down)
	{
		player.modeButtonLatch = 0;
		return;
	}
	if (player.swapReady >= 1 && player.modeButtonLatch == 0 && Game.gameMode <= 5)
	{
		player.panelMode = Panel_Enter(p, player.swapReady);
		player.swapReady = 0;
		// The latch makes Panel_BuildButton ignore the press that entered the mode until it is
		// released.
		player.modeButtonLatch = 1;
	}
}

void FallingFrame(int p)
{
	PlayerState &player = Players[p];
	Game_SpawnPiece(p);
	if (p == 0)
		Game_ReadPlayer1Input(p);
	else
		Game_ReadPlayer2Input(p);
	Game_ReadPointer();
	Cpu_Step(p);

	RotateOnRequest(p, player.rotateRightRequest, Piece_RotateRight);
	RotateOnRequest(p, player.rotateLeftRequest, Piece_RotateLeft);
	// Rotate goes back to this value when a rotation finds no room, so it is taken after the
	// requests are served.
	player.previousRotation = player.rotation;

	if (player.pieceState == 2 && !HasCells(player.cells))
	{
		if (!player.holdUsed)
		{
			player.holdSwap = player.holdKind;
			player.spawnRule = -1;
			player.holdKind = player.pieceKind;
		}
		player.lockCounter = 0;
		player.pieceX = 192;
		player.pieceY = -80;
		player.pieceState = 1;
	}

	Piece_FindGhostRow(p);
	Piece_UpdateLockDelay(p);
	if (player.clearing == 1)
	{
		Garbage_Offset(p);
		Field_RemoveRows(p);
		if (!player.allClearChecked)
			player.allClearChecked = Field_CheckAllClear(p);
	}
	else
		player.allClearChecked = 0;

	SwapToPanels(p);

	player.collided = Piece_TouchesBelow(p);
	// Piece_UpdateLockDelay has already counted for a piece on the ground, so only a piece in the
	// air falls here, one pixel a frame.
	if (player.lockCounter == 0 && player.pieceState == 2)
		player.pieceY++;
	// A drop asked for in the frame its piece locked does not carry over to
	// the next piece.
	if (player.hardDropRequest == 1 && player.pieceState == 2)
	{
		player.pieceY = player.ghostY;
		// The count must pass 32, so an unmoved piece locks on the third frame from here (31, 32,
		// 33), or on the second with soft drop (32, 34).
		player.lockCounter = 30;
	}
	player.hardDropRequest = 0;
	if (player.softDrop == 1)
		for (int i = 0; i < 23; i++)
			if (player.lockCounter == 0 && player.pieceState == 2 && Piece_TouchesBelow(p) == 0)
				player.pieceY++;
}

void UpdatePanelFalls(int p)
{
	PlayerState &player = Players[p];
	for (int r = 15; r >= 0; r--)
		for (int c = 1; c <= 11; c++)
		{
			int falls = Field[p][r][c] != CELL_EMPTY &&
			            (Field[p][r + 1][c] == CELL_EMPTY || panelFallFlag[p][r + 1][c] == 1);
			panelFallFlag[p][r][c] = falls;
			// A mark of 3 drops to 2 in the first frame its panel rests, when a match can start,
			// and to 1 in the next, when Panel_UpdateChain sees that match and still counts it as
			// a chain.
			if (!falls && chainMark[p][r][c] > 0 && garbageBreakTimer[p][r][c] <= 0)
				chainMark[p][r][c]--;
		}
	player.panelsFalling = 0;
	for (int r = 15; r >= 0; r--)
		for (int c = 0; c <= 12; c++)
		{
			if (panelFallFlag[p][r][c] != 1)
				continue;
			player.panelsFalling = 1;
			// A panel moves one row on its fourth falling frame. Trading places with the cell
			// below lifts the gap, so the panel above can follow in the same upward pass.
			if (++panelFallStep[p][r][c] < 4)
				continue;
			int32_t kind = Field[p][r][c];
			Field[p][r][c] = Field[p][r + 1][c];
			Field[p][r + 1][c] = kind;
			chainMark[p][r + 1][c] = chainMark[p][r][c];
			chainMark[p][r][c] = 0;
			panelFallStep[p][r][c] = 0;
			panelFallFlag[p][r + 1][c] = 1;
		}
}

// A breaking garbage block spreads to the garbage rows below that share
// its hole column; breaking blocks turn into panels.
void UpdateGarbageBreaks(int p)
{
	int breaking[PLAY_ROWS];
	for (int k = 0; k < PLAY_ROWS; k++)
	{
		breaking[k] = 0;
		for (int c = 1; c <= 12; c++)
		{
			if (Field[p][k][c] == CELL_GRAY)
				Game.holeColumnMemory[p][k] = c;
			if (garbageBreakTimer[p][k][c] == 120)
				breaking[k] = 1;
		}
	}
	for (int k = 0; k < PLAY_ROWS - 1; k++)
		if (breaking[k] && Game.holeColumnMemory[p][k] == Game.holeColumnMemory[p][k + 1])
		{
			breaking[k + 1] = 1;
			Game.breakBudget += 120;
		}
	for (int k = 0; k < PLAY_ROWS; k++)
		if (breaking[k])
			for (int c = 1; c <= 12; c++)
				if (Field[p][k][c] == CELL_GARBAGE)
				{
					garbageBreakTimer[p][k][c] = 120;
					chainMark[p][k][c] = 3;
				}

	for (int r = 0; r < PLAY_ROWS; r++)
		for (int c = 1; c <= 12; c++)
		{
			int32_t &timer = garbageBreakTimer[p][r][c];
			if (timer == 120)
				Field[p][r][c] = Panel_RandomColour();
			if (timer <= 0)
				continue;
			// A finished cell waits at 1 while the shared budget lasts, taking 1 from it each
			// frame: twenty waiting cells use up the 120 of one extra row in six frames. Until its
			// timer reaches 0 a cell cannot match.
			if (timer == 1 && Game.breakBudget > 0)
				Game.breakBudget--;
			else
				timer--;
		}
}

void UpdateRisingRows(PlayerState &player)
{
	if (Game.gameMode > 4 || player.garbage[1] >= 10 || player.panelsClearing != 0)
		return;
	if (player.garbageTimer[1] > player.garbageDelay[1] + 600)
	{
		player.garbage[1] = 10;
		player.garbageInsert[1] = 1;
		player.garbageDelay[1] = 0;
		player.garbageTimer[1] = 0;
	}
	else
		player.garbageTimer[1]++;
}

// From the top, rows without a panel lose their gray cells.
void ClearLooseGray(int p)
{
	for (int r = 0; r < PLAY_ROWS; r++)
	{
		// Gray below the first row with a panel stays, since panels may rest on it.
		for (int c = 1; c <= 12; c++)
			if (Panel_IsColour(Field[p][r][c]))
				return;
		for (int c = 1; c <= 12; c++)
			if (Field[p][r][c] == CELL_GRAY)
				Field[p][r][c] = CELL_EMPTY;
	}
}

void PanelFrame(int p)
{
	PlayerState &player = Players[p];
	Cpu_PanelStep(p);
	player.moveRepeat = Panel_MoveCursorSideways(p, player.moveRepeat);

	int pad = Game_ReadPad(p);
	// hardDropHeld serves here as the cursor's repeat count: a step at 0, then at 8, 10, 12 and so
	// on.
	int repeatAllows = player.hardDropHeld < 1 || (player.hardDropHeld > 6 && player.hardDropHeld % 2 == 0);
	if (pad & PAD_UP)
	{
		if (repeatAllows && player.cursorY > 90)
			player.cursorY -= 40;
		player.hardDropHeld++;
	}
	else if (pad & PAD_DOWN)
	{
		if (repeatAllows && player.cursorY < 650)
			player.cursorY += 40;
		player.hardDropHeld++;
	}
	else
		player.hardDropHeld = 0;

	// The swap comes before the falls, so a panel pushed over a gap starts to fall in the same
	// frame.
	Panel_Swap(p);
	UpdatePanelFalls(p);
	UpdateGarbageBreaks(p);
	Panel_UpdateChain(p);
	UpdateRisingRows(player);
	ClearLooseGray(p);
	Garbage_Insert(p);
	Panel_BuildButton(p);
}

void ScorePanelMatches(int p)
{
	PlayerState &player = Players[p];
	Panel_FindMatches(p);
	Panel_CountDown(p);
	int n = player.matchCount, chain = player.chainCount;
	Game.blockCount += n;
	if (n < 3)
		return;
	// Three panels give 60, four 80 + 40 = 120, six 120 + 100 = 220 and ten 200 + 200 = 400.
	int points = 20 * n;
	if (n >= 10)
		points += 20 * n;
	else if (n >= 6)
		points += 20 * n - 20;
	else if (n >= 4)
		points += 20 * n - 40;
	if (chain == 2)
		points += 100;
	else if (chain == 3)
		points += 160;
	else if (chain >= 4)
		points += 300 * (chain - 3);
	player.score += points;
	if (n < 4)
		return;
	player.garbageDelay[0] += 20;
	player.garbageDelay[1] += 20;
	// Four panels add 5, five add 7, six add 9 and seven add 10, which is enough to attack alone.
	player.attackRemainder += 2 * n - 4 + (n <= 6 ? 1 : 0);
	if (player.attackRemainder >= 10)
		Players[Game_Opponent(p)].garbage[0] += player.attackRemainder;
	player.attackRemainder %= 10;
}

// The failures of the missions, tested for player 1 after each frame.
int OutOfPiecesOrFailed(void)
{
	PlayerState &player = Players[0];
	int32_t mode = Game.gameMode;
	int held = player.holdKind != PIECE_NONE ? 1 : 0;
	// With a pieceLimit of 10 this fails at a count of 14, or at 15 with a piece in hold.
	if (mode >= 21 && player.pieceCount >= Game.pieceLimit + 4 + held)
		return 1;
	if (mode == MODE_STAGE1_1 && player.pieceCount - held >= 5 && (player.combo == -1 || player.combo == 6))
		return 1;
	return mode > 60 && player.score > 0 && player.chainCount == 0;
}

} // namespace

void Game_SelectMode(int mode)
{
	Game.gameMode = mode;
	Game_ApplyModeSettings();
}

void Game_Reset(void)
{
	GameHost.GetPadCount();
	Game_ResetState(GameHost.GetTimeMs());
	Draw_SetFontSize(20);
	Draw_ClearScreen();
	Game_SetupField();
	Draw_LoadGamePictures();
}

int Game_RunFrame(void)
{
	GameHost.GetAllKeys(Game.keys);
	Game_ReadFramePointer();

	for (int p = 0; p < 2; p++)
	{
		UpdateGarbageTimer(Players[p]);
		if (Players[p].panelMode == 1)
			PanelFrame(p);
		else
			FallingFrame(p);
	}
	// Scoring after both steps keeps a match attack by either player from reaching the other's
	// garbage timer before the next frame.
	for (int p = 0; p < 2; p++)
		if (Players[p].panelMode == 1)
			ScorePanelMatches(p);

	for (int p = 0; p < Game.fieldCount; p++)
	{
		for (int r = 0; r < PLAY_ROWS; r++)
			Field[p][r][1] = Field[p][r][12] = Field[p][r][13] = CELL_WALL;
		if (Players[p].panelMode == 1 && Players[p].matchCount != 0)
			Game.lastMatchCount = Players[p].matchCount;
	}
	// The screen is cleared only now: reading the keys runs the window's
	// messages, and a repaint among them shows the draw screen as it is.
	Draw_ClearScreen();
	Game_DrawFrame();

	Game.frameCount++;
	Draw_Present();
	GameHost.Wait(20);
	Game_CheckGoal();

	if (OutOfPiecesOrFailed())
	{
		// The goal is tested again before the failure counts, so a goal met in this frame wins.
		Game_CheckGoal();
		if (Game.goalReached == 0)
			Players[0].toppedOut = 1;
	}
	// A piece starting at x 192 has its box over columns 4 to 8, so these are the middle three;
	// anything left there in row 0 is a top-out.
	for (int p = 0; p < 2; p++)
		for (int c = 5; c <= 7; c++)
			if (Field[p][0][c] != CELL_EMPTY)
				Players[p].toppedOut = 1;

	// A reached goal keeps the game running for 30 more frames, during which a top-out no longer
	// ends it.
	if (Game.goalReached == 1 && Game.frameCount - Game.goalFrame > 30)
		return 1;
	if (Game.goalReached == 0 && (Players[0].toppedOut == 1 || Players[1].toppedOut == 1))
		return 1;
	return Game.keys[KEY_ESCAPE] != 0;
}

void Game_ShowResult(void)
{
	Draw_SetFontSize(40);
	Game_DrawResult();
	GameHost.Wait(2000);
	Draw_ClearScreen();
}

void Game_Play(void)
{
	Game_Reset();
	while (PumpMessages() != -1)
		if (Game_RunFrame())
			break;
	Game_ShowResult();
}
