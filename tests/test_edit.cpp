// The editor's operations on the level records: what each does, its undo and
// redo, grouping, the saved point, and what is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../tools/moor.h"
#include "alloc.h"
#include "edit.h"
#include "load.h"
#include "logic.h"
#include "save.h"

namespace {

// Loads a set from text held in memory. On a fault it adds a test failure that quotes the reader's
// reason and returns null, so a caller has to check before using the result; on success the set is
// the caller's until it is handed to edit_open.
LEVELSET *read_text(const std::string &text) {
    LOAD_FAULT fault;
    LEVELSET *set = read_levelset(text.data(), text.size(), &fault);
    if (!set) ADD_FAILURE() << "the test's set does not load: " << fault.what;
    return set;
}

// A session over a set given as text; closed at the end of the test.
struct Session {
    // Stays null when the text does not load or no session can be opened, and both cases are
    // reported as failures by the constructor below.
    EDIT_SESSION *s = nullptr;
    explicit Session(const std::string &text) {
        LEVELSET *set = read_text(text);
        if (set) s = edit_open(set);
        if (!s) ADD_FAILURE() << "no session";
    }
    // Takes over a session that is already open, such as one from edit_new, and closes it at the
    // end of the scope. Unlike the constructor from text it reports nothing when given null, so a
    // test that could get null has to check s itself.
    explicit Session(EDIT_SESSION *session) : s(session) {}
    ~Session() { edit_close(s); }
    // Not copyable, because two objects holding the same pointer would each close the session.
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    // Looks the level up in the set at each call, so it shows the state after the latest
    // operation, undo or redo. The index is not checked against the number of levels.
    const LEVEL &level(int i = 0) const { return edit_set(s)->levels[i]; }
};

// The whole set as the writer puts it: two sets with the same text are the
// same set, so this compares every value at once.
std::string text_of(const EDIT_SESSION *s) {
    // The writer hands back its own allocation together with a length. The string is built from
    // that length, then the buffer is freed here, so callers can keep texts from many steps and
    // compare them later.
    size_t size = 0;
    char *text = format_levelset(edit_set(s), &size);
    std::string out(text, size);
    free(text);
    return out;
}

// A 4 x 3 level whose cells all differ, two blowers and the cursor in the
// far corner, so that what a resize keeps shows.
const std::string MARKED =
    "Marked\n"
    "Levels 1\n"
    "Size (4, 3)\n"
    "0123\n4567\n89AB\n"
    "1000\n0200\n0030\n"
    "0000\n0400\n0051\n"
    "0000\n0000\n1001\n"
    "Blowers 2\n"
    "(0, 0, 1) 1\n"
    "(3, 2, 12) 3\n"
    "Sheep 5 Sheep Needed 3 Initial Sheep Delay 100 Sheep Interval 200\n"
    "Player (3, 2) 2\n";

// One cell holds 42 ground cubes ("a"), more than a letter from A to Z says.
const std::string TINY_WITH_TALL_CELL =
    "Tall\n"
    "Levels 1\n"
    "Size (2, 1)\n"
    "a1\n00\n00\n00\n"
    "Blowers 1\n"
    "(1, 0, 1) 3\n"
    "Sheep 1 Sheep Needed 1 Initial Sheep Delay 100 Sheep Interval 200\n"
    "Player (0, 0) 0\n";

// Three levels told apart by their widths 3, 4 and 5.
std::string three_levels() {
    // Builds a set of three levels, each one row deep. For w = 3 the ground row is 111 and the
    // three other grids are 000, the blower stands at (0, 0) at height 1, on top of its one ground
    // cube, and the cursor starts in the last cell, (2, 0).
    std::string text = "Three\nLevels 3\n";
    for (int w = 3; w <= 5; w++) {
        text += "Size (" + std::to_string(w) + ", 1)\n";
        // One row for each of the four grids, in the order the text format has them; only the
        // first, the ground, is filled with ones.
        for (int g = 0; g < 4; g++) text += std::string((size_t)w, g == 0 ? '1' : '0') + "\n";
        text += "Blowers 1\n(0, 0, 1) 1\nSheep 1 Sheep Needed 1 Initial Sheep Delay 100 Sheep Interval 200\n";
        text += "Player (" + std::to_string(w - 1) + ", 0) 3\n";
    }
    return text;
}

// The widths in level order, which serve as the identity of the levels from three_levels: {4, 5,
// 3} means that the first level was moved to the end. The starting level that edit_add_level puts
// in is 5 wide too, so there an added level shows as one more 5.
std::vector<int> widths(const EDIT_SESSION *s) {
    std::vector<int> out;
    for (int i = 0; i < edit_set(s)->num_levels; i++) out.push_back(edit_set(s)->levels[i].w);
    return out;
}

// Gives one cell as a decimal number, so ground written as B in the level text comes back as "11".
// The array must keep the order of the EDIT_GROUND, EDIT_BLOCKS, EDIT_TOP and EDIT_BASE values,
// since the grid number indexes it directly, and the grids are stored row first, hence [y][x].
std::string cell(const LEVEL &l, int grid, int x, int y) {
    uint8_t **grids[4] = {l.ground, l.blocks, l.top, l.base};
    return std::to_string(grids[grid][y][x]);
}

// Writes the blowers in list order as (x,y,z) followed by the direction and a space, so the two of
// MARKED read "(0,0,1)1 (3,2,12)3 ". Expected strings need that last space, and a change in the
// order of the list fails a comparison just as a changed value does.
std::string blowers(const LEVEL &l) {
    std::string out;
    for (int i = 0; i < l.num_blowers; i++) {
        const BLOWER &b = l.blowers[i];
        out += "(" + std::to_string(b.x) + "," + std::to_string(b.y) + "," + std::to_string(b.z) + ")" +
               std::to_string(b.dir) + " ";
    }
    return out;
}

// ---- A new set ----------------------------------------------------------------

// The level a designer starts from plays to its end by itself and passes.
TEST(EditNew, TheStartingLevelPassesByItself) {
    // A new set has one level, counts as saved and has an empty history, so a designer who closes
    // it untouched has nothing to lose.
    Session session(edit_new("My moor"));
    ASSERT_NE(session.s, nullptr);
    EXPECT_STREQ(edit_set(session.s)->title, "My moor");
    ASSERT_EQ(edit_set(session.s)->num_levels, 1);
    EXPECT_FALSE(edit_dirty(session.s));
    EXPECT_FALSE(edit_can_undo(session.s));

    // The game is played on a copy, so that nothing the simulation does to its level can reach the
    // set being edited. The copy has to outlive the state built on it, which is why the state is
    // shut down first and the level freed after it.
    LEVEL *level = copy_level(&session.level());
    ASSERT_NE(level, nullptr);
    const DEAL deal = game_deal(0);
    STATE *state = init_state(level, &deal);
    ASSERT_NE(state, nullptr);
    int ticks = 0, over = 0;
    // The tick limit turns a level that never ends into a failed expectation instead of a test
    // that hangs.
    while (!over && ticks < 100000) {
        // An INPUT with all its members zero stands for a player who does nothing, so the sheep
        // have to get home without help.
        over = update_logic(state, INPUT{});
        ticks++;
    }
    EXPECT_TRUE(over) << "the level never ended";
    EXPECT_EQ(state->sheep_saved, level->num_sheep);
    EXPECT_GE(state->sheep_saved, level->sheep_needed);
    EXPECT_GE(level->sheep_needed, 1);
    EXPECT_GE(level->sheep_delay, 300) << "a first delay shorter than the guide advises";
    shut_down_state(state);
    free_level_copy(level);

    // An added level is the same starting level.
    ASSERT_TRUE(edit_add_level(session.s, 1).ok);
    // Position 1 is just past the only level, so the new one is appended. Comparing it with level
    // 0 ties edit_new and edit_add_level to one and the same starting level.
    EXPECT_TRUE(levels_equal(&session.level(0), &session.level(1)));
}

// edit_new makes any text into a usable title: it cuts at 40 characters, here right after the
// first "and", cuts at a line break, and puts a default in place of an empty title. edit_set_title
// is stricter and refuses these same three kinds of text, as the refusals further down show.
TEST(EditNew, ATitleIsCutToItsFirstFortyCharactersOfOneLine) {
    Session long_title(edit_new("An extremely long title that goes on and on and on"));
    EXPECT_STREQ(edit_set(long_title.s)->title, "An extremely long title that goes on and");
    Session two_lines(edit_new("First\nSecond"));
    EXPECT_STREQ(edit_set(two_lines.s)->title, "First");
    Session empty(edit_new(""));
    EXPECT_STREQ(edit_set(empty.s)->title, "New levels");
}

// The editor needs at least one level to work on, so opening an empty set adds one. The set then
// differs from the text it was read from, and for that reason it is dirty before any operation has
// been made.
TEST(EditOpen, ASetWithoutLevelsGetsTheStartingLevelAndIsUnsaved) {
    Session session("Empty\nLevels 0\n");
    ASSERT_NE(session.s, nullptr);
    ASSERT_EQ(edit_set(session.s)->num_levels, 1);
    EXPECT_TRUE(edit_dirty(session.s));
    Session fresh(edit_new("x"));
    EXPECT_TRUE(levels_equal(&session.level(), &fresh.level()));
}

// ---- Each operation, its undo and its redo ------------------------------------

struct Case {
    // Shown in the trace when a check of this case fails.
    const char *name;
    std::function<EDIT_RESULT(EDIT_SESSION *)> op;
    // Reads just the value the operation is meant to change, so that a failure names that value;
    // the whole set is compared separately through text_of.
    std::function<std::string(const EDIT_SESSION *)> look;
    // What look must give after the operation. It has to differ from what MARKED holds already,
    // which the test checks before it runs the operation.
    std::string after;
    bool relative = false;  // doing it again changes more (or is refused)
};

// Fetches the first level anew for each look, so no reference is held across an operation or an
// undo.
const LEVEL &first(const EDIT_SESSION *s) { return edit_set(s)->levels[0]; }

TEST(EditOperations, EachChangesItsValueAndUndoesAndRedoesExactly) {
    // Each case starts from MARKED, and many sit right at a limit. Raising the ground of (3, 2) by
    // 3 takes B, which is 11, to 14; three sheep is the least while three are needed; five needed
    // is the most with five sheep; 51 is the shortest delay; and the title has exactly 40
    // characters.
    const Case cases[] = {
        {"ground", [](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_GROUND, 2, 1, 35); },
         [](const EDIT_SESSION *s) { return cell(first(s), EDIT_GROUND, 2, 1); }, "35"},
        {"blocks", [](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_BLOCKS, 3, 0, 7); },
         [](const EDIT_SESSION *s) { return cell(first(s), EDIT_BLOCKS, 3, 0); }, "7"},
        {"top slope", [](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_TOP, 0, 0, KIND_SLOPE_LEFT); },
         [](const EDIT_SESSION *s) { return cell(first(s), EDIT_TOP, 0, 0); }, "7"},
        {"top cleared", [](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_TOP, 1, 1, 0); },
         [](const EDIT_SESSION *s) { return cell(first(s), EDIT_TOP, 1, 1); }, "0"},
        {"pen", [](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_BASE, 1, 0, 1); },
         [](const EDIT_SESSION *s) { return cell(first(s), EDIT_BASE, 1, 0); }, "1"},
        {"pen cleared", [](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_BASE, 3, 2, 0); },
         [](const EDIT_SESSION *s) { return cell(first(s), EDIT_BASE, 3, 2); }, "0"},
        {"raise ground", [](EDIT_SESSION *s) { return edit_raise(s, 0, EDIT_GROUND, 3, 2, 3); },
         [](const EDIT_SESSION *s) { return cell(first(s), EDIT_GROUND, 3, 2); }, "14", true},
        {"lower blocks", [](EDIT_SESSION *s) { return edit_raise(s, 0, EDIT_BLOCKS, 2, 2, -3); },
         [](const EDIT_SESSION *s) { return cell(first(s), EDIT_BLOCKS, 2, 2); }, "0", true},
        {"add blower",
         [](EDIT_SESSION *s) {
             // The surface of cell (2, 1) is at 6, yet height 255 is accepted: a blower being
             // added may stand at any height from 0 to 255, and direction 0 is a valid one.
             return edit_add_blower(s, 0, BLOWER{2, 1, 255, 0});
         },
         [](const EDIT_SESSION *s) { return blowers(first(s)); }, "(0,0,1)1 (3,2,12)3 (2,1,255)0 ", true},
        {"turn blower",
         [](EDIT_SESSION *s) {
             // A change replaces the whole record at the given index, so the position and height
             // are repeated here to turn the blower and do nothing else.
             return edit_change_blower(s, 0, 1, BLOWER{3, 2, 12, 0});
         },
         [](const EDIT_SESSION *s) { return blowers(first(s)); }, "(0,0,1)1 (3,2,12)0 "},
        {"move and raise blower",
         [](EDIT_SESSION *s) {
             // Moves the first blower to another cell and height while it keeps its place in the
             // list, so the order in the expected string stays the same.
             return edit_change_blower(s, 0, 0, BLOWER{1, 2, 4, 1});
         },
         [](const EDIT_SESSION *s) { return blowers(first(s)); }, "(1,2,4)1 (3,2,12)3 "},
        {"remove blower", [](EDIT_SESSION *s) { return edit_remove_blower(s, 0, 0); },
         [](const EDIT_SESSION *s) { return blowers(first(s)); }, "(3,2,12)3 ", true},
        {"cursor", [](EDIT_SESSION *s) { return edit_set_player(s, 0, 1, 0, 3); },
         [](const EDIT_SESSION *s) {
             const LEVEL &l = first(s);
             return std::to_string(l.player_x) + "," + std::to_string(l.player_y) + " " +
                    std::to_string(l.player_dir);
         },
         "1,0 3"},
        {"sheep", [](EDIT_SESSION *s) { return edit_set_number(s, 0, EDIT_SHEEP, 3); },
         [](const EDIT_SESSION *s) { return std::to_string(first(s).num_sheep); }, "3"},
        {"needed", [](EDIT_SESSION *s) { return edit_set_number(s, 0, EDIT_NEEDED, 5); },
         [](const EDIT_SESSION *s) { return std::to_string(first(s).sheep_needed); }, "5"},
        {"needed none", [](EDIT_SESSION *s) { return edit_set_number(s, 0, EDIT_NEEDED, 0); },
         [](const EDIT_SESSION *s) { return std::to_string(first(s).sheep_needed); }, "0"},
        {"delay", [](EDIT_SESSION *s) { return edit_set_number(s, 0, EDIT_DELAY, 51); },
         [](const EDIT_SESSION *s) { return std::to_string(first(s).sheep_delay); }, "51"},
        {"interval", [](EDIT_SESSION *s) { return edit_set_number(s, 0, EDIT_INTERVAL, INT32_MAX); },
         [](const EDIT_SESSION *s) { return std::to_string(first(s).sheep_interval); }, "2147483647"},
        {"title",
         [](EDIT_SESSION *s) { return edit_set_title(s, "Forty characters exactly, not one more!!"); },
         [](const EDIT_SESSION *s) { return std::string(edit_set(s)->title); },
         "Forty characters exactly, not one more!!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session for each case keeps the history empty at the start, which the checks on
        // undo and redo below rely on.
        Session session(MARKED);
        EDIT_SESSION *s = session.s;
        const std::string text_before = text_of(s), before = c.look(s);
        // Guards the table itself: a case whose expected value is there from the start would pass
        // even if the operation did nothing.
        ASSERT_NE(before, c.after) << "the case changes nothing";

        EDIT_RESULT r = c.op(s);
        ASSERT_TRUE(r.ok) << r.why;
        EXPECT_EQ(c.look(s), c.after);
        const std::string text_after = text_of(s);
        EXPECT_TRUE(edit_dirty(s));
        EXPECT_TRUE(edit_can_undo(s));
        EXPECT_FALSE(edit_can_redo(s));

        ASSERT_TRUE(edit_undo(s));
        EXPECT_EQ(c.look(s), before);
        EXPECT_EQ(text_of(s), text_before);
        EXPECT_FALSE(edit_dirty(s));
        // One operation made exactly one step, so a single undo empties the undo side, and a
        // further undo returns false instead of going past the start.
        EXPECT_FALSE(edit_can_undo(s));
        EXPECT_FALSE(edit_undo(s));

        ASSERT_TRUE(edit_redo(s));
        EXPECT_EQ(c.look(s), c.after);
        EXPECT_EQ(text_of(s), text_after);
        EXPECT_TRUE(edit_dirty(s));
        EXPECT_FALSE(edit_redo(s));

        // Doing it again when it is done already changes nothing and adds no step.
        if (c.relative) continue;
        ASSERT_TRUE(c.op(s).ok);
        // The redo above left one step in the history. If the repeated operation had added
        // another, this single undo would not lead back to the first text and there would still be
        // something to undo.
        ASSERT_TRUE(edit_undo(s));
        EXPECT_EQ(text_of(s), text_before);
        EXPECT_FALSE(edit_can_undo(s));
    }
}

