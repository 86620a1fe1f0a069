// Start-up of the real game: command line, data file, graphics mode and level
// set, each failure with the exact message the player sees and its status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"
#include "support_e2e.h"

using namespace e2e;

namespace {

const char HELP[] =
    "You may pass a filename at the command line;\n"
    "levels will be loaded from the specified file.\n"
    "If no file is specified, levels.hmr is used.\n"
    "You may also pass the --nomusic flag, useful\n"
    "if you have Winamp, XMMS or a similar source\n"
    "of music set up to listen to already.\n"
    "Finally, the --windowed flag will force the\n"
    "program to run in a window (not advisable in\n"
    "general since a palette is used).\n"
    "Check hurdlemoor.ini for other options.\n";

const char NO_DATA[] = "Unable to load hurdlemoor.dat!\n";
const char NO_MODE[] = "Unable to set graphics mode! Check hurdlemoor.ini.\n";

std::string fixture_text(const std::string &name) { return read_file(fixture(name)); }

// Runs the game to its end and checks how it ended.
struct Outcome {
    int status;
    std::vector<std::string> messages;
    std::string stderr_text;
    bool window_seen;
};

Outcome run_to_end(Game game, double timeout = 20) {
    Outcome o;
    bool ended = wait_exit(game, timeout);
    EXPECT_TRUE(ended) << "the game did not end by itself";
    o.status = game.status;
    o.messages = messages(game);
    o.stderr_text = read_stderr(game);
    o.window_seen = false;
    return o;
}

}  // namespace

// --help ends the program before anything else is looked at: there is no
// data file here at all, and names before it are not loaded.
TEST(Startup, HelpShowsTextAndEndsBeforeTheDataFile) {
    struct Case {
        std::vector<std::string> args;
        std::string warnings;
    } cases[] = {
        {{"--help"}, ""},
        {{"--windowed", "--nomusic", "--help", "later.hmr", "--bogus"}, ""},
        {{"first.hmr", "second.hmr", "--help", "third.hmr"}, "Warning: ignoring argument 'second.hmr'.\n"},
    };
    for (const Case &c : cases) {
        GameOptions options;
        options.args = c.args;
        options.real_datafile = false;
        Outcome o = run_to_end(start_game(options));
        EXPECT_EQ(o.status, 1);
        ASSERT_EQ(o.messages.size(), 1u);
        EXPECT_EQ(o.messages[0], HELP);
        EXPECT_EQ(o.stderr_text, c.warnings);
    }
}

// The first name is the level set, later ones draw a warning and are
// skipped; flags count only in exactly their lower-case spelling. A level set
// that cannot be read is reported by the name exactly as typed.
TEST(Startup, LevelSetNameWarningsAndLoadFailure) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::string warnings;
    } cases[] = {
        {{"--nomusic", "--windowed"}, "Error loading levels from levels.hmr!\n", ""},
        {{"--nomusic", "--windowed", "missing set.hmr", "other.hmr", "--nomusic", "third"},
         "Error loading levels from missing set.hmr!\n",
         "Warning: ignoring argument 'other.hmr'.\nWarning: ignoring argument 'third'.\n"},
        {{"--windowed", "--NOMUSIC", "x.hmr"},
         "Error loading levels from --NOMUSIC!\n",
         "Warning: ignoring argument 'x.hmr'.\n"},
        {{"--nomusic", "--windowed", "x.hmr", "--WINDOWED", "--Help"},
         "Error loading levels from x.hmr!\n",
         "Warning: ignoring argument '--WINDOWED'.\nWarning: ignoring argument '--Help'.\n"},
        {{"--nomusic", "--windowed", "100%s.hmr"}, "Error loading levels from 100%s.hmr!\n", ""},
    };
    for (const Case &c : cases) {
        GameOptions options;
        options.args = c.args;
        Outcome o = run_to_end(start_game(options));
        EXPECT_EQ(o.status, 1);
        ASSERT_EQ(o.messages.size(), 1u) << c.message;
        EXPECT_EQ(o.messages[0], c.message);
        // Music may be on in some cases and the sound system may talk on
        // standard error; the warnings must be there, in order, all the same.
        EXPECT_NE(o.stderr_text.find(c.warnings), std::string::npos) << o.stderr_text;
        if (c.warnings.empty()) {
            EXPECT_EQ(o.stderr_text.find("Warning"), std::string::npos);
        }
    }
}

// A level set in a file that is there but broken is refused the same way.
TEST(Startup, BrokenLevelSetIsRefused) {
    GameOptions options;
    options.args = {"--nomusic", "--windowed", "broken.hmr"};
    options.files = {{"broken.hmr", "A broken set\nLevels 1\nSize (2, 2)\n00\n"}};
    Outcome o = run_to_end(start_game(options));
    EXPECT_EQ(o.status, 1);
    ASSERT_EQ(o.messages.size(), 1u);
    EXPECT_EQ(o.messages[0], "Error loading levels from broken.hmr!\n");
}

