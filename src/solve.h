// The solver: searches for keys that pass a level, with nothing but the
// level, its deal and the game's own logic.
//
// A plan is a list of actions at the scale a player thinks in: walk to a cell
// and face a way, then drop the next block or dig out the block in front;
// or wait until the next thing happens to the sheep. Each action is turned
// into exact keys and run on a copy of the state, so what the search finds
// is what the game does. Plans with fewer actions come first, and among
// plans of the same length the one that saves the needed sheep soonest.
//
// The search goes in passes. A narrow pass keeps, in each layer of plans of
// one length, only the most promising (the most sheep saved if nothing more
// is done, then the latest failure) and only the soonest few of the actions
// that change nothing the sheep meet; each next pass is wider, and the last
// keeps every action and the caller's beam, so that when it leaves nothing
// out it proves that no plan within the model passes.
//
// What the model leaves out: a drop or dig on a cell is made from the spot
// next to it that the cursor reaches soonest, a wait lasts until the next
// release, save or loss, and an attempt lasts at most as long as the
// simulator plays one (SOLVE_CONFIRM_TICKS), since a plan is only reported
// once the simulator passes it. "No solution" means none within that model.
// A plan after which the sheep only roll to and fro, never repeating a
// moment exactly, is left undecided, and the search then claims nothing
// (SOLVE_NARROWED).
//
// The search keeps the caller's deadline and stop and a memory budget
// whatever the level: they are looked at inside every run of ticks, and
// what it keeps (states, layers, the states met, the walk over the cells)
// is counted against the budget as it grows. It never aborts: running out
// of the budget or of memory ends it with SOLVE_MEMORY.
#pragma once

#include <atomic>
#include <cstdint>

#include "record.h"
#include "records.h"

enum {
    SOLVE_FOUND,      // a plan that the replay confirms
    SOLVE_EXHAUSTED,  // every plan up to the action bound fails
    SOLVE_TIME,       // the time ran out
    SOLVE_STOPPED,    // the caller's stop flag was raised
    SOLVE_MEMORY,     // too many states to keep, or memory ran out
    SOLVE_NARROWED,   // every plan kept fails, but not every plan was kept
    SOLVE_LOST,       // the attempt searched from is lost already: too many sheep are gone
};

// The memory budgets: the command-line tools may take much of a desktop's
// memory; a window that searches while it runs (the hint, the editor) far
// less.
const int64_t SOLVE_MEMORY_TOOL = (int64_t)2 << 30;
const int64_t SOLVE_MEMORY_WINDOW = (int64_t)256 << 20;

struct SOLVE_OPTIONS {
    double seconds = 60;       // wall-clock budget; 0 or less for none
    int max_actions = 12;      // the longest plan tried
    int threads = 0;           // 0: as many as the machine has cores
    int64_t max_states = 40000;  // states kept in one layer of the search
    // The widest a layer gets, in the last pass: a layer of more plans than
    // this goes on with the most promising ones only, and the search can
    // then no longer prove a level impossible; 0: never.
    int64_t beam = 2500;
    // Bytes the search may keep at once; 0 or less for no budget (memory
    // running out still ends it with SOLVE_MEMORY).
    int64_t max_memory = SOLVE_MEMORY_TOOL;
    // When not null, read now and then from every thread of the search:
    // non-zero asks it to stop.
    const std::atomic<int> *stop = nullptr;
    // When not null, kept up to date as the search goes, for a caller that
    // shows its progress from another thread.
    struct SOLVE_PROGRESS *progress = nullptr;
};

// How far a running search has come: the plan length being searched (back
// to 1 when a wider pass begins) and the states met so far, in every pass.
struct SOLVE_PROGRESS {
    std::atomic<int> depth{0};
    std::atomic<int64_t> states{0};
};

struct SOLVE_RESULT {
    int outcome = SOLVE_EXHAUSTED;
    // SOLVE_FOUND: the key script, with a comment per action (malloc'd).
    char *script = nullptr;
    int actions = 0;               // actions in the plan
    int64_t saved_tick = 0;        // tick at which the needed sheep are saved
    // Plans of up to this many actions searched; -1 when not even the plan
    // of no actions was judged.
    int depth = 0;
    int narrowed = 0;              // non-zero: the last pass left some plans out (see beam)
    int64_t states = 0;            // states searched
    int64_t ticks_simulated = 0;   // logic ticks run by the search
    double seconds = 0;            // wall-clock time taken
};

// Searches for a plan passing level, its blocks dealt from deal. Fills
// result (its script is the caller's to free with free_solve_result).
// Returns result->outcome.
int solve_level(LEVEL *level, const DEAL *deal, const SOLVE_OPTIONS *options, SOLVE_RESULT *result);
// The same from a moment of an attempt: the plan's keys are held from the
// tick after start (the script's tick 1), and it is confirmed by running
// them on a copy of start. start is only read, and only during the call: a
// caller whose game goes on meanwhile passes a copy.
int solve_state(const STATE *start, const SOLVE_OPTIONS *options, SOLVE_RESULT *result);
void free_solve_result(SOLVE_RESULT *result);

// Replays a key script from text through the simulator's replay, from the
// given deal, for at most max_ticks ticks. 0 when the text does not parse
// or memory runs out; otherwise 1, with result and ticks filled.
int solve_confirm(LEVEL *level, const DEAL *deal, const char *script, int64_t max_ticks, ATTEMPT_RESULT *result,
                  int64_t *ticks);

// Runs a key script from a copy of start, as the replay above runs one from
// a fresh state: its tick 1 is the tick after start. Returns as above.
int solve_confirm_state(const STATE *start, const char *script, int64_t max_ticks, ATTEMPT_RESULT *result,
                        int64_t *ticks);

// The simulator's limit on an attempt's ticks, which a confirmation uses.
enum { SOLVE_CONFIRM_TICKS = 360000 };

// Solves level and replays the plan found as the simulator replays it, so
// that a tool reports only what the simulator will confirm. 1 when a plan
// was found and passes, with result and ticks of its replay filled; the
// search's own result is in solved either way (the caller frees it).
int solve_and_confirm(LEVEL *level, const DEAL *deal, const SOLVE_OPTIONS *options, SOLVE_RESULT *solved,
                      ATTEMPT_RESULT *result, int64_t *ticks);
