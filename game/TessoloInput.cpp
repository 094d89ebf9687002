// TessoloInput.cpp

#include "TessoloInput.h"

#include "TessoloHost.h"
#include "TessoloPiece.h"
#include "TessoloState.h"

namespace
{

// Turns pads, Shift keys, mouse and touch into moves and requests for the falling pieces. Sideways
// steps and hold act at once through the Piece functions, while rotations and drops only set flags
// that the frame carries out later. Latches and held counts in the player and game state make one
// press act once, so the readers must also run while nothing is pressed. The pad reader writes
// softDrop afresh, so the pointer, which can only switch it on, has to be read after it.
int InRange(int value, int low, int high)
{
	return value >= low && value <= high;
}

// The steps both players share; `pad` is the player's pad and `hold` its
// hold input.
void ReadPad(int p, int pad, int hold)
{
	PlayerState &player = Players[p];
	if (pad & PAD_LEFT)
		Piece_StepSideways(p, -1, 1);
	else if (pad & PAD_RIGHT)
		Piece_StepSideways(p, 1, 1);
	else
		player.moveRepeat = 0;

	if (pad & PAD_UP)
	{
		if (player.hardDropHeld < 1)
		{
			player.hardDropRequest = 1;
			if (player.cpuMoveLock == 2)
				player.collided = 1;
		}
		player.hardDropHeld++;
	}
	else
		player.hardDropHeld = 0;

	player.softDrop = pad & PAD_DOWN ? 1 : 0;

	if ((pad & PAD_ROTATE_RIGHT) && player.rotateLatch == 0)
		player.rotateRightRequest = 1;
	else if ((pad & PAD_ROTATE_LEFT) && player.rotateLatch == 0)
		player.rotateLeftRequest = 1;
	// Either rotate button holds the latch, so a press turns the piece once and the other button
	// does nothing until both are up.
	player.rotateLatch = pad & (PAD_ROTATE_RIGHT | PAD_ROTATE_LEFT) ? 1 : 0;

	if (hold)
	{
		if (player.holdLatch == 0 && player.holdUsed == 0)
			Piece_Hold(p);
		player.holdLatch = 1;
	}
	else
		player.holdLatch = 0;
}

} // namespace

int Game_ReadPad(int p)
{
	return GameHost.GetPadButtons(p == 0 ? 0x1001 : 2);
}

int Game_PointerPressed(void)
{
	int touches = GameHost.GetTouchCount();
	int pressed = (Game.mouseButtons & 1) || touches > 0;
	if (pressed)
	{
		if (touches > 0)
			GameHost.GetTouchPoint(0, &Game.pointerX, &Game.pointerY, NULL, NULL, NULL);
		// The mouse is read last, so its position wins over a touch.
		if (Game.mouseButtons & 1)
			GameHost.GetMousePosition(&Game.pointerX, &Game.pointerY);
	}
	return pressed;
}

void Game_ReadFramePointer(void)
{
	Game.mouseButtons = GameHost.GetMouseButtons();
	if (GameHost.GetTouchCount() == 1)
		GameHost.GetTouchPoint(0, &Game.pointerX, &Game.pointerY, NULL, NULL, NULL);
	if (Game.mouseButtons & 1)
		GameHost.GetMousePosition(&Game.pointerX, &Game.pointerY);
}

void Game_ReadPlayer1Input(int p)
{
	int hold = Game.keys[KEY_LSHIFT] || Game.keys[KEY_RSHIFT] || (GameHost.GetPadButtons(1) & PAD_HOLD);
	ReadPad(p, Game_ReadPad(0), hold);
}

void Game_ReadPlayer2Input(int p)
{
	int pad = Game_ReadPad(1);
	ReadPad(p, pad, (pad & PAD_HOLD) || Players[p].cpuHoldRequest == 1);
}

void Game_ReadPointer(void)
{
	PlayerState &player = Players[0];
	// While player 1 plays panels, the pointer drags panels: the parked
	// piece stays where it was parked.
	if (player.panelMode == 1)
		return;
	int pressed = Game_PointerPressed();
	int x = Game.pointerX, y = Game.pointerY;
	// The held count is updated only at the end, so here it still tells how many calls the press
	// just released had lasted.
	int tapped = !pressed && InRange(Game.pointerHeldFrames, 1, 19);

	if (tapped && InRange(y, 51, 849))
	{
		if (player.pieceX < x && x < player.pieceX + 60)
			player.rotateLeftRequest = 1;
		if (player.pieceX + 60 < x && x < player.pieceX + 200)
			player.rotateRightRequest = 1;
	}
	if (pressed && InRange(y, 50, 900))
	{
		// With pieceX at 192, a pointer at 72 to 152 steps the piece left and one at 312 to 352
		// steps it right. The second tests let a pointer on an edge column bring the piece up to
		// the wall.
		if (InRange(x, player.pieceX - 120, player.pieceX - 40) || (InRange(x, 72, 112) && player.pieceX < 152))
			Piece_StepSideways(0, -1, 0);
		if (InRange(x, player.pieceX + 120, player.pieceX + 160) || (InRange(x, 432, 472) && player.pieceX > 352))
			Piece_StepSideways(0, 1, 0);
	}
	if (pressed && x <= 567 && (InRange(y, player.pieceY + 280, 720) || InRange(y, 650, 720)))
		player.softDrop = 1;

	if (tapped && InRange(x, 73, 161) && InRange(y, 11, 89))
	{
		if (Game.holdAreaLatch == 0 && player.holdUsed == 0)
			Piece_Hold(0);
		Game.holdAreaLatch = 1;
	}
	else
		Game.holdAreaLatch = 0;

	Game.pointerHeldFrames = pressed ? Game.pointerHeldFrames + 1 : 0;
}
