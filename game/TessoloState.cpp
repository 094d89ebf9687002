// TessoloState.cpp
// The game's records, the shape table and the game start.

#include "TessoloState.h"

#include <string.h>

GameContext Game;
PlayerState Players[2];
FieldGrid Field;
FieldGrid panelMatchTimer;
FieldGrid panelFallStep;
FieldGrid panelFallFlag;
FieldGrid garbageBreakTimer;
FieldGrid chainMark;
// One -1 for each picture file. A picture added without its own -1 here would start at 0 instead.
GamePictures Pictures = {{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}};

// The size is fixed by PICTURE_COUNT: a missing name leaves a null pointer at the end, and one too
// many does not compile.
const char *const GamePictureFiles[PICTURE_COUNT] = {
	"Picture/field_Graph.png",     "Picture/block_pink.png",      "Picture/block_lightblue.png",
	"Picture/block_ghost.png",     "Picture/block_green.png",     "Picture/block_yellow.png",
	"Picture/block_blue.png",      "Picture/block_purple.png",    "Picture/block_red.png",
	"Picture/block_orange.png",    "Picture/block_chalk.png",     "Picture/block_wall.png",
	"Picture/mini_block_pink.png", "Picture/swap_button.png",     "Picture/build_button.png",
	"Picture/hold_button.png",     "Picture/tilepop_karsol.png",  "Picture/backgrond_block.png",
	"Picture/haikei_title_PC.jpg",
};

namespace
{

// The shapes as pictures: per kind four rotations, each five box rows of
// five columns, top to bottom, x for a cell.
constexpr const char *ShapePictures[PIECE_KINDS][4] = {
	{"..... ..... ..x.. ..... .....", "..... ..... ..x.. ..... .....", "..... ..... ..x.. ..... .....",
	 "..... ..... ..x.. ..... ....."},
	{"..... ..... .xx.. ..... .....", "..... ..x.. ..x.. ..... .....", "..... ..... ..xx. ..... .....",
	 "..... ..... ..x.. ..x.. ....."},
	{"..... ..x.. ..xx. ..... .....", "..... ..... ..xx. ..x.. .....", "..... ..... .xx.. ..x.. .....",
	 "..... ..x.. .xx.. ..... ....."},
	{"..... ..... .xxx. ..... .....", "..... ..x.. ..x.. ..x.. .....", "..... ..... .xxx. ..... .....",
	 "..... ..x.. ..x.. ..x.. ....."},
	{"..... ..... ..xx. ..xx. .....", "..... ..... ..xx. ..xx. .....", "..... ..... ..xx. ..xx. .....",
	 "..... ..... ..xx. ..xx. ....."}, // O
	{"..... ..x.. .xxx. ..... .....", "..... ..x.. ..xx. ..x.. .....", "..... ..... .xxx. ..x.. .....",
	 "..... ..x.. .xx.. ..x.. ....."}, // T
	{"..... ..... xxxx. ..... .....", "..x.. ..x.. ..x.. ..x.. .....", "..... ..... xxxx. ..... .....",
	 "..... .x... .x... .x... .x..."}, // I
	{"..... ..x.. ..x.. ..xx. .....", "..... ..... .xxx. .x... .....", "..... .xx.. ..x.. ..x.. .....",
	 "..... ...x. .xxx. ..... ....."}, // L
	{"..... ..x.. ..x.. .xx.. .....", "..... .x... .xxx. ..... .....", "..... ..xx. ..x.. ..x.. .....",
	 "..... ..... .xxx. ...x. ....."}, // J
	{"..... .xx.. ..xx. ..... .....", "..... ...x. ..xx. ..x.. .....", "..... ..... .xx.. ..xx. .....",
	 "..... ..x.. .xx.. .x... ....."}, // Z
	{"..... ..xx. .xx.. ..... .....", "..... ..x.. ..xx. ...x. .....", "..... ..... ..xx. .xx.. .....",
	 "..... .x... .xx.. ..x.. ....."}, // S
	{"..... .xx.. .xxx. ..... .....", "..... ..xx. ..xx. ..x.. .....", "..... ..... .xxx. ..xx. .....",
	 "..... ..x.. .xx.. .xx.. ....."},
};

constexpr ShapeTableData BuildShapeTable()
{
	ShapeTableData table = {};
	for (int kind = 0; kind < PIECE_KINDS; kind++)
		for (int rotation = 0; rotation < 4; rotation++)
		{
			// A picture row takes six characters, five cells and a space, so row 2, column 3 is
			// character 15. Each picture must keep exactly this layout. In Cells the box row comes
			// before the rotation.
			const char *picture = ShapePictures[kind][rotation];
			for (int row = 0; row < 5; row++)
				for (int column = 0; column < 5; column++)
					table.Cells[kind][row][rotation][column] = picture[row * 6 + column] == 'x' ? 1 : 0;
		}
	return table;
}

} // namespace

