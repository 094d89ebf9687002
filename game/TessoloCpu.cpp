// TessoloCpu.cpp

#include "TessoloCpu.h"

#include "TessoloPanel.h"
#include "TessoloPiece.h"
#include "TessoloState.h"

namespace
{

// The shape of a field as the planner reads it.
struct FieldShape
{
	// Height h means the topmost counted cell is in row 16 - h, so a column with just row 15
	// filled has height 1.
	int32_t Height[FIELD_COLUMNS]; // walls count 16, gray cells nothing
	int32_t Width[FIELD_COLUMNS];  // the run of equal heights a column belongs to
	int p;

	// Columns beyond the walls are as high as the walls.
	int H(int k) const
	{
		// The rules look up to four columns past c, so c = 10 asks for column 14; this guard keeps
		// those reads inside the array.
		return k >= 0 && k < FIELD_COLUMNS ? Height[k] : 16;
	}

	int W(int k) const
	{
		return k >= 0 && k < FIELD_COLUMNS ? Width[k] : 1;
	}

	// The free cells of row r, -1 for a row outside the play rows (so that
	// a rule asking for a count there does not apply).
	int E(int r) const
	{
		if (r < 0 || r >= PLAY_ROWS)
			return -1;
		int spaces = 0;
		for (int c = 1; c <= 12; c++)
			if (Cell_IsFree(Field[p][r][c]))
				spaces++;
		return spaces;
	}
};

void MeasureField(int p, FieldShape &shape)
{
	shape.p = p;
	for (int k = 0; k < FIELD_COLUMNS; k++)
	{
		shape.Height[k] = 0;
		// The scan goes down from the top and stops at the first cell that is neither empty nor
		// gray, so a gray cell lying on top is looked through.
		for (int r = 0; r < PLAY_ROWS; r++)
			if (Field[p][r][k] != CELL_EMPTY && Field[p][r][k] != CELL_GRAY)
			{
				shape.Height[k] = 16 - r;
				break;
			}
		shape.Width[k] = 1;
	}
	// The leftmost column of a run counts it and the columns to its right copy the number. Heights
	// 5 3 3 3 5 give widths 1 3 3 3 1. Column 12 is counted into a run but keeps width 1 itself;
	// the one rule that reads W(12) is in ScoreL at c = 10, where the entry is dropped.
	for (int k = 1; k <= 11; k++)
	{
		if (shape.Height[k] == shape.Height[k - 1])
			shape.Width[k] = shape.Width[k - 1];
		else if (shape.Height[k] == shape.Height[k + 1])
		{
			int run = 0;
			while (k + run < FIELD_COLUMNS && shape.Height[k + run] == shape.Height[k])
				run++;
			shape.Width[k] = run;
		}
	}
}

// The heights around a candidate column c.
struct Around
{
	// Left to right the heights are a2, a, b, x, y, z, u for columns c - 2 to c + 4. b belongs to
	// c itself, x to c + 1, which lies under the middle column of the piece's box, and w is the
	// width of the run holding x.
	int a2, a, b, x, y, z, u, w;
};

Around Neighbours(const FieldShape &shape, int c)
{
	return Around{shape.H(c - 2), shape.H(c - 1), shape.H(c),     shape.H(c + 1),
	              shape.H(c + 2), shape.H(c + 3), shape.H(c + 4), shape.W(c + 1)};
}

// Writes an entry; an entry outside the table is dropped.
void Set(PlacementScores *scores, int c, int q, int value)
{
	// A write replaces what the entry held, with no comparison of values. Where two rules of a
	// scorer match the same entry the later one wins, so the order of the rules is part of the
	// scoring.
	if (c >= 0 && c <= 10)
		scores->S[c][q] = value;
}

int Get(const PlacementScores *scores, int c, int q)
{
	return c >= 0 && c <= 10 ? scores->S[c][q] : 0;
}

// The value of an L or J placement by the width of the run beside it.
int ByRunWidth(int width)
{
	// The width 1 case is negative so that it ranks below a placement no rule has scored, which
	// stays 0.
	return width == 1 ? -2 : width == 2 ? 19 : width == 3 ? 3 : 18;
}

void ScoreFiller(const FieldShape &f, PlacementScores *s, int c)
{
	Around n = Neighbours(f, c);
	int a = n.a, b = n.b, x = n.x, y = n.y, w = n.w;
	if (w == 1)
	{
		if ((x == b - 2 && x <= y - 2) || (x < b - 2 && x == y - 2))
		{
			Set(s, c, 1, 15);
			// Row 18 - x lies at height x - 2: with x = 5 it is row 13. A single free cell there
			// takes the 15 just written down to 2. The test x > 2 keeps the row inside the field.
			if ((c == 1 || c == 10) && x > 2 && (b <= 10 || y <= 10) && f.E(18 - x) == 1 && x == b - 2 && x <= y - 2)
				Set(s, c, 1, 2);
		}
		else if (x <= b - 3 && x <= y - 3)
			Set(s, c, 1, b > 10 && y > 10 ? 16 : 2);
		else
			Set(s, c, 1, x < b && x < y ? 7 : x == b - 2 || x == y - 2 ? 3 : 1);
	}
	// With a run of two, x == b means the pair is columns c and c + 1, so a and y are its outer
	// sides. Heights 5 3 3 5 score 14, 4 3 3 5 score 13, and a pair with a side no higher than
	// itself scores 9.
	if (w == 2 && c >= 1 && x == b)
		Set(s, c, 0, x <= a - 2 && x <= y - 2 ? 14 : x <= a - 1 && x <= y - 1 ? 13 : 9);
	int step = x == a - 1 || x == a - 3 || x == y - 1 || x == y - 3;
	if (w == 3 && x == b)
		Set(s, c, 0, x == a - 2 || x == y - 2 ? 6 : step ? 5 : 4);
	if (w >= 4 && x == b)
		Set(s, c, 0, x == a - 2 || x == y - 2 ? 12 : step ? 11 : x <= a - 4 || x <= y - 4 ? 10 : 8);
}

void ScoreO(const FieldShape &f, PlacementScores *s, int c)
{
	if (c > 8)
		return;
	Around n = Neighbours(f, c);
	int b = n.b, x = n.x, y = n.y, z = n.z, w = n.w;
	if (w == 2 && x == y)
		Set(s, c, 0, x <= b - 2 && x <= z - 2 ? 9 : x <= b - 1 && x <= z - 1 ? 7 : x <= b - 1 || x <= z - 1 ? 3 : 1);
	if (w == 3 && x == y)
	{
		if (x == b - 1 || x == z - 1)
			Set(s, c, 0, 2);
		else if (x > b || x > z)
			Set(s, c, 0, -2);
		else if (x <= b - 2 || x <= z - 2)
			Set(s, c, 0, 1);
	}
	if (w >= 4 && x == y)
	{
		if (x == b - 1 || x == z - 1)
			Set(s, c, 0, 4);
		else if (x == b - 2 || x == z - 2)
			Set(s, c, 0, 6);
		else if (x <= b - 3 || x <= z - 3)
			Set(s, c, 0, 5);
	}
	if (w == 1)
	{
		// The two columns under the piece differ in height here, which would leave a gap, hence
		// the penalty. It is lifted when the two rows above the higher column, at heights m + 1
		// and m + 2, have exactly two free cells each.
		Set(s, c, 0, -3);
		int m = x > y ? x : y;
		if (x < 14 && f.E(15 - m) == 2 && f.E(14 - m) == 2)
			Set(s, c, 0, 8);
	}
}

void ScoreT(const FieldShape &f, PlacementScores *s, int c)
{
	if (c < 1)
		return;
	Around n = Neighbours(f, c);
	int a = n.a, b = n.b, x = n.x, y = n.y, z = n.z, w = n.w;
	if (w == 1)
	{
		// The first match wins, so the order matters: 4 3 4 around x gives rotation 2 a score of
		// 12, or 14 when the next column out on either side has height 5, before the one-sided
		// fits are tried.
		if (x == b - 1 && x == y - 1)
			Set(s, c, 2, x == a - 2 || x == z - 2 ? 14 : 12);
		else if (x == b - 1 && x == a - 2)
			Set(s, c, 3, 13);
		else if (x == y - 1 && x == z - 2)
			Set(s, c, 1, 13);
		else if (x == b - 1 && x == y - 3)
			Set(s, c, 3, 9);
		else if (x == b - 3 && x == y - 1)
			Set(s, c, 1, 9);
		else if (x == b - 1 && x <= y - 3)
			Set(s, c, 3, 5);
		else if (x <= b - 3 && x == y - 1)
			Set(s, c, 1, 5);
	}
	if (w == 2)
	{
		if (x == b - 1)
			Set(s, c, 3, 2);
		else if (x == y - 1)
			Set(s, c, 1, 2);
		// Row 14 - x lies at height x + 2, so x = 3 reads row 11. This test and the next come
		// after the plain fits and replace their 2 with 4.
		if (x <= a - 2 && x <= y - 2 && f.E(14 - x) == 2)
			Set(s, c, 3, 4);
		if (c <= 8 && x <= z - 2 && x <= b - 2 && f.E(14 - x) == 2)
			Set(s, c, 1, 4);
	}
	// b, x and y are level, and c <= 8 keeps z on a column inside the walls.
	int level = c <= 8 && x == b && b == y;
	if (w == 3 && level)
		Set(s, c, 0, x == a - 1 && x == z - 1 ? 11 : 1);
	if (w == 4 && level && (x == a - 1 || x == z - 1))
		Set(s, c, 0, 6);
	if (w >= 5 && level && (x <= a - 1 || x <= z - 1))
		Set(s, c, 0, 8);
}

void ScoreI(const FieldShape &f, PlacementScores *s, int c)
{
	Around n = Neighbours(f, c);
	int a2 = n.a2, a = n.a, b = n.b, x = n.x, y = n.y, z = n.z, w = n.w;
	if (w == 1 && x <= b - 2 && x <= y - 2)
		Set(s, c, 1, 7);
	if (w == 2)
	{
		if (x <= b - 3 || x <= y - 3)
			Set(s, c, 1, 3);
		else if (c <= 8 && (x == b - 2 || x == z - 2))
			Set(s, c, 1, 1);
	}
	if (w == 3)
	{
		if (x <= b - 3 || x <= y - 3)
			Set(s, c, 1, 4);
		// This runs after the test above and can lower its score: b = 5, x = 2, y = 4 first gives
		// 4, then 3.
		if (x == b - 2 || x == y - 2)
			Set(s, c, 1, 3);
	}
	// The piece lies across a, b, x and y, so all four must be level; a2 and z are the heights
	// just outside it.
	if (w >= 4 && c >= 2 && c <= 8 && x == b && b == y && y == a)
		Set(s, c, 0, x < a2 || x < z ? 6 : 5);
}

// L (rotation 3) and J (rotation 1) lying on a level run of three: `near`
// is the height beside the end without the raised cell, `far` the one
// beside the raised end; each counts only where its column lies in the
// table.
void ScoreStandingOnLevel(PlacementScores *s, int c, int q, int w, int x, int near, int nearOk, int far, int farOk)
{
	if (w == 3 && c >= 1 && c <= 8)
		Set(s, c, q, x < near && x < far ? 17 : x > near && x > far ? 1 : 2);
	// b, x and y take three of the four columns, so either near or far is the fourth and level
	// with x. At most one side can therefore match, and the order of these tests does not matter.
	if (w == 4)
	{
		if (nearOk && x == near - 1)
			Set(s, c, q, 11);
		if (nearOk && x <= near - 2)
			Set(s, c, q, 10);
		if (farOk && x == far - 1)
			Set(s, c, q, 5);
		if (farOk && x == far - 2)
			Set(s, c, q, 12);
		if (farOk && x <= far - 3)
			Set(s, c, q, 4);
	}
	// In the middle of a long run both near and far are level with x, and no score is written; the
	// piece is drawn to the ends of the run.
	if (w >= 5)
	{
		if (nearOk)
		{
			if (x == near - 1)
				Set(s, c, q, 14);
			else if (x <= near - 2)
				Set(s, c, q, 13);
		}
		if (farOk)
		{
			if (x == far - 1)
				Set(s, c, q, 9);
			else if (x == far - 2)
				Set(s, c, q, 16);
			else if (x <= far - 3)
				Set(s, c, q, 7);
		}
	}
}

// L and J mirror each other: the foot on the other side, the near and far
// neighbours exchanged.
void ScoreL(const FieldShape &f, PlacementScores *s, int c)
{
	Around n = Neighbours(f, c);
	int a = n.a, b = n.b, x = n.x, y = n.y, z = n.z, w = n.w;
	if (w == 1)
	{
		// This scores the target one column to the right, whose box column 1 stands over x. No
		// other rule for L writes rotation 1, so the later call for c + 1 leaves the value in
		// place.
		if (x == y - 1)
			Set(s, c + 1, 1, ByRunWidth(f.W(c + 2)));
		// The long side goes down in column c + 1 and the hook rests on b, which fits when b is
		// exactly two higher. A deeper drop on that side is penalised below.
		if (x == b - 2)
			Set(s, c, 2, x <= y - 2 ? 21 : 20);
		if (x <= b - 3)
			Set(s, c, 2, -1);
	}
	if (w == 2 && x == y)
	{
		if (x == b + 3)
			Set(s, c, 0, 8);
		if (x == z + 1 && x == b + 3)
			Set(s, c, 0, 15);
		else if (x == a + 1)
			Set(s, c, 0, 6);
		// None of the rules writes 0, so a 0 here means that none of them matched and the level
		// pair gets the lowest positive score.
		if (Get(s, c, 0) == 0)
			Set(s, c, 0, 1);
	}
	if (x == b && b == y)
		ScoreStandingOnLevel(s, c, 3, w, x, a, c >= 1, z, c <= 8);
}

void ScoreJ(const FieldShape &f, PlacementScores *s, int c)
{
	Around n = Neighbours(f, c);
	int a = n.a, b = n.b, x = n.x, y = n.y, z = n.z, w = n.w;
	if (w == 1)
	{
		// The mirror of the first L rule: the entry is one column to the left and the run beside
		// it is the one holding c. At c = 0 the write is dropped.
		if (x == b - 1)
			Set(s, c - 1, 3, ByRunWidth(f.W(c)));
		if (x == y - 2)
			Set(s, c, 2, x <= b - 3 ? 21 : 20);
		if (x <= y - 3)
			Set(s, c, 2, -1);
	}
	if (w == 2 && x == b)
	{
		if (x == y + 3)
			Set(s, c, 0, 8);
		if (c >= 1 && x == a + 1)
			Set(s, c, 0, x == y + 3 ? 15 : 6);
		if (Get(s, c, 0) == 0)
			Set(s, c, 0, 1);
	}
	if (x == b && b == y)
		ScoreStandingOnLevel(s, c, 1, w, x, z, c <= 8, a, c >= 1);
}

void ScoreZ(const FieldShape &f, PlacementScores *s, int c)
{
	Around n = Neighbours(f, c);
	int a = n.a, b = n.b, x = n.x, y = n.y, z = n.z, u = n.u, w = n.w;
	if (w == 1)
	{
		if (x == y - 1)
		{
			if (x == b - 1)
				Set(s, c, 1, 16);
			else if (x == b - 2)
				Set(s, c, 1, 20);
			else if (x <= b - 3)
				Set(s, c, 1, 18);
		}
		if (x <= y - 2)
			Set(s, c, 1, -1);
	}
	if (w == 2)
	{
		// x == b - 1 places the level pair at c + 1 and c + 2, with z as its far side. Heights 4 3
		// 3 4 from b to z score 19, and a far side two or more higher scores 15.
		if (x == b - 1 && c <= 8)
		{
			if (x == z - 1)
				Set(s, c, 0, 19);
			else if (x <= z - 2)
				Set(s, c, 0, 15);
		}
		if (x <= b - 2)
			Set(s, c, 0, -1);
		if (x == y - 1)
			Set(s, c, 1, 2);
	}
	if (w == 3)
	{
		// The run of three is now c + 1 to c + 3, so its far side is u at c + 4, and c <= 7 keeps
		// that column inside the walls.
		if (x == b - 1 && c <= 7)
		{
			if (x == u - 1)
				Set(s, c, 0, 14);
			else if (x <= u - 2)
				Set(s, c, 0, 13);
		}
		if (x <= b - 2)
			Set(s, c, 0, -1);
		// This overrides the fits above: with a = 5, b = 4, x = 3 and u = 4 the entry is first 14
		// and then 1.
		if (c >= 1 && x <= a - 2 && x >= b - 1)
			Set(s, c, 0, 1);
		if (x == y - 1)
			Set(s, c, 1, 11);
	}
	if (w >= 4)
	{
		if (x == b - 1)
			Set(s, c, 0, 17);
		else if (x <= b - 2)
			Set(s, c, 0, -1);
		if (c >= 1 && x <= a - 2 && x >= b - 1)
			Set(s, c, 0, 1);
		if (x == y - 1)
			Set(s, c, 1, 12);
	}
}

void ScoreS(const FieldShape &f, PlacementScores *s, int c)
{
	Around n = Neighbours(f, c);
	int a2 = n.a2, a = n.a, b = n.b, x = n.x, y = n.y, z = n.z, w = n.w;
	if (w == 1)
	{
		if (x == b - 1)
		{
			if (x == y - 1)
				Set(s, c, 3, 16);
			else if (x == y - 2)
				Set(s, c, 3, 20);
			else if (x <= y - 3)
				Set(s, c, 3, 18);
		}
		if (x <= b - 2)
			Set(s, c, 3, -1);
	}
	if (w == 2)
	{
		// Mirrored from Z, the pair is c and c + 1 with the higher step y on the right, so a is
		// the far side; for a run of three it is a2.
		if (x == y - 1 && c >= 1)
		{
			if (x == a - 1)
				Set(s, c, 0, 19);
			else if (x <= a - 2)
				Set(s, c, 0, 15);
		}
		if (x <= y - 2)
			Set(s, c, 0, -1);
		if (x == b - 1)
			Set(s, c, 3, 2);
	}
	if (w == 3)
	{
		if (x == y - 1 && c >= 2)
		{
			if (x == a2 - 1)
				Set(s, c, 0, 14);
			else if (x <= a2 - 2)
				Set(s, c, 0, 13);
		}
		if (x <= z - 2 && x >= y - 1)
			Set(s, c, 0, 1);
		if (x == b - 1)
			Set(s, c, 3, 11);
	}
	if (w >= 4)
	{
		if (x == y - 1)
			Set(s, c, 0, 17);
		if (x <= z - 2 && x >= y - 1)
			Set(s, c, 0, 1);
		if (x == b - 1)
			Set(s, c, 3, 12);
	}
}

int CursorColumn(int p)
{
	// Undoes the 575 pixel shift of the second field. The result k is one less than the field
	// column at the cursor's left edge: for p = 1, cursorX = 687 gives 2, which is field column 3.
	return (Players[p].cursorX - 575 * p - 32) / 40;
}

int IsPanelOrBlock(int32_t kind)
{
	return kind >= 1 && kind <= 9;
}

} // namespace