// What the reader would refuse, or the letters cannot show, is refused with
// a reason; nothing changes, no step is added and redo survives.
TEST(EditOperations, RefusalsSayWhyAndChangeNothing) {
    struct Refusal {
        std::function<EDIT_RESULT(EDIT_SESSION *)> op;
        // A fragment of the expected reason, looked for anywhere in the message, so that the
        // wording around it may change freely.
        const char *why;
    };
    // Most cases miss a limit by one. Ground 11 raised by 25 would be 36, one over 35, and the one
    // block at (0, 0) cannot be lowered by 2. Indexes count from 0 but messages count from 1, so
    // level index 1 is reported as level 2 and blower index -1 as blower 0.
    const Refusal refusals[] = {
        {[](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_GROUND, 0, 0, 36); }, "0 to 35 ground"},
        {[](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_BLOCKS, 0, 0, -1); }, "0 to 35 blocks"},
        {[](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_TOP, 0, 0, KIND_GROUND); }, "top piece"},
        {[](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_TOP, 0, 0, 3); }, "top piece"},
        {[](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_TOP, 0, 0, 8); }, "top piece"},
        {[](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_BASE, 0, 0, 2); }, "pen"},
        {[](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_GROUND, 4, 0, 1); },
         "inside the level (x 0 to 3"},
        {[](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_GROUND, 0, -1, 1); }, "inside the level"},
        {[](EDIT_SESSION *s) { return edit_set_cell(s, 0, 4, 0, 0, 1); }, "no grid"},
        {[](EDIT_SESSION *s) { return edit_set_cell(s, 1, EDIT_GROUND, 0, 0, 1); }, "no level 2"},
        {[](EDIT_SESSION *s) { return edit_raise(s, 0, EDIT_GROUND, 3, 2, 25); }, "at most 35 ground"},
        {[](EDIT_SESSION *s) { return edit_raise(s, 0, EDIT_BLOCKS, 0, 0, -2); }, "only 1 blocks"},
        {[](EDIT_SESSION *s) { return edit_raise(s, 0, EDIT_TOP, 0, 0, 1); }, "only ground and blocks"},
        {[](EDIT_SESSION *s) {
             // MARKED is 4 cells wide, so x = 4 is the first column outside.
             return edit_add_blower(s, 0, BLOWER{4, 0, 1, 1});
         },
         "a blower must stand inside"},
        {[](EDIT_SESSION *s) {
             // The depth is 3, so y = 3 is the first row outside.
             return edit_add_blower(s, 0, BLOWER{0, 3, 1, 1});
         },
         "a blower must stand inside"},
        {[](EDIT_SESSION *s) {
             // Directions run from 0 to 3, and 4 is the first value refused.
             return edit_add_blower(s, 0, BLOWER{0, 0, 1, 4});
         },
         "a blower faces"},
        {[](EDIT_SESSION *s) {
             // A change is held to the same rule on directions as an addition; 255 is the largest
             // value the byte can hold.
             return edit_change_blower(s, 0, 0, BLOWER{0, 0, 1, 255});
         },
         "a blower faces"},
        {[](EDIT_SESSION *s) {
             // MARKED has two blowers, at index 0 and 1, so index 2 is one past the end and is
             // called blower 3 in the message.
             return edit_change_blower(s, 0, 2, BLOWER{0, 0, 1, 1});
         },
         "no blower 3"},
        {[](EDIT_SESSION *s) { return edit_remove_blower(s, 0, -1); }, "no blower 0"},
        {[](EDIT_SESSION *s) { return edit_set_player(s, 0, 4, 0, 0); }, "the cursor must stand inside"},
        {[](EDIT_SESSION *s) { return edit_set_player(s, 0, 0, 3, 0); }, "the cursor must stand inside"},
        {[](EDIT_SESSION *s) { return edit_set_player(s, 0, 0, 0, 4); }, "the cursor faces"},
        {[](EDIT_SESSION *s) { return edit_set_number(s, 0, EDIT_SHEEP, 0); }, "at least one sheep"},
        {[](EDIT_SESSION *s) { return edit_set_number(s, 0, EDIT_SHEEP, 2); },
         "the sheep count cannot be below the sheep needed (3)"},
        {[](EDIT_SESSION *s) { return edit_set_number(s, 0, EDIT_NEEDED, 6); },
         "the sheep needed cannot exceed the sheep count (5)"},
        {[](EDIT_SESSION *s) { return edit_set_number(s, 0, EDIT_NEEDED, -1); }, "cannot be negative"},
        {[](EDIT_SESSION *s) { return edit_set_number(s, 0, EDIT_DELAY, 50); },
         "the initial sheep delay must be at least 51"},
        {[](EDIT_SESSION *s) { return edit_set_number(s, 0, EDIT_INTERVAL, 50); },
         "the sheep interval must be at least 51"},
        {[](EDIT_SESSION *s) { return edit_set_number(s, 0, EDIT_DELAY, (int64_t)INT32_MAX + 1); },
         "at most"},
        {[](EDIT_SESSION *s) { return edit_set_number(s, 0, EDIT_SHEEP, (int64_t)1 << 40); }, "at most"},
        {[](EDIT_SESSION *s) { return edit_set_number(s, 0, 4, 100); }, "no number"},
        {[](EDIT_SESSION *s) { return edit_set_title(s, ""); }, "cannot be empty"},
        {[](EDIT_SESSION *s) { return edit_set_title(s, "Forty-one characters, one more than fits!"); },
         "at most 40"},
        {[](EDIT_SESSION *s) { return edit_set_title(s, "two\nlines"); }, "one line"},
        {[](EDIT_SESSION *s) { return edit_set_title(s, "two\rlines"); }, "one line"},
        {[](EDIT_SESSION *s) { return edit_delete_level(s, 0); }, "at least one level"},
        {[](EDIT_SESSION *s) { return edit_add_level(s, 2); }, "a level goes at 1 to 2"},
        {[](EDIT_SESSION *s) { return edit_add_level(s, -1); }, "a level goes at"},
        {[](EDIT_SESSION *s) { return edit_duplicate_level(s, 1); }, "no level 2"},
        {[](EDIT_SESSION *s) { return edit_move_level(s, 0, 1); }, "no level 2"},
        {[](EDIT_SESSION *s) { return edit_resize(s, 0, 0, 3); }, "1 to 255 cells"},
        {[](EDIT_SESSION *s) { return edit_resize(s, 0, 4, 256); }, "1 to 255 cells"},
    };
    for (size_t i = 0; i < sizeof refusals / sizeof refusals[0]; i++) {
        SCOPED_TRACE("refusal " + std::to_string(i + 1) + ": " + refusals[i].why);
        Session session(MARKED);
        EDIT_SESSION *s = session.s;
        // A step to redo, so that a refusal can be seen to leave it alone.
        ASSERT_TRUE(edit_set_cell(s, 0, EDIT_GROUND, 0, 0, 9).ok);
        ASSERT_TRUE(edit_undo(s));
        // The set is back at its opening state here, with one step to redo and none to undo. A
        // refused operation has to leave all of that as it is: the text, both sides of the history
        // and the clean state.
        const std::string before = text_of(s);
        EDIT_RESULT r = refusals[i].op(s);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(strstr(r.why, refusals[i].why), nullptr) << "why: " << r.why;
        EXPECT_EQ(text_of(s), before);
        EXPECT_FALSE(edit_can_undo(s));
        EXPECT_TRUE(edit_can_redo(s));
        EXPECT_FALSE(edit_dirty(s));
    }
}

