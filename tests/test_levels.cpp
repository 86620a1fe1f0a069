// The shipped level set: every level is proven solvable by its recorded key
// script, and from the third level on doing nothing must not pass it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "load.h"
#include "support.h"
#include "support_replay.h"

namespace {

// The first two levels teach walking and watching; all later ones need the
// player to act.
const int FIRST_LEVEL_THAT_NEEDS_INPUT = 3;

// Five simulated minutes: far longer than any shipped level lasts, so a run
// that is cut off there means sheep are trapped for good.
const long MAX_TICKS = 30000;

std::string levels_file(void) { return source_path("data/levels.hmr"); }

std::string solution_file(int level) {
    char name[64];
    snprintf(name, sizeof name, "data/solutions/%02d.keys", level);
    return source_path(name);
}

// The tick count of a verdict line ("... ticks T passed"), or -1.
long ticks_of(const std::string &verdict) {
    size_t at = verdict.find(" ticks ");
    if (at == std::string::npos) return -1;
    return strtol(verdict.c_str() + at + 7, nullptr, 10);
}

bool ends_with(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<int> level_numbers(void) {
    std::vector<int> numbers;
    LEVELSET *set = load_levelset(levels_file().c_str());
    if (set) {
        for (int i = 1; i <= set->num_levels; i++) numbers.push_back(i);
        unload_levelset(set);
    }
    return numbers;
}

}  // namespace

TEST(LevelSet, LoadsWithEnoughLevelsEachWithASolutionAndTimeToLookAround) {
    LEVELSET *set = load_levelset(levels_file().c_str());
    ASSERT_NE(set, nullptr) << levels_file();
    EXPECT_GE(set->num_levels, 20);
    EXPECT_GT(std::string(set->title).size(), 0u);
    for (int i = 0; i < set->num_levels; i++) {
        SCOPED_TRACE("level " + std::to_string(i + 1));
        const LEVEL &level = set->levels[i];
        // The first sheep must come late enough to look around first.
        EXPECT_GE(level.sheep_delay, 300);
        EXPECT_TRUE(std::ifstream(solution_file(i + 1)).good()) << solution_file(i + 1);
    }
    unload_levelset(set);
}

class ShippedLevel : public ::testing::TestWithParam<int> {};

TEST_P(ShippedLevel, ItsSolutionPassesAndDoingNothingDoesNot) {
    const int level = GetParam();
    const std::string number = std::to_string(level);
    const std::string verdict = "level " + number + ": ";

    const std::string max_ticks = std::to_string(MAX_TICKS);

    SimRun solved =
        run_sim({levels_file(), "--level", number, "--keys", solution_file(level), "--max-ticks", max_ticks});
    EXPECT_EQ(solved.status, 0) << solved.last_line;
    EXPECT_EQ(solved.last_line.rfind(verdict, 0), 0u) << solved.last_line;
    EXPECT_TRUE(ends_with(solved.last_line, " passed")) << solved.last_line;

    if (level < FIRST_LEVEL_THAT_NEEDS_INPUT) return;
    // No key script: no key is ever pressed.
    SimRun idle_run = run_sim({levels_file(), "--level", number, "--max-ticks", max_ticks});
    EXPECT_EQ(idle_run.status, 2) << idle_run.last_line;
    EXPECT_TRUE(ends_with(idle_run.last_line, " failed")) << idle_run.last_line;
    // Left alone the level still ends by itself: no sheep is trapped forever.
    long ticks = ticks_of(idle_run.last_line);
    EXPECT_GT(ticks, 0) << idle_run.last_line;
    EXPECT_LT(ticks, MAX_TICKS) << idle_run.last_line;
}

INSTANTIATE_TEST_SUITE_P(All, ShippedLevel, ::testing::ValuesIn(level_numbers()),
                         [](const ::testing::TestParamInfo<int> &info) {
                             char name[16];
                             snprintf(name, sizeof name, "Level%02d", info.param);
                             return std::string(name);
                         });
