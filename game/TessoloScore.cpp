// TessoloScore.cpp

#include "TessoloScore.h"

#include "TessoloState.h"

#include "ZqLib.h"

namespace
{

// A count of hole-change rows going down stops at 0.
void DecreaseHoleChangeRows(PlayerState &player)
{
	if (player.holeChangeRows > 0)
		player.holeChangeRows--;
}

// Attack on the opponent, with hole-change rows.
void Attack(int p, int tenths, int holeChangeRows)
{
	PlayerState &opponent = Players[Game_Opponent(p)];
	opponent.garbage[0] += tenths;
	opponent.holeChangeRows += holeChangeRows;
}

// The hole of a garbage row: the last empty or gray cell of the bottom
// row when it is a garbage row, else a new one.
int NewHole(int index)
{
	// For meter 1 a draw of 0 or 1 gives column 2 or 11, the two edge columns.
	return index == 0 ? GetRandomUpTo(9) + 2 : GetRandomUpTo(1) * 9 + 2;
}

int HoleOfBottomRow(int p, int index, int previousHole)
{
	int hasGarbage = 0;
	for (int c = 0; c <= 12; c++)
		if (Field[p][15][c] == CELL_GARBAGE)
			hasGarbage = 1;
	if (!hasGarbage)
		return NewHole(index);
	int hole = -1;
	for (int c = 0; c <= 11; c++)
		if (Field[p][15][c] == CELL_EMPTY || Field[p][15][c] == CELL_GRAY)
			hole = c;
	if (hole >= 2)
		return hole;
	// The bottom garbage row's hole was filled: keep the hole found for the
	// other meter, or make a new one, so every row still gets a hole in
	// the playable columns.
	return previousHole >= 2 && previousHole <= 11 ? previousHole : NewHole(index);
}

int AnyBreakTimer(int p)
{
	for (int r = 0; r < PLAY_ROWS; r++)
		for (int c = 1; c <= 12; c++)
			if (garbageBreakTimer[p][r][c] > 0)
				return 1;
	return 0;
}

void RaiseGarbageRow(int p, int hole)
{
	PlayerState &player = Players[p];
	// Goes from the top down so that each row is read before it is overwritten; the old row 0 is
	// lost.
	for (int r = 0; r < 15; r++)
		for (int c = 0; c <= 12; c++)
			Field[p][r][c] = Field[p][r + 1][c];
	for (int c = 0; c <= 12; c++)
		Field[p][15][c] = CELL_GARBAGE;
	Field[p][15][hole] = player.panelMode == 1 ? CELL_GRAY : CELL_EMPTY;
	if (player.cursorY > 90)
		player.cursorY -= 40;
}

} // namespace

void Field_CountRowSpaces(int p)
{
	PlayerState &player = Players[p];
	for (int r = 0; r < PLAY_ROWS; r++)
	{
		int spaces = 0;
		for (int c = 1; c <= 12; c++)
			if (Cell_IsFree(Field[p][r][c]))
				spaces++;
		player.emptyPerRow[r] = spaces;
	}
}

void Field_ScanFullRows(int p)
{
	PlayerState &player = Players[p];
	Field_CountRowSpaces(p);
	for (int r = 0; r < PLAY_ROWS; r++)
	{
		if (player.emptyPerRow[r] != 0)
			continue;
		// Score_AddRowClear runs once per full row with k counting up, so points and attack add
		// up: four rows without T-spin or back-to-back give 100+200+200+300 = 800 points and
		// 0+7+8+15 = 30 tenths, three garbage rows.
		player.rowsThisLock++;
		player.clearing = 1;
		player.score = Score_AddRowClear(p, player.rowsThisLock, player.tspin, player.backToBack);
		if (player.rowsThisLock != 1)
			continue;
		// Counted once per lock, at its first full row. From the reset value -1 the first clear
		// gives 0 and pays nothing, the next gives 1 and 500 points; extra attack starts at 2.
		player.combo++;
		int combo = player.combo;
		if (combo == 2)
			Attack(p, 7, 0);
		else if (combo == 3)
			Attack(p, 8, 0);
		else if (combo == 4 || combo == 5)
			Attack(p, 15, 0);
		else if (combo >= 6 && combo <= 9)
			Attack(p, 10, 2);
		else if (combo >= 10)
			Attack(p, 20, 2);
		player.score = 500 * combo + player.score;
	}
	Game.blockCount += 10 * player.rowsThisLock;
	if (player.rowsThisLock != 0)
	{
		// Written after the loop, so every row of this lock was scored with the previous value. A
		// lock without full rows leaves it alone.
		player.backToBack = player.tspin == 1 || player.fourRowFlag == 1 ? 1 : 0;
		player.rowsThisLock = 0;
	}
	player.tspin = 0;
	player.fourRowFlag = 0;
}