// The last blower of a level cannot go; a set read from a hand-written file
// may hold more than the letters show, and such a cell may still come down.
TEST(EditOperations, TheLastBlowerStaysAndAnOverfullCellMayComeDown) {
    // The limit of 35 is applied to the way up only. The cell holds 42, so raising it is refused,
    // while lowering it by one is accepted although 41 is still above the limit; otherwise such a
    // cell could never be brought down step by step.
    Session session(TINY_WITH_TALL_CELL);
    EDIT_SESSION *s = session.s;
    EDIT_RESULT r = edit_remove_blower(s, 0, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_STREQ(r.why, "a level needs at least one blower");
    EXPECT_FALSE(edit_raise(s, 0, EDIT_GROUND, 0, 0, 1).ok);
    ASSERT_TRUE(edit_raise(s, 0, EDIT_GROUND, 0, 0, -1).ok);
    EXPECT_EQ(session.level().ground[0][0], 41);
}

// A blower stands on its cell's surface and goes up and down with it, in the
// same undo step as the cell; one that would leave the heights is refused.
TEST(EditOperations, ABlowerMovesWithItsCellsSurface) {
    Session session(MARKED);
    EDIT_SESSION *s = session.s;
    const std::string before = text_of(s);
    // In MARKED both blowers start on their surfaces: (0, 0) has no ground and one block, giving
    // 1, and (3, 2) has 11 ground cubes and a top block, giving 12. A slope in place of the block
    // leaves the height at 12, so a slope counts as one cube, and a pen adds no height.
    const struct {
        const char *what;
        std::function<EDIT_RESULT(EDIT_SESSION *)> op;
        const char *blowers;
    } cases[] = {
        {"ground raised", [](EDIT_SESSION *s) { return edit_raise(s, 0, EDIT_GROUND, 0, 0, 2); },
         "(0,0,3)1 (3,2,12)3 "},
        {"blocks taken away", [](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_BLOCKS, 0, 0, 0); },
         "(0,0,0)1 (3,2,12)3 "},
        {"top block put on", [](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_TOP, 0, 0, KIND_BLOCK); },
         "(0,0,2)1 (3,2,12)3 "},
        {"top block taken off", [](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_TOP, 3, 2, 0); },
         "(0,0,1)1 (3,2,11)3 "},
        {"a slope for a block", [](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_TOP, 3, 2, 5); },
         "(0,0,1)1 (3,2,12)3 "},
        {"a pen", [](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_BASE, 0, 0, 1); },
         "(0,0,1)1 (3,2,12)3 "},
    };
    // Each case ends undone, so all of them can share one session and begin from the same text.
    // The redo in between shows that the blower is carried again together with its cell.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.op(s).ok);
        EXPECT_EQ(blowers(session.level()), c.blowers);
        ASSERT_TRUE(edit_undo(s));
        EXPECT_EQ(text_of(s), before);
        ASSERT_TRUE(edit_redo(s));
        EXPECT_EQ(blowers(session.level()), c.blowers);
        ASSERT_TRUE(edit_undo(s));
        EXPECT_FALSE(edit_can_undo(s));
    }

    // Within a drag the cells and blowers are still one step.
    edit_begin(s);
    ASSERT_TRUE(edit_raise(s, 0, EDIT_GROUND, 0, 0, 1).ok);
    ASSERT_TRUE(edit_raise(s, 0, EDIT_GROUND, 3, 2, 1).ok);
    edit_end(s);
    // Both cells went up by one, so the blowers went from 1 to 2 and from 12 to 13, and the one
    // undo that follows brings back the two cells and the two blowers.
    EXPECT_EQ(blowers(session.level()), "(0,0,2)1 (3,2,13)3 ");
    ASSERT_TRUE(edit_undo(s));
    EXPECT_EQ(text_of(s), before);

    // A blower already at the top cannot be carried higher.
    ASSERT_TRUE(edit_change_blower(s, 0, 0, BLOWER{0, 0, 254, 1}).ok);
    // The blower was just set to 254 although its cell's surface is at 1. It is carried by the
    // difference and not put back on the surface: raising the ground by 2 would take it to 256,
    // which no longer fits, so the ground is not raised either.
    const std::string high = text_of(s);
    EDIT_RESULT r = edit_raise(s, 0, EDIT_GROUND, 0, 0, 2);
    EXPECT_FALSE(r.ok);
    EXPECT_STREQ(r.why, "the blower in the cell would stand at height 256, outside 0 to 255");
    EXPECT_EQ(text_of(s), high);
}

