// The front end's hint in words: the first action of a plan found from a
// moment of an attempt, its places told from where the player stands and
// the way the player faces, a wait before it, and why there is no hint.
#include <gtest/gtest.h>

#include <string>

#include "hint.h"
#include "records.h"

namespace {

TEST(Hint, TellsTheNextActionFromWhereThePlayerStands) {
    const char *dig = "# A plan\n# 1: walk to (4, 1) and face left; dig out a plain block at (3, 1)\n1 A\n";
    const struct {
        const char *name;
        int outcome;
        const char *script;
        int x, y, dir;  // the player: 0 away, 1 right, 2 towards, 3 left
        std::string lines[HINT_LINES];
    } cases[] = {
        {"facing away", SOLVE_FOUND, dig, 4, 3, 0,
         {"Go to the cell 2 ahead, face to your left", "and dig out a plain block in front", ""}},
        {"facing right", SOLVE_FOUND, dig, 2, 2, 1,
         {"Go to the cell 2 ahead, 1 to your left, face the way behind you",
          "and dig out a plain block in front", ""}},
        {"facing towards", SOLVE_FOUND, dig, 5, 0, 2,
         {"Go to the cell 1 ahead, 1 to your right, face to your right", "and dig out a plain block in front", ""}},
        {"there already", SOLVE_FOUND, dig, 4, 1, 3,
         {"Stay where you stand", "and dig out a plain block in front", ""}},
        {"a slope after a wait", SOLVE_FOUND,
         "# 1: wait until tick 90, when a sheep is released\n"
         "# 2: stay at (1, 1) and face away; drop a slope down to the right at (1, 0)\n1 S\n",
         1, 3, 3,
         {"Wait until a sheep is released,", "Go to the cell 2 to your right, face to your right",
          "and drop a slope falling towards you in front"}},
        {"a slope into the water", SOLVE_FOUND,
         "# 1: walk to (0, 0) and face towards; dump a slope down away into the water at (0, 1)\n1 S\n", 0, 2, 0,
         {"Go to the cell 2 ahead, face the way behind you", "and drop a slope falling ahead into the water", ""}},
        {"nothing to do", SOLVE_FOUND, "# A plan of 0 actions\n", 0, 0, 0,
         {"Nothing more to do:", "the sheep find their way now", ""}},
        {"impossible", SOLVE_EXHAUSTED, nullptr, 0, 0, 0,
         {"No hint:", "no solution with at most 3 actions", ""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SOLVE_RESULT r;
        r.outcome = c.outcome;
        r.script = (char *)c.script;
        r.depth = 3;
        STATE state{};
        state.player_x = c.x;
        state.player_y = c.y;
        state.player_dir = (uint8_t)c.dir;
        std::string lines[HINT_LINES];
        hint_words(&r, &state, lines);
        for (int i = 0; i < HINT_LINES; i++) EXPECT_EQ(lines[i], c.lines[i]) << "line " << i;
    }
}

// Why there is no hint, said properly: a level already lost is not a search
// that found nothing, and a search stopped early says how far it came.
TEST(Hint, SaysWhyThereIsNoHint) {
    const struct {
        const char *name;
        int outcome;
        int depth;
        std::string second_line;
    } cases[] = {
        {"lost already", SOLVE_LOST, 0, "the level is already lost"},
        {"out of time at once", SOLVE_TIME, -1, "time ran out after 30.0 s (no plan was searched)"},
        {"out of time after the plan of no actions", SOLVE_TIME, 0,
         "time ran out after 30.0 s (only the plan of no actions was searched)"},
        {"out of time later", SOLVE_TIME, 1, "time ran out after 30.0 s (plans of up to 1 action searched)"},
        {"too many states", SOLVE_MEMORY, 2, "too many states to keep (plans of up to 2 actions searched)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SOLVE_RESULT r;
        r.outcome = c.outcome;
        r.depth = c.depth;
        r.seconds = 30;
        STATE state{};
        std::string lines[HINT_LINES];
        hint_words(&r, &state, lines);
        EXPECT_EQ(lines[0], "No hint:");
        EXPECT_EQ(lines[1], c.second_line);
        EXPECT_EQ(lines[2], "");
    }
}

}  // namespace
