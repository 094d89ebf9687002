// ZqInputString.h
// Text input: the ring of typed characters and editing codes that the
// window procedure fills, and the IME.
//
// So far the input ring itself, the editing-key table, and the calls the
// library's start and end, the message pump and the window code make; the
// key inputs, the IME and the text-services sink come later.

#ifndef ZQ_INPUT_STRING_H
#define ZQ_INPUT_STRING_H

#include "ZqWinAPI.h"

#include <stdint.h>

// Pairs of (virtual key, control code) of the editing keys, ended by 0.
extern const uint8_t Ime_ControlCodeTable[];

int Ime_InitializeSystem(void);
int Ime_TerminateSystem(void);
int Ime_DeleteAllKeyInputs(void);
// The per-pass step of the message pump.
int Ime_Process(void);
// WM_IME_* messages; the result is the window procedure's.
LRESULT Ime_HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The input ring: at most 1024 UTF-16 units. 0, or -1 when it is full (the
// unit is dropped).
int Ime_StockChar(wchar_t unit);
// The next character (one unit, or two for a surrogate pair) into
// out[0..1]: the number of units, 0 when none is complete yet. With
// consume 0 it stays in the ring.
int Ime_GetOneChar(wchar_t *out, int consume);
int Ime_IsInputRingFull(void);

// What the window procedure asks of the IME.
int Ime_IsBusy(void);           // an open-status notification is being served
int Ime_IsComposing(void);      // between the start and end of a composition
int Ime_GetWindowSetting(void); // the IME is enabled for the main window
// The window became active: with the IME enabled and open, start its reset.
int Ime_OnWindowActivated(void);

#endif