// A raise stroke only raises, a lower stroke only lowers: a stroke started
// on a low cell passes taller ones untouched.
TEST(EditOperations, AHeightStrokeOnlyGoesItsOwnWay) {
    Session session(MARKED);
    EDIT_SESSION *s = session.s;
    // Ground row 0 is 0 1 2 3; a raise stroke to 2 along it.
    edit_begin(s);
    // The last argument is the direction of the stroke, 1 for up and -1 for down, and the one
    // before it is the height to reach. Cells of 0 and 1 go up to 2, the cell already at 2 stays,
    // and the 3 is passed over. A cell passed over still reports ok, so a drag is not interrupted.
    for (int x = 0; x < 4; x++) ASSERT_TRUE(edit_paint_height(s, 0, EDIT_GROUND, x, 0, 2, 1).ok);
    edit_end(s);
    std::string row;
    for (int x = 0; x < 4; x++) row += cell(session.level(), EDIT_GROUND, x, 0);
    EXPECT_EQ(row, "2223");
    // A lower stroke to 5 along row 1 (4 5 6 7).
    for (int x = 0; x < 4; x++) ASSERT_TRUE(edit_paint_height(s, 0, EDIT_GROUND, x, 1, 5, -1).ok);
    // The 4 is already below the target of 5 and stays, while 5, 6 and 7 end at 5.
    row.clear();
    for (int x = 0; x < 4; x++) row += cell(session.level(), EDIT_GROUND, x, 1);
    EXPECT_EQ(row, "4555");
    // Only ground and blocks have a height to paint, so the top grid is refused, as is a cell
    // outside the level.
    EXPECT_FALSE(edit_paint_height(s, 0, EDIT_TOP, 0, 0, 1, 1).ok);
    EXPECT_FALSE(edit_paint_height(s, 0, EDIT_GROUND, 9, 0, 1, 1).ok);
}

// Undo and redo say what they take back or make again.
TEST(EditHistory, EachStepSaysWhatItChanged) {
    Session session(three_levels());
    EDIT_SESSION *s = session.s;
    // Starts as something other than empty, so that the check below proves the call wrote an empty
    // string when there is no step.
    char text[120] = "x";
    // The second argument picks the side of the history: 0 describes the step that undo would take
    // back, 1 the one that redo would make again.
    edit_describe_step(s, 0, text, sizeof text);
    EXPECT_STREQ(text, "");
    // These cases share one session, and each stays applied after its redo, so their order
    // matters. Deleting level 2 leaves two levels, which is why the next case can add one at index
    // 2 and call it level 3, and why the last can move level 1 to place 3.
    const struct {
        std::function<EDIT_RESULT(EDIT_SESSION *)> op;
        const char *what;
    } cases[] = {
        {[](EDIT_SESSION *s) { return edit_set_cell(s, 1, EDIT_GROUND, 2, 0, 3); },
         "the ground of cell (2, 0) of level 2"},
        {[](EDIT_SESSION *s) {
             // Three cells painted inside one group are described together, by their number and
             // the level they are in. The title call after the group supplies the result the case
             // has to return.
             edit_begin(s);
             for (int x = 0; x < 3; x++) edit_set_cell(s, 0, EDIT_BASE, x, 0, 1);
             edit_end(s);
             return edit_set_title(s, "Three");  // nothing to change: no step
         },
         "the pens of 3 cells of level 1"},
        {[](EDIT_SESSION *s) { return edit_set_player(s, 2, 0, 0, 1); }, "the cursor's start of level 3"},
        {[](EDIT_SESSION *s) { return edit_set_number(s, 0, EDIT_DELAY, 400); },
         "the initial sheep delay of level 1"},
        {[](EDIT_SESSION *s) { return edit_set_title(s, "Other"); }, "the title"},
        {[](EDIT_SESSION *s) {
             return edit_add_blower(s, 1, BLOWER{1, 0, 1, 0});
         },
         "the blowers of level 2"},
        {[](EDIT_SESSION *s) { return edit_resize(s, 0, 6, 2); }, "the size of level 1"},
        {[](EDIT_SESSION *s) { return edit_delete_level(s, 1); }, "deleting level 2"},
        {[](EDIT_SESSION *s) { return edit_add_level(s, 2); }, "adding level 3"},
        {[](EDIT_SESSION *s) { return edit_move_level(s, 0, 2); }, "moving level 1 to 3"},
    };
    // The same words must describe a step wherever it stands: on the undo side once made, on the
    // redo side once undone, and on the undo side again after the redo.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.op(s).ok);
        edit_describe_step(s, 0, text, sizeof text);
        EXPECT_STREQ(text, c.what);
        ASSERT_TRUE(edit_undo(s));
        edit_describe_step(s, 1, text, sizeof text);
        EXPECT_STREQ(text, c.what);
        ASSERT_TRUE(edit_redo(s));
        edit_describe_step(s, 0, text, sizeof text);
        EXPECT_STREQ(text, c.what);
    }
}

