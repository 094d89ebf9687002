// TessoloPiece.cpp

#include "TessoloPiece.h"

#include "TessoloScore.h"
#include "TessoloState.h"

namespace
{

// The field column of box column 0.
int BoxColumn(int p)
{
	return (Players[p].pieceX - 32) / 40;
}

// The row of a pixel position, rounded down also above the field: -80 is
// row -2, -79 row -2 as well. (Dividing and then subtracting one would put
// the rows' own tops, -40 and -80, a row too high; a piece spawned at -80
// then tests the row it is in for the ground, and one hard-dropped to -40
// finds no ground under it and hangs there.)
int FloorRow(int y)
{
	return y >= 0 ? y / 40 : -((-y + 39) / 40);
}

int Occupied(int p, int row, int column)
{
	return !Cell_IsFree(Field_At(p, row, column));
}

// R(k) and C(k) of the kick conditions: the field row and column of box
// row and column k.
int KickRowOf(int p, int k)
{
	return (Players[p].pieceY + 20 + 40 * k) / 40;
}

int KickOccupied(int p, int boxRow, int boxColumn)
{
	return Occupied(p, KickRowOf(p, boxRow), BoxColumn(p) + boxColumn);
}

// Tests the rotation shifted by (column, row) and moves the piece there
// when it fits.
void TryKick(int p, int column, int row)
{
	PlayerState &player = Players[p];
	Game.kickColumn = column;
	Game.kickRow = row;
	player.collided = Piece_TestRotation(p);
	if (player.collided == 0)
	{
		player.pieceX += column * 40;
		player.pieceY += row * 40;
	}
}

int Blocked(int p, int direction)
{
	PlayerState &player = Players[p];
	int r0 = FloorRow(player.pieceY);
	int c0 = BoxColumn(p);
	for (int i = 0; i < 5; i++)
	{
		int row = r0 + i;
		if (row < 0 || row > FLOOR_ROW)
			continue;
		for (int j = 0; j < 5; j++)
			if (player.cells[i][j] != 0 && Occupied(p, row, c0 + direction + j))
				return 1;
	}
	return 0;
}

void Rotate(int p, int rotation)
{
	PlayerState &player = Players[p];
	player.rotation = rotation;
	Shape_GetCells(player.pieceKind, rotation, Game.rotationCells);
	Game.kickColumn = 0;
	Game.kickRow = 0;
	player.collided = Piece_TestRotation(p);
	if (player.collided == 1)
		Piece_KickRight(p);
	if (player.collided == 1)
		Piece_KickLeft(p);
	if (player.collided == 1)
	{
		switch (player.pieceKind)
		{
		case PIECE_T:
			Piece_KickT(p, rotation);
			break;
		case PIECE_L:
			Piece_KickL(p, rotation);
			break;
		case PIECE_J:
			Piece_KickJ(p, rotation);
			break;
		case PIECE_Z:
			Piece_KickZ(p, rotation);
			break;
		case PIECE_S:
			Piece_KickS(p, rotation);
			break;
		default:
			break;
		}
	}
	if (player.collided == 0)
	{
		for (int i = 0; i < 5; i++)
			for (int j = 0; j < 5; j++)
				player.cells[i][j] = Game.rotationCells[i][j];
		player.lockCounter = 0;
	}
	else
		player.rotation = player.previousRotation;
}

// The T-spin test of a locking T: three of the four corners of its box
// centre occupied (walls and chalk count), and the piece not moved since
// the last rotation.
int IsTSpin(int p)
{
	PlayerState &player = Players[p];
	int r = (player.pieceY + 20) / 40;
	int c0 = BoxColumn(p);
	int corners = 0;
	const int offsets[4][2] = {{1, 1}, {1, 3}, {3, 1}, {3, 3}};
	for (const auto &offset : offsets)
		if (Field_At(p, r + offset[0], c0 + offset[1]) != CELL_EMPTY)
			corners++;
	return corners >= 3 && Game.tspinColumn == player.pieceX / 40 && Game.tspinRow == (player.pieceY + 24) / 40;
}

} // namespace

