// The front end's hint: a key that asks the solver, from the moment the
// attempt has reached, for the next action of a plan that passes the level.
// The search runs on a thread of its own while the attempt goes on, with
// "Thinking" over the frames meanwhile; the answer stays on screen a while.
// The game itself never reaches the solver: the program hands this to the
// menu (set_menu_help), and the menu to the attempts it starts.
#pragma once

#include <allegro.h>

#include <string>

#include "play.h"
#include "solve.h"

// The hint as the play loop calls it, with key as the key that asks.
PLAY_HELP hint_help(int key);

// The words of the hint for a plan found from a moment of an attempt: the
// first action of the script as its comment gives it, its places told from
// where the cursor stands and faces ("3 ahead, 1 to the right"), in at most
// three lines (the rest left empty).
enum { HINT_LINES = 3 };
void hint_words(const SOLVE_RESULT *result, const STATE *state, std::string out[HINT_LINES]);