// A ground row written one short: the reader takes its line break for a
// cell, which the editor points out rather than opening silently.
TEST(EditOpen, CellsTallerThanADesignerCanTypeAreFound) {
    // The first ground row has two digits where the width asks for three, so its line break
    // becomes cell (2, 0). The numbers fit a reader that counts letters from A as 10 and keeps a
    // byte: "a" gives 97 - 65 + 10 = 42, and a line break 10 - 65 + 10 = -45, which is 211 in a
    // byte.
    const std::string short_row =
        "Short\nLevels 1\nSize (3, 2)\n12\n345\n000\n000\n000\n000\n000\n000\n"
        "Blowers 1\n(0, 0, 1) 1\n"
        "Sheep 1 Sheep Needed 1 Initial Sheep Delay 100 Sheep Interval 200\n"
        "Player (0, 0) 0\n";
    // The count is the number of cells that are too tall, and the text names the cell with level
    // and coordinates. With no such cell the count is 0 and the text is set to empty, which shows
    // because the buffer starts as "x".
    const struct {
        const std::string *text;
        int64_t count;
        const char *what;
    } cases[] = {
        {&short_row, 1,
         "level 1, cell (2, 0): ground 211, more than the 35 a cell is given; is a grid row short (a line "
         "break read as a cell)?"},
        {&TINY_WITH_TALL_CELL, 1,
         "level 1, cell (0, 0): ground 42, more than the 35 a cell is given; is a grid row short (a line "
         "break read as a cell)?"},
        {&MARKED, 0, ""},
    };
    for (const auto &c : cases) {
        Session session(*c.text);
        char what[200] = "x";
        EXPECT_EQ(edit_find_tall_cells(edit_set(session.s), what, sizeof what), c.count);
        EXPECT_STREQ(what, c.what);
    }
}

// ---- Steps: groups, the saved point, redo --------------------------------------

TEST(EditHistory, AGroupIsOneStepAndAnEmptyGroupNone) {
    // Beginning and ending a group with nothing in between must not leave an empty step, or an
    // undo after a mere click would appear to do nothing.
    Session session(MARKED);
    EDIT_SESSION *s = session.s;
    const std::string before = text_of(s);
    edit_begin(s);
    edit_end(s);
    EXPECT_FALSE(edit_can_undo(s));

    // A drag over the whole level, with a refusal in the middle of it.
    edit_begin(s);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) ASSERT_TRUE(edit_raise(s, 0, EDIT_BLOCKS, x, y, 1).ok);
    // A refusal inside a group neither closes it nor takes back what was done before it: the
    // twelve raises and the cursor move that follows all land in the same step.
    EXPECT_FALSE(edit_set_cell(s, 0, EDIT_TOP, 0, 0, 3).ok);
    ASSERT_TRUE(edit_set_player(s, 0, 0, 0, 1).ok);
    edit_end(s);
    const std::string dragged = text_of(s);
    ASSERT_TRUE(edit_set_cell(s, 0, EDIT_BASE, 0, 0, 1).ok);  // a step of its own

    // The first undo takes back only the pen set after the group, and the second takes back the
    // whole drag at once.
    ASSERT_TRUE(edit_undo(s));
    EXPECT_EQ(text_of(s), dragged);
    ASSERT_TRUE(edit_undo(s));
    EXPECT_EQ(text_of(s), before);
    EXPECT_FALSE(edit_can_undo(s));
    ASSERT_TRUE(edit_redo(s));
    EXPECT_EQ(text_of(s), dragged);
    EXPECT_EQ(session.level().blocks[2][3], 1);
}

TEST(EditHistory, DirtyFollowsTheSavedPointThroughUndoAndRedo) {
    Session session(MARKED);
    EDIT_SESSION *s = session.s;
    // Sets the ground of cell (1, 1), which starts at 5, to a given value. Each call uses a value
    // the cell does not hold at that moment, so each one adds a step.
    auto op = [s](int value) { ASSERT_TRUE(edit_set_cell(s, 0, EDIT_GROUND, 1, 1, value).ok); };
    EXPECT_FALSE(edit_dirty(s));
    op(1);
    op(2);
    // The history is now 5, 1, 2 with the saved point at 2. The lines that follow walk away from
    // that point in both directions, and the set is clean only when the value is back at 2.
    edit_mark_saved(s);
    EXPECT_FALSE(edit_dirty(s));
    op(3);
    EXPECT_TRUE(edit_dirty(s));
    edit_undo(s);
    EXPECT_FALSE(edit_dirty(s));
    edit_undo(s);
    EXPECT_TRUE(edit_dirty(s));
    edit_redo(s);
    EXPECT_FALSE(edit_dirty(s));
    edit_redo(s);
    EXPECT_TRUE(edit_dirty(s));

    // A new operation made behind the saved point drops the redo steps and
    // the saved point with them: no way back leads to the saved text.
    edit_undo(s);
    edit_undo(s);
    ASSERT_TRUE(edit_can_redo(s));
    op(9);
    EXPECT_FALSE(edit_can_redo(s));
    EXPECT_FALSE(edit_redo(s));
    // The set is again two steps from the start, just as it was when saved, but the cell now holds
    // 9 instead of 2. A saved point kept as a mere count of steps would wrongly call this clean,
    // so it has to be given up when the redo steps are dropped.
    EXPECT_TRUE(edit_dirty(s));
    edit_undo(s);
    EXPECT_TRUE(edit_dirty(s));
    edit_undo(s);
    EXPECT_TRUE(edit_dirty(s));
    EXPECT_EQ(session.level().ground[1][1], 5);
    // Saving sets the point anew wherever the history stands, here at the very start with nothing
    // left to undo.
    edit_mark_saved(s);
    EXPECT_FALSE(edit_dirty(s));
}

