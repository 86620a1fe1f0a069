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
    ASSERT_NE(wait_window(game, 30), 0u)
        << "no window; status " << game.status << " stderr " << read_stderr(game) << " stdout "
        << read_stdout(game) << " messages " << (messages(game).empty() ? "" : messages(game)[0]);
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

// Runs the game on a data file and expects it refused (or, where allowed,
// taken and the missing level set reported next), never a crash.
void expect_data_file_refused(const std::string &bytes, bool may_load = false) {
    GameOptions options;
    options.args = {"--nomusic", "--windowed", "nothing.hmr"};
    options.real_datafile = false;
    options.files = {{"hurdlemoor.dat", bytes}};
    Ending e = run_to_end(start_game(options));
    EXPECT_TRUE(e.exited) << "killed by a signal, or hung";
    EXPECT_EQ(e.status, 1);
    ASSERT_EQ(e.messages.size(), 1u);
    if (may_load) {
        EXPECT_TRUE(e.messages[0] == NO_DATA || e.messages[0] == NO_SET) << e.messages[0];
    } else {
        EXPECT_EQ(e.messages[0], NO_DATA);
    }
}

std::string own_data_file(void) { return read_file(build_path("data/hurdlemoor.dat")); }

// A small unpacked data file made by hand, so that its headers sit at known
// places: "slh." "ALL." count, then per object its kind, two sizes, body.
std::string hand_made_data_file(const std::vector<DatObject> &objects = valid_datafile_objects()) {
    return datafile_bytes(objects);
}

std::string with_count(std::string bytes, uint32_t count) {
    for (int b = 0; b < 4; b++) bytes[8 + b] = (char)(count >> (24 - 8 * b));
    return bytes;
}

}  // namespace

// The game's own data file cut at twenty points, from nothing to all but its
// last byte, is refused every time (most of these crashed before start-up
// checked the file's headers).
TEST(Corrupt, DataFileCutShortIsRefused) {
    std::string whole = own_data_file();
    ASSERT_GT(whole.size(), 1000u);
    // Among them the ends of the header, of the object count and of the
    // first object's kind: the library's own loader calls through a null
    // pointer when the file ends where a kind should be, so start-up walks
    // the headers first.
    std::vector<size_t> cuts = {0, 1, 4, 8, 12, 13, 16, 40, whole.size() - 1, whole.size() - 100};
    for (int i = 1; cuts.size() < 20; i++) cuts.push_back(whole.size() * (size_t)i / 11);
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
        expect_data_file_refused(whole.substr(0, cut));
    }
}

// Headers that promise what is not there, and bytes flipped among the first
// headers and in the palette: refused, or loaded when the damage happens to
// leave a usable file, never worse.
TEST(Corrupt, DataFileWithScrambledBytesNeverCrashes) {
    std::vector<DatObject> huge = valid_datafile_objects();
    // A picture whose size words say 30000 x 30000 over a 256 x 256 body.
    DatObject &block = huge[OBJ_BLOCK];
    block.body[0] = 0, block.body[1] = 8;        // depth 8
    block.body[2] = 0x75, block.body[3] = 0x30;  // width 30000
    block.body[4] = 0x75, block.body[5] = 0x30;  // height 30000
    std::string good = hand_made_data_file();

    struct Case {
        std::string what, bytes;
    };
    std::vector<Case> cases = {{"a picture claiming 30000 x 30000", hand_made_data_file(huge)},
                               {"a count of one more than it holds", with_count(good, 12)},
                               {"a count of 2^31 - 1", with_count(good, 0x7fffffffu)},
                               {"a count of -1", with_count(good, 0xffffffffu)},
                               {"a count of 0", with_count(good, 0)}};
    {
        std::string bytes = good;
        bytes[bytes.size() - 1024 - 8] = 0x10;  // the palette (256 entries of 4 bytes) stored larger
        cases.push_back({"a palette stored larger than the file", bytes});
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 8; i++) {
        std::string bytes = good;
        for (int k = 0; k < 4; k++) {
            size_t at = (i % 2 == 0) ? 4 + rng() % 64 : bytes.size() - 1 - rng() % 800;
            bytes[at] = (char)(bytes[at] ^ (1 << (rng() % 8)));
        }
        cases.push_back({"scrambled " + std::to_string(i), bytes});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_data_file_refused(c.bytes, true);
    }
}

// Sizes of 2^31 and more in the headers of small files: the library reads
// them as negative numbers, and its loader aborted on a double free or
// crashed before any message. Each is refused like any other broken file.
TEST(Corrupt, DataFileWithHugeSizesIsRefused) {
    struct Case {
        std::string what;
        std::vector<DatObject> objects;
    };
    std::vector<Case> cases;
    for (uint32_t size : {0xFFFFFF00u, 0xFFF00000u, 0xFFFFFFF0u}) {
        DatObject picture = dat_bitmap(2, 2, 7);
        picture.stored = picture.unpacked = size;
        cases.push_back({"a picture of size " + std::to_string(size), {picture}});
    }
    for (uint32_t size : {0xFFFFFF00u, 0xFFF00000u}) {
        DatObject picture = dat_bitmap(2, 2, 7);
        picture.properties = {{"NAME", "BLOWER", size}};
        cases.push_back({"a picture's name of size " + std::to_string(size), {picture}});
    }
    for (const Case &c : cases) {
        std::string bytes = datafile_bytes(c.objects);
        SCOPED_TRACE(c.what + ", " + std::to_string(bytes.size()) + " bytes");
        expect_data_file_refused(bytes);
    }
}

namespace {

// Points the sound library's default device at a file in the game's home,
// so that the game installs sound (and so loads its music) and what it
// plays can be read back. Returns the file's path.
std::string sound_to_file(GameOptions &options) {
    std::string raw = make_temp_dir() + "/sound.raw";
    options.home_files.push_back(
        {".asoundrc",
         "pcm.!default {\n type plug\n slave { pcm \"to_file\" format S16_LE rate 44100 channels 1 }\n}\n"
         "pcm.to_file {\n type file\n slave.pcm \"null\"\n file \"" +
             raw + "\"\n format \"raw\"\n}\n"});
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

}  // namespace

// Music that cannot be played leaves the game silent, not broken.
TEST(Corrupt, BadMusicLeavesTheGameSilent) {
    std::string theme = read_file(build_path("data/music.ogg"));
    ASSERT_FALSE(theme.empty()) << "the build composes the theme; build/data/music.ogg is empty";
    ASSERT_GT(theme.size(), 10000u);
    std::mt19937 rng(11);
    std::string noise(50000, 0);
    for (char &c : noise) c = (char)rng();
    // A short WAV file: RIFF header and a second of silence.
    auto u32 = [](uint32_t v) {
        return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
    };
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
        // Beyond X's 16-bit coordinates the library neither refuses the mode
        // nor copes with it (65536 aborts; a pixel count beyond an int
        // crashes), so start-up refuses such sizes itself.
        {"[graphics]\ngfx_w = 100000\ngfx_h = 100000\n", false},
        {"[graphics]\ngfx_w = 46341\ngfx_h = 46341\n", false},
        {"[graphics]\ngfx_w = 65536\ngfx_h = 48\n", false},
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
