// TessoloBag.h
// Piece generation: the spawn, the three-piece preview queue, the bag that
// refills it and the stage rules that bar kinds until others were drawn.
//
// A kind's bag slot is 1 once drawn in the current bag, 0 while free and
// -1 while barred for the draw in progress. In the free games a bag gives
// T, I and four of O, L, J, Z, S, then the filler twice; in the mission
// stages each of the seven pieces once, under the stage's rule.

#ifndef TESSOLO_BAG_H
#define TESSOLO_BAG_H

#include <stdint.h>

// Brings the next piece into play when one is wanted (pieceState 1).
void Game_SpawnPiece(int p);

void Bag_ResetIfDone(int p);
// Draws the newest queue entry of the free games; returns its kind.
int Bag_DrawNormal(int spawnRule, int p);
// Draws the newest queue entry of a mission stage into preview[0].
void Bag_DrawMission(int spawnRule, int p);
// The number of the seven kinds drawn, or 0 when all seven are.
int Bag_CountUsed(int p);
// 1 when `kind` is one of O, L, J, Z and S and the other four are drawn.
int Bag_BarLastOfFive(int p, int kind);

// 1 when the stage rule of `spawnRule` lets `kind` be the piece drawn at
// piece count n of player p; stages without a rule let every kind.
int Bag_StageAllows(int spawnRule, int p, int kind, int n);

// The orders in which the first pieces of a stage may come, or NULL for a
// stage that has none: one string of kind letters per order, space
// separated.
const char *Bag_StageOrders(int spawnRule);

#endif