// Many random operations over a moor, then all undone one by one and all
// redone: every step comes back exactly as it was.
TEST(EditHistory, ALongRandomHistoryUndoesAndRedoesExactly) {
    Session session(moor::make_moor(16, 7));
    EDIT_SESSION *s = session.s;
    // Holds the text of the set after each step, with the opening text first, so texts[i] is what
    // the set must look like once i steps have been made.
    std::vector<std::string> texts{text_of(s)};
    // A fixed seed gives the same run of operations each time, so a failure can be repeated.
    moor::Lcg rng{99};
    for (int step = 0; step < 400; step++) {
        // Level count, level and cell are taken from the set as it stands at this step, because
        // earlier steps may have added, deleted or resized levels.
        int levels = edit_set(s)->num_levels;
        int level = (int)rng.next((unsigned)levels);
        const LEVEL &l = edit_set(s)->levels[level];
        int x = (int)rng.next(l.w), y = (int)rng.next(l.h);
        EDIT_RESULT r{};
        switch (rng.next(12)) {
        // The values 0 and 1 are valid in each of the four grids, so one draw can serve whichever
        // grid comes up.
        case 0: r = edit_set_cell(s, level, (int)rng.next(4), x, y, (int)rng.next(2)); break;
        // Gives a change from -2 to 2. Zero changes nothing, and a change past a limit is refused;
        // both are wanted here as operations that must leave no step.
        case 1: r = edit_raise(s, level, (int)rng.next(2), x, y, (int)rng.next(5) - 2); break;
        case 2:
            edit_begin(s);
            // Runs along the row and wraps round at the width, so in a level narrower than 20
            // cells some are raised more than once within the group. Single refusals are ignored,
            // hence the result set to ok by hand after the group.
            for (int i = 0; i < 20; i++) edit_raise(s, level, EDIT_GROUND, (x + i) % l.w, y, 1);
            edit_end(s);
            r.ok = 1;
            break;
        case 3:
            r = edit_add_blower(s, level,
                                BLOWER{(uint8_t)x, (uint8_t)y, (uint8_t)rng.next(256), (uint8_t)rng.next(4)});
            break;
        case 4: r = edit_remove_blower(s, level, (int)rng.next((unsigned)l.num_blowers)); break;
        case 5: r = edit_set_player(s, level, x, y, (int)rng.next(4)); break;
        // Values run from 51 to 150, so the delay and the interval are never too short, while the
        // numbers of sheep may be refused for conflicting with each other.
        case 6: r = edit_set_number(s, level, (int)rng.next(4), 51 + rng.next(100)); break;
        case 7: r = edit_resize(s, level, 1 + (int)rng.next(24), 1 + (int)rng.next(24)); break;
        case 8:
            // A level may be added at any place from 0 to the current count, the last of which
            // appends it, hence the count plus one.
            r = rng.next(2) ? edit_add_level(s, (int)rng.next((unsigned)levels + 1))
                            : edit_duplicate_level(s, level);
            break;
        case 9: r = edit_delete_level(s, level); break;
        case 10: r = edit_move_level(s, level, (int)rng.next((unsigned)levels)); break;
        default: r = edit_set_title(s, rng.next(2) ? "Odd" : "Even"); break;
        }
        // Refused or changing nothing: no step. Otherwise one more step.
        std::string now = text_of(s);
        // The text alone decides whether a step is expected. If it changed, the operation must
        // have reported ok, which also catches one that is refused after it has changed something.
        if (now != texts.back()) {
            ASSERT_TRUE(r.ok);
            texts.push_back(now);
        }
    }
    // Makes sure that enough of the 400 operations really changed the set; otherwise a run made up
    // mostly of refusals would prove little.
    ASSERT_GT(texts.size(), 200u);
    // The number of undos that succeed has to match the number of texts recorded. A step added for
    // an operation that changed nothing would break the match here or leave something to undo
    // afterwards.
    for (size_t i = texts.size() - 1; i > 0; i--) {
        ASSERT_TRUE(edit_undo(s));
        ASSERT_EQ(text_of(s), texts[i - 1]) << "undoing step " << i;
    }
    EXPECT_FALSE(edit_can_undo(s));
    for (size_t i = 1; i < texts.size(); i++) {
        ASSERT_TRUE(edit_redo(s));
        ASSERT_EQ(text_of(s), texts[i]) << "redoing step " << i;
    }
    EXPECT_FALSE(edit_can_redo(s));
}

// A drag over every cell of the largest level is one step that keeps the
// cells it changed, not copies of the level: a handful of allocations (the
// history growing), not a few per cell.
TEST(EditHistory, ADragOverALargeLevelRecordsCellsNotCopies) {
    Session session(moor::make_moor(255, 3));
    EDIT_SESSION *s = session.s;
    const std::string before = text_of(s);
    // Arming with 0 makes no allocation fail and is used just to count from here. The text was
    // taken before this line, and the count is read before the next one is made, so only the drag
    // is measured.
    hm_alloc_arm(0);
    edit_begin(s);
    for (int y = 0; y < 255; y++)
        for (int x = 0; x < 255; x++) ASSERT_TRUE(edit_set_cell(s, 0, EDIT_BASE, x, y, 1).ok);
    edit_end(s);
    long allocations = hm_alloc_points();
    // The level has 255 x 255 = 65025 cells, so even one allocation for each cell would go far
    // beyond 40; a buffer that grows by large strides stays well below.
    EXPECT_LT(allocations, 40) << "allocations for 65025 cell changes";
    ASSERT_TRUE(edit_undo(s));
    EXPECT_EQ(text_of(s), before);
    ASSERT_TRUE(edit_redo(s));
    EXPECT_EQ(session.level().base[254][254], 1);
}

// ---- Resizing -------------------------------------------------------------------

TEST(EditResize, KeepsWhatFitsDropsBlowersOutsideAndPullsTheCursorIn) {
    // The size asked for, and the blowers and cursor start expected after it.
    struct Size {
        int w, h;
        std::string blowers;
        int player_x, player_y;
    };
    // The cursor starts at (3, 2) and each coordinate is pulled in by itself: 2 x 2 gives (1, 1),
    // 7 x 1 gives (3, 0) and 1 x 4 gives (0, 2). The second blower shares that cell but is dropped
    // as soon as its cell is gone, so blowers are not pulled in.
    const Size sizes[] = {
        {6, 5, "(0,0,1)1 (3,2,12)3 ", 3, 2},  // grows both ways
        {2, 2, "(0,0,1)1 ", 1, 1},            // shrinks both ways
        {7, 1, "(0,0,1)1 ", 3, 0},            // wider, shallower
        {1, 4, "(0,0,1)1 ", 0, 2},            // narrower, deeper
        {4, 3, "(0,0,1)1 (3,2,12)3 ", 3, 2},  // the same size: nothing to do
        {255, 255, "(0,0,1)1 (3,2,12)3 ", 3, 2},
    };
    for (const Size &size : sizes) {
        SCOPED_TRACE(std::to_string(size.w) + " x " + std::to_string(size.h));
        Session session(MARKED);
        EDIT_SESSION *s = session.s;
        // A separate copy of the level as it was, needed because the resize changes the one in the
        // session. It is freed at the end of the loop body.
        LEVEL *old = copy_level(&session.level());
        const std::string before = text_of(s);

        EDIT_RESULT r = edit_resize(s, 0, size.w, size.h);
        ASSERT_TRUE(r.ok) << r.why;
        const LEVEL &l = session.level();
        ASSERT_EQ(l.w, size.w);
        ASSERT_EQ(l.h, size.h);
        for (int y = 0; y < l.h; y++)
            for (int x = 0; x < l.w; x++) {
                // A cell keeps its values only if it lies inside both the old and the new size;
                // cells that were added are 0 in all four grids.
                bool kept = x < old->w && y < old->h;
                uint8_t **now[4] = {l.ground, l.blocks, l.top, l.base};
                uint8_t **was[4] = {old->ground, old->blocks, old->top, old->base};
                for (int g = 0; g < 4; g++)
                    ASSERT_EQ(now[g][y][x], kept ? was[g][y][x] : 0)
                        << "grid " << g << " at " << x << "," << y;
            }
        EXPECT_EQ(blowers(l), size.blowers);
        EXPECT_EQ(l.player_x, size.player_x);
        EXPECT_EQ(l.player_y, size.player_y);
        EXPECT_EQ(l.player_dir, 2);
        EXPECT_EQ(l.num_sheep, 5);
        EXPECT_EQ(l.sheep_needed, 3);
        const std::string after = text_of(s);

        // Asking for the size the level already has is accepted but adds no step, so there is
        // nothing to undo in that case.
        bool changed = size.w != 4 || size.h != 3;
        EXPECT_EQ(edit_can_undo(s), changed);
        if (changed) {
            ASSERT_TRUE(edit_undo(s));
            EXPECT_EQ(text_of(s), before);
            EXPECT_TRUE(levels_equal(&session.level(), old));
            ASSERT_TRUE(edit_redo(s));
            EXPECT_EQ(text_of(s), after);
        }
        free_level_copy(old);
    }
}

TEST(EditResize, RefusedWhenNoBlowerWouldRemain) {
    Session session(MARKED);
    EDIT_SESSION *s = session.s;
    // The one blower left stands in the far corner, so losing either the last column (3 x 3) or
    // the last row (4 x 2) would drop it, and both are refused. Growing to 4 x 4 keeps its cell
    // and is accepted.
    ASSERT_TRUE(edit_remove_blower(s, 0, 0).ok);  // only (3, 2) is left
    const std::string before = text_of(s);
    EDIT_RESULT r = edit_resize(s, 0, 3, 3);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(strstr(r.why, "no blower would be left"), nullptr) << r.why;
    EXPECT_FALSE(edit_resize(s, 0, 4, 2).ok);
    EXPECT_EQ(text_of(s), before);
    EXPECT_TRUE(edit_resize(s, 0, 4, 4).ok);
}

// ---- Levels -------------------------------------------------------------------

