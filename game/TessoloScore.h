// TessoloScore.h
// Line clears, scoring, combos, attack and garbage. Garbage amounts are
// tenths of a row; attack always goes to the opponent's garbage[0], also in
// a one-player game, where it piles up on the idle player 2.

#ifndef TESSOLO_SCORE_H
#define TESSOLO_SCORE_H

// emptyPerRow: the cells of each play row that are empty or chalk, over
// columns 1..12; a row is full at 0.
void Field_CountRowSpaces(int p);
// At a lock, after the piece was written: scores the full rows, the combo
// and the attack, and starts their removal.
void Field_ScanFullRows(int p);
// Points for the k-th full row of a lock (k from 1); returns the new score.
int Score_AddRowClear(int p, int k, int tspin, int backToBack);
// One frame of the three-frame removal of the full rows.
void Field_RemoveRows(int p);
// 1 when the play area is empty, paying the all-clear bonus; else 0.
int Field_CheckAllClear(int p);
// Pending garbage offset against the opponent's, each frame of a clear.
void Garbage_Offset(int p);
// The due garbage rises as rows with one hole.
void Garbage_Insert(int p);

#endif
