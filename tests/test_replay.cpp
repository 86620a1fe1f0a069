// Key scripts as the game reads them: the grammar, the faults named by line,
// and reading from a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replay.h"
#include "support.h"

namespace {

// Holds copies only, so a test can go on comparing the message and the steps after parse() has
// freed the script they came from.
struct Parsed {
    int ok;
    std::string why;
    std::vector<KEY_STEP> steps;
};

// Runs one text through the parser and tidies up. The length is passed beside the pointer, so a
// zero byte inside the text reaches the parser. The script starts as null and zero because it is
// freed on both outcomes, a refused text included.
Parsed parse(const std::string &text) {
    KEY_SCRIPT script{nullptr, 0};
    char why[512] = "";
    Parsed p;
    p.ok = parse_key_script(text.data(), text.size(), &script, why, sizeof why);
    p.why = why;
    // The steps are copied before free_key_script() below, which sets the pointer to null. After a
    // refusal the vector stays empty.
    if (p.ok) p.steps.assign(script.steps, script.steps + script.count);
    free_key_script(&script);
    return p;
}

// Spells the held keys in the fixed order L R A Z S U D, whatever order the script gave them in,
// so expected strings must use that order. No key held gives an empty string.
std::string keys_of(const INPUT &in) {
    std::string s;
    if (in.left) s += 'L';
    if (in.right) s += 'R';
    if (in.forward) s += 'A';
    if (in.backward) s += 'Z';
    if (in.action) s += 'S';
    if (in.up) s += 'U';
    if (in.down) s += 'D';
    return s;
}

TEST(KeyScript, FaultsNameTheLineAndWhatIsWrong) {
    const std::string KEYS = " (keys are L R A Z S U D, '-' or 'esc')";
    struct Case {
        std::string script;
        std::string why;
    } cases[] = {
        {"1 L\n2 Q\n", "2: bad key 'Q' in 'Q'" + KEYS},
        {"1 L\n2 RSl\n", "2: bad key 'l' in 'RSl'" + KEYS},
        {"1 ESC\n", "1: bad key 'E' in 'ESC'" + KEYS},
        {"1 L\r\n2 -x\r\n", "2: bad key '-' in '-x'" + KEYS},
        {"# fine\n\n5 L\n3 R\n", "4: tick 3 is not after tick 5"},
        {"5 L\n5 R\n", "2: tick 5 is not after tick 5"},
        {"0 L\n", "1: bad tick '0' (ticks count from 1)"},
        {"-1 L\n", "1: bad tick '-1' (ticks count from 1)"},
        {"x L\n", "1: bad tick 'x' (ticks count from 1)"},
        {"1000000000001 L\n", "1: bad tick '1000000000001' (ticks count from 1)"},
        {"1\n", "1: want 'TICK KEYS', got '1'"},
        {"1 L R\n", "1: want 'TICK KEYS', got '1 L R'"},
        {std::string("5\0xyz A\n", 8), "1: a NUL byte at column 2"},
        {std::string("1 L\n7 A\0R\n", 10), "2: a NUL byte at column 4"},
        {"1 L\n  \n\t# note\n7 esc now", "4: want 'TICK KEYS', got '7 esc now'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        Parsed p = parse(c.script);
        EXPECT_EQ(p.ok, 0);
        EXPECT_EQ(p.why, c.why);
        // stoll() stops at the colon, so the expected message itself supplies the line: "4: tick 3
        // is not after tick 5" gives 4.
        EXPECT_EQ(key_fault_line(p.why.c_str()), std::stoll(c.why));
    }
}

TEST(KeyScript, CommentsBlankLinesTabsAndCarriageReturnsAreAllowed) {
    Parsed p = parse(
        "# a recording\r\n"
        "\r\n"
        "1 A\r\n"
        "  # indented comment\n"
        "\t51\t-\n"
        "71 LRAZSUD   \n"
        "1000000000000 esc");  // the largest tick, and no line feed at the end
    ASSERT_EQ(p.ok, 1) << p.why;
    // Seven lines of text give four steps: two comments and a blank line add none. The assertion
    // also protects the loop below, which indexes four entries.
    ASSERT_EQ(p.steps.size(), 4u);
    // Both '-' and 'esc' leave no key held. What tells them apart is the esc flag.
    const struct {
        int64_t tick;
        int esc;
        std::string keys;
    } want[] = {{1, 0, "A"}, {51, 0, ""}, {71, 0, "LRAZSUD"}, {1000000000000LL, 1, ""}};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.steps[i].tick, want[i].tick);
        EXPECT_EQ(p.steps[i].esc, want[i].esc);
        EXPECT_EQ(keys_of(p.steps[i].held), want[i].keys);
    }
    // An empty text is a valid script with no steps, not a fault.
    Parsed empty = parse("");
    EXPECT_EQ(empty.ok, 1);
    EXPECT_TRUE(empty.steps.empty());
}

TEST(KeyScript, FilesThatCannotBeReadSaySoWithoutALine) {
    KEY_SCRIPT script{nullptr, 0};
    char why[512];
    std::string missing = make_temp_dir() + "/none.keys";
    EXPECT_EQ(read_key_script(missing.c_str(), &script, why, sizeof why), 0);
    EXPECT_EQ(std::string(why), "cannot open key script " + missing + ": No such file or directory");
    // Script lines count from 1, so 0 can mean that the fault belongs to no line.
    EXPECT_EQ(key_fault_line(why), 0);

    std::string folder = make_temp_dir();
    EXPECT_EQ(read_key_script(folder.c_str(), &script, why, sizeof why), 0);
    EXPECT_EQ(std::string(why), "cannot read key script " + folder + ": not a regular file");

    std::string bad = write_temp_file("bad.keys", "1 L\n2 R\n3 X\n");
    EXPECT_EQ(read_key_script(bad.c_str(), &script, why, sizeof why), 0);
    // A fault in the text still carries its line when the script comes from a file: 'X' on the
    // third line is no key.
    EXPECT_EQ(key_fault_line(why), 3);

    std::string good = write_temp_file("good.keys", "1 L\n2 R\n");
    ASSERT_EQ(read_key_script(good.c_str(), &script, why, sizeof why), 1) << why;
    EXPECT_EQ(script.count, 2);
    free_key_script(&script);
    EXPECT_EQ(script.steps, nullptr);
}

}  // namespace
