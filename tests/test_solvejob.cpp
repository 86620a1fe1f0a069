// A search on a thread of its own: it works on its own copies (the caller
// may free its level or state at once), reports how far it has come, hands
// over a plan that passes, and stops when asked.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "deal.h"
#include "level.h"
#include "load.h"
#include "logic.h"
#include "solvejob.h"
#include "support.h"
#include "support_solve.h"

namespace {

// Waits for the job's end, as a window's loop would, without blocking.
void wait_done(SOLVE_JOB *job) {
    for (int i = 0; i < 6000 && !solve_job_done(job); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(SolveJob, FindsAPlanFromItsOwnCopiesAndStopsWhenAsked) {
    LOAD_FAULT fault;
    LEVELSET *set = load_levelset_fault(source_path("data/levels.hmr").c_str(), &fault);
    ASSERT_NE(set, nullptr);
    SOLVE_OPTIONS options;
    options.seconds = 60;
    DEAL deal = game_deal(0);
    for (bool from_state : {false, true}) {
        SCOPED_TRACE(from_state ? "from a moment" : "from the level");
        // The caller's copies are gone before the search has looked at them.
        LEVEL *level = copy_level(&set->levels[2]);
        ASSERT_NE(level, nullptr);
        STATE *state = init_state(level, &deal);
        ASSERT_NE(state, nullptr);
        SOLVE_JOB *job = from_state ? start_solve_job_from(state, &options) : start_solve_job(level, &options);
        ASSERT_NE(job, nullptr);
        shut_down_state(state);
        if (!from_state) free_level_copy(level);
        wait_done(job);
        int depth = 0;
        int64_t states = 0;
        double seconds = 0;
        solve_job_progress(job, &depth, &states, &seconds);
        EXPECT_GT(states, 0);
        SOLVE_RESULT r;
        ASSERT_EQ(finish_solve_job(job, &r), SOLVE_FOUND);
        ATTEMPT_RESULT result{};
        int64_t ticks = 0;
        ASSERT_TRUE(solve_confirm(&set->levels[2], &deal, r.script, SOLVE_CONFIRM_TICKS, &result, &ticks));
        EXPECT_GE(result.saved, result.needed) << r.script;
        free_solve_result(&r);
        if (from_state) free_level_copy(level);
    }

    // A sheep walled in on its step: nothing ends the search but a stop.
    LEVELSET *walled = load_levelset_text(
        "Pit\nLevels 1\nSize (5, 3)\n22222\n21020\n22222\n00000\n00000\n00000\n00000\n00000\n00000\n"
        "00000\n00001\n00000\nBlowers 1\n(1, 1, 1) 3\n"
        "Sheep 1 Sheep Needed 1 Initial Sheep Delay 60 Sheep Interval 60\nPlayer (4, 0) 2\n");
    ASSERT_NE(walled, nullptr);
    options.seconds = 0;
    options.max_actions = 40;
    SOLVE_JOB *job = start_solve_job(&walled->levels[0], &options);
    ASSERT_NE(job, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(solve_job_done(job));
    stop_solve_job(job);
    SOLVE_RESULT r;
    EXPECT_EQ(finish_solve_job(job, &r), SOLVE_STOPPED);
    EXPECT_EQ(r.script, nullptr);
    EXPECT_EQ(finish_solve_job(nullptr, &r), SOLVE_STOPPED);
    unload_levelset(walled);
    unload_levelset(set);
}

// A window that asks a search to stop gets its answer at once, also while
// one run of ticks from the start would last minutes.
TEST(SolveJob, StopsAtOnceInsideALongRunOfTicks) {
    for (const std::string &text : {long_wait_level(), crowded_level()}) {
        SCOPED_TRACE(text.substr(0, text.find('\n')));
        LEVELSET *set = load_levelset_text(text);
        ASSERT_NE(set, nullptr);
        SOLVE_OPTIONS options;
        options.seconds = 0;  // nothing but the stop ends it
        SOLVE_JOB *job = start_solve_job(&set->levels[0], &options);
        ASSERT_NE(job, nullptr);
        auto asked = std::chrono::steady_clock::now();
        stop_solve_job(job);
        SOLVE_RESULT r;
        EXPECT_EQ(finish_solve_job(job, &r), SOLVE_STOPPED);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(), 2.0);
        free_solve_result(&r);
        unload_levelset(set);
    }
}

}  // namespace
