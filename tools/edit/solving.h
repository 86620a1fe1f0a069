// The editor's solve (F7): the solver searches for the level on show on a
// thread of its own while the window goes on drawing and answering keys.
// A plan found is turned into the recording a passed test-play makes, so it
// is offered, kept and saved as a level's proof the same way.
#pragma once

#include <string>

#include "record.h"
#include "records.h"

// The longest a solve in the editor runs before it gives up.
const double SOLVING_SECONDS = 600;

// Starts solving level, the set's level at index; false when memory runs
// out or no thread can be started.
bool solving_start(const LEVEL *level, int index);
// A search is running (or has ended and waits to be collected).
bool solving_active(void);
// The index of the level being solved.
int solving_index(void);
// The status line's words on how far the search has come: "Solving level 3:
// plans of 2 actions, 5120 states, 4.1 s (F7 or Esc stops)".
std::string solving_progress(void);
// Asks the search to stop; solving_collect then hands in the outcome.
void solving_stop(void);
// Whether the level the search works on is still the one in the set at its
// index, exactly; a search on a level since changed proves nothing.
bool solving_level_unchanged(const LEVELSET *set);

// Once the search has ended (or at once with wait): collects it. *rec
// receives the recording of a plan found, replayed on the level as it was
// solved (the caller's to free), or null; *said what happened ("Solved
// level 3: saved 3 lost 0 needed 2 ticks 2423 passed (1 action)", "Level 3
// not solved: no solution with at most 12 actions", ...). False while the
// search goes on.
bool solving_collect(bool wait, RECORDING **rec, std::string *said);
