// TessoloStage.cpp

#include "TessoloStage.h"

#include "TessoloHost.h"
#include "TessoloScore.h"
#include "TessoloState.h"

#include <string.h>

namespace
{

// A prepared field: rows from FirstRow down, ten characters for columns
// 2..11 each, separated by spaces: . empty, x block, Y yellow, G green,
// P purple, C light blue, B garbage, R red, O orange, c chalk, g gray.
struct StagePreset
{
	int32_t Mode;
	int32_t Limit;
	const char *Drawn; // kinds marked drawn in the bag
	// A piece kind as in the shape table, where 5 is the T; -1 leaves the hold as it is.
	int32_t HoldKind;
	int32_t FirstRow;
	const char *Rows;
	// Player 2's field: "=" the same, "x" the same shape in blocks, or rows
	// from Player2FirstRow.
	const char *Player2;
	// Read only when Player2 holds rows of its own.
	int32_t Player2FirstRow;
};

// Each drawing ends on the bottom play row, so FirstRow plus the number of rows is 16: mode 21
// starts at 12 and has four rows. A mode above 60 is set up as a panel stage, and its gray fill is
// counted from row 15 upwards, so it relies on this too.
const StagePreset Presets[] = {
	{6, 7, "", -1, 6,
	 ".GG....... GGR....... CRR....OOO CRP....OYY CPP....BYY CPP....BBB CPP....OOO CPR....OYY CRRGG..BYY "
	 "CRGG...BBB",
	 NULL, 0},
	{11, 0, "", -1, 10, "BBBBBBBBB. BBBBBBBB.B BBBBBBB.BB BBBBBBB.BB BBBBBBB.BB BBBBBBB.BB", NULL, 0},
	{12, 0, "", 5, 9, "..OO....GG ...ORR.GGC BB.OPRRYYC B..PPPCYYC B...RRCGGC YY.RRBCOGG YY.BBBCOOO", NULL, 0},
	{13, 0, "", 5, 10, "BB........ B......... B.PPP..... O..PG...YY O.RRGG..YY OO.RRGCCCC", NULL, 0},
	{61, 0, "", -1, 12, "ggggPggggg gggPgggggg ggggPggggg gggPgggggg", NULL, 0},
	{62, 0, "", -1, 11, "gggRgggggg ggggRggggg gggRgggggg ggggRggggg gggRgggggg", NULL, 0},
	{63, 0, "", -1, 13, "gggOgggggg ggggOggggg ggOOgOgggg", NULL, 0},
	{64, 0, "", -1, 15, "ggCOCOCOgg", NULL, 0},
	{65, 0, "", -1, 11, "ggggRggggg gggRGggggg gggGRggggg gggRGggggg gggGgggggg", NULL, 0},
	{71, 0, "", -1, 12, "gggPgggggg gggOgggggg ggggOggggg ggPOPPgggg", NULL, 0},
	{72, 0, "", -1, 11, "gggGgggggg gggOgggggg gggPgggggg ggggPggggg gGOPOGgggg", NULL, 0},
	{73, 0, "", -1, 9, "gggGgggggg ggggOggggg ggggPggggg gggPGggggg ggggPggggg gggPOOgggg gggGgggggg", NULL, 0},
	{74, 0, "", -1, 9, "gggRgggggg gggGgggggg gggOgggggg gggPggCggg gggGPCgggg gGOPRORggg ggggggCggg", NULL, 0},
	{21, 3, "TI", -1, 12, "ccc....... ccc....... ccc....... ccc.......", "x", 0},
	{22, 4, "T", -1, 13, "......c... ....cccccc .ccccccccc", "x", 0},
	{23, 6, "T", -1, 12, "cccccc.... cccccc.... cccccc.... cccccc....", "x", 0},
	{24, 6, "T", -1, 11, "c......... c......... cc.c.cc..c cccccc...c ccccccc.cc", "x", 0},
	{25, 7, "", -1, 12, "c......ccc ccccc...cc cccccc.ccc ccc..ccccc", "x", 0},
	{26, 6, "I", -1, 12, "cc.....ccc ccc....ccc cccc...ccc ccc....ccc", "x", 0},
	{27, 7, "", -1, 11, ".c........ ccc....ccc ccc....ccc ccccc..ccc cccc...ccc", "x", 0},
	{28, 6, "T", -1, 11, ".....c.... c..ccc.... c..cc...c. cccccc..cc cccccc...c", "x", 0},
	{29, 7, "", -1, 12, "cc....cccc ccc....ccc ccc...cccc cccc.ccccc", "x", 0},
	{30, 6, "T", -1, 8,
	 "c......ccc c.c....ccc ccc....ccc ccc....ccc xxcc..xxxx xxxc...xxx xxx...xxxx xxxx.xxxxx",
	 "x......xxx x.x....xxx xxx....xxx xxx....xxx xxxx..xxxx xxxx...xxx xxx...xxxx xxxx.xxxxx", 8},
	{41, 3, "", -1, 12, "RR....COOO PRR...COYY PPGG..CBYY PGG...CBBB", NULL, 0},
	{42, 3, "", -1, 13, "RR.....OOO PRR....OYY PPGG...BYY", NULL, 0},
	{43, 4, "", -1, 11, "..GCCCC... ..GGOOYY.. BBBGROYY.. RRBRROBB.. CRRRGGB...", NULL, 0},
	{44, 3, "", -1, 12, "xx....xxxx xxx....xxx xxx...xxxx xxxx.xxxxx", "=", 0},
	{45, 4, "OILJZS", -1, 12, "xxxxxx.... xxxxxx.... xxxxxx.... xxxxxx....", "=", 0},
	{46, 4, "", -1, 12, "RR.....OOO PRR....OYY PPGG...BYY PGG....BBB", NULL, 0},
	{47, 6, "", -1, 12, "C........R C.......RR CYY.....RO CYY....OOO", "=", 0},
	{48, 6, "", -1, 13, "..O..G.... YYORRGG... YYOORRG...", "=", 0},
	{49, 6, "", -1, 13, "......x... ....xxxxxx .xxxxxxxxx", "=", 0},
	{50, 6, "", -1, 13, "x..x...... xxxxxx.... xxxxxxxx..", NULL, 0},
	{51, 6, "", -1, 13, "..x....... xxx..xxx.. xxxxxxxxx.", NULL, 0},
	{52, 6, "", -1, 13, ".......xx. ....xxxxx. .xxxxxxxxx", NULL, 0},
	{53, 6, "", -1, 13, "......x... ...xxxxxxx ..xxxxxxxx", NULL, 0},
	{54, 6, "", -1, 13, "..x.....xx xxxxx....x xxxxx...xx", NULL, 0},
};

// The shape targets: x a settled block, o empty, - not tested.
struct StageTarget
{
	int32_t Mode;
	int32_t FirstRow;
	const char *Rows;
};

// Each x lies on a cell that the preset of the same mode starts as chalk, so a change to one table
// needs the matching change in the other. Mode 30 tests rows 8 to 13 only; its two bottom rows
// start as settled blocks.
const StageTarget Targets[] = {
	{21, 12, "xxx------- xxx------- xxx------- xxx-------"},
	{22, 13, "------x--- ----xxxxxx -xxxxxxxxx"},
	{23, 12, "xxxxxx---- xxxxxx---- xxxxxx---- xxxxxx----"},
	{24, 11, "xooooooooo xooooooooo xxoxoxx--x xxxxxxo--x xxxxxxxoxx"},
	{25, 12, "x------xxx xxxxx---xx xxxxxx-xxx xxx--xxxxx"},
	{26, 12, "xxoooo-xxx xxxooo-xxx xxxxoo-xxx xxxooo-xxx"},
	{27, 11, "-x-------- xxx----xxx xxx----xxx xxxxx--xxx xxxx---xxx"},
	{28, 11, "-----x---- x--xxx---- x--xx---x- x--xxx--xx xxxxxx---x"},
	{29, 12, "xxo---xxxx xxx---oxxx xxx---xxxx xxxxoxxxxx"},
	{30, 8, "x------xxx x-x----xxx xxx----xxx xxx----xxx --xx------ ---x------"},
};

// Writes preset rows; with `chalkAsBlock` chalk becomes blocks (the model
// of a shape stage).
void WriteRows(int p, int firstRow, const char *rows, int chalkAsBlock)
{
	int row = firstRow;
	// Rows that would fall below the play area are dropped. A row shorter than ten characters
	// leaves its remaining columns as they were.
	for (const char *text = rows; *text != '\0' && row < PLAY_ROWS; row++)
	{
		for (int c = 0; c < 10 && text[c] != '\0' && text[c] != ' '; c++)
		{
			int32_t kind = Field_CellOfLetter(text[c]);
			Field[p][row][c + 2] = chalkAsBlock && kind == CELL_CHALK ? CELL_BLOCK : kind;
		}
		// text still points at the start of the row here, so this passes the whole word, including
		// anything after the tenth character.
		while (*text != '\0' && *text != ' ')
			text++;
		while (*text == ' ')
			text++;
	}
}

int RowCount(const char *rows)
{
	// Counts separators, so the rows must be parted by single spaces: three rows have two spaces
	// and give 2 + 1 = 3. WriteRows would accept a double space, but here it would count as one
	// more row.
	int count = rows[0] != '\0' ? 1 : 0;
	for (const char *text = rows; *text != '\0'; text++)
		if (*text == ' ')
			count++;
	return count;
}

void ClearField(int p)
{
	PlayerState &player = Players[p];
	// Any value but 0 will do: 0 marks a full row, and Field_RemoveRows would take the row out.
	for (int r = 0; r < PLAY_ROWS; r++)
		player.emptyPerRow[r] = 1;
	FieldGrid *grids[] = {&panelMatchTimer, &panelFallStep, &panelFallFlag, &garbageBreakTimer, &chainMark};
	// The grids hold both players, so only the part of player p is zeroed.
	for (FieldGrid *grid : grids)
		memset((*grid)[p], 0, sizeof((*grid)[p]));
	for (int r = 0; r < FIELD_ROWS; r++)
		for (int c = 0; c < FIELD_COLUMNS; c++)
		{
			// Leaves columns 2..11 above the floor as the play area. Two columns on the left and
			// everything from 12 on are wall, which is why the drawings are written at column c +
			// 2.
			int wall = r == FLOOR_ROW || c == 0 || c == 1 || c >= 12;
			Field[p][r][c] = wall ? CELL_WALL : CELL_EMPTY;
		}
}

const StagePreset *FindPreset(int mode)
{
	for (const StagePreset &preset : Presets)
		if (preset.Mode == mode)
			return &preset;
	return NULL;
}

int FieldHasGarbage(int p)
{
	for (int r = 1; r < PLAY_ROWS; r++)
		for (int c = 1; c <= 12; c++)
			if (Field[p][r][c] == CELL_GARBAGE)
				return 1;
	return 0;
}

void RecordGoal(void)
{
	Game.goalReached = 1;
	// The clock runs on after the goal, so the time is stored here for the result screen. Callers
	// test goalReached first, which keeps a later frame from replacing it.
	Game.resultSeconds = Game_ElapsedSeconds();
	Game.goalFrame = Game.frameCount;
}

} // namespace