void Cpu_ScorePlacements(int p, PlacementScores *scores)
{
	*scores = PlacementScores{};
	FieldShape shape;
	MeasureField(p, shape);
	void (*rules)(const FieldShape &, PlacementScores *, int) = NULL;
	switch (Players[p].pieceKind)
	{
	case PIECE_FILLER:
		rules = ScoreFiller;
		break;
	case PIECE_O:
		rules = ScoreO;
		break;
	case PIECE_T:
		rules = ScoreT;
		break;
	case PIECE_I:
		rules = ScoreI;
		break;
	case PIECE_L:
		rules = ScoreL;
		break;
	case PIECE_J:
		rules = ScoreJ;
		break;
	case PIECE_Z:
		rules = ScoreZ;
		break;
	case PIECE_S:
		rules = ScoreS;
		break;
	default:
		// The table stays all zero for other kinds, so the planner finds a best score of 0 and
		// requests a hold.
		return;
	}
	for (int c = 0; c <= 10; c++)
		rules(shape, scores, c);
}

void Cpu_PlanPlacement(int p)
{
	PlayerState &player = Players[p];
	PlacementScores scores;
	Cpu_ScorePlacements(p, &scores);
	// The comparison below is >=, so the first entry already sets a target and ties go to the
	// later column and then the higher rotation. An all-zero table ends at column 10, rotation 3.
	int best = scores.S[0][0];
	for (int c = 0; c <= 10; c++)
		for (int q = 0; q < 4; q++)
			if (scores.S[c][q] >= best)
			{
				best = scores.S[c][q];
				player.cpuTargetColumn = c;
				player.cpuTargetRotation = q;
			}
	if (best < 5 && player.swapReady > 0 && player.modeButtonLatch == 0)
	{
		// swapReady is passed on before it is cleared, so these two lines must keep their order.
		player.panelMode = Panel_Enter(p, player.swapReady);
		player.swapReady = 0;
		player.modeButtonLatch = 1;
		player.buildPressed = 0;
	}
	// Written on every plan, so a good placement also withdraws an earlier request.
	player.cpuHoldRequest = best <= 2 ? 1 : 0;
}