int Piece_TouchesBelow(int p)
{
	PlayerState &player = Players[p];
	player.collided = 0;
	if (player.pieceState != 2)
		return 0;
	int r0 = FloorRow(player.pieceY);
	int c0 = BoxColumn(p);
	for (int i = 0; i < 5; i++)
	{
		if (r0 + 1 + i < 0)
			continue;
		for (int j = 0; j < 5; j++)
			if (player.cells[i][j] != 0 && Occupied(p, r0 + 1 + i, c0 + j))
			{
				player.collided = 1;
				return 1;
			}
	}
	return 0;
}

int Piece_BlockedLeft(int p)
{
	return Blocked(p, -1);
}

int Piece_BlockedRight(int p)
{
	return Blocked(p, 1);
}

void Piece_FindGhostRow(int p)
{
	PlayerState &player = Players[p];
	if (player.pieceState != 2)
		return;
	int c0 = BoxColumn(p);
	player.ghostY = player.pieceY;
	// The floor and the walls beyond the grid stop the search. The row
	// under a cell is rounded as the ground test rounds it, so that rows
	// above row 0 count as free and a piece dropped onto its ghost is on
	// the ground.
	for (;;)
	{
		for (int i = 0; i < 5; i++)
			for (int j = 0; j < 5; j++)
				if (player.cells[i][j] != 0 && Occupied(p, FloorRow(player.ghostY + 40 + 40 * i), c0 + j))
					return;
		player.ghostY++;
	}
}

void Piece_UpdateLockDelay(int p)
{
	PlayerState &player = Players[p];
	player.collided = Piece_TouchesBelow(p);
	if (player.collided == 0)
		return;
	player.lockCounter += player.softDrop == 1 ? 2 : 1;
	if (player.lockCounter <= 32)
		return;

	if (player.pieceKind == PIECE_T)
		player.tspin = IsTSpin(p);
	Piece_WriteToField(p);
	Field_ScanFullRows(p);
	player.lockCounter = 0;
	player.cpuStep = 0;
	player.pieceState = 0;
	if (player.clearing == 0)
	{
		player.combo = -1;
		Garbage_Insert(p);
		player.pieceX = 192;
		player.pieceY = -80;
		player.pieceState = 1;
		player.lockCounter = 0;
		player.swapReady = 1;
	}
}

void Piece_WriteToField(int p)
{
	PlayerState &player = Players[p];
	if (player.collided == 0)
		return;
	int base = (player.pieceY + 24) / 40;
	if (player.pieceY < 0)
		base -= 1;
	int c0 = BoxColumn(p);
	for (int i = 0; i < 5; i++)
	{
		if (base + i < 0)
			continue;
		for (int j = 0; j < 5; j++)
			if (player.cells[i][j] == 1 && Cell_IsFree(Field_At(p, base + i, c0 + j)))
				Field_Set(p, base + i, c0 + j, CELL_BLOCK);
	}
}

void Piece_RotateRight(int p)
{
	Rotate(p, (Players[p].rotation + 1) % 4);
}

void Piece_RotateLeft(int p)
{
	Rotate(p, (Players[p].rotation + 3) % 4);
}

int Piece_TestRotation(int p)
{
	PlayerState &player = Players[p];
	int base = Game.kickRow + (player.pieceY + 20) / 40;
	int c0 = BoxColumn(p) + Game.kickColumn;
	for (int i = 0; i < 5; i++)
	{
		if (base + i <= 0)
			continue;
		for (int j = 0; j < 5; j++)
			if (Game.rotationCells[i][j] != 0 && Occupied(p, base + i, c0 + j))
				return 1;
	}
	return 0;
}

void Piece_KickRight(int p)
{
	int leftmost = -1;
	for (int j = 0; j < 5 && leftmost < 0; j++)
		for (int i = 0; i < 5; i++)
			if (Game.rotationCells[i][j] != 0)
				leftmost = j;
	if (leftmost != 1)
		return;
	for (int column = 0; column <= 1; column++)
	{
		TryKick(p, column, 0);
		if (Players[p].collided == 0)
			return;
	}
}