void Game_FillGrayRows(int n)
{
	for (int i = 0; i < n && i < PLAY_ROWS; i++)
		for (int c = 2; c <= 11; c++)
			Field[0][15 - i][c] = CELL_GRAY;
}

void Game_SetupField(void)
{
	// Must run after Game_ResetState, which zeroes Game and Players and would wipe the limit, bag,
	// hold and panel mode set below. Both fields are cleared even for a mode without a preset,
	// which then starts with empty play areas.
	ClearField(0);
	ClearField(1);
	Game.pieceLimit = 0;
	const StagePreset *preset = FindPreset(Game.gameMode);
	if (preset == NULL)
		return;

	int panel = Game.gameMode > 60;
	if (panel)
		Game_FillGrayRows(RowCount(preset->Rows));
	WriteRows(0, preset->FirstRow, preset->Rows, 0);
	// Without a drawing for player 2, that field stays empty. The strings "=" and "x" are tested
	// whole before the text is read as rows.
	if (preset->Player2 != NULL)
	{
		if (strcmp(preset->Player2, "=") == 0)
			WriteRows(1, preset->FirstRow, preset->Rows, 0);
		else if (strcmp(preset->Player2, "x") == 0)
			WriteRows(1, preset->FirstRow, preset->Rows, 1);
		else
			WriteRows(1, preset->Player2FirstRow, preset->Player2, 0);
	}

	Game.pieceLimit = preset->Limit;
	// Marks a kind as already drawn. Mode 45 lists O, I, L, J, Z and S, which leaves only the T
	// unmarked. The kind is used as an index without a check, so Drawn may hold only the seven
	// letters that Piece_KindOfLetter knows.
	for (const char *letter = preset->Drawn; *letter != '\0'; letter++)
		Players[0].bagSlots[Piece_KindOfLetter(*letter)] = 1;
	if (preset->HoldKind != -1)
		Players[0].holdKind = preset->HoldKind;
	if (panel)
		Players[0].panelMode = 1;
}