// constexpr alone would keep the table private to this source file; extern gives it external
// linkage.
extern constexpr ShapeTableData ShapeTable = BuildShapeTable();

int32_t Field_At(int p, int row, int column)
{
	// Tested before the columns, so everything above the field reads as empty, even beyond the
	// side walls. A new piece starts at pieceY -80 and so finds no obstacle up there. Outside the
	// other three edges all is wall.
	if (row < 0)
		return CELL_EMPTY;
	if (row >= FIELD_ROWS || column < 0 || column >= FIELD_COLUMNS)
		return CELL_WALL;
	return Field[p][row][column];
}

void Field_Set(int p, int row, int column, int32_t kind)
{
	// Writes outside the grid are dropped, so cells of a piece above row 0 vanish without an
	// error.
	if (row >= 0 && row < FIELD_ROWS && column >= 0 && column < FIELD_COLUMNS)
		Field[p][row][column] = kind;
}

int32_t Field_CellOfLetter(char letter)
{
	// Case matters: C is light blue but c is chalk, and G is green but g is gray. B is garbage,
	// not blue. The dot has no case of its own and falls to the default.
	switch (letter)
	{
	case 'x':
		return CELL_BLOCK;
	case 'Y':
		return CELL_YELLOW;
	case 'G':
		return CELL_GREEN;
	case 'P':
		return CELL_PURPLE;
	case 'C':
		return CELL_LIGHTBLUE;
	case 'B':
		return CELL_GARBAGE;
	case 'R':
		return CELL_RED;
	case 'O':
		return CELL_ORANGE;
	case 'c':
		return CELL_CHALK;
	case 'g':
		return CELL_GRAY;
	default:
		return CELL_EMPTY;
	}
}

int Piece_KindOfLetter(char letter)
{
	// The order must match the piece kinds from PIECE_O on: T is at index 1 and gives PIECE_O + 1.
	static const char Letters[] = "OTILJZS";
	for (int i = 0; i < 7; i++)
		if (Letters[i] == letter)
			return PIECE_O + i;
	return PIECE_NONE;
}

void Shape_GetCells(int kind, int rotation, int32_t cells[5][5])
{
	// rotation & 3 wraps in both directions, 4 to 0 and -1 to 3. A kind outside the table gives an
	// empty box, so callers need no test of their own.
	for (int i = 0; i < 5; i++)
		for (int j = 0; j < 5; j++)
			cells[i][j] = kind >= 0 && kind < PIECE_KINDS ? ShapeTable.Cells[kind][i][rotation & 3][j] : 0;
}

void Game_ApplyModeSettings(void)
{
	int32_t mode = Game.gameMode;
	int twoFields = mode == 3 || mode == 4 || mode == 6 || (mode >= 21 && mode <= 30);
	// Fields and players are counted apart: modes 21 to 30 have two fields but one player, the
	// second field holding the model shape.
	Game.fieldCount = twoFields ? 2 : 1;
	Game.playerCount = mode == 3 || mode == 4 ? 2 : 1;
	Game.missionRules = mode == 6 || (mode >= 21 && mode <= 30) || (mode >= 41 && mode <= 54) || mode > 60 ? 1 : 0;
	Game.normalBag = mode <= 4 || (mode >= 11 && mode <= 13) ? 1 : 0;
	// Compared with blockCount, which counts ten for each cleared row.
	Game.lineGoal = mode == MODE_40LINES ? 400 : 1500;
	Players[0].cpuControlled = 0;
	Players[1].cpuControlled = mode == MODE_VERSUS_CPU ? 1 : 0;
}

void Game_ResetState(int32_t nowMs)
{
	// The title's state and the mode chosen there survive the reset.
	TitleState title = Game.title;
	int32_t mode = Game.gameMode;
	// Zeroes Game as a whole, so a new field starts at 0 unless it is set below. The mode must be
	// back before the player loop and Game_ApplyModeSettings, which both read it. The field grids
	// are not touched here; Game_SetupField clears them.
	memset(&Game, 0, sizeof(Game));
	Game.title = title;
	Game.gameMode = mode;

	Game.showGhost = 1;
	Game.startTimeMs = nowMs;

	memset(Players, 0, sizeof(Players));
	for (int p = 0; p < 2; p++)
	{
		PlayerState &player = Players[p];
		player.pieceState = 1;
		player.pieceX = 192;
		player.pieceY = -80;
		player.pieceKind = PIECE_NONE;
		player.holdKind = PIECE_NONE;
		player.holdSwap = PIECE_NONE;
		for (int s = 0; s < 3; s++)
			player.preview[s] = PIECE_NONE;
		player.spawnRule = Game.gameMode;
		// The first clear raises this to 0, which pays no combo points.
		player.combo = -1;
		player.swapReady = 1;
		// Player 2's cursor starts 575 further right, at 807.
		player.cursorX = 232 + 575 * p;
		player.cursorY = 370;
	}
	// Comes after the memset of Players, which would wipe the cpuControlled flags it sets.
	Game_ApplyModeSettings();
}
