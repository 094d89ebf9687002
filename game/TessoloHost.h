// TessoloHost.h
// The library services the game's rules read: the key state, the pads, the
// mouse and touch, the millisecond clock and the frame wait. They are
// reached through one table that starts filled with the library's own
// functions; a program that plays the game without a window (the tests, a
// replay) puts its own entries in.

#ifndef TESSOLO_HOST_H
#define TESSOLO_HOST_H

#include <stdint.h>

struct GameHostTable
{
	int (*GetAllKeys)(uint8_t *keys);
	int (*IsKeyDown)(int keyCode);
	int (*GetPadButtons)(int padType);
	int (*GetPadCount)(void);
	int (*GetMouseButtons)(void);
	int (*GetMousePosition)(int *x, int *y);
	int (*GetTouchCount)(void);
	int (*GetTouchPoint)(int index, int *x, int *y, int *id, int *device, int *extra);
	int32_t (*GetTimeMs)(void);
	int (*Wait)(int milliseconds);
};

extern GameHostTable GameHost;

// Puts the library's functions back into every entry.
void GameHost_UseLibrary(void);

#endif
