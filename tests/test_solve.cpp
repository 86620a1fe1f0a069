// The solver: what it finds must pass when the simulator's replay plays it;
// what it calls impossible must be so; and it stops when told or when its
// time is up; from a moment of an attempt, its plan goes on from there. The
// levels are the set's changed as a designer would (support_solve.h),
// hand-made dead ends, and random small levels.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>

#include "deal.h"
#include "level.h"
#include "load.h"
#include "logic.h"
#include "replay.h"
#include "solve.h"
#include "solvejob.h"
#include "support.h"
#include "support_replay.h"
#include "support_solve.h"
#include "../tools/moor.h"

namespace {

// The key script as the simulator reads it, from a file, replayed from the
// game's deal with no draws skipped; true when it passes.
bool passes_in_simulator(LEVEL *level, const char *script) {
    std::string path = write_temp_file("solution.keys", script);
    KEY_SCRIPT keys{nullptr, 0};
    char why[256];
    EXPECT_TRUE(read_key_script(path.c_str(), &keys, why, sizeof why)) << why;
    ATTEMPT_RESULT result{};
    int64_t ticks = 0;
    EXPECT_TRUE(replay_level(level, &keys, 0, SOLVE_CONFIRM_TICKS, &result, &ticks));
    free_key_script(&keys);
    return result.saved >= result.needed;
}

// The set's first levels teach one idea each, and level 13 needs a slope
// out of the way before two gaps are filled; the solver has to find their
// answers again when the levels are mirrored, moved and grown, and when
// every sheep is needed.
TEST(SolveTest, SolvesChangedShippedLevels) {
    LOAD_FAULT fault;
    LEVELSET *set = load_levelset_fault(source_path("data/levels.hmr").c_str(), &fault);
    ASSERT_NE(set, nullptr);
    for (int n : {3, 4, 5, 6, 13}) {
        for (int variant = 0; variant < VARIANT_COUNT; variant++) {
            SCOPED_TRACE("level " + std::to_string(n) + " " + variant_name(variant));
            LEVEL *level = level_variant(&set->levels[n - 1], variant);
            ASSERT_NE(level, nullptr);
            SOLVE_RESULT r = solve(level, 4, 60);
            ASSERT_EQ(r.outcome, SOLVE_FOUND);
            EXPECT_GE(r.actions, 1);  // none of them passes untouched
            EXPECT_NE(strstr(r.script, "\n# 1: "), nullptr) << r.script;  // a comment per step
            EXPECT_TRUE(passes_in_simulator(level, r.script)) << r.script;
            free_solve_result(&r);
            free_level_copy(level);
        }
    }
    unload_levelset(set);
}

// A script run from a later moment, as the simulator would play it from the
// start: every tick number moves on by wait.
std::string delayed(const char *script, int64_t wait) {
    std::string out;
    for (const char *p = script; *p;) {
        const char *end = strchr(p, '\n');
        std::string line(p, end ? (size_t)(end - p) : strlen(p));
        p = end ? end + 1 : p + line.size();
        if (!line.empty() && line[0] != '#') {
            size_t digits = line.find(' ');
            line = std::to_string(std::stoll(line.substr(0, digits)) + wait) + line.substr(digits);
        }
        out += line + "\n";
    }
    return out;
}

// From a moment in the middle of an attempt (the keys of its start held,
// then left alone for a while), the plan goes on from that moment: played
// after the same keys from the start, the simulator passes it. A moment past
// saving is reported as lost already, not as a search that found nothing,
// and the caller's state is left as it was.
TEST(SolveTest, SolvesFromAMomentOfAnAttempt) {
    LOAD_FAULT fault;
    LEVELSET *set = load_levelset_fault(source_path("data/levels.hmr").c_str(), &fault);
    ASSERT_NE(set, nullptr);
    struct Case {
        int level;
        const char *before;  // the keys up to the moment
        int64_t wait;        // the moment's tick
        int actions;         // the plan's actions from there, or -1: too many sheep are lost already
    };
    const Case cases[] = {
        // A step into the water and the slope dumped: one block is left to drop.
        {4, "1 A\n21 -\n81 L\n91 -\n101 S\n111 -\n", 150, 1},
        {6, "", 400, 1},
        // Turned away and walked off; the dig is still to come.
        {9, "1 R\n6 -\n20 A\n40 -\n", 250, 1},
        {3, "", 6000, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " from tick " + std::to_string(c.wait));
        LEVEL *level = &set->levels[c.level - 1];
        KEY_SCRIPT before{nullptr, 0};
        char why[256];
        ASSERT_TRUE(parse_key_script(c.before, strlen(c.before), &before, why, sizeof why)) << why;
        DEAL deal = game_deal(0);
        STATE *state = init_state(level, &deal);
        ASSERT_NE(state, nullptr);
        INPUT held{};
        for (int64_t t = 1, step = 0; t <= c.wait; t++) {
            if (step < before.count && before.steps[step].tick == t) held = before.steps[step++].held;
            update_logic(state, held);
        }
        free_key_script(&before);
        int saved = state->sheep_saved, lost = state->sheep_lost, x = state->player_x, y = state->player_y;
        SOLVE_OPTIONS options;
        options.max_actions = 3;
        SOLVE_RESULT r;
        solve_state(state, &options, &r);
        EXPECT_EQ(state->sheep_saved, saved);
        EXPECT_EQ(state->sheep_lost, lost);
        EXPECT_EQ(state->player_x, x);
        EXPECT_EQ(state->player_y, y);
        if (c.actions >= 0) {
            ASSERT_EQ(r.outcome, SOLVE_FOUND);
            EXPECT_EQ(r.actions, c.actions);
            std::string whole = std::string(c.before) + delayed(r.script, c.wait);
            EXPECT_TRUE(passes_in_simulator(level, whole.c_str())) << whole;
        } else {
            EXPECT_EQ(r.outcome, SOLVE_LOST);
            EXPECT_EQ(r.script, nullptr);
            char why[160];
            EXPECT_STREQ(solve_outcome_text(&r, options.max_actions, why, sizeof why),
                         "the level is already lost");
        }
        free_solve_result(&r);
        shut_down_state(state);
    }
    unload_levelset(set);
}

// Five cells in a row: a blower on a step at (1, 1) facing right, a pit of
// water at (2, 1), a wall, and a pen at (4, 1). The walls are ground, which
// no one digs, and nothing can be dropped into the pit from above.
const char *const PIT =
    "Pit\nLevels 1\nSize (5, 3)\n"
    "22222\n21020\n22222\n"
    "00000\n00000\n00000\n"
    "00000\n00000\n00000\n"
    "00000\n00001\n00000\n";

std::string pit_level(const std::string &rest) { return std::string(PIT) + rest; }

TEST(SolveTest, ProvesWhatCannotBePassed) {
    struct Case {
        const char *name;
        std::string text;
        int outcome;
    };
    const Case cases[] = {
        // The sheep rolls into the pit before anything can be done.
        {"into the pit",
         pit_level("Blowers 1\n(1, 1, 1) 1\nSheep 1 Sheep Needed 1 Initial Sheep Delay 60 Sheep Interval 60\n"
                   "Player (4, 0) 2\n"),
         SOLVE_EXHAUSTED},
        // Walled in on its step, facing the wall: it never leaves.
        {"walled in",
         pit_level("Blowers 1\n(1, 1, 1) 3\nSheep 1 Sheep Needed 1 Initial Sheep Delay 60 Sheep Interval 60\n"
                   "Player (4, 0) 2\n"),
         SOLVE_EXHAUSTED},
        // A second blower on the wall at (3, 1) that faces the pen has a
        // path; two sheep needed, one path.
        {"more sheep than paths",
         pit_level("Blowers 2\n(1, 1, 1) 1\n(3, 1, 2) 1\n"
                   "Sheep 2 Sheep Needed 2 Initial Sheep Delay 60 Sheep Interval 60\nPlayer (4, 0) 2\n"),
         SOLVE_EXHAUSTED},
        // The same with one sheep needed passes untouched.
        {"one path for one sheep",
         pit_level("Blowers 2\n(1, 1, 1) 1\n(3, 1, 2) 1\n"
                   "Sheep 2 Sheep Needed 1 Initial Sheep Delay 60 Sheep Interval 60\nPlayer (4, 0) 2\n"),
         SOLVE_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LEVELSET *set = load_levelset_text(c.text);
        ASSERT_NE(set, nullptr);
        SOLVE_RESULT r = solve(&set->levels[0], 1, 120);
        EXPECT_EQ(r.outcome, c.outcome);
        if (c.outcome == SOLVE_EXHAUSTED) {
            EXPECT_EQ(r.script, nullptr);
            EXPECT_GT(r.states, 1);  // it did try
        } else if (r.outcome == SOLVE_FOUND) {
            EXPECT_EQ(r.actions, 0);
            EXPECT_TRUE(passes_in_simulator(&set->levels[0], r.script));
        }
        free_solve_result(&r);
        unload_levelset(set);
    }
}

TEST(SolveTest, GivesUpWhenTimeRunsOutOrWhenStopped) {
    // A walled-in sheep is never lost, so nothing cuts the search short.
    LEVELSET *set = load_levelset_text(
        pit_level("Blowers 1\n(1, 1, 1) 3\nSheep 1 Sheep Needed 1 Initial Sheep Delay 60 Sheep Interval 60\n"
                  "Player (4, 0) 2\n"));
    ASSERT_NE(set, nullptr);
    SOLVE_RESULT r = solve(&set->levels[0], 40, 0.3);
    EXPECT_EQ(r.outcome, SOLVE_TIME);
    EXPECT_EQ(r.script, nullptr);
    free_solve_result(&r);

    std::atomic<int> stop{1};
    SOLVE_OPTIONS options;
    options.max_actions = 40;
    options.seconds = 0;
    options.stop = &stop;
    DEAL deal = game_deal(0);
    EXPECT_EQ(solve_level(&set->levels[0], &deal, &options, &r), SOLVE_STOPPED);
    free_solve_result(&r);
    unload_levelset(set);
}

// Whatever the level, the deadline holds: on these one run of ticks from
// the start lasts minutes, and the search has to give up inside it.
TEST(SolveTest, KeepsItsDeadlineInsideALongRunOfTicks) {
    for (const std::string &text : {long_wait_level(), crowded_level()}) {
        SCOPED_TRACE(text.substr(0, text.find('\n')));
        LEVELSET *set = load_levelset_text(text);
        ASSERT_NE(set, nullptr);
        auto started = std::chrono::steady_clock::now();
        SOLVE_RESULT r = solve(&set->levels[0], 12, 1);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_LT(took, 2.0);
        EXPECT_NE(r.outcome, SOLVE_FOUND);  // neither has a pen
        free_solve_result(&r);
        unload_levelset(set);
    }
}

// A sheep that takes long to come home is waited for: the road passes with
// nothing done, however long after the last release.
TEST(SolveTest, WaitsForASheepHoweverLongItTakes) {
    LEVELSET *set = load_levelset_text(road_level());
    ASSERT_NE(set, nullptr);
    SOLVE_RESULT r = solve(&set->levels[0], 2, 120);
    ASSERT_EQ(r.outcome, SOLVE_FOUND);
    EXPECT_EQ(r.actions, 0);
    EXPECT_TRUE(passes_in_simulator(&set->levels[0], r.script)) << r.script;
    free_solve_result(&r);
    unload_levelset(set);
}

// The largest moor holds far more than a search can keep: it ends with too
// many states within its budget, and a tool held to less memory than its
// budget ends the same way instead of being killed.
TEST(SolveTest, EndsWithTooManyStatesWithinItsMemory) {
    std::string moor = moor::make_moor(255);
    LEVELSET *set = load_levelset_text(moor);
    ASSERT_NE(set, nullptr);
    SOLVE_OPTIONS options;
    options.seconds = 300;
    options.threads = 2;
    options.max_memory = 128 << 20;
    DEAL deal = game_deal(0);
    SOLVE_RESULT r;
    EXPECT_EQ(solve_level(&set->levels[0], &deal, &options, &r), SOLVE_MEMORY);
    EXPECT_GE(r.depth, 0);  // it did search before the budget was reached
    char why[160];
    EXPECT_EQ(std::string(solve_outcome_text(&r, options.max_actions, why, sizeof why))
                  .rfind("too many states to keep (", 0),
              0u)
        << why;
    free_solve_result(&r);
    unload_levelset(set);

#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own reservations do not fit under a limit on the address space";
#else
    std::string path = write_temp_file("moor.hmr", moor);
    std::string out = path + ".out";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = (rlim_t)64 << 20;
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 1) < 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(100);
        std::string tool = build_path("hurdlemoor-solve");
        execl(tool.c_str(), tool.c_str(), path.c_str(), "--seconds", "300", "--threads", "2",
              (char *)nullptr);
        _exit(101);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 2);  // not solved
    EXPECT_NE(read_file_text(out).find("level 1: not solved: gave up: too many states to keep ("),
              std::string::npos)
        << read_file_text(out);
#endif
}