int32_t Game_ElapsedSeconds(void)
{
	// The division drops the fraction, so 1999 ms still count as 1 second.
	return (GameHost.GetTimeMs() - Game.startTimeMs) / 1000;
}

int Game_CheckStageTarget(int mode)
{
	for (const StageTarget &target : Targets)
	{
		if (target.Mode != mode)
			continue;
		int row = target.FirstRow;
		for (const char *text = target.Rows; *text != '\0'; row++)
		{
			for (int c = 0; c < 10; c++)
			{
				int32_t cell = Field[0][row][c + 2];
				// An x needs exactly CELL_BLOCK, so chalk that is not yet covered fails the test,
				// and so does a coloured cell.
				if ((text[c] == 'x' && cell != CELL_BLOCK) || (text[c] == 'o' && cell != CELL_EMPTY))
					return 0;
			}
			// Steps over ten characters without looking, so unlike the preset rows a target row
			// must be exactly ten long.
			text += 10;
			while (*text == ' ')
				text++;
		}
		return 1;
	}
	return 0;
}

void Game_CheckGoal(void)
{
	int32_t mode = Game.gameMode;
	PlayerState &player = Players[0];
	// blockCount grows by 10 per cleared row, so a lineGoal of 400 means 40 rows and 1500 means
	// 150. The modes below that assign goalReached directly replace this result in the same call.
	if (Game.goalReached == 0 && mode != 3 && mode != 4 && Game.blockCount >= Game.lineGoal)
		RecordGoal();

	if (mode == MODE_SCOREATTACK)
	{
		int32_t elapsed = Game_ElapsedSeconds();
		// Worked out anew each frame, so the time alone decides here, whatever the row test above
		// found.
		Game.goalReached = elapsed >= 120 ? 1 : 0;
		if (Game.goalReached)
			Game.resultSeconds = elapsed;
		return;
	}
	if (mode == MODE_STAGE1_1)
	{
		// Needs combo 6. Since combo starts at -1, that takes seven counted clears, and the HUD's
		// 6 - combo begins at 7. The goal is set back to 0 if combo is lower again on a later
		// frame.
		Game.goalReached = player.combo > 5 ? 1 : 0;
		return;
	}
	if (mode >= 11 && mode <= 13 && Game.goalReached == 0 && !FieldHasGarbage(0))
		RecordGoal();
	if (mode >= 21 && mode <= 30 && Game.goalReached == 0 && Game_CheckStageTarget(mode))
		RecordGoal();
	// The empty field of a panel stage is its goal; the bonus it brings is
	// paid once, when it is first found.
	if (mode >= 61 && mode <= 80 && Game.goalReached == 0)
		Game.goalReached = Field_CheckAllClear(0);
	// Copies the flag every frame, which also overrides a goal set by the row count above.
	if (mode >= 41 && mode <= 60)
		Game.goalReached = player.allClearChecked;
}

