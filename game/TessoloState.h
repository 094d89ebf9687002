// TessoloState.h
// The game's state: one game record, two player records, the field and the
// five per-cell grids of the panel mode, the shape table and the picture
// handles. Every part of the game reads and writes these records directly;
// a game start resets them in place and nothing is allocated.
//
// Units: a cell is 40 x 40 pixels. Piece positions are field pixels: the
// box column of a piece is (pieceX - 32) / 40, and field column c of player
// p is drawn at screen x 575p - 8 + 40c, field row r at screen y 40r + 50.

#ifndef TESSOLO_STATE_H
#define TESSOLO_STATE_H

#include <stdint.h>

// Field geometry: rows 0..15 are play rows (row 0 is never drawn), row 16
// is the floor; columns 0, 1, 12 and 13 are walls, 2..11 the ten playable
// columns.
const int FIELD_ROWS = 17;
const int FIELD_COLUMNS = 14;
const int PLAY_ROWS = 16;
const int FLOOR_ROW = 16;

// Cell kinds of the field.
enum CellKind
{
	CELL_EMPTY = 0,
	CELL_BLOCK = 1,     // a settled block of a locked piece
	CELL_YELLOW = 2,
	CELL_GREEN = 4,
	CELL_PURPLE = 5,
	CELL_LIGHTBLUE = 6,
	CELL_GARBAGE = 7,   // blue: garbage rows; in panel mode a block that breaks
	CELL_RED = 8,
	CELL_ORANGE = 9,
	CELL_CHALK = 18,    // a guide mark: free for every test
	CELL_GRAY = 19,     // solid filler
	CELL_WALL = 20
};

// Piece kinds: indexes into the shape table. 4..10 are the seven four-cell
// pieces, 1 the two-cell filler; 0, 2, 3 and 11 are never issued.
enum PieceKind
{
	PIECE_NONE = -1,
	PIECE_FILLER = 1,
	PIECE_O = 4,
	PIECE_T = 5,
	PIECE_I = 6,
	PIECE_L = 7,
	PIECE_J = 8,
	PIECE_Z = 9,
	PIECE_S = 10
};
const int PIECE_KINDS = 12;

// The game modes the title menu picks.
enum GameMode
{
	MODE_40LINES = 1,
	MODE_SCOREATTACK = 2,
	MODE_VERSUS = 3,
	MODE_VERSUS_CPU = 4,
	MODE_STAGE1_1 = 6
	// 11-13 stage2, 21-30 stage5, 41-50 stage6, 51-54 stage7 (falling pieces);
	// 61-65 stage3 and 71-74 stage4 (panel mode)
};

typedef int32_t FieldGrid[2][FIELD_ROWS][FIELD_COLUMNS];

// [kind][box row][rotation][box column], 1 for a cell.
struct ShapeTableData
{
	int32_t Cells[PIECE_KINDS][5][4][5];
};
extern const ShapeTableData ShapeTable;

// The title menu's state; it survives games.
struct TitleState
{
	double MenuId;       // the path through the menu tree, see TessoloTitle.h
	int32_t cursor;      // item index
	int32_t itemCount;   // items of the current menu
	int32_t quitRequest;
	uint8_t keys[256];
	int32_t picture;
	int32_t pointerX;
	int32_t pointerY;
	int32_t pressCount;   // passes a menu key has been held
	int32_t pointerCount; // passes the pointer has been pressed
};

struct GameContext
{
	TitleState title;

	int32_t gameMode;
	int32_t fieldCount;
	int32_t playerCount;
	int32_t missionRules;
	int32_t normalBag;

	int32_t pieceLimit;
	int32_t lineGoal;   // in units of blockCount
	int32_t blockCount; // 10 per cleared row, 1 per cleared panel, both players

	int32_t goalReached;
	int32_t goalFrame;
	int32_t resultSeconds;
	int32_t startTimeMs;
	int32_t frameCount;

	int32_t bagResetCount;
	int32_t showGhost;

	// The last rotation of either player, for the T-spin test.
	int32_t tspinColumn;
	int32_t tspinRow;
	// The rotation under test.
	int32_t kickColumn;
	int32_t kickRow;
	int32_t rotationCells[5][5];

	// Pointer.
	int32_t pointerX;
	int32_t pointerY;
	int32_t mouseButtons;
	int32_t pointerHeldFrames;
	int32_t holdAreaLatch;
	int32_t dragStartX;
	int32_t dragStartY;

	uint8_t keys[256]; // by scan code: 1 Esc, 42 left Shift, 54 right Shift

	// Panel mode.
	int32_t breakBudget;
	int32_t chainPopupRow;
	int32_t chainPopupColumn;
	int32_t holeColumnMemory[2][PLAY_ROWS];
	int32_t lastMatchCount; // the last non-zero match count of a drawn panel field

	// The kinds of the current mission bag in the order they were drawn (0
	// for none), kept for the stages whose pieces must come in given orders.
	int32_t stageMemory[5];
};

struct PlayerState
{
	// Falling piece.
	int32_t pieceState; // 0 settled or rows clearing, 1 a piece is wanted, 2 falling
	int32_t pieceX;
	int32_t pieceY;
	int32_t ghostY;
	int32_t rotation;
	int32_t previousRotation;
	int32_t pieceKind;
	int32_t cells[5][5];
	int32_t lockCounter;
	int32_t collided;