void Cpu_Step(int p)
{
	PlayerState &player = Players[p];
	if (player.cpuControlled != 1)
		return;
	if (player.cpuPlanRequest == 1)
	{
		Cpu_PlanPlacement(p);
		player.cpuPlanRequest = 0;
	}

	int wait;
	// Six calls count the delay from 0 to 6 and the seventh may act. A turn or a sideways step
	// resets it, so there is at most one such action in seven calls. On target nothing resets it
	// here and it stays at 6.
	if (player.cpuDelay < 6)
	{
		player.cpuDelay++;
		player.cpuStep = 0;
		wait = player.cpuDelay;
	}
	else if (player.rotation != player.cpuTargetRotation)
	{
		if (player.rotateLatch == 0)
			player.rotateRightRequest = 1;
		player.rotateLatch = 1;
		player.cpuDelay = 0;
		wait = 0;
	}
	else
	{
		player.rotateLatch = 0;
		// The inverse of pieceX = 40c - 8: for c = 3, pieceX is 112 and 152 / 40 gives 3.
		int column = (player.pieceX + 40) / 40;
		if (column != player.cpuTargetColumn)
		{
			Piece_StepSideways(p, column > player.cpuTargetColumn ? -1 : 1, 1);
			player.cpuDelay = 0;
			wait = 0;
		}
		else
		{
			player.moveRepeat = 0;
			wait = player.cpuDelay;
		}
	}

	int atTarget = (player.pieceX + 40) / 40 == player.cpuTargetColumn && player.rotation == player.cpuTargetRotation;
	if (atTarget && wait > 5)
	{
		// cpuStep rises to 121 while the piece waits on its target, and the call after that starts
		// the soft drop. Any call off target, or within the delay, sets it back to 0.
		if (player.cpuStep <= 120)
			player.cpuStep++;
		else
			player.softDrop = 1;
	}
	else
	{
		player.softDrop = 0;
		player.cpuStep = 0;
	}
}

