// The real game meets broken and foreign files: a data file cut short or
// scrambled, music that is no music, and a configuration asking for absurd
// screen sizes. Each is either refused with its message and status 1, or
// the game runs; it never crashes or hangs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "support.h"

#if !__has_include("support_e2e.h")
// The end-to-end harness arrives with the program shell.
TEST(Corrupt, NeedsTheHarness) { GTEST_SKIP() << "tests/support_e2e.h is not there yet"; }
#else
#include "support_e2e.h"

using namespace e2e;

namespace {

const char NO_DATA[] = "Unable to load hurdlemoor.dat!\n";
const char NO_MODE[] = "Unable to set graphics mode! Check hurdlemoor.ini.\n";
const char NO_SET[] = "Error loading levels from nothing.hmr!\n";

const char LEVELS[] = R"(Broken files
Levels 1
Size (3, 2)
111
110
000
010
400
000
000
001
Blowers 1
(0, 1, 1) 1
Sheep 5 Sheep Needed 3 Initial Sheep Delay 100 Sheep Interval 200
Player (1, 0) 0
)";

struct Ending {
    bool exited;  // by itself, not killed by a signal or by us
    int status;
    std::vector<std::string> messages;
};

Ending run_to_end(Game game, double timeout = 30) {
    bool ended = wait_exit(game, timeout);
    return {ended, game.status, messages(game)};
}

bool lit(const Image &shot) {
    for (size_t i = 0; i < shot.rgb.size(); i++)
        if (shot.rgb[i] > 40) return true;
    return false;
}

// Starts the game, waits for its first message screen, presses Esc and
// expects a clean end with nothing said.
void expect_runs_and_quits(GameOptions options, const std::string &what) {
    SCOPED_TRACE(what);
    Game game = start_game(options);
    ASSERT_NE(wait_window(game, 30), 0u) << "no window; status " << game.status << " stderr "
                                         << read_stderr(game);
    Image shot = wait_for_screen(game, 20, lit);
    EXPECT_TRUE(lit(shot)) << "the welcome screen never showed";
    sleep_seconds(0.5);  // long enough for music, if any, to be heard
    // Esc may be typed before the game reads keys; repeat until it ends.
    bool ended = false;
    for (int i = 0; i < 10 && !ended; i++) {
        send_key(game, "Escape");
        ended = wait_exit(game, 2);
    }
    EXPECT_TRUE(ended) << "Esc did not end the game";
    EXPECT_EQ(game.status, 0);
    EXPECT_TRUE(messages(game).empty());
}

}  // namespace

// The game's own data file cut at twenty points, from nothing to all but its
// last byte, is refused every time; so is every cut of a small one made by
// hand, and the whole file with bytes flipped in its headers either loads
// or is refused, never worse.
TEST(Corrupt, DataFileCutShortIsRefused) {
    std::string whole = read_file(build_path("data/hurdlemoor.dat"));
    ASSERT_GT(whole.size(), 1000u);
    std::vector<size_t> cuts = {0, 1, 4, 8, 12, 16, 40, whole.size() - 1, whole.size() - 100};
    for (int i = 1; cuts.size() < 20; i++) cuts.push_back(whole.size() * (size_t)i / 12);
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
        GameOptions options;
        options.args = {"--nomusic", "--windowed", "nothing.hmr"};
        options.real_datafile = false;
        options.files = {{"hurdlemoor.dat", whole.substr(0, cut)}};
        Ending e = run_to_end(start_game(options));
        EXPECT_TRUE(e.exited);
        EXPECT_EQ(e.status, 1);
        ASSERT_EQ(e.messages.size(), 1u);
        EXPECT_EQ(e.messages[0], NO_DATA);
    }
}