// Whatever a random level is, the solver's word holds: a plan it gives
// passes in the simulator, and a level it calls impossible in two actions
// does not pass untouched. Two, so that the narrow passes leave actions out
// and the last one has to take them all back before it says so. Where a
// plan shuts a sheep in to roll to and fro for ever, the search cannot see
// the end of that attempt and claims nothing.
TEST(SolveTest, RandomSmallLevelsAreSolvedOrProvedImpossible) {
    std::mt19937 rng(2026);
    int found = 0, exhausted = 0, unclaimed = 0;
    for (int i = 0; i < 16; i++) {
        std::string text = random_small_level(rng);
        SCOPED_TRACE(text);
        LEVELSET *set = load_levelset_text(text);
        ASSERT_NE(set, nullptr);
        SOLVE_RESULT r = solve(&set->levels[0], 2, 60);
        if (r.outcome == SOLVE_FOUND) {
            found++;
            EXPECT_TRUE(passes_in_simulator(&set->levels[0], r.script)) << r.script;
        } else if (r.outcome == SOLVE_NARROWED) {
            unclaimed++;
        } else {
            ASSERT_EQ(r.outcome, SOLVE_EXHAUSTED);
            exhausted++;
            EXPECT_FALSE(passes_in_simulator(&set->levels[0], ""));
        }
        free_solve_result(&r);
        unload_levelset(set);
    }
    // The generator makes both kinds; a solver that gave up on everything,
    // or claimed everything, would show here.
    EXPECT_GT(found, 0);
    EXPECT_GT(exhausted, 0);
    EXPECT_LT(unclaimed, exhausted);
}

}  // namespace
