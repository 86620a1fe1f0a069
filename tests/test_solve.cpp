// The solver: what it finds must pass when the simulator's replay plays it;
// what it calls impossible must be so; and it stops when told or when its
// time is up. The levels are made here: the set's first levels mirrored and
// shifted, hand-made dead ends, and random small levels.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "deal.h"
#include "level.h"
#include "load.h"
#include "logic.h"
#include "replay.h"
#include "solve.h"
#include "support.h"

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

SOLVE_RESULT solve(LEVEL *level, int max_actions, double seconds) {
    SOLVE_OPTIONS options;
    options.max_actions = max_actions;
    options.seconds = seconds;
    DEAL deal = game_deal(0);
    SOLVE_RESULT r;
    solve_level(level, &deal, &options, &r);
    return r;
}

// The level seen in a mirror: left and right swap, and so do the slopes and
// the directions that run along x.
void mirror(LEVEL *l) {
    auto flip_dir = [](int d) { return d == 1 ? 3 : d == 3 ? 1 : d; };
    for (uint8_t **grid : {l->ground, l->blocks, l->top, l->base})
        for (int y = 0; y < l->h; y++)
            for (int x = 0; x < l->w / 2; x++) std::swap(grid[y][x], grid[y][l->w - 1 - x]);
    for (int y = 0; y < l->h; y++)
        for (int x = 0; x < l->w; x++)
            if (l->top[y][x] == KIND_SLOPE_LEFT || l->top[y][x] == KIND_SLOPE_RIGHT)
                l->top[y][x] = (uint8_t)(12 - l->top[y][x]);
    for (int i = 0; i < l->num_blowers; i++) {
        l->blowers[i].x = (uint8_t)(l->w - 1 - l->blowers[i].x);
        l->blowers[i].dir = (uint8_t)flip_dir(l->blowers[i].dir);
    }
    l->player_x = (uint8_t)(l->w - 1 - l->player_x);
    l->player_dir = (uint8_t)flip_dir(l->player_dir);
}

// The level moved one cell to the right, with a column of water on its left.
LEVEL *shifted(const LEVEL *from) {
    LEVEL *l = copy_level(from);
    if (!l) return nullptr;
    LEVEL wider = *l;
    wider.ground = wider.blocks = wider.top = wider.base = nullptr;
    if (!make_level_grids(&wider, l->w + 1, l->h)) {
        free_level_copy(l);
        return nullptr;
    }
    uint8_t **to[] = {wider.ground, wider.blocks, wider.top, wider.base};
    uint8_t **old[] = {l->ground, l->blocks, l->top, l->base};
    for (int g = 0; g < 4; g++)
        for (int y = 0; y < l->h; y++)
            for (int x = 0; x < l->w; x++) to[g][y][x + 1] = old[g][y][x];
    for (int i = 0; i < l->num_blowers; i++) l->blowers[i].x++;
    wider.player_x = (uint8_t)(l->player_x + 1);
    BLOWER *blowers = l->blowers;
    l->blowers = nullptr;
    free_level_contents(l);
    *l = wider;
    l->blowers = blowers;
    return l;
}

// The set's first levels teach one idea each; the solver has to find their
// answers again when the levels are mirrored and moved.
TEST(SolveTest, SolvesMirroredAndShiftedShippedLevels) {
    LOAD_FAULT fault;
    LEVELSET *set = load_levelset_fault(source_path("data/levels.hmr").c_str(), &fault);
    ASSERT_NE(set, nullptr);
    for (int n = 3; n <= 6; n++) {
        for (int variant = 0; variant < 2; variant++) {
            SCOPED_TRACE("level " + std::to_string(n) + (variant ? " shifted" : " mirrored"));
            LEVEL *level = variant ? shifted(&set->levels[n - 1]) : copy_level(&set->levels[n - 1]);
            ASSERT_NE(level, nullptr);
            if (!variant) mirror(level);
            SOLVE_RESULT r = solve(level, 3, 60);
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
// saving is reported as such, and the caller's state is left as it was.
TEST(SolveTest, SolvesFromAMomentOfAnAttempt) {
    LOAD_FAULT fault;
    LEVELSET *set = load_levelset_fault(source_path("data/levels.hmr").c_str(), &fault);
    ASSERT_NE(set, nullptr);
    struct Case {
        int level;
        const char *before;  // the keys up to the moment
        int64_t wait;        // the moment's tick
        int actions;         // the plan's actions from there, or -1: none passes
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
            EXPECT_EQ(r.outcome, SOLVE_EXHAUSTED);
            EXPECT_EQ(r.script, nullptr);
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

    volatile int stop = 1;
    SOLVE_OPTIONS options;
    options.max_actions = 40;
    options.seconds = 0;
    options.stop = &stop;
    DEAL deal = game_deal(0);
    EXPECT_EQ(solve_level(&set->levels[0], &deal, &options, &r), SOLVE_STOPPED);
    free_solve_result(&r);
    unload_levelset(set);
}

// A random small level: steps of ground, a pen, a blower, a player.
std::string random_level(std::mt19937 &rng) {
    int w = 4 + (int)(rng() % 3), h = 3 + (int)(rng() % 2);
    std::string ground, zeros, base;
    std::vector<std::string> g((size_t)h, std::string((size_t)w, '0'));
    for (auto &row : g)
        for (char &c : row) c = (char)('0' + rng() % 3);
    int bx = (int)(rng() % w), by = (int)(rng() % h);
    if (g[by][bx] == '0') g[by][bx] = '1';
    int px, py;
    do {
        px = (int)(rng() % w);
        py = (int)(rng() % h);
    } while (px == bx && py == by);
    std::vector<std::string> b((size_t)h, std::string((size_t)w, '0'));
    int pens = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (g[y][x] == '0' && rng() % 2 && !(x == px && y == py)) {
                b[y][x] = '1';
                pens++;
            }
    std::string text = "Random\nLevels 1\nSize (" + std::to_string(w) + ", " + std::to_string(h) + ")\n";
    for (auto &row : g) text += row + "\n";
    for (int k = 0; k < 2; k++)
        for (int y = 0; y < h; y++) text += std::string((size_t)w, '0') + "\n";
    for (auto &row : b) text += row + "\n";
    text += "Blowers 1\n(" + std::to_string(bx) + ", " + std::to_string(by) + ", " + std::to_string(g[by][bx] - '0') +
            ") " + std::to_string(rng() % 4) + "\n";
    text += "Sheep 2 Sheep Needed 1 Initial Sheep Delay 300 Sheep Interval 200\n";
    text += "Player (" + std::to_string(px) + ", " + std::to_string(py) + ") " + std::to_string(rng() % 4) + "\n";
    (void)pens;
    return text;
}

// Whatever a random level is, the solver's word holds: a plan it gives
// passes in the simulator, and a level it calls impossible in one action
// does not pass untouched.
TEST(SolveTest, RandomSmallLevelsAreSolvedOrProvedImpossible) {
    std::mt19937 rng(2026);
    int found = 0, exhausted = 0;
    for (int i = 0; i < 16; i++) {
        std::string text = random_level(rng);
        SCOPED_TRACE(text);
        LEVELSET *set = load_levelset_text(text);
        ASSERT_NE(set, nullptr);
        SOLVE_RESULT r = solve(&set->levels[0], 1, 60);
        if (r.outcome == SOLVE_FOUND) {
            found++;
            EXPECT_TRUE(passes_in_simulator(&set->levels[0], r.script)) << r.script;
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
}

}  // namespace