TEST(Corrupt, DataFileWithScrambledBytesNeverCrashes) {
    // An unpacked file made by hand, so that object headers sit at known
    // places: each object is "prop"-less, "type" + size + size + body.
    std::string scratch = make_temp_dir();
    std::vector<DatObject> objects = valid_datafile_objects();
    // A picture claiming to be enormous: its size words say 30000 x 30000
    // but the body is that of a 256 x 256 one.
    std::vector<DatObject> huge = objects;
    huge[1].body[0] = 0, huge[1].body[1] = 8;             // depth 8
    huge[1].body[2] = 0x75, huge[1].body[3] = 0x30;       // width 30000
    huge[1].body[4] = 0x75, huge[1].body[5] = 0x30;       // height 30000
    write_datafile(scratch + "/huge.dat", huge);
    write_datafile(scratch + "/good.dat", objects);
    std::string good = read_file(scratch + "/good.dat");

    struct Case {
        std::string what, bytes;
    };
    std::vector<Case> cases = {{"a picture claiming 30000 x 30000", read_file(scratch + "/huge.dat")}};
    // The object count (big-endian, after the two magic words) says more
    // than the file holds: the loader then meets the end of the file where
    // an object's kind should be.
    for (uint32_t count : {12u, 0x7fffffffu, 0xffffffffu}) {
        std::string bytes = good;
        for (int b = 0; b < 4; b++) bytes[8 + b] = (char)(count >> (24 - 8 * b));
        cases.push_back({"a count of " + std::to_string(count), bytes});
    }
    // The last object's stored size runs past the end of the file.
    {
        std::string bytes = good;
        size_t palette = bytes.size() - 1024 - 8;  // 256 entries of 4 bytes
        bytes[palette] = 0x10;
        cases.push_back({"a palette stored larger than the file", bytes});
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 8; i++) {
        std::string bytes = good;
        // Flip bytes among the first object headers and the palette's.
        for (int k = 0; k < 4; k++) {
            size_t at = (i % 2 == 0) ? 4 + rng() % 64 : bytes.size() - 1 - rng() % 800;
            bytes[at] = (char)(bytes[at] ^ (1 << (rng() % 8)));
        }
        cases.push_back({"scrambled " + std::to_string(i), bytes});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GameOptions options;
        options.args = {"--nomusic", "--windowed", "nothing.hmr"};
        options.real_datafile = false;
        options.files = {{"hurdlemoor.dat", c.bytes}};
        Ending e = run_to_end(start_game(options));
        EXPECT_TRUE(e.exited);
        EXPECT_EQ(e.status, 1);
        ASSERT_EQ(e.messages.size(), 1u);
        // Either refused, or good enough to get as far as the missing set.
        EXPECT_TRUE(e.messages[0] == NO_DATA || e.messages[0] == NO_SET) << e.messages[0];
    }
}

// Points the sound library's default device at a file, so that the game
// installs sound (and so loads its music) and what it plays can be read.
std::string sound_to_file(GameOptions &options) {
    std::string dir = make_temp_dir();
    std::string raw = dir + "/sound.raw";
    std::string conf = dir + "/asound.conf";
    FILE *f = fopen(conf.c_str(), "w");
    fprintf(f,
            "pcm.!default {\n type plug\n slave { pcm \"to_file\" format S16_LE rate 44100 channels 1 }\n}\n"
            "pcm.to_file {\n type file\n slave.pcm \"null\"\n file \"%s\"\n format \"raw\"\n}\n",
            raw.c_str());
    fclose(f);
    options.env.push_back("ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + conf);
    return raw;
}

// Counts the samples played and those that were not silence.
std::pair<size_t, size_t> sound_played(const std::string &raw) {
    std::string bytes = read_file(raw);
    size_t loud = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        int16_t v = (int16_t)((uint8_t)bytes[i] | ((uint8_t)bytes[i + 1] << 8));
        loud += v > 64 || v < -64;
    }
    return {bytes.size() / 2, loud};
}

