/*
 * Tests the level-set checker against fixed texts, files on disk, its command line and thousands
 * of generated files. The fixed texts are mostly small edits of a known good level, each paired
 * with the exact report, and the faulty ones also go to the game's loader. The command-line test
 * builds a set and its proofs in a scratch folder and runs its cases in order, since one run
 * leaves a proof that later runs use. For the rest, Generator writes a level set and damages it,
 * and the readers must then agree on the result.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../tools/levelcheck.h"
#include "load.h"
#include "record.h"
#include "support.h"
#include "support_oracle_load.h"
#include "support_replay.h"

namespace {

// Checks text held in memory under the made-up name f.hmr, which is why the expected reports here
// start with that name.
std::string report(const std::string &text) { return check_report("f.hmr", check_levelset(text)); }

// A second level, 9 cells wide, whose second blower stands just outside.
const std::string WIDE_LEVEL =
    "Size (9, 1)\n"
    "000000000\n000000000\n000000000\n000000000\n"
    "Blowers 2\n"
    "(0, 0, 0) 1\n"
    "(9, 0, 0) 1\n"
    "Sheep 1 Sheep Needed 1 Initial Sheep Delay 51 Sheep Interval 51\n"
    "Player (0, 0) 1\n";

// Each case breaks one thing, so the report must name that fault with its line and column, both
// counted from 1. In "Levels -1" the fault is at 2:8, where the number begins, not where the line
// does.
TEST(Check, NamesTheFaultAndWhereItIs) {
    std::string crlf_top;
    for (char c : tiny_with("400", "430")) {
        // Puts a carriage return before each newline. The case expects the same 8:2 as its plain
        // twin, so Windows line ends must not shift the line or the column.
        if (c == '\n') crlf_top += '\r';
        crlf_top += c;
    }
    const struct {
        std::string text, expected;
    } cases[] = {
        {"", "f.hmr:1:1: the file is empty"},
        {"\n" + TINY.substr(TINY.find("Levels")), "f.hmr:1:1: the first line (the title) is empty"},
        {tiny_with("Levels 1", "Levels -1"), "f.hmr:2:8: level count -1 is negative"},
        {tiny_with("Levels", "levels"), "f.hmr:2:1: expected \"Levels\", found \"levels\""},
        {tiny_with("Levels 1", "Levels x"), "f.hmr:2:8: expected a number for the level count, found \"x\""},
        {tiny_with("Size (3, 2)", "Size (3 2)"), "f.hmr:3:9: level 1: expected \",\", found \"2)\""},
        {tiny_with("400", "430"),
         "f.hmr:8:2: level 1: top grid holds 3; a top piece must be 0, 1, 4, 5, 6 or 7"},
        {crlf_top, "f.hmr:8:2: level 1: top grid holds 3; a top piece must be 0, 1, 4, 5, 6 or 7"},
        {tiny_with("400\n000", "400\n00a"),
         "f.hmr:9:3: level 1: top grid holds 42; a top piece must be 0, 1, 4, 5, 6 or 7"},
        {TINY.substr(0, TINY.find("001") + 2),
         "f.hmr:11:3: level 1: end of file inside the base grid, row 2"},
        {TINY.substr(0, TINY.find("000\n010")),
         "f.hmr:6:1: level 1: end of file inside the blocks grid, row 1"},
        {tiny_with("Blowers 1", "Blowers 0"),
         "f.hmr:12:9: level 1: blower count 0; a level needs at least 1 blower"},
        {tiny_with("(0, 1, 1) 1", "(3, 1, 1) 1"),
         "f.hmr:13:2: level 1: blower 1 x = 3 is outside the level's width 3"},
        {tiny_with("(0, 1, 1) 1", "(0, 2, 1) 1"),
         "f.hmr:13:5: level 1: blower 1 y = 2 is outside the level's depth 2"},
        {tiny_with("(0, 1, 1) 1", "(0, 1, 1) 4"),
         "f.hmr:13:11: level 1: blower 1 direction 4 is not 0, 1, 2 or 3"},
        {tiny_with("(0, 1, 1) 1", "(0, 1, ) 1"),
         "f.hmr:13:8: level 1: expected a number for the height of blower 1, found \")\""},
        {tiny_with("Sheep 5", "Sheep 0"),
         "f.hmr:14:7: level 1: sheep count 0; a level needs at least 1 sheep"},
        {tiny_with("Needed 3", "Needed 6"), "f.hmr:14:22: level 1: sheep needed 6 is more than the 5 sheep"},
        {tiny_with("Needed 3", "Needed -1"), "f.hmr:14:22: level 1: sheep needed -1 is negative"},
        {tiny_with("Sheep Needed", "Sheep"), "f.hmr:14:15: level 1: expected \"Needed\", found \"3\""},
        {tiny_with("Delay 100", "Delay 50"),
         "f.hmr:14:44: level 1: initial sheep delay 50 is too short; the least is 51"},
        // Beyond 32 bits: refused where it stands, not wrapped around.
        {tiny_with("Interval 200", "Interval 4294967347"),
         "f.hmr:14:63: level 1: number 4294967347 for the sheep interval does not fit in 32 bits"},
        {tiny_with("(0, 1, 1)", "(0, 1, -123456789012345678901234567890)"),
         "f.hmr:13:8: level 1: number -12345678901234567890... for the height of blower 1 does not fit in 32 "
         "bits"},
        {tiny_with("Levels 1", "Levels 1000"),
         "f.hmr:2:8: level count 1000 is more than a file of 171 bytes can hold"},
        {tiny_with("Player (1, 0)", "Player (3, 0)"),
         "f.hmr:15:9: level 1: player x = 3 is outside the level's width 3"},
        {tiny_with("Player (1, 0) 0", "Player (1, 0) -1"),
         "f.hmr:15:15: level 1: player direction -1 is not 0, 1, 2 or 3"},
        {tiny_with("Player (1, 0) 0", "Player (1, 0)"),
         "f.hmr:16:1: level 1: expected a number for the player's direction, found end of file"},
        {tiny_with("Levels 1", "Levels 2"), "f.hmr:16:1: level 2: expected \"Size\", found end of file"},
        {tiny_with("Levels 1", "Levels 2") + WIDE_LEVEL,
         "f.hmr:23:2: level 2: blower 2 x = 9 is outside the level's width 9"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(report(c.text), c.expected + "\n") << c.text;
        // A null result means refused. Checking it here keeps the checker from turning down a file
        // the game would play.
        EXPECT_EQ(load_agreeing(c.text), nullptr) << "the loader takes what the checker refuses:\n" << c.text;
    }
}

TEST(Check, SummarisesEveryLevelOfAGoodFile) {
    std::string two = tiny_with("Levels 1", "Levels 2") + WIDE_LEVEL;
    // Moves the second blower from x = 9, just outside the width of 9, to x = 8, the last column.
    // Both strings are 9 characters long, so nothing else shifts.
    two.replace(two.find("(9, 0, 0)"), 9, "(8, 0, 0)");
    EXPECT_EQ(report(two),
              "f.hmr: level 1: 3 x 2, 1 blower, 5 sheep, 3 needed\n"
              "f.hmr: level 2: 9 x 1, 2 blowers, 1 sheep, 1 needed\n");
    // A level count of 0 is accepted, and still gets a line of its own rather than an empty
    // report.
    EXPECT_EQ(report("Nothing here\nLevels 0\n"), "f.hmr: no levels\n");
    // Sizes are kept to 8 bits, as the loader keeps them.
    EXPECT_EQ(report(tiny_with("Size (3, 2)", "Size (259, -254)")),
              "f.hmr: level 1: 3 x 2, 1 blower, 5 sheep, 3 needed\n");
    // A title of 60 characters replaces the first line of TINY, from its newline on unchanged. The
    // file still passes, and the title is cut to its first 40 characters.
    LevelCheck c = check_levelset(std::string(60, 'T') + TINY.substr(TINY.find("\n")));
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.title, std::string(40, 'T'));
}

TEST(Check, ChecksFilesOnDisk) {
    std::string dir = make_temp_dir();
    std::string good = write_temp_file("good.hmr", TINY);
    std::string bad = write_temp_file("bad.hmr", tiny_with("Blowers 1", "Blowers 0"));
    std::string text;
    // check_file returns 0 for a good file and 1 for a faulty or unreadable one. The same text is
    // passed each time, and the exact comparisons show that a call replaces what the last one left
    // there.
    EXPECT_EQ(check_file(good, text), 0);
    EXPECT_EQ(text, good + ": level 1: 3 x 2, 1 blower, 5 sheep, 3 needed\n");
    EXPECT_EQ(check_file(bad, text), 1);
    EXPECT_EQ(text, bad + ":12:9: level 1: blower count 0; a level needs at least 1 blower\n");
    EXPECT_EQ(check_file(dir + "/absent.hmr", text), 1);
    EXPECT_EQ(text, dir + "/absent.hmr: cannot open: No such file or directory\n");
    // A directory exists, so it must be told apart from the missing file above and be refused with
    // a message of its own.
    EXPECT_EQ(check_file(dir, text), 1);
    EXPECT_EQ(text, dir + ": not a regular file\n");
}

// Runs the checker; its standard output, and its exit status in *status.
std::string run_check(const std::string &args, int *status) {
    // The shell splits args into words, so callers put their own single quotes round paths.
    // Standard error is dropped, which leaves usage and failure messages out of the returned text.
    std::string command = "'" + build_path("hurdlemoor-check") + "' " + args + " 2>/dev/null";
    FILE *out = popen(command.c_str(), "r");
    // On this path *status is not written, so the caller must set it beforehand.
    if (!out) return "";
    std::string said;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, out)) said += buffer;
    // pclose gives a wait status, not an exit code, so it has to be unpacked. A program ended by a
    // signal yields -1, which no expected status equals. Reading to the end first lets the program
    // finish writing before it is waited for.
    int raw = pclose(out);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return said;
}

// Two levels on a row of five cells: a blower on a step facing a pit, a
// wall, a pen. In the first a second blower on the wall has a clear run to
// the pen and one sheep is needed: it passes untouched. In the second the
// only sheep drops into the pit before anything can be done.
std::string pits_set() {
    // Four grids of three rows each, shared by both levels. The middle row 21020 gives the
    // heights: the blowers at x = 1 and x = 3 stand at heights 1 and 2, the digits in those
    // columns. The lone 1 in the last grid is the pen at x = 4.
    const std::string grids = "22222\n21020\n22222\n00000\n00000\n00000\n00000\n00000\n00000\n00000\n00001\n00000\n";
    return "Pits\nLevels 2\nSize (5, 3)\n" + grids +
           "Blowers 2\n(1, 1, 1) 1\n(3, 1, 2) 1\n"
           "Sheep 2 Sheep Needed 1 Initial Sheep Delay 60 Sheep Interval 60\nPlayer (4, 0) 2\n"
           "Size (5, 3)\n" +
           grids +
           "Blowers 1\n(1, 1, 1) 1\n"
           "Sheep 1 Sheep Needed 1 Initial Sheep Delay 60 Sheep Interval 60\nPlayer (4, 0) 2\n";
}

// --solve proves each level by its proof or else by the solver, says which,
// keeps a plan only when asked and only where no proof passes, and its exit
// status says whether every level is proven.
TEST(Check, SolveProvesEachLevelByItsProofOrTheSolver) {
    ScratchDir dir;
    // The proofs sit in a folder named after the set with .solutions added, one file per level:
    // 01.keys, 02.keys.
    const std::string set = dir.path + "/pits.hmr", proofs = dir.path + "/pits.hmr.solutions";
    const std::string one = dir.path + "/one.hmr";
    ASSERT_TRUE(make_folder(proofs.c_str()));
    FILE *f = fopen(set.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(pits_set().c_str(), f);
    fclose(f);
    std::string first_only = pits_set();
    // The first "Size" starts at offset 14, after "Pits" and "Levels 2" with their newlines.
    // Searching from 30 therefore finds the second one, and the cut leaves just the first level.
    first_only = first_only.substr(0, first_only.find("Size (5, 3)", 30));
    // The count must drop to 1 as well, or the file would end where a second level is promised and
    // be refused.
    first_only.replace(first_only.find("Levels 2"), 8, "Levels 1");
    f = fopen(one.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(first_only.c_str(), f);
    fclose(f);
    // A proof that does nothing fails the second level.
    f = fopen((proofs + "/02.keys").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("# waits\n", f);
    fclose(f);

    const std::string untouched = ": level 1: no proof; solved: saved 1 lost 1 needed 1 ticks 924 passed (0 actions)";
    // The order of these cases matters. The first must see level 1 without a proof, the second
    // keeps one as 01.keys, and the later --solve runs on the set count that level as proven by
    // its proof. one.hmr has no proofs folder, so its level is still solved afresh.
    const struct {
        std::string args;
        std::vector<std::string> lines;  // what the output holds, in order
        // 0 when the file is good and, with --solve, each level is proven; 2 when a level stays
        // unproven; 1 for options that do not go together, a bad value or a file that cannot be
        // read.
        int status;
    } cases[] = {
        {"--solve --seconds 1 '" + set + "'",
         {set + ": level 2: 5 x 3, 1 blower, 1 sheep, 1 needed\n", set + untouched + "\n",
          set + ": level 2: its proof fails; not solved: ", set + ": 1 of 2 levels proven (0 by their proofs, 1 by the solver)\n"},
         2},
        {"--solve --keep --seconds 1 '" + set + "'",
         {set + untouched + ", kept as its proof\n", set + ": level 2: its proof fails; not solved: "},
         2},
        // The kept plan now proves the level; --all solves it all the same.
        {"--solve --all --seconds 1 '" + set + "'",
         {set + ": level 1: proven by its proof: saved 1 lost 1 needed 1 ticks 924 passed; solved: saved 1 lost 1 "
                "needed 1 ticks 924 passed (0 actions)\n",
          set + ": 1 of 2 levels proven (1 by their proofs, 0 by the solver)\n"},
         2},
        {"--solve '" + one + "'", {one + untouched + "\n", one + ": 1 of 1 level proven (0 by their proofs, 1 by the solver)\n"}, 0},
        {"'" + set + "'", {set + ": level 2: 5 x 3, 1 blower, 1 sheep, 1 needed\n"}, 0},
        {"--keep '" + set + "'", {}, 1},
        {"--seconds 60 '" + set + "'", {}, 1},
        {"--solve --seconds 1 -- '" + set + "'", {set + ": 1 of 2 levels proven (1 by their proofs, 0 by the solver)\n"}, 2},
        {"--solve --seconds 0 '" + set + "'", {}, 1},
        {"--solve '" + dir.path + "/absent.hmr'", {}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        // Starts at -1 so that a program that could not be started fails the status check.
        int status = -1;
        std::string said = run_check(c.args, &status);
        EXPECT_EQ(status, c.status) << said;
        // The search resumes after each match, so the lines must appear in the listed order, with
        // other output allowed between them. In the first case this puts the summary of level 2
        // before the verdict on level 1.
        size_t at = 0;
        for (const std::string &line : c.lines) {
            size_t found = said.find(line, at);
            EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << said;
            // After a miss the position stays put, so one missing line does not make the ones
            // after it fail too.
            if (found != std::string::npos) at = found + line.size();
        }
        // Without --solve nothing may be said about proofs, whether the run succeeds or is
        // refused.
        if (c.args.find("--solve") == std::string::npos) {
            EXPECT_EQ(said.find("proven"), std::string::npos) << said;
        }
    }
    // What --keep wrote passes in the simulator, and nothing was kept for
    // the level that was not solved.
    SimRun sim = run_sim({set, "--level", "1", "--keys", proofs + "/01.keys"});
    EXPECT_EQ(sim.last_line, "level 1: saved 1 lost 1 needed 1 ticks 924 passed");
    // The failing proof of level 2 must survive --keep untouched, because no plan was found to
    // replace it.
    EXPECT_EQ(read_file_text(proofs + "/02.keys"), "# waits\n");
}

// Level sets that the loader should take, in the many shapes the grammar
// allows, and then small damage to them.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Makes level sets from a seeded random source: levelset() writes a whole file through level(),
// row(), number() and blank(), and mutate() then makes one small edit to it. Each draw advances
// the same source, so adding or reordering draws changes all the files that follow.
class Generator {
public:
    explicit Generator(unsigned seed) : rng(seed) {}

    // Both ends are included, and lo must not be above hi.
    int rnd(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(int percent) { return rnd(1, 100) <= percent; }
    // Limits are where faults hide, so they come up often.
    int edgy(int lo, int hi) { return chance(40) ? (chance(50) ? lo : hi) : rnd(lo, hi); }
    // Needs a non-empty list, since an empty one would ask rnd for 0 to -1. The result refers into
    // the list, so one picked from a temporary vector must be used within the same expression.
    template <class T>
    const T &pick(const std::vector<T> &v) {
        return v[rnd(0, (int)v.size() - 1)];
    }

    // Stands wherever the grammar lets blanks be left out or repeated. One pick in ten is empty,
    // giving text such as "Size(3,2)", and the plain space is listed three times to come up more
    // often.
    std::string blank() {
        static const std::vector<std::string> blanks = {"",   " ",  " ",    " ",    "  ",
                                                        "\n", "\t", " \n ", "\r\n", "\v\f"};
        return pick(blanks);
    }

    // Written as a person might, or in one of the other ways that read the same.
    std::string number(long v) {
        // Most numbers stay plain. With how = 2, 7 becomes 007; with how = 3, 7 becomes +07 and -7
        // becomes -07, the zero going after the sign.
        int how = rnd(1, 20);
        if (how == 1) return "+" + std::to_string(v);
        if (how == 2 && v >= 0) return "00" + std::to_string(v);
        if (how == 3) return (v < 0 ? "-0" : "+0") + std::to_string(v < 0 ? -v : v);
        return std::to_string(v);
    }

    // Returns exactly w characters, because a grid row is measured by its width and not by a line
    // end.
    std::string row(int w, const std::string &cells) {
        std::string r;
        for (int x = 0; x < w; x++) {
            char c = cells[rnd(0, (int)cells.size() - 1)];
            if (x == 0 && c == ' ') c = '0';  // a leading blank would be skipped
            r += c;
        }
        return r;
    }

    std::string level() {
        int w = rnd(1, 6), h = rnd(1, 5);
        // One width in twenty is written 256 too large: 3 becomes 259, which is 3 again once kept
        // to 8 bits. The rows and positions below go on using w itself.
        std::string s = blank() + "Size" + blank() + "(" + blank() + number(chance(5) ? w + 256 : w) +
                        blank() + "," + blank() + number(h) + blank() + ")";
        static const std::vector<std::string> cell_sets = {"0123456789", "0123", "0123456789ABZaz!#~ "};
        for (int g = 0; g < 4; g++) {
            // The third grid is the top grid, which accepts just these six digits. The other grids
            // draw from wider sets, letters and signs included.
            const std::string cells = g == 2 ? "014567" : pick(cell_sets);
            // The separator can be empty, which runs rows together: with a width of 3, "000" and
            // "010" become "000010" and must still read as two rows.
            for (int y = 0; y < h; y++)
                s += pick(std::vector<std::string>{"\n", "\n", "\r\n", "", " \n"}) + row(w, cells);
        }
        int blowers = rnd(1, 3);
        s += "\n" + blank() + "Blowers" + blank() + number(blowers) + "\n";
        // Positions and directions stay within their limits and often sit right on them. The
        // height is drawn far beyond any level here, from -300 to 300, as it has no such limit in
        // this grammar.
        for (int i = 0; i < blowers; i++)
            s += blank() + "(" + blank() + number(edgy(0, w - 1)) + blank() + "," + blank() +
                 number(edgy(0, h - 1)) + blank() + "," + blank() + number(rnd(-300, 300)) + blank() + ")" +
                 blank() + number(edgy(0, 3)) + "\n";
        // The needed count is drawn up to the sheep count just chosen, and both delays start at
        // 51, the least the checker accepts.
        int sheep = edgy(1, 20);
        s += blank() + "Sheep" + blank() + number(sheep) + blank() + "Sheep" + blank() + "Needed" + blank() +
             number(edgy(0, sheep)) + blank() + "Initial" + blank() + "Sheep" + blank() + "Delay" + blank() +
             number(edgy(51, 300)) + blank() + "Sheep" + blank() + "Interval" + blank() +
             number(edgy(51, 300)) + "\n";
        s += blank() + "Player" + blank() + "(" + blank() + number(edgy(0, w - 1)) + blank() + "," + blank() +
             number(edgy(0, h - 1)) + blank() + ")" + blank() + number(edgy(0, 3)) + "\n";
        return s;
    }

    std::string levelset() {
        std::string title;
        // At least one character, as an empty title is a fault, and up to 60, so that some titles
        // pass the 40 that are kept.
        int len = rnd(1, 60);
        for (int i = 0; i < len; i++) title += (char)rnd(32, 126);
        int count = rnd(0, 3);
        std::string s = title + pick(std::vector<std::string>{"\n", "\r\n", "\n\n"}) + "Levels" + blank() +
                        number(count) + "\n";
        for (int i = 0; i < count; i++) s += level();
        // Words after the last promised level, where a reader that goes by the count has already
        // stopped.
        if (chance(10)) s += "trailing words ( 1, 2";
        return s;
    }

    // Makes at most one edit. Some draws change nothing, for instance when the chosen character is
    // not a letter in the case-changing branch, so a mutated file can still be a good one.
    void mutate(std::string &s) {
        static const std::string pool = " \n\r\t\v0123456789-+(),ASNPBLlsxz~";
        // Values at and just past the limits: 50 and 51 for delays, 255 and 256 for 8 bits, and
        // the edges of 32 and 64 bits. 4294967347 is 2^32 + 51, so a reader that wrapped it round
        // would see a valid delay of 51.
        static const std::vector<std::string> numbers = {"-1",
                                                         "0",
                                                         "1",
                                                         "2",
                                                         "3",
                                                         "4",
                                                         "7",
                                                         "8",
                                                         "50",
                                                         "51",
                                                         "255",
                                                         "256",
                                                         "-256",
                                                         "+0",
                                                         "-0",
                                                         "-",
                                                         "+",
                                                         "x",
                                                         "4294967347",
                                                         "2147483648",
                                                         "-2147483649",
                                                         "99999999999999999999",
                                                         "-99999999999999999999",
                                                         "9223372036854775807",
                                                         "-9223372036854775808",
                                                         "-9223372036854775809",
                                                         ""};
        // An earlier cut or erase can leave nothing, and there would then be no position to draw
        // below.
        if (s.empty()) {
            s += pool[rnd(0, (int)pool.size() - 1)];
            return;
        }
        int at = rnd(0, (int)s.size() - 1);
        switch (rnd(1, 11)) {
        case 1: s.erase(at, 1); break;
        case 2: s.insert(s.begin() + at, pool[rnd(0, (int)pool.size() - 1)]); break;
        case 3: s[at] = pool[rnd(0, (int)pool.size() - 1)]; break;
        // Keeps the first at characters, so the file ends early, anywhere from empty to one
        // character short.
        case 4: s.resize(at); break;
        case 5:
        case 6:
        case 9: {                     // a number, or a run of grid digits, becomes another
            bool nudge = chance(60);  // or one more or one less
            // Start and length of each run of digits, with a sign just before it counted in. In
            // "(0, -12)" the second run is "-12", of length 3, so replacing it does not leave the
            // sign behind.
            std::vector<std::pair<size_t, size_t>> runs;
            for (size_t i = 0; i < s.size();) {
                if (isdigit((unsigned char)s[i])) {
                    size_t j = i;
                    while (j < s.size() && isdigit((unsigned char)s[j])) j++;
                    if (i > 0 && (s[i - 1] == '-' || s[i - 1] == '+'))
                        runs.push_back({i - 1, j - i + 1});
                    else
                        runs.push_back({i, j - i});
                    i = j;
                } else {
                    i++;
                }
            }
            if (nudge) {  // the numbers of the fields rather than grid rows
                std::vector<std::pair<size_t, size_t>> fields;
                for (auto run : runs) {
                    // Steps back over blanks to what comes before the run. For "Needed 3" that is
                    // a letter, so the run is kept; for a row under "000" it is a digit, so the
                    // row is dropped. The first row after the size follows ")" and is kept as
                    // well.
                    size_t p = run.first;
                    while (p > 0 && is_blank(s[p - 1])) p--;
                    if (p > 0 && (isalpha((unsigned char)s[p - 1]) || strchr("(,)", s[p - 1])))
                        fields.push_back(run);
                }
                runs = fields;
            }
            // The text may hold no digits, or none that pass as fields, and pick needs a non-empty
            // list.
            if (runs.empty()) break;
            auto run = pick(runs);
            std::string to = pick(numbers);
            // Nine characters at most, sign included, fit a long on every platform, so stol cannot
            // overflow. Thus 51 becomes 50 or 52; a longer run takes the number from the list
            // instead.
            if (nudge && run.second < 10)
                to = std::to_string(std::stol(s.substr(run.first, run.second)) + (chance(50) ? 1 : -1));
            s.replace(run.first, run.second, to);
            break;
        }
        case 10: {  // punctuation goes missing
            std::vector<size_t> marks;
            for (size_t i = 0; i < s.size(); i++)
                if (s[i] == '(' || s[i] == ')' || s[i] == ',') marks.push_back(i);
            if (!marks.empty()) s.erase(pick(marks), 1);
            break;
        }
        case 11: {  // a grid cell, most likely, changes
            std::vector<size_t> digits;
            for (size_t i = 0; i < s.size(); i++)
                if (isdigit((unsigned char)s[i])) digits.push_back(i);
            // The literal has 13 characters, so the index 12 is the final a and its terminating
            // zero is not reached.
            if (!digits.empty()) s[pick(digits)] = "0123456789AZa"[rnd(0, 12)];
            break;
        }
        case 7: {  // a letter changes case
            // In ASCII the two cases of a letter differ in this one bit: S is 0x53 and s is 0x73.
            if (isalpha((unsigned char)s[at])) s[at] ^= 0x20;
            break;
        }
        case 8: {  // a line goes missing or comes twice
            // Finds the line around at, with its newline. In "12\n345\n" with at = 4, start is 3
            // and end is 7. If at is itself a newline, start and end are both at + 1 and the text
            // stays as it is.
            size_t start = s.rfind('\n', at);
            start = start == std::string::npos ? 0 : start + 1;
            size_t end = s.find('\n', at);
            end = end == std::string::npos ? s.size() : end + 1;
            std::string line = s.substr(start, end - start);
            if (chance(50))
                s.erase(start, end - start);
            else
                s.insert(start, line);
            break;
        }
        }
    }

private:
    std::mt19937 rng;
};

// Spells out the control characters that blank() and mutate() put in, so a failing file can be
// read from the test output. Newlines stay real to keep its lines apart.
std::string visible(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\v')
            out += "\\v";
        else if (c == '\f')
            out += "\\f";
        else
            out += c;
    }
    return out;
}

// The checker's reader is the game's: on generated files it agrees with the
// first loader (formatted input) on the verdict and on every value, and the
// checker reports exactly what the game's loader reports.
TEST(Check, AgreesWithTheFirstLoaderOnGeneratedFiles) {
    // A fixed seed, so a failure comes back on the next run with the same build and the file
    // number in its message finds it again.
    Generator gen(20261215);
    int accepted = 0, refused = 0, beyond_32_bits = 0, disagreements = 0;
    for (int i = 0; i < 10000; i++) {
        std::string text = gen.levelset();
        // About 3 files in 10 stay undamaged, which keeps accepted files common enough for the
        // count checked at the end.
        int mutations = gen.chance(30) ? 0 : gen.rnd(1, 3);
        for (int m = 0; m < mutations; m++) gen.mutate(text);

        std::string path = write_temp_file("generated.hmr", text);
        LOAD_FAULT fault;
        // Compares the two loaders on the file and returns an empty string when they agree. It
        // also fills in the game loader's fault, which the checks below set against the checker's
        // own result for the same text.
        std::string difference = reader_disagreement(path.c_str(), &fault);
        LevelCheck c = check_levelset(text);
        // Each check runs only while no difference has been found, so the message names the first
        // one.
        if (difference.empty() && c.ok != (fault.kind == LOAD_FAULT_NONE))
            difference = "the checker and the game's loader differ";
        // Wraps the loader's fault as a checker result, so that both can be compared as printed
        // text, position included. Only refused files are compared, as there is no level set here
        // to summarise for a good one.
        if (difference.empty() && check_report("f", c) != check_report("f", level_check(nullptr, fault)) &&
            !c.ok)
            difference = "the checker reports another fault than the game's loader";
        if (fault.kind == LOAD_FAULT_NONE)
            accepted++;
        else if (fault.kind == LOAD_FAULT_RANGE)
            beyond_32_bits++;
        else
            refused++;
        // Counts each disagreement but prints only the first five files, so a broad failure does
        // not flood the output. The total is checked after the loop.
        if (!difference.empty() && ++disagreements <= 5) {
            ADD_FAILURE() << "file " << i << ": " << difference << "; " << check_report("file", c)
                          << "--- text ---\n"
                          << visible(text) << "--- end ---";
        }
    }
    // Writing the file once more is a way to get its path, and it is then removed.
    unlink(write_temp_file("generated.hmr", "").c_str());
    EXPECT_EQ(disagreements, 0);
    // Both verdicts must be well represented, or the agreement proves little.
    EXPECT_GT(accepted, 2500);
    EXPECT_GT(refused, 2500);
    // Numbers beyond 32 bits come mainly from the list in mutate(), so they are rarer and have a
    // lower bar.
    EXPECT_GT(beyond_32_bits, 10) << "the numbers beyond 32 bits are met";
}

}  // namespace