// Only a data file with the eleven objects of the right kinds and sizes is
// taken; everything else is refused up front instead of crashing in drawing.
TEST(Startup, DataFileIsCheckedBeforeUse) {
    struct Case {
        const char *what;
        std::vector<DatObject> objects;  // empty: the file holds plain text
        bool accepted;
    };
    std::vector<Case> cases;
    auto valid = valid_datafile_objects();
    cases.push_back({"no data file", {}, false});
    cases.push_back({"not a data file", {}, false});
    {
        auto o = valid;
        o.pop_back();
        cases.push_back({"ten objects", o, false});
    }
    {
        auto o = valid;
        o[OBJ_BASE] = dat_bitmap(128, 128, 5);
        cases.push_back({"a 128x128 texture", o, false});
    }
    {
        auto o = valid;
        o[OBJ_SHEEP] = dat_bitmap(256, 255, 5);
        cases.push_back({"a sheep one row short", o, false});
    }
    {
        auto o = valid;
        o[OBJ_WATER] = dat_bitmap(48, 64, 5);
        cases.push_back({"water 48 wide", o, false});
    }
    {
        auto o = valid;
        o[OBJ_PALETTE] = dat_bitmap(16, 16, 5);
        cases.push_back({"a picture for the palette", o, false});
    }
    {
        auto o = valid;
        o[OBJ_BLOWER] = dat_palette(test_palette());
        cases.push_back({"a palette for the blower", o, false});
    }
    {
        auto o = valid;
        o[OBJ_WATER] = dat_bitmap(128, 32, 5);
        o.push_back(dat_bitmap(3, 3, 1));
        cases.push_back({"water 128x32 and an extra object", o, true});
    }
    cases.push_back({"the game's own data file", {}, true});

    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        GameOptions options;
        options.args = {"--nomusic", "--windowed", "nothing.hmr"};
        bool own = std::string(c.what) == "the game's own data file";
        options.real_datafile = own;
        if (!own) {
            if (std::string(c.what) == "no data file") {
                options.files.clear();
            } else if (c.objects.empty()) {
                options.files = {{"hurdlemoor.dat", "This is not a data file at all.\n"}};
            } else {
                options.files = {{"hurdlemoor.dat", datafile_bytes(c.objects)}};
            }
        }
        Outcome o = run_to_end(start_game(options));
        EXPECT_EQ(o.status, 1) << c.what;
        ASSERT_EQ(o.messages.size(), 1u) << c.what;
        // An accepted file gets as far as the level set, which is missing.
        EXPECT_EQ(o.messages[0], c.accepted ? "Error loading levels from nothing.hmr!\n" : NO_DATA) << c.what;
    }
}

TEST(Startup, RefusedGraphicsModeEndsTheProgram) {
    // Sizes too small for the message screens' 320 x 48 pixels (zero or
    // less included) are refused as a mode, not left to fail later.
    for (const char *ini :
         {"[graphics]\ngfx_w = -5\n", "[graphics]\ngfx_w = 640\ngfx_h = 0\n",
          "[graphics]\ngfx_w = 0\ngfx_h = 0\n", "[graphics]\ngfx_w = 319\n",
          "[graphics]\ngfx_w = 320\ngfx_h = 47\n", "[graphics]\ngfx_w = 100\ngfx_h = 40\n"}) {
        GameOptions options;
        options.args = {"--nomusic", "--windowed"};
        options.files = {{"hurdlemoor.ini", ini}, {"levels.hmr", fixture_text("welcome.hmr")}};
        Outcome o = run_to_end(start_game(options));
        EXPECT_EQ(o.status, 1) << ini;
        ASSERT_EQ(o.messages.size(), 1u) << ini;
        EXPECT_EQ(o.messages[0], NO_MODE) << ini;
    }
}

// A good start opens the window at the size the configuration asks for,
// shows the first message screen and ends cleanly on Esc, with music on or
// off and without a configuration file.
TEST(Startup, GoodStartShowsWindowAndEscEnds) {
    struct Case {
        std::vector<std::string> args;
        std::string ini;
        int w, h;
    } cases[] = {
        {{"--windowed", "--nomusic"}, "", 640, 480},
        {{"--windowed", "set.hmr"}, "[graphics]\ngfx_w = 320\ngfx_h = 240\n", 320, 240},
        {{"--windowed", "--nomusic"}, "[graphics]\ngfx_w = 320\ngfx_h = 48\n", 320, 48},
    };
    for (const Case &c : cases) {
        GameOptions options;
        options.args = c.args;
        std::string set = fixture_text("welcome.hmr");
        options.files = {{"levels.hmr", set}, {"set.hmr", set}};
        if (!c.ini.empty()) options.files.push_back({"hurdlemoor.ini", c.ini});
        // With music on, the game's own music is there to be played.
        options.files.push_back({"music.ogg", read_file(build_path("data/music.ogg"))});
        Game game = start_game(options);
        ASSERT_NE(wait_window(game, 20), 0u)
            << "no window; status " << game.status
            << ", messages: " << (messages(game).empty() ? "" : messages(game)[0])
            << ", stderr: " << read_stderr(game) << ", stdout: " << read_stdout(game);
        Image shot = screenshot(game);
        EXPECT_EQ(shot.w, c.w);
        EXPECT_EQ(shot.h, c.h);
        send_key(game, "Escape");
        EXPECT_TRUE(wait_exit(game, 10));
        EXPECT_EQ(game.status, 0);
        EXPECT_TRUE(messages(game).empty());
        EXPECT_FALSE(work_file_exists(game, "winners.txt"));
    }
}
