// TessoloPiece.h
// The falling piece over its field: collision tests, the ghost, the lock
// delay and the write of a locked piece, rotation with its wall, floor and
// piece kicks, and the T-spin test. Every function takes the player index.
//
// A piece falls one pixel at a time, so its cells usually straddle two
// field rows; each test rounds to the row it looks at.

#ifndef TESSOLO_PIECE_H
#define TESSOLO_PIECE_H

// 1 when a cell of the piece rests on an occupied cell; also kept in
// `collided`. Only a falling piece (pieceState 2) touches anything.
int Piece_TouchesBelow(int p);
int Piece_BlockedLeft(int p);
int Piece_BlockedRight(int p);
// Sets ghostY, the pieceY at which the piece would land.
void Piece_FindGhostRow(int p);
// Counts ground contact and locks the piece after 32 contact frames.
void Piece_UpdateLockDelay(int p);
void Piece_WriteToField(int p);

void Piece_RotateRight(int p);
void Piece_RotateLeft(int p);
// 1 when rotationCells, shifted by kickColumn and kickRow, hits something.
int Piece_TestRotation(int p);
void Piece_KickRight(int p);
void Piece_KickLeft(int p);
void Piece_KickT(int p, int rotation);
void Piece_KickL(int p, int rotation);
void Piece_KickJ(int p, int rotation);
void Piece_KickZ(int p, int rotation);
void Piece_KickS(int p, int rotation);

// One column sideways (direction -1 or +1) when the repeat counter allows,
// as a held direction does: at once, then after six frames every frame.
// Only a falling piece moves. With honourMoveLock, a cpuMoveLock of 2
// refuses the move. The repeat counter always advances.
void Piece_StepSideways(int p, int direction, int honourMoveLock);

// Parks the falling piece in the hold and asks for the next spawn.
void Piece_Hold(int p);

#endif
