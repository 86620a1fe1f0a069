/*
 * Runs one search on a pthread and hands its result back when that thread is joined. A start
 * function allocates the job and copies its input, launch fills in the rest and creates the
 * thread, and run_job stores the result before raising done. Meanwhile the caller reaches the
 * search through the atomic stop flag and the progress counters. A started job must go through
 * finish_solve_job exactly once, as that joins the thread and frees the job.
 */
#include "solvejob.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "deal.h"
#include "level.h"
#include "logic.h"

struct SOLVE_JOB {
    LEVEL *level;  // a search from the start of the level, or
    STATE *state;  // one from a moment of an attempt
    DEAL deal;
    SOLVE_OPTIONS options;
    SOLVE_PROGRESS progress;
    SOLVE_RESULT result;
    std::atomic<int> stop{0};
    std::atomic<int> done;
    std::chrono::steady_clock::time_point started;
    pthread_t thread;
};

static void *run_job(void *arg) {
    SOLVE_JOB *job = (SOLVE_JOB *)arg;
    if (job->state)
        solve_state(job->state, &job->options, &job->result);
    else
        solve_level(job->level, &job->deal, &job->options, &job->result);
    // Stored last, so a caller that reads 1 knows the result is already written.
    job->done.store(1);
    return nullptr;
}

// Call this only when no thread is using the job: before one was created, or after the join. At
// least one of the two pointers is null here.
static void free_job(SOLVE_JOB *job) {
    free_level_copy(job->level);
    shut_down_state(job->state);
    delete job;
}

// Starts the thread of a job whose level or state is in place.
static SOLVE_JOB *launch(SOLVE_JOB *job, const SOLVE_OPTIONS *options) {
    // Both are null when the copy failed. The job is freed here, so the start functions just pass
    // the null on.
    if (!job->level && !job->state) {
        free_job(job);
        return nullptr;
    }
    job->deal = game_deal(0);
    job->options = *options;
    // These follow the copy of the options, which would otherwise overwrite them. They point into
    // the job, so it must outlive the thread.
    job->options.stop = &job->stop;
    job->options.progress = &job->progress;
    job->started = std::chrono::steady_clock::now();
    if (pthread_create(&job->thread, nullptr, run_job, job) != 0) {
        free_job(job);
        return nullptr;
    }
    return job;
}

SOLVE_JOB *start_solve_job(const LEVEL *level, const SOLVE_OPTIONS *options) {
    // The parentheses zero the members without initialisers: state stays null, which run_job
    // tests, and done starts at 0.
    SOLVE_JOB *job = new (std::nothrow) SOLVE_JOB();
    if (!job) return nullptr;
    job->level = copy_level(level);
    return launch(job, options);
}

SOLVE_JOB *start_solve_job_from(const STATE *state, const SOLVE_OPTIONS *options) {
    SOLVE_JOB *job = new (std::nothrow) SOLVE_JOB();
    if (!job) return nullptr;
    job->state = copy_state(nullptr, state);
    return launch(job, options);
}

int solve_job_done(const SOLVE_JOB *job) { return job->done.load(); }

void solve_job_progress(const SOLVE_JOB *job, int *depth, int64_t *states, double *seconds) {
    *depth = job->progress.depth.load();
    *states = job->progress.states.load();
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - job->started).count();
}

void stop_solve_job(SOLVE_JOB *job) { job->stop.store(1); }

int finish_solve_job(SOLVE_JOB *job, SOLVE_RESULT *result) {
    *result = SOLVE_RESULT();
    if (!job) {
        result->outcome = SOLVE_STOPPED;
        return result->outcome;
    }
    // Blocks until run_job returns; only then is the result complete.
    pthread_join(job->thread, nullptr);
    *result = job->result;
    free_job(job);
    return result->outcome;
}

// How far a search that gave up came, in words.
static const char *searched(const SOLVE_RESULT *r, char *out, size_t size) {
    if (r->depth < 0) snprintf(out, size, "no plan was searched");
    else if (r->depth == 0) snprintf(out, size, "only the plan of no actions was searched");
    else snprintf(out, size, "plans of up to %d action%s searched", r->depth, r->depth == 1 ? "" : "s");
    return out;
}

const char *solve_outcome_text(const SOLVE_RESULT *r, int max_actions, char *out, size_t size) {
    // Room for the longest phrase from searched, even with a ten-digit depth.
    char how_far[64];
    switch (r->outcome) {
    case SOLVE_FOUND: snprintf(out, size, "found a plan of %d action%s", r->actions, r->actions == 1 ? "" : "s"); break;
    case SOLVE_TIME:
        snprintf(out, size, "time ran out after %.1f s (%s)", r->seconds, searched(r, how_far, sizeof how_far));
        break;
    case SOLVE_MEMORY:
        snprintf(out, size, "too many states to keep (%s)", searched(r, how_far, sizeof how_far));
        break;
    case SOLVE_STOPPED: snprintf(out, size, "stopped"); break;
    case SOLVE_NARROWED:
        snprintf(out, size, "every plan of up to %d actions that the narrowed search kept fails", r->depth);
        break;
    case SOLVE_LOST: snprintf(out, size, "the level is already lost"); break;
    default:
        // Names the smaller bound: depth 3 of 12 allowed says 3, depth 12 of 10 says 10.
        snprintf(out, size, "no solution with at most %d actions", r->depth < max_actions ? r->depth : max_actions);
    }
    return out;
}
