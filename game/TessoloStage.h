// TessoloStage.h
// The fields of every mode at a game start (empty play areas, the prepared
// fields, piece limits and preset bags of the mission stages), the goals
// and their tests, and the texts of the HUD and the result screen.

#ifndef TESSOLO_STAGE_H
#define TESSOLO_STAGE_H

#include <stdint.h>

// Both players' fields for gameMode, with the stage's limit and presets.
void Game_SetupField(void);
// Gray in columns 2..11 of the bottom n rows of player 1's field.
void Game_FillGrayRows(int n);

// After each frame: sets goalReached when the mode's goal is met.
void Game_CheckGoal(void);
// 1 when player 1's field matches the shape target of a stage5 mode.
int Game_CheckStageTarget(int mode);
// Seconds since the game started.
int32_t Game_ElapsedSeconds(void);

// One text of the HUD or the result screen: drawn at (X, Y), formatted
// with its ValueCount values.
struct GameText
{
	int32_t X;
	int32_t Y;
	const wchar_t *Format;
	int32_t ValueCount;
	int32_t Values[2];
};

// The status line of the frame: returns the number of texts (at most 3).
int Game_GetHudTexts(GameText *texts);
// The result screen's lines (at most 2); returns their number.
int Game_GetResultTexts(GameText *texts);

#endif