TEST(EditLevels, AddDuplicateDeleteAndMoveUndoAndRedo) {
    struct LevelCase {
        const char *name;
        std::function<EDIT_RESULT(EDIT_SESSION *)> op;
        // The widths of the levels in order after the operation; before it they are 3, 4 and 5.
        std::vector<int> after;
        int follow;  // the level the view follows after undo
    };
    // After the undo the view goes to the level concerned, or to the nearest one that exists.
    // Undoing a level added at index 3 leaves indexes 0 to 2, so it follows 2; undoing the delete
    // of the last level brings it back at 2; undoing a move goes to where the level came from.
    const LevelCase cases[] = {
        {"add first", [](EDIT_SESSION *s) { return edit_add_level(s, 0); }, {5, 3, 4, 5}, 0},
        {"add last", [](EDIT_SESSION *s) { return edit_add_level(s, 3); }, {3, 4, 5, 5}, 2},
        {"duplicate", [](EDIT_SESSION *s) { return edit_duplicate_level(s, 1); }, {3, 4, 4, 5}, 2},
        {"delete first", [](EDIT_SESSION *s) { return edit_delete_level(s, 0); }, {4, 5}, 0},
        {"delete last", [](EDIT_SESSION *s) { return edit_delete_level(s, 2); }, {3, 4}, 2},
        {"move forward", [](EDIT_SESSION *s) { return edit_move_level(s, 0, 2); }, {4, 5, 3}, 0},
        {"move back", [](EDIT_SESSION *s) { return edit_move_level(s, 2, 0); }, {5, 3, 4}, 2},
        {"move one on", [](EDIT_SESSION *s) { return edit_move_level(s, 1, 2); }, {3, 5, 4}, 1},
    };
    for (const LevelCase &c : cases) {
        SCOPED_TRACE(c.name);
        Session session(three_levels());
        EDIT_SESSION *s = session.s;
        const std::string before = text_of(s);
        EDIT_RESULT r = c.op(s);
        ASSERT_TRUE(r.ok) << r.why;
        EXPECT_EQ(widths(s), c.after);
        const std::string after = text_of(s);
        ASSERT_TRUE(edit_undo(s));
        EXPECT_EQ(widths(s), (std::vector<int>{3, 4, 5}));
        EXPECT_EQ(text_of(s), before);
        EXPECT_EQ(edit_last_level(s), c.follow);
        ASSERT_TRUE(edit_redo(s));
        EXPECT_EQ(text_of(s), after);
        // Which level is followed after a redo is left open here, but it must exist: redoing the
        // delete of level index 2 leaves only indexes 0 and 1.
        int last = edit_last_level(s);
        EXPECT_TRUE(last >= 0 && last < edit_set(s)->num_levels);
    }
}

// A duplicate is a copy of its own: editing it leaves the original alone.
TEST(EditLevels, ADuplicateOwnsItsGridsAndBlowers) {
    Session session(MARKED);
    EDIT_SESSION *s = session.s;
    // The duplicate goes right after its original, so it is level 1. If it shared grids or blowers
    // with level 0, the two changes below would show in both.
    ASSERT_TRUE(edit_duplicate_level(s, 0).ok);
    ASSERT_TRUE(edit_set_cell(s, 1, EDIT_GROUND, 0, 0, 9).ok);
    ASSERT_TRUE(edit_change_blower(s, 1, 0, BLOWER{1, 1, 1, 1}).ok);
    EXPECT_EQ(session.level(0).ground[0][0], 0);
    EXPECT_EQ(blowers(session.level(0)), "(0,0,1)1 (3,2,12)3 ");
    EXPECT_FALSE(levels_equal(&session.level(0), &session.level(1)));
}

// ---- Memory running out -----------------------------------------------------------

// Every operation that allocates, failing at each of its allocations in
// turn: each failure is refused as such, changes nothing and leaves no step;
// the sanitizer build sees that nothing leaks.
// Fill is the same as setting each cell of the rectangle in turn (blowers
// carried with their surfaces), made one step; what one cell would refuse,
// the fill refuses whole.
TEST(EditRectangles, FillIsEachCellSetInOneStep) {
    // The rectangle is given by two opposite corners, both included. Filling all blocks with 35
    // also tests the carrying of blowers: the one at (0, 0) goes from 1 to 35, as one block was
    // there already, and the one at (3, 2) from 12 to 47.
    const struct {
        int grid, x0, y0, x1, y1, value;
        const char *refused;  // null: made
    } cases[] = {
        {EDIT_GROUND, 2, 2, 0, 1, 3, nullptr},  // corners either way round
        {EDIT_GROUND, 3, 2, 3, 2, 0, nullptr},  // the blower there comes down to 1
        {EDIT_BLOCKS, 0, 0, 3, 2, 35, nullptr},
        {EDIT_TOP, 1, 0, 3, 1, 6, nullptr},
        {EDIT_BASE, 0, 0, 3, 2, 1, nullptr},
        {EDIT_TOP, 0, 0, 1, 1, 2, "a top piece is 0 (none), 1 (a block) or 4 to 7"},
        {EDIT_GROUND, 0, 0, 1, 1, 36, "a cell holds 0 to 35 ground cubes"},
        {EDIT_GROUND, 0, 0, 4, 2, 1, "a rectangle must stand inside the level"},
        {EDIT_BASE, -1, 0, 1, 1, 1, "a rectangle must stand inside the level"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.grid) + " (" + std::to_string(c.x0) + ", " + std::to_string(c.y0) +
                     ")-(" + std::to_string(c.x1) + ", " + std::to_string(c.y1) + ") " +
                     std::to_string(c.value));
        // Two sessions start from the same set, one filled by a single call and one changed cell
        // by cell; their texts must agree in the end.
        Session filled(MARKED), each(MARKED);
        const std::string before = text_of(filled.s);
        EDIT_RESULT r = edit_fill(filled.s, 0, c.grid, c.x0, c.y0, c.x1, c.y1, c.value);
        if (c.refused) {
            EXPECT_FALSE(r.ok);
            EXPECT_NE(strstr(r.why, c.refused), nullptr) << r.why;
            EXPECT_EQ(text_of(filled.s), before);
            EXPECT_FALSE(edit_can_undo(filled.s));
            continue;
        }
        ASSERT_TRUE(r.ok) << r.why;
        edit_begin(each.s);
        // The corners may be given in any order, so the loop sorts each coordinate before it walks
        // the rectangle.
        for (int y = std::min(c.y0, c.y1); y <= std::max(c.y0, c.y1); y++)
            for (int x = std::min(c.x0, c.x1); x <= std::max(c.x0, c.x1); x++)
                ASSERT_TRUE(edit_set_cell(each.s, 0, c.grid, x, y, c.value).ok);
        edit_end(each.s);
        const std::string after = text_of(each.s);
        EXPECT_EQ(text_of(filled.s), after);
        char what[120];
        edit_describe_step(filled.s, 0, what, sizeof what);
        // Finding the word at position 0 means that the description starts with it; the rest of
        // the wording is not fixed here.
        EXPECT_EQ(std::string(what).rfind("filling ", 0), 0u) << what;
        ASSERT_TRUE(edit_undo(filled.s));
        EXPECT_EQ(text_of(filled.s), before);
        EXPECT_FALSE(edit_can_undo(filled.s));
        ASSERT_TRUE(edit_redo(filled.s));
        EXPECT_EQ(text_of(filled.s), after);
    }
    Session moved(MARKED);
    ASSERT_TRUE(edit_fill(moved.s, 0, EDIT_GROUND, 2, 1, 3, 2, 0).ok);
    EXPECT_EQ(moved.level().blowers[1].z, 1) << "the blower at (3, 2) stays on its surface";
}

