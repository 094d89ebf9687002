// ZqInput.h
// Keyboard, mouse, touch and joypad input.
//
// So far only the touch record and the calls that the library's start and
// end, the message pump and the window procedure make; the input module
// itself comes later.

#ifndef ZQ_INPUT_H
#define ZQ_INPUT_H

#include <stdint.h>

// One touch point, in draw-screen coordinates.
struct TouchPoint
{
	int32_t Device;
	int32_t Id;
	int32_t X;
	int32_t Y;
	int32_t Extra;
	int32_t Reserved[3];
};

// One touch batch from the window procedure.
struct TouchInputRecord
{
	uint64_t Time; // microseconds
	int32_t Reserved;
	int32_t PointCount; // 0 to 16
	TouchPoint Points[16];
};

int Input_InitializeSystem(void);
int Input_TerminateSystem(void);
// The keyboard refresh; the pump passes 0.
int Input_RefreshKeyState(int pump);
int Input_ProcessPadTimers(void);
int Input_SetupPads(void);
int Input_RefreshVibration(void);
int Input_ReacquireDevices(void);

// Mouse buttons: 1 left, 2 right, 4 middle; kind 0 press, 1 release.
int Input_LogMouseClick(int button, int x, int y);
int Input_LogMouseEvent(int button, int x, int y, int kind, int synthesized);
int Input_AddTouchRecord(const TouchInputRecord *record);

int Input_SetFlagA(void);
int Input_ClearFlagA(void);
int Input_SetFlagB(void);
int Input_ClearFlagB(void);

#endif