int Score_AddRowClear(int p, int k, int tspin, int backToBack)
{
	PlayerState &player = Players[p];
	PlayerState &opponent = Players[Game_Opponent(p)];
	int score = player.score;
	if (k == 1)
	{
		score += 100;
		if (tspin == 1)
		{
			score += 100;
			Attack(p, 10, 1);
			if (backToBack == 1)
			{
				score += 100;
				opponent.holeChangeRows++;
			}
		}
	}
	else if (k == 2)
	{
		score += 200;
		Attack(p, 7, 0);
		if (tspin == 1)
		{
			score += 800;
			Attack(p, 13, 0);
			// Offsets the hole-change row that the first row of the same T-spin lock added.
			DecreaseHoleChangeRows(opponent);
			if (backToBack == 1)
				score += 500;
		}
	}
	else if (k == 3)
	{
		score += 200;
		Attack(p, 8, 0);
		if (tspin == 1)
		{
			score += 400;
			Attack(p, 7, 1);
			if (backToBack == 1)
				score += 200;
		}
	}
	else if (k >= 4)
	{
		score += 300;
		player.fourRowFlag = 1;
		Attack(p, 15, 0);
		if (backToBack == 1)
		{
			score += 400;
			opponent.holeChangeRows++;
		}
	}
	return score;
}

void Field_RemoveRows(int p)
{
	PlayerState &player = Players[p];
	// The first two calls only blank the full rows; the third closes the gaps. emptyPerRow must
	// stay as the scan left it in between: a recount would no longer give 0 for the blanked rows,
	// and they would stay as gaps.
	if (player.clearPhase < 2)
	{
		for (int r = 0; r < PLAY_ROWS; r++)
			if (player.emptyPerRow[r] == 0)
				for (int c = 1; c <= 12; c++)
					Field[p][r][c] = CELL_EMPTY;
		player.clearPhase++;
		return;
	}

	int target = 15;
	// Works upwards so that a row is copied before anything lands on it. With rows 14 and 12 full,
	// 13 goes to 14, 11 to 13 and 0 to 2; target ends at 1, and rows 1 and 0 are blanked.
	for (int r = 15; r >= 0; r--)
	{
		if (player.emptyPerRow[r] == 0)
			continue;
		if (target != r)
			for (int c = 1; c <= 12; c++)
				Field[p][target][c] = Field[p][r][c];
		target--;
	}
	for (int r = target; r >= 0; r--)
		for (int c = 1; c <= 12; c++)
			Field[p][r][c] = CELL_EMPTY;
	for (int c = 1; c <= 12; c++)
		Field[p][0][c] = CELL_EMPTY;

	player.clearing = 0;
	player.clearPhase = 0;
	player.lockCounter = 0;
	player.pieceX = 192;
	player.pieceY = -80;
	player.pieceState = 1;
}

int Field_CheckAllClear(int p)
{
	for (int r = 0; r < PLAY_ROWS; r++)
		for (int c = 2; c <= 11; c++)
			if (Field[p][r][c] != CELL_EMPTY)
				return 0;
	// Paid on each call that finds the area empty, so the caller must see to it that a clear
	// counts once.
	Players[p].score += 1500;
	Attack(p, 40, 4);
	return 1;
}

void Garbage_Offset(int p)
{
	PlayerState &player = Players[p];
	PlayerState &opponent = Players[Game_Opponent(p)];
	int32_t &mine = player.garbage[0];
	int32_t &theirs = opponent.garbage[0];
	if (mine == 0 || theirs == 0)
		return;
	if (mine % 10 != 0 && theirs % 10 != 0)
	{
		// The parts below a full row cancel first: 17 against 25 becomes 12 against 20.
		int tenths = mine % 10 < theirs % 10 ? mine % 10 : theirs % 10;
		mine -= tenths;
		theirs -= tenths;
	}
	// One of the opponent's rows against one of mine: a hole-change row of
	// theirs first, else a plain row. Less than a row is nothing to cancel.
	auto canCancel = [&]() {
		return (opponent.holeChangeRows > 0 && theirs <= 10 * opponent.holeChangeRows) || theirs >= 10;
	};
	// Cancelling a hole-change row lowers only the count and leaves the tenths, so the row then
	// stands as a plain one. Mine at 10 with one such row against a plain 20 uses up both: first
	// the count and 10 of theirs, then 10 each.
	auto cancelTheirs = [&]() {
		if (opponent.holeChangeRows > 0 && theirs <= 10 * opponent.holeChangeRows)
			opponent.holeChangeRows--;
		else
			theirs -= 10;
	};
	for (int pass = 0; pass < 32; pass++)
	{
		if (player.holeChangeRows > 0 && mine <= 10 * player.holeChangeRows)
		{
			if (mine < 10 || !canCancel())
				return;
			player.holeChangeRows--;
			cancelTheirs();
		}
		if (mine >= 10 && theirs >= 10)
		{
			mine -= 10;
			cancelTheirs();
		}
		if (mine < 10 || theirs < 10)
			return;
	}
}

void Garbage_Insert(int p)
{
	PlayerState &player = Players[p];
	int hole = -1;
	for (int index = 0; index < 2; index++)
	{
		// Found even when this meter is not due, because the result for meter 0 is the fallback
		// for meter 1.
		hole = HoleOfBottomRow(p, index, hole);
		if (player.panelsClearing != 0 || AnyBreakTimer(p) || player.garbageInsert[index] != 1)
			continue;
		while (player.garbage[index] >= 10)
		{
			// The hole changes for the last rows to rise. With 30 tenths and one hole-change row
			// the tests give 2, 1 and 0, so only the third row gets a new hole.
			if (player.garbage[index] / 10 - player.holeChangeRows < 1)
			{
				int previous = hole;
				do
					hole = GetRandomUpTo(9) + 2;
				while (hole == previous);
				DecreaseHoleChangeRows(player);
			}
			RaiseGarbageRow(p, hole);
			player.garbage[index] -= 10;
		}
		player.garbageInsert[index] = 0;
		player.garbageDelay[index] = 0;
	}
}