// Copy takes every grid of the rectangle and the blowers in it; paste puts
// them in place of what was there (blowers too) as one step, with the
// cursor's start left where it is; a paste that does not fit, or that would
// take the last blower away, is refused and changes nothing.
TEST(EditRectangles, CopyAndPasteCarryEveryGridAndTheBlowers) {
    Session s(MARKED);
    // The corners are given in reverse and still give the 2 x 2 cells from (0, 0). Of the two
    // blowers only the one at (0, 0) lies inside and is copied.
    EDIT_REGION *corner = edit_copy_region(s.s, 0, 1, 1, 0, 0);
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->w, 2);
    EXPECT_EQ(corner->h, 2);
    ASSERT_EQ(corner->num_blowers, 1);
    const std::string before = text_of(s.s);
    EDIT_RESULT r = edit_paste_region(s.s, 0, corner, 2, 1);
    ASSERT_TRUE(r.ok) << r.why;
    const LEVEL &l = s.level();
    // The paste at (2, 1) shifts each copied cell by that much, so what was at (1, 1), with ground
    // 5, blocks 2 and top 4, ends at (3, 2). Zeros are pasted like other values, which clears the
    // pen that (3, 2) had.
    const struct {
        int x, y, ground, blocks, top, base;
    } cells[] = {
        {2, 1, 0, 1, 0, 0}, {3, 1, 1, 0, 0, 0}, {2, 2, 4, 0, 0, 0},
        {3, 2, 5, 2, 4, 0}, {0, 0, 0, 1, 0, 0}, {1, 2, 9, 0, 0, 0},  // outside: as they were
    };
    for (const auto &c : cells) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        EXPECT_EQ(l.ground[c.y][c.x], c.ground);
        EXPECT_EQ(l.blocks[c.y][c.x], c.blocks);
        EXPECT_EQ(l.top[c.y][c.x], c.top);
        EXPECT_EQ(l.base[c.y][c.x], c.base);
    }
    // The pen at (0, 2) lies outside the pasted rectangle and has to stay.
    EXPECT_EQ(l.base[2][0], 1);
    ASSERT_EQ(l.num_blowers, 2);  // (0, 0) kept, (3, 2) gone, the copy's at (2, 1)
    EXPECT_EQ(l.blowers[0].x, 0);
    EXPECT_EQ(l.blowers[1].x, 2);
    EXPECT_EQ(l.blowers[1].y, 1);
    // The height comes along from the copy: the blower stood at 1 on one block, and that block was
    // pasted under it.
    EXPECT_EQ(l.blowers[1].z, 1);
    EXPECT_EQ(l.blowers[1].dir, 1);
    EXPECT_EQ(l.player_x, 3);
    EXPECT_EQ(l.player_y, 2);
    char what[120];
    edit_describe_step(s.s, 0, what, sizeof what);
    EXPECT_STREQ(what, "pasting 4 cells into level 1");
    ASSERT_TRUE(edit_undo(s.s));
    EXPECT_EQ(text_of(s.s), before);
    EXPECT_FALSE(edit_can_undo(s.s));

    // Refused: past the edge, and over the last blower.
    r = edit_paste_region(s.s, 0, corner, 3, 2);
    EXPECT_FALSE(r.ok);
    EXPECT_STREQ(r.why, "the 2 x 2 cells copied do not fit from (3, 2): the level is 4 x 3");
    // These 2 x 3 cells lie between the two blowers and hold neither. After the removal below only
    // the blower at (0, 0) is left, and pasting there would replace its cell with one that has no
    // blower.
    EDIT_REGION *plain = edit_copy_region(s.s, 0, 1, 0, 2, 2);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->num_blowers, 0);
    ASSERT_TRUE(edit_remove_blower(s.s, 0, 1).ok);
    const std::string one_blower = text_of(s.s);
    r = edit_paste_region(s.s, 0, plain, 0, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(strstr(r.why, "last blower"), nullptr) << r.why;
    EXPECT_EQ(text_of(s.s), one_blower);
    // A rectangle with a corner outside the level, here x = 4, gives no region at all instead of
    // one cut to fit.
    EXPECT_EQ(edit_copy_region(s.s, 0, 0, 0, 4, 0), nullptr);
    edit_free_region(corner);
    edit_free_region(plain);
}

// A region copied once, outside the allocation failures below.
const EDIT_REGION *marked_corner(void) {
    // Made on the first call and then kept for the whole run. The session it came from closes as
    // the lambda returns, which works because a region holds its own data and does not point into
    // the set.
    static EDIT_REGION *region = [] {
        Session s(MARKED);
        return edit_copy_region(s.s, 0, 0, 0, 1, 1);
    }();
    return region;
}

TEST(EditMemory, EveryAllocationFailureIsARefusal) {
    // This first call also creates the region before any failure is armed, so the paste below is
    // measured without the allocations of the copy.
    ASSERT_NE(marked_corner(), nullptr);
    const std::function<EDIT_RESULT(EDIT_SESSION *)> ops[] = {
        [](EDIT_SESSION *s) { return edit_set_cell(s, 0, EDIT_GROUND, 1, 1, 9); },
        [](EDIT_SESSION *s) {
            return edit_add_blower(s, 0, BLOWER{1, 1, 1, 1});
        },
        [](EDIT_SESSION *s) { return edit_remove_blower(s, 0, 1); },
        [](EDIT_SESSION *s) { return edit_set_title(s, "Other"); },
        [](EDIT_SESSION *s) { return edit_add_level(s, 1); },
        [](EDIT_SESSION *s) { return edit_duplicate_level(s, 0); },
        [](EDIT_SESSION *s) { return edit_resize(s, 0, 9, 2); },
        [](EDIT_SESSION *s) { return edit_set_player(s, 0, 1, 1, 1); },
        [](EDIT_SESSION *s) { return edit_fill(s, 0, EDIT_GROUND, 0, 0, 3, 2, 0); },
        [](EDIT_SESSION *s) { return edit_paste_region(s, 0, marked_corner(), 2, 1); },
    };
    for (size_t i = 0; i < sizeof ops / sizeof ops[0]; i++) {
        SCOPED_TRACE("operation " + std::to_string(i + 1));
        // Makes the first allocation fail, then the second, and so on until the operation gets
        // through. One that allocates three times is refused for n = 1, 2 and 3 and succeeds for n
        // = 4, which ends the loop.
        for (long n = 1;; n++) {
            Session session(MARKED);
            EDIT_SESSION *s = session.s;
            const std::string before = text_of(s);
            hm_alloc_arm(n);
            EDIT_RESULT r = ops[i](s);
            // The count is read and the failure disarmed right after the operation, so the checks
            // that follow cannot run into it.
            long points = hm_alloc_points();
            hm_alloc_arm(0);
            if (r.ok) {
                // Success is right only when the armed allocation was never reached, that is, when
                // n is greater than the number made. Otherwise the operation met a failure and
                // still reported ok.
                EXPECT_GE(n, points + 1) << "succeeded although allocation " << n << " failed";
                break;
            }
            EXPECT_STREQ(r.why, "out of memory");
            EXPECT_EQ(text_of(s), before);
            EXPECT_FALSE(edit_can_undo(s));
            // Ends the loop should an operation go on failing whatever n is.
            ASSERT_LT(n, 100);
        }
    }
    // Deleting needs its room too; the only delete possible is on a set of two.
    for (long n = 1;; n++) {
        // A new session for each n, so that each attempt starts from three levels and an empty
        // history.
        Session session(three_levels());
        const std::string before = text_of(session.s);
        hm_alloc_arm(n);
        EDIT_RESULT r = edit_delete_level(session.s, 1);
        hm_alloc_arm(0);
        if (r.ok) break;
        EXPECT_EQ(text_of(session.s), before);
        ASSERT_LT(n, 100);
    }
}

// edit_new, copy_level and edit_open answer a failed allocation with null. The first two are taken
// through each of their allocations in turn, as the operations are above; edit_open is tested with
// its first one failing.
TEST(EditMemory, OpeningAndCopyingFailCleanly) {
    for (long n = 1;; n++) {
        hm_alloc_arm(n);
        EDIT_SESSION *s = edit_new("Fresh");
        hm_alloc_arm(0);
        if (s) {
            edit_close(s);
            break;
        }
        ASSERT_LT(n, 100);
    }
    LEVELSET *set = read_text(MARKED);
    ASSERT_NE(set, nullptr);
    for (long n = 1;; n++) {
        hm_alloc_arm(n);
        LEVEL *copy = copy_level(&set->levels[0]);
        hm_alloc_arm(0);
        if (copy) {
            // The copy made once nothing fails must equal its source, so the earlier failed
            // attempts have not harmed the level they were copying.
            EXPECT_TRUE(levels_equal(copy, &set->levels[0]));
            free_level_copy(copy);
            break;
        }
        ASSERT_LT(n, 100);
    }
    hm_alloc_arm(1);
    EDIT_SESSION *s = edit_open(set);
    hm_alloc_arm(0);
    EXPECT_EQ(s, nullptr);
    s = edit_open(set);  // the set is still the caller's, whole
    ASSERT_NE(s, nullptr);
    // Closing the session also disposes of the set, which passed to it when edit_open succeeded,
    // so the set is not freed separately.
    edit_close(s);
}

}  // namespace
