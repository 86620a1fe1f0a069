/*
 * Checks the level reader from three sides: the values it yields, the place and reason it gives
 * for a refusal, and what it does when memory or the file fails. Many texts are made from TINY by
 * swapping a piece with tiny_with, and most value and refusal checks load them through
 * load_agreeing. Tests that count or fail allocations call load_levelset_fault between
 * hm_alloc_arm and hm_alloc_points instead, and read the count before arming again, which restarts
 * it. Two loads are compared as text through describe, and sets are given back with
 * unload_levelset.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "alloc.h"
#include "load.h"
#include "support.h"
#include "support_oracle_load.h"

namespace {

// Expects LF line ends: a text that already had CR LF would come out with CR CR LF.
std::string crlf(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Copies w cells from each of the h rows, widened to int so they compare directly with lists of
// plain numbers. The copy does not depend on the set staying loaded.
std::vector<std::vector<int>> grid_values(uint8_t **grid, int w, int h) {
    std::vector<std::vector<int>> rows;
    for (int y = 0; y < h; y++) rows.emplace_back(grid[y], grid[y] + w);
    return rows;
}

using Grid = std::vector<std::vector<int>>;

// Every field of a level, so that two loads can be compared whole.
std::string describe(const LEVELSET *set) {
    // Values go in, not pointers, so two separately allocated sets with the same content give the
    // same string. A field left out here would go unnoticed by the comparisons.
    std::string s = std::string(set->title) + "|" + std::to_string(set->num_levels);
    for (int i = 0; i < set->num_levels; i++) {
        const LEVEL &l = set->levels[i];
        s += "|" + std::to_string(l.w) + "x" + std::to_string(l.h);
        for (uint8_t **g : {l.ground, l.blocks, l.top, l.base})
            for (int y = 0; y < l.h; y++)
                for (int x = 0; x < l.w; x++) s += " " + std::to_string(g[y][x]);
        for (int b = 0; b < l.num_blowers; b++) {
            const BLOWER &bl = l.blowers[b];
            s += " b" + std::to_string(bl.x) + "," + std::to_string(bl.y) + "," + std::to_string(bl.z) + "," +
                 std::to_string(bl.dir);
        }
        s += " s" + std::to_string(l.num_sheep) + "," + std::to_string(l.sheep_needed) + "," +
             std::to_string(l.sheep_delay) + "," + std::to_string(l.sheep_interval);
        s += " p" + std::to_string(l.player_x) + "," + std::to_string(l.player_y) + "," +
             std::to_string(l.player_dir);
    }
    return s;
}

// The example's numbers mostly differ, so swapped fields show: 5 sheep, 3 needed, delay 100,
// interval 200. Width 3 and height 2 differ as well, which catches exchanged axes.
TEST(Load, TheSmallExampleLoadsWithItsValues) {
    LEVELSET *set = load_agreeing(TINY);
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(set->title, "A tiny set");
    ASSERT_EQ(set->num_levels, 1);
    const LEVEL &l = set->levels[0];
    EXPECT_EQ(l.w, 3);
    EXPECT_EQ(l.h, 2);
    EXPECT_EQ(grid_values(l.ground, 3, 2), (Grid{{1, 1, 1}, {1, 1, 0}}));
    EXPECT_EQ(grid_values(l.blocks, 3, 2), (Grid{{0, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(grid_values(l.top, 3, 2), (Grid{{4, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(grid_values(l.base, 3, 2), (Grid{{0, 0, 0}, {0, 0, 1}}));
    ASSERT_EQ(l.num_blowers, 1);
    EXPECT_EQ(l.blowers[0].x, 0);
    EXPECT_EQ(l.blowers[0].y, 1);
    EXPECT_EQ(l.blowers[0].z, 1);
    EXPECT_EQ(l.blowers[0].dir, 1);
    EXPECT_EQ(l.num_sheep, 5);
    EXPECT_EQ(l.sheep_needed, 3);
    EXPECT_EQ(l.sheep_delay, 100);
    EXPECT_EQ(l.sheep_interval, 200);
    EXPECT_EQ(l.player_x, 1);
    EXPECT_EQ(l.player_y, 0);
    EXPECT_EQ(l.player_dir, 0);
    unload_levelset(set);
}

// One table serves both axes: ymove[d] is the step in y and ymove[d + 1] the step in x. Direction
// 1 gives ymove[1] = 0 and ymove[2] = 1, one cell to the right. The x step of direction 3 reads
// ymove[4], so the table needs its fifth entry.
TEST(Load, DirectionStepsFollowTheCompass) {
    const int dx[4] = {0, 1, 0, -1}, dy[4] = {-1, 0, 1, 0};
    for (int d = 0; d < 4; d++) {
        EXPECT_EQ(ymove[d], dy[d]) << "direction " << d;
        EXPECT_EQ(ymove[d + 1], dx[d]) << "direction " << d;
    }
}

// Limits are tested at the first value outside them: column 3 in a width of 3, row 2 in a depth of
// 2, direction 4, delay 50. The case without sheep also sets the needed count to 0, so that the
// refusal cannot come from needing more sheep than there are. Other cases cut the input short,
// within a row or after seven of the eight grid rows.
TEST(Load, RefusesMalformedAndOutOfRangeInput) {
    const std::string head = "A tiny set\nLevels 1\n";
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"empty file", ""},
        {"empty first line", "\n" + TINY.substr(TINY.find("Levels"))},
        {"first line only a CR", "\r\n" + TINY.substr(TINY.find("Levels"))},
        {"negative level count", tiny_with("Levels 1", "Levels -1")},
        {"level word in lower case", tiny_with("Levels", "levels")},
        {"level count missing", tiny_with("Levels 1", "Levels")},
        {"more levels than the file holds", tiny_with("Levels 1", "Levels 2")},
        {"size without depth", tiny_with("Size (3, 2)", "Size (3)")},
        {"size without parenthesis", tiny_with("Size (3, 2)", "Size 3, 2")},
        {"blower count 0", tiny_with("Blowers 1", "Blowers 0")},
        {"blower count negative", tiny_with("Blowers 1", "Blowers -1")},
        {"fewer blowers than counted", tiny_with("Blowers 1", "Blowers 2")},
        {"sheep needed above sheep", tiny_with("Needed 3", "Needed 6")},
        {"sheep needed negative", tiny_with("Needed 3", "Needed -1")},
        {"no sheep", tiny_with("Sheep 5 Sheep Needed 3", "Sheep 0 Sheep Needed 0")},
        {"delay 50", tiny_with("Delay 100", "Delay 50")},
        {"interval 50", tiny_with("Interval 200", "Interval 50")},
        {"interval missing", tiny_with("Interval 200", "Interval")},
        {"needed word missing", tiny_with("Sheep Needed", "Sheep")},
        {"2 in the top grid", tiny_with("400", "402")},
        {"3 in the top grid", tiny_with("400", "430")},
        {"8 in the top grid", tiny_with("400", "800")},
        {"lower-case letter in the top grid", tiny_with("400", "40a")},
        {"3 in the top grid's last cell", tiny_with("400\n000", "400\n003")},
        {"blower column = width", tiny_with("(0, 1, 1) 1", "(3, 1, 1) 1")},
        {"blower row = depth", tiny_with("(0, 1, 1) 1", "(0, 2, 1) 1")},
        {"blower column negative", tiny_with("(0, 1, 1) 1", "(-1, 1, 1) 1")},
        {"blower direction 4", tiny_with("(0, 1, 1) 1", "(0, 1, 1) 4")},
        {"blower direction -1", tiny_with("(0, 1, 1) 1", "(0, 1, 1) -1")},
        {"blower height missing", tiny_with("(0, 1, 1) 1", "(0, 1, ) 1")},
        {"blower direction missing", tiny_with("(0, 1, 1) 1\n", "(0, 1, 1)\n")},
        {"player column = width", tiny_with("Player (1, 0) 0", "Player (3, 0) 0")},
        {"player row = depth", tiny_with("Player (1, 0) 0", "Player (1, 2) 0")},
        {"player direction 4", tiny_with("Player (1, 0) 0", "Player (1, 0) 4")},
        {"player direction -1", tiny_with("Player (1, 0) 0", "Player (1, 0) -1")},
        {"player direction missing", tiny_with("Player (1, 0) 0", "Player (1, 0)")},
        {"player closing parenthesis missing", tiny_with("Player (1, 0) 0", "Player (1, 0 0")},
        {"end of input inside the ground grid", head + "Size (3, 2)\n111\n11"},
        {"end of input inside the base grid", TINY.substr(0, TINY.find("001") + 2)},
        {"end of input before a grid row", head + "Size (3, 2)\n111\n110\n000\n010\n400\n000\n000\n"},
        {"a sign alone", tiny_with("Sheep 5", "Sheep -")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LEVELSET *set = load_agreeing(c.text);
        EXPECT_EQ(set, nullptr);
        unload_levelset(set);
    }
}

TEST(Load, AcceptsEdgeInputs) {
    // Longer than the 40 characters a title keeps; the rest of the line is dropped and reading
    // goes on at Levels.
    const std::string title60(60, 'T');
    // Each check is a plain function pointer, so its lambda cannot capture and has to spell out
    // what it compares with. Blower heights are kept to a byte, so -1 becomes 255 and -255 becomes
    // 1.
    const struct {
        const char *what;
        std::string text;
        void (*check)(const LEVELSET *);
    } cases[] = {
        {"60-character title keeps 40", title60 + "\n" + TINY.substr(TINY.find("Levels")),
         [](const LEVELSET *s) {
             EXPECT_EQ(std::string(s->title), std::string(40, 'T'));
             EXPECT_EQ(s->num_levels, 1);
         }},
        {"title with leading blanks", "  spaced\n" + TINY.substr(TINY.find("Levels")),
         [](const LEVELSET *s) { EXPECT_STREQ(s->title, "  spaced"); }},
        {"no levels", "Empty\nLevels 0\n", [](const LEVELSET *s) { EXPECT_EQ(s->num_levels, 0); }},
        {"needed = sheep", tiny_with("Needed 3", "Needed 5"),
         [](const LEVELSET *s) { EXPECT_EQ(s->levels[0].sheep_needed, 5); }},
        {"needed 0", tiny_with("Needed 3", "Needed 0"),
         [](const LEVELSET *s) { EXPECT_EQ(s->levels[0].sheep_needed, 0); }},
        {"delay and interval 51", tiny_with("Delay 100 Sheep Interval 200", "Delay 51 Sheep Interval 51"),
         [](const LEVELSET *s) {
             // 51 is the lowest value taken; 50 is refused for both in the test above.
             EXPECT_EQ(s->levels[0].sheep_delay, 51);
             EXPECT_EQ(s->levels[0].sheep_interval, 51);
         }},
        {"2, 3, 8 in ground, blocks and base", tiny_with("111\n110\n000\n010", "238\n110\n000\n832"),
         [](const LEVELSET *s) {
             // The top grid refuses 2, 3 and 8, but in ground, blocks and base they are ordinary
             // values.
             EXPECT_EQ(grid_values(s->levels[0].ground, 3, 2), (Grid{{2, 3, 8}, {1, 1, 0}}));
             EXPECT_EQ(grid_values(s->levels[0].blocks, 3, 2), (Grid{{0, 0, 0}, {8, 3, 2}}));
         }},
        {"same values in base", tiny_with("000\n001\n", "238\n001\n"),
         [](const LEVELSET *s) {
             EXPECT_EQ(grid_values(s->levels[0].base, 3, 2), (Grid{{2, 3, 8}, {0, 0, 1}}));
         }},
        {"letters", tiny_with("111\n110", "AZa\n110"),
         [](const LEVELSET *s) {
             // From A on, a cell's value is its character code less 55: A is 65 - 55 = 10 and Z is
             // 35. Lower case is not folded, so a gives 97 - 55 = 42.
             EXPECT_EQ(grid_values(s->levels[0].ground, 3, 2), (Grid{{10, 35, 42}, {1, 1, 0}}));
         }},
        {"every top kind", tiny_with("400\n000", "145\n670"),
         [](const LEVELSET *s) {
             EXPECT_EQ(grid_values(s->levels[0].top, 3, 2), (Grid{{1, 4, 5}, {6, 7, 0}}));
         }},
        {"negative blower height", tiny_with("(0, 1, 1) 1", "(0, 1, -1) 1"),
         [](const LEVELSET *s) { EXPECT_EQ(s->levels[0].blowers[0].z, 255); }},
        {"blower height beyond a byte", tiny_with("(0, 1, 1) 1", "(0, 1, -255) 1"),
         [](const LEVELSET *s) { EXPECT_EQ(s->levels[0].blowers[0].z, 1); }},
        {"largest blower and player cells and directions", tiny_with("(0, 1, 1) 1\n", "(2, 1, 1) 3\n"),
         [](const LEVELSET *s) {
             EXPECT_EQ(s->levels[0].blowers[0].x, 2);
             EXPECT_EQ(s->levels[0].blowers[0].dir, 3);
         }},
        {"Sheep Needed without a blank", tiny_with("Sheep Needed", "SheepNeeded"),
         [](const LEVELSET *s) { EXPECT_EQ(s->levels[0].sheep_needed, 3); }},
        {"Sheep Needed across lines and tabs", tiny_with("Sheep Needed", "Sheep \n\t Needed"),
         [](const LEVELSET *s) { EXPECT_EQ(s->levels[0].sheep_needed, 3); }},
        {"words and numbers run together",
         tiny_with("Sheep 5 Sheep Needed 3 Initial Sheep Delay 100 Sheep Interval 200\nPlayer (1, 0) 0",
                   "Sheep5SheepNeeded3InitialSheepDelay100SheepInterval200Player(1,0)0"),
         [](const LEVELSET *s) { EXPECT_EQ(s->levels[0].sheep_interval, 200); }},
        {"signed numbers and spread over lines", tiny_with("(0, 1, 1) 1", "\n(\n+0\n,\n+1 ,\t1\n)\n+1"),
         [](const LEVELSET *s) { EXPECT_EQ(s->levels[0].blowers[0].dir, 1); }},
        {"two rows on one line", tiny_with("111\n110", "111110"),
         [](const LEVELSET *s) {
             // A row ends after w cells, not at a line break, so 111110 fills two rows of three.
             EXPECT_EQ(grid_values(s->levels[0].ground, 3, 2), (Grid{{1, 1, 1}, {1, 1, 0}}));
         }},
        {"a short row takes the line break", tiny_with("111\n110", "11\n110"),
         [](const LEVELSET *s) {
             // Blanks are skipped before a row but not within it. The line break therefore becomes
             // the third cell, 10 - 55 = -45, kept as the byte 211, and the second row still
             // starts at its own 110.
             EXPECT_EQ(grid_values(s->levels[0].ground, 3, 2),
                       (Grid{{1, 1, (uint8_t)('\n' - 55)}, {1, 1, 0}}));
         }},
        {"blank lines between rows", tiny_with("111\n110", "\n\n  111\n\t\n110"),
         [](const LEVELSET *s) {
             EXPECT_EQ(grid_values(s->levels[0].ground, 3, 2), (Grid{{1, 1, 1}, {1, 1, 0}}));
         }},
        {"size closing parenthesis missing", tiny_with("Size (3, 2)", "Size (3, 2"),
         [](const LEVELSET *s) { EXPECT_EQ(s->levels[0].h, 2); }},
        {"size kept to its low 8 bits", tiny_with("Size (3, 2)", "Size (259, 258)"),
         [](const LEVELSET *s) {
             // 259 is 256 + 3 and 258 is 256 + 2, so the size becomes 3 by 2 and the grids that
             // follow still fit it.
             EXPECT_EQ(s->levels[0].w, 3);
             EXPECT_EQ(s->levels[0].h, 2);
         }},
        {"anything after the last level", TINY + "garbage (",
         [](const LEVELSET *s) { EXPECT_EQ(s->num_levels, 1); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LEVELSET *set = load_agreeing(c.text);
        ASSERT_NE(set, nullptr);
        c.check(set);
        unload_levelset(set);
    }
}

TEST(Load, CrLfLoadsTheSameAsLf) {
    std::string two = TINY;
    // Says two levels, then appends the one level's text again from Size on.
    two.replace(two.find("Levels 1"), 8, "Levels 2");
    two += TINY.substr(TINY.find("Size"));
    LEVELSET *lf = load_agreeing(two);
    LEVELSET *crlf_set = load_agreeing(crlf(two));
    ASSERT_NE(lf, nullptr);
    ASSERT_NE(crlf_set, nullptr);
    // The title is part of the description, so a CR left at its end would show here too.
    EXPECT_EQ(describe(crlf_set), describe(lf));
    unload_levelset(lf);
    unload_levelset(crlf_set);
}

TEST(Load, ABrokenThirdLevelYieldsNullAndLeaksNothing) {
    // A level's text runs from Size to the end of its Player line, so it can be repeated as it
    // stands. The unbroken set is loaded first to show that the repetition is not what gets
    // refused.
    std::string levels = TINY.substr(TINY.find("Size"));
    std::string good = "Three\nLevels 3\n" + levels + levels + levels;
    LEVELSET *set = load_agreeing(good);
    ASSERT_NE(set, nullptr) << "the unbroken set must load";
    EXPECT_EQ(set->num_levels, 3);
    unload_levelset(set);

    // The two edits fail at different depths: a 3 in the top grid stops the third level before its
    // base grid is read, and direction 4 stops it at its very last number. Two finished levels
    // have to be released in either case.
    std::string broken_top = levels;
    broken_top.replace(broken_top.find("400"), 3, "403");
    std::string broken_player = levels;
    broken_player.replace(broken_player.find("Player (1, 0) 0"), 15, "Player (1, 0) 4");
    // Dropping 20 characters removes the Player line with its line break (16) and "200" with its
    // own (4), so the text stops where the interval's number is due.
    for (const std::string &third : {broken_top, broken_player, levels.substr(0, levels.size() - 20)}) {
        LOAD_FAULT fault;
        EXPECT_EQ(load_agreeing("Three\nLevels 3\n" + levels + levels + third, &fault), nullptr);
        EXPECT_EQ(fault.level, 3);
    }
}

// The other departure: a column stacked past 255 is refused where the cell
// that takes it there stands (the first loader took it, and the game then
// froze before its first frame). '/' is read as 248.
TEST(Load, ColumnsStackedPast255AreRefusedWhereTheyStand) {
    const struct {
        const char *what;
        std::string text;
        const char *fault;  // empty: accepted
    } cases[] = {
        {"ground and blocks 255", tiny_with("110\n000\n010", "11/\n000\n017"), ""},
        {"ground and blocks 256", tiny_with("110\n000\n010", "11/\n000\n018"),
         "7:3 the column at x 2, y 1 stacks 256 high; the most is 255"},
        {"ground and blocks 257", tiny_with("111\n110\n000", "/11\n110\n900"),
         "6:1 the column at x 0, y 0 stacks 257 high; the most is 255"},
        {"a top piece the 256th", tiny_with("110\n000\n010\n400\n000", "11/\n000\n017\n400\n001"),
         "9:3 the column at x 2, y 1 stacks 256 high; the most is 255"},
        {"a top piece on 254", tiny_with("110\n000\n010\n400\n000", "11/\n000\n016\n400\n001"), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LOAD_FAULT fault;
        LEVELSET *set = load_agreeing(c.text, &fault);
        if (!*c.fault) {
            EXPECT_NE(set, nullptr) << fault.what;
        } else {
            EXPECT_EQ(set, nullptr);
            EXPECT_EQ(fault.kind, LOAD_FAULT_STACK);
            EXPECT_EQ(std::to_string(fault.line) + ":" + std::to_string(fault.column) + " " + fault.what,
                      c.fault);
        }
        unload_levelset(set);
    }
}

// A count no file of this size could honour is refused before anything is
// allocated for it, instead of after clearing gigabytes of level records.
TEST(Load, CountsBeyondTheFileAreRefusedUnallocated) {
    // The allocation counts show how far reading came. A level count is refused with two blocks
    // made; a blower count comes after the grids, when 3 + 4 * 3 = 15 exist.
    const struct {
        const char *what;
        std::string text;
        long allocations;  // made before the count is refused
        const char *fault;
    } cases[] = {
        // The file's text and the set.
        {"levels", "T\nLevels 1000000\n" + TINY.substr(TINY.find("Size")), 2,
         "2:8 level count 1000000 is more than a file of 165 bytes can hold"},
        {"levels beyond the file's 12 bytes", "T\nLevels 20\n", 2,
         "2:8 level count 20 is more than a file of 12 bytes can hold"},
        // Then the level array and four grids of a row array and two rows.
        {"blowers", tiny_with("Blowers 1", "Blowers 100000000"), 3 + 4 * 3,
         "12:9 blower count 100000000 is more than a file of 176 bytes can hold"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = write_temp_file("count.hmr", c.text);
        // Arming with 0 makes nothing fail but restarts the count, so the figure below belongs to
        // this load alone.
        hm_alloc_arm(0);
        LOAD_FAULT fault;
        LEVELSET *set = load_levelset_fault(path.c_str(), &fault);
        // Checked before reader_disagreement, which reads the file again.
        EXPECT_EQ(hm_alloc_points(), c.allocations);
        EXPECT_EQ(set, nullptr);
        EXPECT_EQ(std::to_string(fault.line) + ":" + std::to_string(fault.column) + " " + fault.what,
                  c.fault);
        unload_levelset(set);
        EXPECT_EQ(reader_disagreement(path.c_str()), "");
        unlink(path.c_str());
    }
}

// The one departure from the first loader: a number must fit in 32 signed
// bits. That loader took "Sheep Interval 4294967347" as 51 (the C library
// keeps the low 32 bits); the reader refuses it, and tells where.
TEST(Load, NumbersBeyond32BitsAreRefused) {
    // Columns count from 1 and point at the number's first character, sign included: "Player (1,
    // 0) " is 14 characters, so -4294967296 stands at 15. The value decides, not the number of
    // digits, so 51 behind many zeros is accepted.
    const struct {
        std::string text;
        int line, column;  // of the refused number; 0: accepted
    } cases[] = {
        {tiny_with("Interval 200", "Interval 4294967347"), 14, 63},
        {tiny_with("Interval 200", "Interval 2147483648"), 14, 63},
        {tiny_with("Interval 200", "Interval 2147483647"), 0, 0},
        {tiny_with("Interval 200", "Interval +0000000000000000000000051"), 0, 0},
        {tiny_with("(0, 1, 1)", "(0, 1, -2147483648)"), 0, 0},
        {tiny_with("(0, 1, 1)", "(0, 1, -2147483649)"), 13, 8},
        {tiny_with("(0, 1, 1)", "(0, 1, 99999999999999999999999999)"), 13, 8},
        {tiny_with("Levels 1", "Levels 4294967297"), 2, 8},
        {tiny_with("Size (3, 2)", "Size (3, 4294967298)"), 3, 10},
        {tiny_with("Player (1, 0) 0", "Player (1, 0) -4294967296"), 15, 15},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        LOAD_FAULT fault;
        LEVELSET *set = load_agreeing(c.text, &fault);
        if (c.line == 0) {
            EXPECT_NE(set, nullptr);
        } else {
            EXPECT_EQ(set, nullptr);
            // This holds for sizes too: 258 is cut to 2, but 4294967298 is refused although its
            // low 8 bits are also 2.
            EXPECT_EQ(fault.kind, LOAD_FAULT_RANGE);
            EXPECT_EQ(fault.line, c.line);
            EXPECT_EQ(fault.column, c.column);
        }
        unload_levelset(set);
    }
    // What the first loader made of the first case.
    std::string path = write_temp_file("wrapped.hmr", cases[0].text);
    // Relies on the wrapping text staying the first case: 4294967347 is 4294967296 + 51.
    LEVELSET *wrapped = oracle_load_levelset(path.c_str());
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->levels[0].sheep_interval, 51);
    unload_levelset(wrapped);
    unlink(path.c_str());
}

// The shipped set and every seed of the fuzzer read the same as the first
// loader read them.
TEST(Load, AgreesWithTheFirstLoaderOnTheShippedSetAndTheFuzzCorpus) {
    std::vector<std::string> files = {source_path("data/levels.hmr")};
    std::string corpus = source_path("tests/fuzz_corpus");
    DIR *dir = opendir(corpus.c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent *e = readdir(dir))
        if (e->d_name[0] != '.') files.push_back(corpus + "/" + e->d_name);
    closedir(dir);
    // The shipped set and at least five seeds; with an empty corpus folder the test would
    // otherwise pass having compared next to nothing.
    EXPECT_GE(files.size(), 6u);
    int accepted = 0;
    for (const std::string &file : files) {
        LOAD_FAULT fault;
        EXPECT_EQ(reader_disagreement(file.c_str(), &fault), "") << file;
        // Adds one for a file read without a fault. Agreement alone would also be reached if every
        // file were refused.
        accepted += fault.kind == LOAD_FAULT_NONE;
    }
    EXPECT_GE(accepted, 2) << "the corpus holds good sets, not only broken ones";
}

TEST(Load, FilesThatCannotBeReadAndTheNullSet) {
    std::string dir = make_temp_dir();
    // The same fault goes to both failing loads, so the second has to replace the words left by
    // the first.
    LOAD_FAULT fault;
    EXPECT_EQ(load_levelset_fault((dir + "/absent.hmr").c_str(), &fault), nullptr);
    EXPECT_EQ(fault.kind, LOAD_FAULT_OPEN);
    EXPECT_STREQ(fault.what, "cannot open: No such file or directory");
    EXPECT_EQ(fault.line, 0);
    EXPECT_EQ(load_levelset_fault(dir.c_str(), &fault), nullptr);
    EXPECT_EQ(fault.kind, LOAD_FAULT_OPEN);
    EXPECT_STREQ(fault.what, "not a regular file");
    EXPECT_EQ(load_levelset((dir + "/absent.hmr").c_str()), nullptr);
    rmdir(dir.c_str());
    // Tests here pass on whatever a load returned, so both functions have to accept null.
    unload_levelset(nullptr);
    free2(nullptr, 4);
}

// Every block a loaded set owns, counted from the set itself.
long owned_blocks(const LEVELSET *set) {
    // The set itself, and the level array when there are levels.
    long n = 1 + (set->num_levels > 0);
    // Each level has four grids, each made of a row array and h rows, and one blower array. A
    // height of 2 gives 4 * 3 + 1 = 13 blocks.
    for (int i = 0; i < set->num_levels; i++) n += 4 * (1 + set->levels[i].h) + 1;
    return n;
}

// Makes each allocation point fail in turn; the ASan build proves nothing leaks.
TEST(Load, EveryAllocationFailureIsHandled) {
    std::string levels = TINY.substr(TINY.find("Size"));
    std::string path = write_temp_file("walk.hmr", "Two\nLevels 2\n" + levels + levels);
    LEVELSET *reference = load_levelset(path.c_str());
    ASSERT_NE(reference, nullptr);
    long failures = 0;
    // n is the allocation that is to fail, so the walk moves the failure one step further each
    // time until it lies past the last allocation. The bound ends the loop if that never happens.
    for (long n = 1; n < 1000; n++) {
        hm_alloc_arm(n);
        LOAD_FAULT fault;
        LEVELSET *set = load_levelset_fault(path.c_str(), &fault);
        // Has to be read before the next arming restarts the count. Fewer than n allocations means
        // the failure never struck, so this load must succeed and the walk is over.
        bool reached = hm_alloc_points() >= n;
        hm_alloc_arm(0);
        if (!reached) {
            ASSERT_NE(set, nullptr) << "no failure was armed in reach, n = " << n;
            EXPECT_EQ(describe(set), describe(reference));
            unload_levelset(set);
            break;
        }
        EXPECT_EQ(set, nullptr) << "allocation " << n << " failed unnoticed";
        EXPECT_EQ(fault.kind, LOAD_FAULT_MEMORY) << "allocation " << n;
        unload_levelset(set);
        failures++;
    }
    // Each block the set owns, and the file's text, which is read whole
    // before the set is built.
    EXPECT_EQ(owned_blocks(reference), 2 + 2 * (4 * (1 + 2) + 1));
    // Two levels of 13 blocks, the set and the level array make 28; with the text, 29 loads fail
    // and the 30th succeeds.
    EXPECT_EQ(failures, owned_blocks(reference) + 1);
    unload_levelset(reference);
}

// A set through a pipe is refused at once, with a writer waiting or none (a
// named pipe with no writer would block an ordinary open for ever), and the
// reader stops nothing it opened; a file on disk is read in one block.
TEST(Load, RefusesASetThroughAPipe) {
    std::string levels = TINY.substr(TINY.find("Size"));
    std::string text = "Many\nLevels 120\n";
    for (int i = 0; i < 120; i++) text += levels;
    LEVELSET *reference = load_agreeing(text);
    ASSERT_NE(reference, nullptr);

    // If an open or a read does block, the signal ends the program after 60 seconds instead of
    // letting the run hang.
    alarm(60);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Only part of the text goes in, little enough for an empty pipe to take without a reader, so
    // this write does not block the test itself.
    ASSERT_EQ(write(fds[1], text.data(), 4096), 4096);
    LOAD_FAULT fault;
    EXPECT_EQ(load_levelset_fault(("/dev/fd/" + std::to_string(fds[0])).c_str(), &fault), nullptr);
    EXPECT_EQ(fault.kind, LOAD_FAULT_OPEN);
    EXPECT_STREQ(fault.what, "not a regular file");
    char first;
    // The text's first byte is still waiting, so the pipe was refused for its kind before anything
    // was read from it.
    EXPECT_EQ(read(fds[0], &first, 1), 1) << "nothing was taken from the pipe";
    EXPECT_EQ(first, text[0]);
    close(fds[0]);
    close(fds[1]);
    std::string fifo = make_temp_dir() + "/set.hmr";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(load_levelset_fault(fifo.c_str(), &fault), nullptr);
    EXPECT_STREQ(fault.what, "not a regular file");
    // Cancelled here, or the signal would strike a later test.
    alarm(0);

    std::string file = write_temp_file("many.hmr", text);
    // 0 lets the load through; 1 fails its first allocation, the one for the text.
    for (long fail_at : {0L, 1L}) {
        SCOPED_TRACE(fail_at);
        hm_alloc_arm(fail_at);
        LEVELSET *set = load_levelset_fault(file.c_str(), &fault);
        long points = hm_alloc_points();
        hm_alloc_arm(0);
        if (fail_at == 0) {
            ASSERT_NE(set, nullptr);
            EXPECT_EQ(describe(set), describe(reference));
            // 120 levels of 13 blocks, the set and the level array make 1562, so 1563 are
            // expected. A text buffer that grew through further counted allocations would exceed
            // that.
            EXPECT_EQ(points, owned_blocks(set) + 1) << "one block for the text";
        } else {
            EXPECT_EQ(set, nullptr);
            EXPECT_EQ(fault.kind, LOAD_FAULT_MEMORY);
        }
        unload_levelset(set);
    }
    unload_levelset(reference);
}

// Walks malloc2 as the loader was walked: a failure at any step has to give null, with the rows
// made so far released.
TEST(Load, Malloc2CleansUpAfterEveryFailure) {
    long failures = 0;
    for (long n = 1; n < 100; n++) {
        hm_alloc_arm(n);
        uint8_t **rows = malloc2(7, 5);
        bool reached = hm_alloc_points() >= n;
        hm_alloc_arm(0);
        if (!reached) {
            ASSERT_NE(rows, nullptr);
            // Index 6 is the last byte of a row of 7, so a row allocated too short would be caught
            // by a memory checker.
            for (int y = 0; y < 5; y++) rows[y][6] = (uint8_t)y;  // every row is its own 7 bytes
            free2(rows, 5);
            break;
        }
        EXPECT_EQ(rows, nullptr) << "allocation " << n;
        free2(rows, 5);
        failures++;
    }
    // One row array and five rows, so the seventh call is the first to succeed.
    EXPECT_EQ(failures, 6);

    // free2 skips rows that were never filled in.
    uint8_t **rows = malloc2(3, 3);
    ASSERT_NE(rows, nullptr);
    free(rows[1]);
    // Without this, free2 would free the same row a second time.
    rows[1] = nullptr;
    free2(rows, 3);
}

}  // namespace
