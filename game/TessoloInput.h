// TessoloInput.h
// Each player's controls turned into moves and requests once per frame of
// the falling-piece game. Player 1 plays with pad 1 merged with the
// keyboard, the Shift keys for hold, and the mouse or touch; player 2 with
// pad 2, or the CPU. Moves happen at once; rotations and drops are
// requests that the frame carries out.

#ifndef TESSOLO_INPUT_H
#define TESSOLO_INPUT_H

// Pad button bits.
enum
{
	PAD_DOWN = 0x1,
	PAD_LEFT = 0x2,
	PAD_RIGHT = 0x4,
	PAD_UP = 0x8,
	PAD_BUTTON_A = 0x10,
	PAD_ROTATE_RIGHT = 0x20,
	PAD_ROTATE_LEFT = 0x40,
	PAD_BUILD = 0x100, // also the swap button in the falling-piece game
	PAD_HOLD = 0x200
};

// Scan codes the game reads.
enum
{
	KEY_ESCAPE = 1,
	KEY_X = 45,
	KEY_LSHIFT = 42,
	KEY_RSHIFT = 54,
	KEY_UP = 200,
	KEY_DOWN = 208
};

// The pad of each player: pad 1 merged with the keyboard, pad 2.
int Game_ReadPad(int p);
// Player 1's pointer: pressed when the left button is down or a touch
// point exists; when pressed, pointerX and pointerY are read again.
int Game_PointerPressed(void);

void Game_ReadPlayer1Input(int p);
void Game_ReadPlayer2Input(int p);
void Game_ReadPointer(void);

// The pointer of the start of a frame: the mouse buttons and the position
// of the single touch point or of the pressed mouse.
void Game_ReadFramePointer(void);

#endif
