// Solving in the background: a search on a thread of its own, for a window
// that must keep drawing and answering keys while it runs (the editor's
// solve, the front end's hint). The job works on its own copies of what it
// is given, so the caller may change or free its level and state at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records.h"
#include "solve.h"

struct SOLVE_JOB;

// Starts a search for a plan passing level, its blocks dealt from the start
// of the game's deal, as a proof replays them. options->stop and
// options->progress are the job's own and are ignored. Null when memory
// runs out or no thread can be started.
SOLVE_JOB *start_solve_job(const LEVEL *level, const SOLVE_OPTIONS *options);

// The same from a moment of an attempt: a plan whose keys are held from
// the tick after it. The job keeps a copy of state, whose level must stay
// until the job is finished.
SOLVE_JOB *start_solve_job_from(const STATE *state, const SOLVE_OPTIONS *options);

// Non-zero once the search has ended (found, given up or stopped).
int solve_job_done(const SOLVE_JOB *job);
// How far it has come: the plan length being searched, the states met and
// the seconds since it started.
void solve_job_progress(const SOLVE_JOB *job, int *depth, int64_t *states, double *seconds);
// Asks the search to end soon; finish_solve_job then waits for it.
void stop_solve_job(SOLVE_JOB *job);
// Waits for the search to end, hands its result over (the script is the
// caller's, freed with free_solve_result) and frees the job. Returns the
// outcome. Accepts null (then SOLVE_STOPPED with an empty result).
int finish_solve_job(SOLVE_JOB *job, SOLVE_RESULT *result);

// Why a search ended without a plan, in words: "time ran out after 3.2 s
// (plans of up to 4 actions searched)", "too many states to keep (only the
// plan of no actions was searched)", "no solution with at most 12 actions",
// "the level is already lost", ... max_actions is the longest plan the
// search was allowed. The one place these words are made.
const char *solve_outcome_text(const SOLVE_RESULT *result, int max_actions, char *out, size_t size);