int Cpu_FindKindHeight(int p, int kind)
{
	for (int r = 1; r < PLAY_ROWS; r++)
		for (int c = 1; c <= 12; c++)
			if (Field[p][r][c] == kind)
				return 16 - r;
	return 0;
}

int Cpu_StackHeight(int p)
{
	for (int r = 0; r < PLAY_ROWS; r++)
		for (int c = 2; c <= 11; c++)
			if (Field[p][r][c] != CELL_EMPTY)
				return 16 - r;
	return 0;
}

void Cpu_PanelStep(int p)
{
	PlayerState &player = Players[p];
	if (player.cpuControlled != 1)
		return;
	// Cleared on each call, so a request lasts until the next one.
	player.cpuSwapRequest = 0;

	// The topmost garbage row and the side of its hole.
	int garbageHeight = Cpu_FindKindHeight(p, CELL_GARBAGE);
	int holeColumn = -1;
	if (garbageHeight > 0)
	{
		int r = 16 - garbageHeight;
		for (int c = 1; c <= 11 && holeColumn < 0; c++)
			if (Field[p][r][c] == CELL_GRAY)
				holeColumn = c;
	}
	// Only a hole at column 11 selects the right side; any other hole, or none, leaves the left.
	// direction tells which neighbour of a cell is examined, and with c in 1..11 the neighbour
	// stays within columns 0..12.
	int side = 2, direction = -1;
	if (holeColumn == 11)
	{
		side = 11;
		direction = 1;
	}

	// Gray cells beside panels, from the highest down to the garbage.
	int targetHeight = 0, targetColumn = 0, found = 0;
	int top = Cpu_FindKindHeight(p, CELL_GRAY);
	for (int h = top; top > 0 && h > garbageHeight && !found; h--)
		for (int c = 1; c <= 11 && !found; c++)
			if (Field[p][16 - h][c] == CELL_GRAY && IsPanelOrBlock(Field[p][16 - h][c + direction]))
			{
				targetHeight = h;
				targetColumn = c;
				found = 1;
			}
	// Else panels beside gaps, toward the other side.
	if (!found)
	{
		if (side == 2)
		{
			side = 11;
			direction = 1;
		}
		else
		{
			side = 2;
			direction = -1;
		}
		// Heights at or below the garbage are left out, so the search ends above its topmost row.
		for (int h = Cpu_StackHeight(p); h > garbageHeight && !found; h--)
			for (int c = 1; c <= 11 && !found; c++)
				if (IsPanelOrBlock(Field[p][16 - h][c]) && Field[p][16 - h][c + direction] == CELL_EMPTY)
				{
					targetHeight = h;
					targetColumn = c;
					found = 1;
				}
	}
	if (!found)
	{
		// The build press waits for four counting calls and comes on the fifth, and the count then
		// starts again.
		if (player.cpuDelay > 3)
		{
			player.buildPressed = 1;
			player.cpuDelay = 0;
		}
		else
			player.cpuDelay++;
		return;
	}

	// wanted uses the scale of CursorColumn, one less than the field column. For target column 5,
	// side 11 gives 4, the left edge on column 5 itself, and side 2 gives 3, the left edge on
	// column 4.
	int wanted = targetColumn <= side ? targetColumn - 1 : targetColumn - 2;
	int k = CursorColumn(p);
	// Row r is drawn at y = 40r + 50, so cursorY = 290 is row 6 and height 10.
	int cursorHeight = 16 - (player.cursorY - 50) / 40;
	int32_t *axis = NULL;
	int step = 0;
	// The cursor goes to the right row first and moves sideways after that. Screen y grows
	// downwards, so a lower target needs a positive step.
	if (targetHeight < cursorHeight)
	{
		axis = &player.cursorY;
		step = 40;
	}
	else if (targetHeight > cursorHeight)
	{
		axis = &player.cursorY;
		step = -40;
	}
	else if (wanted != k)
	{
		axis = &player.cursorX;
		step = wanted < k ? -40 : 40;
	}
	if (axis == NULL)
	{
		// On target the swap is requested at once, without the delay; clearing it makes the next
		// cursor move wait its full six calls.
		player.cpuSwapRequest = 1;
		player.cpuDelay = 0;
	}
	else if (player.cpuDelay > 5)
	{
		*axis += step;
		player.cpuDelay = 0;
	}
	else
		player.cpuDelay++;
}
