// TessoloPanel.h
// The build/swap panel mode: the field turned into panels that a cursor
// two cells wide swaps; runs of three panels of one colour light up for 60
// frames and vanish, the panels above fall, and further runs make a chain.
//
// The cursor: row (cursorY - 50) / 40; with k = (cursorX - 575p - 32) / 40
// it covers columns k + 1 and k + 2 of that row.

#ifndef TESSOLO_PANEL_H
#define TESSOLO_PANEL_H

// Turns the field into panels; returns the new panelMode: 1, or 0 when
// swapReady is below 1 (nothing changes then).
int Panel_Enter(int p, int swapReady);
// Returns the new repeat counter.
int Panel_MoveCursorSideways(int p, int moveRepeat);
void Panel_Swap(int p);
// Player 1's drag: 1 when it placed the cursor for a swap.
int Panel_PointerDrag(int p);
void Panel_FindMatches(int p);
void Panel_CountDown(int p);
void Panel_UpdateChain(int p);
void Panel_BuildButton(int p);

// 1 for the kinds that match: the panel colours 2, 4, 5, 6, 8 and 9.
int Panel_IsColour(int kind);
// A random panel colour: 4, 5, 6, 8 or 9.
int Panel_RandomColour(void);

#endif