int Game_GetHudTexts(GameText *texts)
{
	int32_t mode = Game.gameMode;
	int count = 0;
	// Adds a line with one value. For modes 21 to 60 that value is the limit plus 4, plus 1 for a
	// held piece, minus pieceCount: limit 3, an empty hold and pieceCount 4 show 3.
	auto add = [&](int x, const wchar_t *format, int32_t value) {
		texts[count++] = GameText{x, 700, format, 1, {value, 0}};
	};
	add(282, L"Score %d   ", Players[0].score);
	if (mode == MODE_40LINES)
	{
		add(82, L"block %d/%d  ", Game.blockCount);
		// This format prints two numbers but add fills in only one, so the second, equal to the
		// mode's lineGoal, is put in afterwards.
		texts[count - 1].ValueCount = 2;
		texts[count - 1].Values[1] = 400;
	}
	else if (mode == MODE_SCOREATTACK)
		add(82, L"Time：%d ", 120 - Game_ElapsedSeconds());
	else if (mode == MODE_VERSUS || mode == MODE_VERSUS_CPU)
		add(857, L"Score %d   ", Players[1].score);
	else if (mode == MODE_STAGE1_1)
		add(82, L"残り：%d段 ", 6 - Players[0].combo);
	else if (mode >= 21 && mode <= 60)
		add(82, L"残り：%d個 ",
		    Game.pieceLimit + 4 + (Players[0].holdKind != PIECE_NONE ? 1 : 0) - Players[0].pieceCount);
	else if (mode >= 71 && mode <= 74)
		add(82, L"残り：%d連鎖 ", (mode == 71 ? 2 : mode == 74 ? 5 : 3) - Players[0].chainCount);
	return count;
}

int Game_GetResultTexts(GameText *texts)
{
	int32_t mode = Game.gameMode;
	const wchar_t *headline;
	if (Game.goalReached == 0)
	{
		// If both players have topped out, the test of player 1 comes first and player 2 wins.
		if (mode == MODE_VERSUS || mode == MODE_VERSUS_CPU)
			headline = Players[0].toppedOut == 1 ? L"2P Win" : L"1P Win";
		else
			headline = L"Try Again";
	}
	else
		headline = mode == MODE_SCOREATTACK ? L"Time Up" : L"Mission CLEAR";
	texts[0] = GameText{96, 40, headline, 0, {0, 0}};
	if (Game.goalReached == 1 && mode == MODE_40LINES)
	{
		texts[1] = GameText{96, 80, L"Time：%d ", 1, {Game.resultSeconds, 0}};
		return 2;
	}
	if (Game.goalReached == 1 && mode == MODE_SCOREATTACK)
	{
		texts[1] = GameText{96, 80, L"Score：%d ", 1, {Players[0].score, 0}};
		return 2;
	}
	return 1;
}