	// Input.
	int32_t softDrop;
	int32_t hardDropRequest;
	int32_t rotateRightRequest;
	int32_t rotateLeftRequest;
	int32_t moveRepeat;
	int32_t hardDropHeld;
	int32_t rotateLatch;
	int32_t holdLatch;

	// Queue and hold.
	int32_t preview[3]; // [2] the next piece, [0] the newest
	int32_t previewCells[3][5][5];
	int32_t holdKind;
	int32_t holdSwap;
	int32_t holdUsed;
	int32_t spawnRule;
	int32_t pieceCount;
	int32_t bagSlots[30];

	// Scoring.
	int32_t score;
	int32_t combo;
	int32_t tspin;
	int32_t fourRowFlag;
	int32_t backToBack;
	int32_t rowsThisLock;
	int32_t clearing;
	int32_t clearPhase;
	int32_t allClearChecked;
	int32_t emptyPerRow[PLAY_ROWS];

	// Garbage, in tenths of rows: [0] the opponent's attacks, [1] rows that
	// rise by themselves in panel mode.
	int32_t garbage[2];
	int32_t garbageTimer[2];
	int32_t garbageDelay[2];
	int32_t garbageInsert[2];
	int32_t holeChangeRows;
	int32_t toppedOut;

	// Panel mode.
	int32_t panelMode;
	int32_t swapReady;
	int32_t cursorX; // screen pixels
	int32_t cursorY;
	int32_t modeButtonLatch;
	int32_t swapLatch;
	int32_t buildPressed;
	int32_t panelsFalling;
	int32_t panelsClearing;
	int32_t matchCount;
	int32_t chainCount;
	int32_t chainStep;
	int32_t chainAttack;
	int32_t attackRemainder;

	// CPU.
	int32_t cpuControlled;
	int32_t cpuPlanRequest;
	int32_t cpuTargetColumn;
	int32_t cpuTargetRotation;
	int32_t cpuDelay;
	int32_t cpuStep;
	int32_t cpuHoldRequest;
	int32_t cpuSwapRequest;
	int32_t cpuMoveLock; // 2: horizontal moves are refused
};

// The pictures, by file under "Picture/"; -1 until loaded.
enum GamePictureId
{
	PICTURE_FIELD_FRAME,
	PICTURE_BLOCK_PINK,
	PICTURE_BLOCK_LIGHTBLUE,
	PICTURE_BLOCK_GHOST,
	PICTURE_BLOCK_GREEN,
	PICTURE_BLOCK_YELLOW,
	PICTURE_BLOCK_BLUE,
	PICTURE_BLOCK_PURPLE,
	PICTURE_BLOCK_RED,
	PICTURE_BLOCK_ORANGE,
	PICTURE_BLOCK_CHALK,
	PICTURE_BLOCK_WALL,
	PICTURE_MINI_BLOCK,
	PICTURE_SWAP_BUTTON,
	PICTURE_BUILD_BUTTON,
	PICTURE_HOLD_BUTTON,
	PICTURE_PANEL_CURSOR,
	PICTURE_BOX_BACKGROUND,
	PICTURE_TITLE_BACKGROUND,
	PICTURE_COUNT
};

struct GamePictures
{
	int32_t Handles[PICTURE_COUNT];
};

extern const char *const GamePictureFiles[PICTURE_COUNT];

extern GameContext Game;
extern PlayerState Players[2];
extern FieldGrid Field;
extern FieldGrid panelMatchTimer;   // a matched panel's countdown from 60
extern FieldGrid panelFallStep;     // 0..3: progress of a falling panel
extern FieldGrid panelFallFlag;     // 1: the panel falls
extern FieldGrid garbageBreakTimer; // countdown from 120 of a breaking garbage block
extern FieldGrid chainMark;         // chain marker of cells above a cleared panel
extern GamePictures Pictures;

// The opponent of player p.
inline int Game_Opponent(int p)
{
	return (p + 1) % 2;
}

// The cell at (row, column) of player p's field. Rows above the field are
// free; anything beyond the floor or the side walls is wall.
int32_t Field_At(int p, int row, int column);
// 1 for the cells every collision test treats as free: empty and chalk.
inline int Cell_IsFree(int32_t kind)
{
	return kind == CELL_EMPTY || kind == CELL_CHALK;
}
// Writes a cell when (row, column) lies in the grid.
void Field_Set(int p, int row, int column, int32_t kind);

// The letters the game's tables write kinds with: cells . x Y G P C B R O
// c g (empty, block, yellow, green, purple, light blue, garbage, red,
// orange, chalk, gray; anything else is empty), pieces O T I L J Z S
// (-1 for another letter).
int32_t Field_CellOfLetter(char letter);
int Piece_KindOfLetter(char letter);

// Copies rotation `rotation` of `kind` into a 5 x 5 cell array; a kind
// outside the table gives no cells.
void Shape_GetCells(int kind, int rotation, int32_t cells[5][5]);

// The game start: the game record (but the title fields) and both player
// records to their start values, the mode settings from gameMode.
void Game_ResetState(int32_t nowMs);

// The settings of a mode (fields drawn, players with pieces, CPU, mission
// rules, bag kind, goal) into the records.
void Game_ApplyModeSettings(void);

#endif
