// TessoloGame.h
// A game from its start to its result screen: the reset, one frame (input,
// each player's falling-piece or panel step, the scoring of panel matches,
// the drawing, the goal and the end tests) and the loop that runs frames
// paced by a 20 ms wait.

#ifndef TESSOLO_GAME_H
#define TESSOLO_GAME_H

// Plays the game of gameMode (set with Game_SelectMode) to its result.
void Game_Play(void);
// Chooses the game the next Game_Play plays.
void Game_SelectMode(int mode);
// The game start: state, fields, pictures.
void Game_Reset(void);
// One frame; returns 1 when the game is over (goal, top-out or Esc).
int Game_RunFrame(void);
// The result screen, shown for two seconds.
void Game_ShowResult(void);

#endif