void Piece_KickLeft(int p)
{
	int rightmost = -1;
	for (int j = 4; j >= 0 && rightmost < 0; j--)
		for (int i = 0; i < 5; i++)
			if (Game.rotationCells[i][j] != 0)
				rightmost = j;
	if (rightmost < 2)
		return;
	for (int column = 0; column >= 2 - rightmost; column--)
	{
		TryKick(p, column, 0);
		if (Players[p].collided == 0)
			return;
	}
}

void Piece_KickT(int p, int rotation)
{
	if (rotation == 0)
	{
		if (KickOccupied(p, 2, 3) && KickOccupied(p, 2, 0) && KickOccupied(p, 3, 3))
			TryKick(p, -1, 1);
		else if (KickOccupied(p, 2, 1) && KickOccupied(p, 2, 4) && KickOccupied(p, 3, 1))
			TryKick(p, 1, 1);
	}
	else if (rotation == 1)
	{
		if (KickOccupied(p, 1, 1) && KickOccupied(p, 3, 2))
			TryKick(p, -1, 2);
	}
	else if (rotation == 3)
	{
		if (KickOccupied(p, 1, 3) && KickOccupied(p, 3, 2) && KickOccupied(p, 3, 1))
			TryKick(p, 1, 2);
	}
}

void Piece_KickL(int p, int rotation)
{
	if (rotation == 0)
	{
		if (KickOccupied(p, 1, 1) && (KickOccupied(p, 3, 2) || KickOccupied(p, 3, 3)))
			TryKick(p, -1, 1);
	}
	else if (rotation == 3)
	{
		if (KickOccupied(p, 2, 1))
			TryKick(p, 0, 1);
		if (Players[p].collided == 1 && KickOccupied(p, 2, 0) && (KickOccupied(p, 2, 3) || KickOccupied(p, 3, 3)))
			TryKick(p, -1, 1);
	}
}

void Piece_KickJ(int p, int rotation)
{
	if (rotation == 0)
	{
		if (KickOccupied(p, 1, 3) && (KickOccupied(p, 3, 2) || KickOccupied(p, 3, 1)))
			TryKick(p, 1, 1);
	}
	else if (rotation == 1)
	{
		// The second try follows only a first one that failed.
		if (KickOccupied(p, 2, 3))
		{
			TryKick(p, 0, 1);
			if (Players[p].collided == 1 && (KickOccupied(p, 2, 1) || KickOccupied(p, 3, 1)))
				TryKick(p, 1, 1);
		}
	}
}

namespace
{

// Z and S: one row down, else one row down and one column toward the side
// the piece's lower pair leans to.
void KickZS(int p, int rotation, int sideColumn)
{
	if (rotation != 0 && rotation != 2)
		return;
	if (KickOccupied(p, 3, 2))
		TryKick(p, 0, 1);
	if (Players[p].collided == 1)
		TryKick(p, sideColumn, 1);
}

} // namespace

void Piece_KickZ(int p, int rotation)
{
	KickZS(p, rotation, -1);
}

void Piece_KickS(int p, int rotation)
{
	KickZS(p, rotation, 1);
}

void Piece_StepSideways(int p, int direction, int honourMoveLock)
{
	PlayerState &player = Players[p];
	if (player.moveRepeat < 1 || player.moveRepeat > 6)
	{
		if (honourMoveLock && player.cpuMoveLock == 2)
			player.collided = 1;
		else if (player.pieceState == 2)
		{
			player.collided = Blocked(p, direction);
			if (player.collided == 0)
			{
				player.pieceX += 40 * direction;
				player.lockCounter = 0;
			}
		}
	}
	player.moveRepeat++;
}

void Piece_Hold(int p)
{
	PlayerState &player = Players[p];
	// A locked piece (rows clearing) is no longer the player's to hold.
	if (player.pieceState == 0)
		return;
	player.holdSwap = player.holdKind;
	player.holdKind = player.pieceKind;
	player.spawnRule = -1;
	player.pieceX = 192;
	player.pieceY = -80;
	player.pieceState = 1;
	player.lockCounter = 0;
}