// Music that cannot be played leaves the game silent, not broken.
TEST(Corrupt, BadMusicLeavesTheGameSilent) {
    std::string theme = read_file(build_path("data/music.ogg"));
    ASSERT_GT(theme.size(), 10000u);
    std::mt19937 rng(11);
    std::string noise(50000, 0);
    for (char &c : noise) c = (char)rng();
    // A short WAV file: RIFF header and a second of silence.
    auto u32 = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{(char)v, (char)(v >> 8)}; };
    std::string wav = "RIFF" + u32(36 + 88200) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(44100) +
                      u32(88200) + u16(2) + u16(16) + "data" + u32(88200) + std::string(88200, 0);
    // The theme with its stream headers damaged.
    std::string damaged = theme;
    for (size_t i = 100; i < 400; i += 7) damaged[i] = (char)(damaged[i] ^ 0x5a);

    struct Case {
        std::string what, bytes;
        bool silent;
    } cases[] = {
        {"the theme itself", theme, false},  // the sound path really is in use
        {"empty", "", true},
        {"cut after its first page", theme.substr(0, 200), true},
        {"cut in the middle", theme.substr(0, theme.size() / 2), false},
        {"random bytes", noise, true},
        {"a WAV file", wav, true},
        {"damaged headers", damaged, true},
    };
    for (const Case &c : cases) {
        GameOptions options;
        options.args = {"--windowed"};
        options.files = {{"levels.hmr", LEVELS}, {"music.ogg", c.bytes}};
        std::string raw = sound_to_file(options);
        expect_runs_and_quits(options, c.what);
        auto [samples, loud] = sound_played(raw);
        EXPECT_GT(samples, 0u) << c.what << ": no sound device was opened";
        if (c.silent) {
            EXPECT_EQ(loud, 0u) << c.what;
        } else {
            EXPECT_GT(loud, 0u) << c.what;
        }
    }

    // A folder where the file should be: it opens but cannot be read.
    GameOptions options;
    options.args = {"--windowed"};
    options.files = {{"levels.hmr", LEVELS}};
    options.workdir = make_temp_dir();
    ASSERT_EQ(mkdir((options.workdir + "/music.ogg").c_str(), 0700), 0);
    std::string raw = sound_to_file(options);
    expect_runs_and_quits(options, "a folder named music.ogg");
    EXPECT_EQ(sound_played(raw).second, 0u);
}

// Sizes the driver cannot give end with the graphics-mode message; sizes
// it can give, however odd, give a game that runs. A value that is not a
// number reads as the library reads numbers (strtol: "abc" is 0, "0x280" is
// 640, "800junk" is 800), and an empty one as the default.
TEST(Corrupt, ConfigurationSizes) {
    struct Case {
        const char *ini;
        bool runs;
    } cases[] = {
        {"[graphics]\ngfx_w = 100000\ngfx_h = 100000\n", false},
        {"[graphics]\ngfx_w = 46341\ngfx_h = 46341\n", false},
        {"[graphics]\ngfx_w = 65536\ngfx_h = 1\n", false},
        {"[graphics]\ngfx_w = 2147483647\ngfx_h = 480\n", false},
        {"[graphics]\ngfx_w = -2147483648\ngfx_h = -1\n", false},
        {"[graphics]\ngfx_w = 99999999999999999999\n", false},
        {"[graphics]\ngfx_w = abc\ngfx_h = def\n", false},
        {"[graphics]\ngfx_w = 0x280\ngfx_h = 480\n", true},
        {"[graphics]\ngfx_w = 800junk\ngfx_h = 600 pixels\n", true},
        {"[graphics]\ngfx_w =\ngfx_h =\n", true},
        // The message screens are composed in the top-left 320 x 48 pixels.
        {"[graphics]\ngfx_w = 1\ngfx_h = 1\n", false},
        {"[graphics]\ngfx_w = 319\ngfx_h = 480\n", false},
        {"[graphics]\ngfx_w = 1000\ngfx_h = 47\n", false},
        {"[graphics]\ngfx_w = 320\ngfx_h = 48\n", true},
        {"[graphics]\ngfx_w = 3000\ngfx_h = 50\n", true},
        {"\x01\x02\xff garbage without sections\n=\n[[[\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        GameOptions options;
        options.args = {"--nomusic", "--windowed"};
        options.files = {{"levels.hmr", LEVELS}, {"hurdlemoor.ini", c.ini}};
        if (c.runs) {
            expect_runs_and_quits(options, c.ini);
        } else {
            Ending e = run_to_end(start_game(options));
            EXPECT_TRUE(e.exited);
            EXPECT_EQ(e.status, 1);
            ASSERT_EQ(e.messages.size(), 1u);
            EXPECT_EQ(e.messages[0], NO_MODE);
        }
    }
}

#endif
