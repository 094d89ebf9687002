// TessoloCpu.h
// The CPU player (player 2 against the CPU). It plans each new piece once,
// scoring every target column and rotation from the shape of its own
// field, and steers the piece there at a fixed pace with the requests a
// person makes; with no good placement it turns its field into panels and
// swaps them with the cursor.

#ifndef TESSOLO_CPU_H
#define TESSOLO_CPU_H

#include <stdint.h>

// The planner's table: [target column 0..10][rotation 0..3]. The target
// column is the field column of the piece box's column 1, so a piece is
// there when pieceX = 40c - 8.
struct PlacementScores
{
	int32_t S[11][4];
};

void Cpu_Step(int p);
void Cpu_PlanPlacement(int p);
void Cpu_PanelStep(int p);
// 16 - r for the topmost row r in 1..15 holding `kind` in columns 1..12;
// 0 when none.
int Cpu_FindKindHeight(int p, int kind);
// 16 - r for the topmost row r in 0..15 with a non-empty cell in columns
// 2..11; 0 when none.
int Cpu_StackHeight(int p);
// The placement table of the falling piece on the current field.
void Cpu_ScorePlacements(int p, PlacementScores *scores);

#endif
