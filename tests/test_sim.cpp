// The headless simulator, run as a program: its result line and exit status,
// its per-tick trace, key scripts, frames, and its refusals.
#include <allegro.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "block.h"
#include "support.h"

namespace {

// One finished run of the simulator. run_sim reads both streams after the process has ended, so
// out and err are complete. A test can check status first and print err as the reason when it
// differs.
struct SimRun {
    int status;  // exit status, or -1 when it did not exit normally
    std::string out, err;
    std::vector<std::string> lines;  // of out
};

// Binary mode keeps every byte as written, including any carriage returns. A file that cannot be
// opened gives an empty string, the same as an empty file.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Forks, points the child's standard output and error at two files, and replaces the child with
// the simulator. The parent waits for it and then reads the files back. The directory is made on
// the first call and reused, and each run overwrites the same two files, so runs must follow one
// another rather than overlap within a process.
SimRun run_sim(const std::vector<std::string> &args, const std::string &cwd = "") {
    static std::string dir = make_temp_dir();
    std::string out_path = dir + "/out", err_path = dir + "/err";
    std::string sim = build_path("hurdlemoor-sim");
    pid_t pid = fork();
    if (pid == 0) {
        // The child leaves with _exit on failure, which skips the exit handlers it inherited from
        // the test process. 126 means the setup failed and 127, below, that the program could not
        // be started; neither is a status the tests expect.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        if (!freopen(out_path.c_str(), "w", stdout) || !freopen(err_path.c_str(), "w", stderr)) _exit(126);
        // These pointers borrow the storage of sim and args, which both outlive the execv call.
        // execv finds the end of the list by its null pointer.
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(sim.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(sim.c_str(), argv.data());
        _exit(127);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    SimRun r;
    // WEXITSTATUS has a meaning only after a normal exit. A run ended by a signal becomes -1 and
    // so fails any status check in these tests.
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) r.lines.push_back(l);
    return r;
}

// The level set the tests share. Run without keys, its level 1 saves its one sheep and its level 2
// loses it, which gives the tests one passing and one failing run.
const std::string LEDGE = source_path("tests/fixtures/sim/ledge.hmr");

// Every number of a "key":[...] array in a trace line, nested arrays
// flattened.
std::vector<double> numbers(const std::string &line, const std::string &key) {
    std::vector<double> v;
    // The quotes and the colon make the key match as a whole, and the bracket requires an array. A
    // missing key returns an empty vector, so callers check the size before they index.
    size_t p = line.find("\"" + key + "\":[");
    if (p == std::string::npos) return v;
    // The 3 covers two quotes and the colon, so s lands on the opening bracket. For "sheep" that
    // is 5 + 3 = 8 characters past the match.
    const char *s = line.c_str() + p + key.size() + 3;
    int depth = 0;
    // The depth is still 0 here, so the test has to come after the body: the first pass takes the
    // opening bracket and raises it to 1. The loop ends when the matching bracket brings it back
    // to 0, or at the end of the line.
    do {
        if (*s == '[') {
            depth++;
            s++;
        } else if (*s == ']') {
            depth--;
            s++;
        } else if (*s == ',') {
            s++;
        } else {
            char *end;
            v.push_back(strtod(s, &end));
            // strtod consumes nothing when no number starts at s. Without this exit the loop would
            // stay on the same character forever.
            if (end == s) break;
            s = end;
        }
    } while (depth > 0 && *s);
    return v;
}

// The number after "key": in a trace line.
double field(const std::string &line, const std::string &key) {
    // Matching the quotes and colon keeps "t" from finding "tick" or "left". A missing key gives
    // -1e30, which equals none of the values the tests compare with.
    size_t p = line.find("\"" + key + "\":");
    if (p == std::string::npos) return -1e30;
    return strtod(line.c_str() + p + key.size() + 3, nullptr);
}

// Nine significant digits are enough to tell any two different floats apart, so comparing this
// text with the trace is as strict as comparing the values themselves.
std::string fmt9(float v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.9g", (double)v);
    return buf;
}

// Follows one sheep through the whole trace. The trace line of tick t is r.lines[t - 1], since
// ticks count from 1 and the vector from 0.
TEST(Sim, ASheepRollsOffALedgeDownASlopeIntoItsBase) {
    SimRun r = run_sim({LEDGE, "--trace"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Also guards the fixed indexes 58 and 59 used further down.
    ASSERT_GT(r.lines.size(), 200u);
    std::smatch m;
    // The match results point into the last line's own text, so r must stay unchanged until the
    // tick count has been taken from m.
    ASSERT_TRUE(std::regex_match(r.lines.back(), m,
                                 std::regex(R"(level 1: saved 1 lost 0 needed 1 ticks (\d+) passed)")))
        << r.lines.back();
    long ticks = std::stol(m[1]);
    ASSERT_EQ(r.lines.size(), (size_t)ticks + 1) << "one trace line per tick, then the result";

    // The player array is 13 numbers with a comma plus a last one, 14 in all, and the pipeline is
    // 5 single digits. The contents of sheep and blocks are left open here and checked separately.
    const std::regex shape(
        R"(\{"t":\d+,"r":[01],"player":\[(-?[0-9.e+-]+,){13}-?[0-9.e+-]+\],"pipeline":\[(\d,){4}\d\],)"
        R"("shift":[-0-9.e+]+,"tick":\d+,"left":\d+,"saved":\d+,"lost":\d+,"next":\d+,"timer":-?\d+,)"
        R"("end":\d+,"sheep":\[.*\],"blocks":\[.*\]\})");
    long saved_at = 0;
    bool dropped = false, bounced_below = false, down_slope = false;
    for (long t = 1; t <= ticks; t++) {
        const std::string &line = r.lines[t - 1];
        ASSERT_EQ(field(line, "t"), t);
        // The traced counter wraps at 256: tick 256 shows 0 and tick 300 shows 44.
        ASSERT_EQ(field(line, "tick"), t % 256);
        ASSERT_EQ(field(line, "r"), t == ticks ? 1 : 0) << t;
        // Tick 1 has no sheep yet and tick 60 is the first with one, so the shape is tried with
        // both an empty and a filled array.
        if (t == 1 || t == 60 || t == ticks) {
            EXPECT_TRUE(std::regex_match(line, shape)) << line;
        }
        std::vector<double> s = numbers(line, "sheep");
        if (!saved_at && field(line, "saved") == 1) saved_at = t;
        // A sheep is six numbers, its position and then its velocity. Any other count means there
        // is no single sheep to follow in this tick.
        if (s.size() != 6) continue;
        double x = s[0], z = s[2], vz = s[5];
        if (x >= 2 && x < 3 && z < 2.5) dropped = true;
        // Counts only once the sheep has been seen below the ledge, so an upward speed before the
        // drop does not pass for the bounce.
        if (dropped && x < 4 && z < 2.5 && vz > 0) bounced_below = true;
        if (x >= 4.3 && x < 5 && z < 1.25) down_slope = true;
    }
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(bounced_below);
    EXPECT_TRUE(down_slope);

    // Released in the 60th tick from the blower at (0, 1) height 3 facing
    // right, already moved by one tick.
    EXPECT_EQ(field(r.lines[58], "left"), 1);
    EXPECT_EQ(r.lines[58].find("\"sheep\":[]"), r.lines[58].find("\"sheep\":"));
    // One tick of fall: the gravity step of 0.00007, damped by 0.9999. It is worked out in float
    // so that the printed digits agree; z becomes 3.5 - 0.000069993, about 3.49993, and x becomes
    // 0.252.
    float vz = -0.00007f * 0.9999f;
    std::string first = "\"sheep\":[[" + fmt9(0.25f + 0.002f) + ",1.5," + fmt9(3.5f + vz) + "," +
                        fmt9(0.002f) + ",0," + fmt9(vz) + "]]";
    EXPECT_NE(r.lines[59].find(first), std::string::npos) << r.lines[59];
    EXPECT_EQ(field(r.lines[59], "left"), 0);
    EXPECT_EQ(field(r.lines[59], "timer"), 60);

    // Saved, then the level lasts 128 more ticks while the picture fades.
    ASSERT_GT(saved_at, 60);
    // The countdown reads 128 in the tick of the save and drops by one a tick, so it reaches 0
    // exactly 128 ticks later, in the last tick.
    EXPECT_EQ(ticks, saved_at + 128);
    EXPECT_EQ(field(r.lines[saved_at - 1], "end"), 128);
    EXPECT_EQ(field(r.lines[saved_at], "end"), 127);
    EXPECT_EQ(field(r.lines[ticks - 1], "end"), 0);

    // Blocks: row by row, each column from the top down.
    const std::string &l1 = r.lines[0];
    // Within the column at (0, 0) only the fourth number changes, from 3 down to 0, which shows
    // the order from the top down.
    EXPECT_NE(l1.find("\"blocks\":[[0,0,2,3,0],[0,0,2,2,0],[0,0,2,1,0],[0,0,2,0,0],[1,0,2,3,0],"),
              std::string::npos);
    EXPECT_NE(l1.find("[3,1,2,0,0],[4,1,5,0,0],[0,2,2,3,0]"), std::string::npos);
    // 57 blocks of five numbers each, flattened by numbers().
    EXPECT_EQ(numbers(l1, "blocks").size(), 57u * 5);
    // The cursor stands on its start cell: (0, 0), height 4, facing towards.
    std::vector<double> p = numbers(l1, "player");
    ASSERT_EQ(p.size(), 14u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 4);
    EXPECT_EQ(p[3], 2);
}

// Status 2 stands for a level that was played and failed, apart from the 1 that a refused run
// gives.
TEST(Sim, ALostSheepFailsTheLevel) {
    SimRun r = run_sim({LEDGE, "--level", "2"});
    EXPECT_EQ(r.status, 2) << r.err;
    // Without --trace the result is the only line on standard output.
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(r.lines[0], std::regex(R"(level 2: saved 0 lost 1 needed 1 ticks \d+ failed)")))
        << r.lines[0];
}

TEST(Sim, CutShortRunsAreJudgedOnTheSheepSavedSoFar) {
    SimRun full = run_sim({LEDGE});
    ASSERT_EQ(full.status, 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(full.lines.back(), m, std::regex(R"(ticks (\d+))")));
    // The save comes 128 ticks before the end of a full run, so the cases below can stop just
    // before it, on it or just after it.
    long saved_at = std::stol(m[1]) - 128;

    struct Case {
        const char *what;
        std::vector<std::string> args;
        // A key script, or empty to run without --keys. Esc on a tick ends the run before that
        // tick is played, so "100 esc" reports 99 ticks.
        std::string script;
        // The expected result line after its "level 1: " prefix.
        std::string result;
        int status;
    } cases[] = {
        {"stopped before the save",
         {"--max-ticks", std::to_string(saved_at - 1)},
         "",
         "saved 0 lost 0 needed 1 ticks " + std::to_string(saved_at - 1) + " failed",
         2},
        {"stopped on the tick of the save",
         {"--max-ticks", std::to_string(saved_at)},
         "",
         "saved 1 lost 0 needed 1 ticks " + std::to_string(saved_at) + " passed",
         0},
        {"no ticks at all", {"--max-ticks", "0"}, "", "saved 0 lost 0 needed 1 ticks 0 failed", 2},
        {"Esc before the save", {}, "100 esc\n", "saved 0 lost 0 needed 1 ticks 99 failed", 2},
        {"Esc right after the save",
         {},
         std::to_string(saved_at + 1) + " esc\n",
         "saved 1 lost 0 needed 1 ticks " + std::to_string(saved_at) + " passed",
         0},
        {"Esc on the first tick", {}, "1 esc\n", "saved 0 lost 0 needed 1 ticks 0 failed", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {LEDGE};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (!c.script.empty()) {
            args.push_back("--keys");
            args.push_back(write_temp_file("cut.keys", c.script));
        }
        SimRun r = run_sim(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(r.lines[0], "level 1: " + c.result);
    }
}

TEST(Sim, KeyScriptHoldsKeysFromTheirTick) {
    SimRun r = run_sim({LEDGE, "--trace", "--keys", source_path("tests/fixtures/sim/turn.keys")});
    EXPECT_EQ(r.status, 2) << r.err;
    // 39 trace lines and the result line make 40.
    ASSERT_EQ(r.lines.size(), 40u) << "Esc at 40 ends the run before that tick";
    EXPECT_EQ(r.lines.back(), "level 1: saved 0 lost 0 needed 1 ticks 39 failed");
    // Index 3 of the player array is the direction and index 10 the delay. t is the tick as the
    // trace counts it, from 1.
    auto dir = [&](int t) { return numbers(r.lines[t - 1], "player")[3]; };
    auto delay = [&](int t) { return numbers(r.lines[t - 1], "player")[10]; };
    EXPECT_EQ(dir(1), 3) << "Right held from tick 1 turns at once";
    // The delay is set to 31 by the turn, counts down while the key is held and falls to 0 on
    // release, so the three checks tell a held key from one pressed again.
    EXPECT_EQ(delay(1), 31);
    EXPECT_EQ(dir(2), 3);
    EXPECT_EQ(delay(2), 30) << "still held in tick 2";
    EXPECT_EQ(delay(3), 0) << "released in tick 3";
    EXPECT_EQ(dir(9), 3);
    EXPECT_EQ(dir(10), 2) << "Left in tick 10 turns back";
    EXPECT_EQ(dir(39), 2);
}

TEST(Sim, TheKeyLettersReachTheGame) {
    // Tilt keys leave a trace of their own: Down tilts one way, Up the other.
    std::string script = "# tilt down, then up, then both (no change)\r\n1 D\r\n5 U\r\n9 DU\r\n";
    SimRun r =
        run_sim({LEDGE, "--trace", "--max-ticks", "12", "--keys", write_temp_file("tilt.keys", script)});
    ASSERT_EQ(r.status, 2) << r.err;
    auto tilt = [&](int t) { return numbers(r.lines[t - 1], "player")[11]; };
    EXPECT_GT(tilt(4), 0);
    EXPECT_LT(tilt(8), tilt(4));
    // With both keys held the tilt only shrinks, by a factor of 0.96 a tick, and three ticks pass
    // between 9 and 12.
    EXPECT_NEAR(tilt(12), tilt(9) * 0.96 * 0.96 * 0.96, 1e-6);
}

TEST(Sim, RandSkipDealsFromLaterInTheSequence) {
    for (int skip : {0, 3}) {
        SCOPED_TRACE(skip);
        SimRun r = run_sim({LEDGE, "--trace", "--max-ticks", "1", "--rand-skip", std::to_string(skip)});
        ASSERT_EQ(r.status, 2) << r.err;
        // The same deal in this process, from a fresh sequence.
        DEAL deal = game_deal(skip);
        std::vector<double> want;
        // Each call draws from the same deal and moves it on, so the five values must be taken in
        // pipeline order.
        for (int i = 0; i < 5; i++) want.push_back(new_pipeline_block(&deal));
        EXPECT_EQ(numbers(r.lines[0], "pipeline"), want);
    }
}

// A data file of the game's layout made with the game library's dat tool:
// ten 8-bit pictures and a palette whose entry i is (i/4, 63 - i/4, 32).
// Made once per process; empty if the dat tool failed.
std::string make_datafile(PALETTE pal) {
    // The caller's palette is filled on every call, because the lambda below runs only on the
    // first and builds its own equal copy. i/4 keeps the components within Allegro's range of 0 to
    // 63; entry 51, for example, is (12, 12 subtracted from 63 = 51, 32).
    for (int i = 0; i < 256; i++) pal[i] = RGB{(unsigned char)(i / 4), (unsigned char)(63 - i / 4), 32, 0};
    static std::string made = [] {
        // Runs in the test process itself, and the tests that call load_bitmap rely on it having
        // happened, so they call make_datafile first.
        start_allegro_headless();
        PALETTE p;
        for (int i = 0; i < 256; i++) p[i] = RGB{(unsigned char)(i / 4), (unsigned char)(63 - i / 4), 32, 0};
        std::string dir = make_temp_dir();
        std::string dat = dir + "/test.dat";
        bool ok = true;
        for (int i = 0; i <= 10 && ok; i++) {
            // Objects 0 to 8 are 256 pixels square and object 9 is 64. Object 10 is a small
            // picture added as type PAL, so that its palette is what gets stored.
            int size = i == 9 ? 64 : i == 10 ? 8 : 256;
            BITMAP *b = create_bitmap_ex(8, size, size);
            clear_to_color(b, i + 1);
            std::string name = dir + "/o" + std::to_string(i) + ".bmp";
            ok = save_bitmap(name.c_str(), b, p) == 0;
            destroy_bitmap(b);
            // Every call adds one object to the same file, so the order of the loop is the order
            // of the objects.
            std::string cmd = "dat -n0 -s1 -bpp 8 -a -t " + std::string(i == 10 ? "PAL" : "BMP") + " " + dat +
                              " " + name + " >/dev/null";
            // A failed save skips the command, and any failure ends the loop. The temporary
            // picture is removed either way.
            ok = ok && system(cmd.c_str()) == 0;
            unlink(name.c_str());
        }
        // The static keeps whichever result came first, so a failure is also remembered and not
        // tried again.
        return ok ? dat : std::string();
    }();
    return made;
}

TEST(Sim, ShotsSaveFramesWithTheGamePalette) {
    PALETTE pal;
    std::string dat = make_datafile(pal);
    ASSERT_FALSE(dat.empty()) << "the dat tool failed";
    std::string dir = make_temp_dir();
    SimRun r = run_sim({LEDGE, "--max-ticks", "5", "--data", dat, "--size", "64x48", "--shot",
                        "0:" + dir + "/a.bmp", "--shot", "5:" + dir + "/b.bmp"});
    ASSERT_EQ(r.status, 2) << r.err;
    for (const char *name : {"/a.bmp", "/b.bmp"}) {
        SCOPED_TRACE(name);
        PALETTE got;
        BITMAP *b = load_bitmap((dir + name).c_str(), got);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->w, 64);
        EXPECT_EQ(b->h, 48);
        destroy_bitmap(b);
        // Steps of 51 take six entries and include both ends, 0 and 255.
        for (int i = 0; i < 256; i += 51) {
            EXPECT_EQ(got[i].r, pal[i].r) << i;
            EXPECT_EQ(got[i].g, pal[i].g) << i;
            EXPECT_EQ(got[i].b, pal[i].b) << i;
        }
    }
}

// Takes a frame from the middle of the closing countdown and compares its saved palette with the
// full one.
TEST(Sim, ShotsAtTheEndShowTheFade) {
    PALETTE pal;
    std::string dat = make_datafile(pal);
    ASSERT_FALSE(dat.empty());
    SimRun full = run_sim({LEDGE});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(full.lines.back(), m, std::regex(R"(ticks (\d+))")));
    long end = std::stol(m[1]);
    std::string dir = make_temp_dir();
    // end_timer is 64 after 64 of the 128 ticks of the countdown.
    SimRun r = run_sim({LEDGE, "--data", dat, "--size", "32x32", "--shot",
                        std::to_string(end - 64) + ":" + dir + "/half.bmp"});
    ASSERT_EQ(r.status, 0) << r.err;
    PALETTE got;
    BITMAP *b = load_bitmap((dir + "/half.bmp").c_str(), got);
    ASSERT_NE(b, nullptr);
    destroy_bitmap(b);
    for (int i = 0; i < 256; i += 17) {
        // The fade scales by the countdown over 128 and rounds down. Entry 68 has red 17, and 17 *
        // 64 >> 7 gives 8.
        EXPECT_EQ(got[i].r, pal[i].r * 64 >> 7) << i;
        EXPECT_EQ(got[i].g, pal[i].g * 64 >> 7) << i;
        EXPECT_EQ(got[i].b, pal[i].b * 64 >> 7) << i;
    }
}

TEST(Sim, BadInvocationsAreRefused) {
    std::string keys = write_temp_file("ok.keys", "1 -\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;  // a part of what standard error must say
        // In these cases a malformed command line brings the usage line, while a missing level or
        // an unusable file brings only its message.
        bool usage;           // whether the usage line follows
    } cases[] = {
        {{}, "no level set", true},
        {{LEDGE, "--frobnicate"}, "unknown option '--frobnicate'", true},
        {{LEDGE, "-x"}, "unknown option '-x'", true},
        {{LEDGE, "--level"}, "--level needs a value", true},
        {{LEDGE, "--level", "one"}, "bad level number 'one'", true},
        {{LEDGE, "--level", "-1"}, "bad level number '-1'", true},
        {{LEDGE, "--max-ticks", "12x"}, "bad tick count '12x'", true},
        {{LEDGE, "--max-ticks", "99999999999999999999"}, "bad tick count", true},
        {{LEDGE, "--rand-skip", ""}, "bad number of draws", true},
        {{LEDGE, "--shot", "5"}, "bad shot '5'", true},
        {{LEDGE, "--shot", "5:"}, "bad shot '5:'", true},
        {{LEDGE, "--shot", "x:a.bmp"}, "bad shot 'x:a.bmp'", true},
        {{LEDGE, "--size", "640"}, "bad size '640'", true},
        {{LEDGE, "--size", "0x480"}, "bad size '0x480'", true},
        {{LEDGE, LEDGE}, "more than one level set", true},
        {{LEDGE, "--level", "0"}, "level 0 is not in the set (it has 2 levels)", false},
        {{LEDGE, "--level", "3"}, "level 3 is not in the set", false},
        {{"no-such-set.hmr"}, "Error loading levels from no-such-set.hmr!\n", false},
        {{LEDGE, "--keys", "no-such.keys"}, "cannot open key script no-such.keys", false},
        {{LEDGE, "--shot", "0:x.bmp", "--data", "no-such.dat"},
         "cannot load the data file no-such.dat",
         false},
        {{LEDGE, "--shot", "0:x.bmp", "--data", LEDGE}, "cannot load the data file", false},
    };
    for (const Case &c : cases) {
        std::string all;
        for (const std::string &a : c.args) all += a + " ";
        SCOPED_TRACE(all);
        SimRun r = run_sim(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "") << "no result line on an error";
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Compares presence with the expectation, so a usage line that should not be there fails
        // as well as one that is absent.
        EXPECT_EQ(r.err.find("usage: hurdlemoor-sim LEVELSET") != std::string::npos, c.usage) << r.err;
    }
}

TEST(Sim, ShotsThatNeverComeAreAnError) {
    PALETTE pal;
    std::string dat = make_datafile(pal);
    ASSERT_FALSE(dat.empty());
    std::string dir = make_temp_dir();
    SimRun r = run_sim({LEDGE, "--max-ticks", "3", "--data", dat, "--shot", "4:" + dir + "/late.bmp"});
    // The shot is due one tick after the run stops. The unsaved level alone would give 2, so the 1
    // shows that the missed frame takes precedence.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines.size(), 1u) << "the result is still reported";
    EXPECT_NE(r.err.find("no frame for tick 4"), std::string::npos) << r.err;
}

TEST(Sim, MalformedScriptsNameTheirLine) {
    struct Case {
        std::string script;
        int line;
        std::string message;
    } cases[] = {
        {"1 L\n2 Q\n", 2, "bad key 'Q'"},
        {"1 L\n2 l\n", 2, "bad key 'l'"},
        {"# fine\n\n5 L\n3 R\n", 4, "tick 3 is not after tick 5"},
        {"5 L\n5 R\n", 2, "tick 5 is not after tick 5"},
        {"0 L\n", 1, "bad tick '0'"},
        {"-1 L\n", 1, "bad tick '-1'"},
        {"x L\n", 1, "bad tick 'x'"},
        {"1\n", 1, "want 'TICK KEYS'"},
        {"1 L R\n", 1, "want 'TICK KEYS'"},
        {"1 ESC\n", 1, "bad key 'E'"},
        {"1 L\n  \n\t# note\n7 esc now\n", 4, "want 'TICK KEYS'"},
        {"1 L\r\n2 -x\r\n", 2, "bad key '-'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        std::string path = write_temp_file("bad.keys", c.script);
        SimRun r = run_sim({LEDGE, "--keys", path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        std::string prefix = path + ":" + std::to_string(c.line) + ": ";
        // rfind with position 0 can match only at the very start, so standard error must begin
        // with the path and line number.
        EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
