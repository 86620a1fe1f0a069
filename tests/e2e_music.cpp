// The music end to end: the theme as built, and the real game playing it
// into an ALSA device that writes to a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ogg.h"
#include "support.h"
#include "support_e2e.h"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

const int RATE = 44100;

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<int16_t> read_s16(const std::string &path) {
    std::string bytes = slurp(path);
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = (int16_t)((uint8_t)bytes[2 * i] | ((uint8_t)bytes[2 * i + 1] << 8));
    return out;
}

// The theme as the reference decoder hears it: 16-bit mono.
const std::vector<int16_t> &theme() {
    static std::vector<int16_t> pcm = [] {
        std::string raw = make_temp_dir() + "/theme.raw";
        std::string cmd = "oggdec -Q -R -o " + raw + " " + build_path("data/music.ogg");
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return read_s16(raw);
    }();
    return pcm;
}

double rms(const std::vector<int16_t> &v, size_t from, size_t n) {
    double s = 0;
    for (size_t i = from; i < from + n; i++) s += (double)v[i] * v[i];
    return std::sqrt(s / n);
}

TEST(Theme, IsALongQuietSeekableLoopThatIsTheSameEveryBuild) {
    DUH *duh = dumb_load_ogg(build_path("data/music.ogg").c_str(), 1);
    ASSERT_NE(duh, nullptr) << "not a seekable Ogg Vorbis file";
    EXPECT_GE(duh_get_length(duh), 30 * 65536);
    unload_duh(duh);

    const std::vector<int16_t> &pcm = theme();
    ASSERT_GE(pcm.size(), (size_t)30 * RATE);
    int peak = 0;
    double step = 0;
    for (size_t i = 0; i < pcm.size(); i++) {
        peak = std::max(peak, std::abs((int)pcm[i]));
        if (i) step += std::abs(pcm[i] - pcm[i - 1]);
    }
    step /= pcm.size() - 1;
    EXPECT_LT(peak, 32000) << "no clipping";
    EXPECT_GT(peak, 8000) << "audible";
    // Sound all the way through, not a short tune and silence.
    for (size_t s = 0; s + RATE <= pcm.size(); s += RATE)
        EXPECT_GT(rms(pcm, s, RATE), 1000) << "second " << s / RATE;
    // Seamless loop: the step from the last sample to the first is an
    // ordinary one.
    EXPECT_LT(std::abs(pcm.back() - pcm.front()), 3 * step);

    std::string again = make_temp_dir() + "/music.ogg";
    ASSERT_EQ(std::system((build_path("hurdlemoor-mkmusic") + " " + again).c_str()), 0);
    EXPECT_TRUE(slurp(again) == slurp(build_path("data/music.ogg"))) << "the generator is deterministic";
}

// One run of the game with the runtime folder's files (the theme only when
// asked) and its sound going into a file: the welcome screen stays up for a
// while, then Esc ends the game.
Game run_to_welcome_and_quit(bool with_music, const std::vector<std::string> &args,
                             double seconds_on_screen) {
    GameOptions options;
    options.args = args;
    options.sound_to_file = true;
    for (const auto &e : fs::directory_iterator(build_path("data"))) {
        std::string name = e.path().filename();
        if (name == "hurdlemoor.dat" || (!with_music && name == "music.ogg")) continue;
        options.files.push_back({name, slurp(e.path())});
    }
    Game game = start_game(options);
    EXPECT_NE(wait_window(game, 30), 0u) << "no game window";
    sleep_seconds(seconds_on_screen);
    // Esc on the welcome screen ends the game; repeat it if the first is missed.
    for (int tries = 0; tries < 8 && !has_ended(game); tries++) {
        if (game.window) send_key(game, "Escape");
        for (int i = 0; i < 30 && !has_ended(game); i++) sleep_seconds(0.1);
    }
    EXPECT_TRUE(wait_exit(game, 1)) << "the game did not end on Esc";
    EXPECT_EQ(game.status, 0) << read_stdout(game) << read_stderr(game);
    EXPECT_TRUE(messages(game).empty()) << "no message is shown";
    return game;
}

TEST(GameMusic, PlaysTheThemeOnTheWelcomeScreen) {
    Game game = run_to_welcome_and_quit(true, {"--windowed"}, 4.0);
    std::vector<int16_t> out = read_s16(game.sound_file);
    const std::vector<int16_t> &music = theme();
    size_t first = 0;
    while (first < out.size() && out[first] == 0) first++;
    const size_t window = 3 * RATE;  // many stream buffers
    ASSERT_GE(out.size(), first + window) << "too little sound: " << out.size() << " samples";

    // The music starts from its beginning: find where, near the first sound,
    // the output lines up with the theme, and how well.
    double best = -1;
    size_t best_off = 0;
    double out_rms = rms(out, first, window);
    double oo = 0;
    for (size_t i = 0; i < window; i += 3) oo += (double)out[first + i] * out[first + i];
    for (size_t off = 0; off < 8192; off++) {
        double dot = 0, mm = 0;
        for (size_t i = 0; i < window; i += 3) {
            dot += (double)out[first + i] * music[off + i];
            mm += (double)music[off + i] * music[off + i];
        }
        double c = dot / std::sqrt(mm * oo + 1e-9);
        if (c > best) {
            best = c;
            best_off = off;
        }
    }
    printf("theme found at offset %zu, correlation %.4f, over %zu samples\n", best_off, best, out.size());
    EXPECT_GT(best, 0.97) << "the output is not the theme (best offset " << best_off << ")";
    // And it goes on as the theme, second after second, without gaps or repeats.
    for (size_t s = first; s + RATE <= out.size(); s += RATE) {
        double dot = 0, mm = 0, o2 = 0;
        for (size_t i = 0; i < (size_t)RATE; i++) {
            double m = music[(best_off + s - first + i) % music.size()];
            dot += out[s + i] * m;
            mm += m * m;
            o2 += (double)out[s + i] * out[s + i];
        }
        EXPECT_GT(dot / std::sqrt(mm * o2 + 1e-9), 0.97) << "second " << (s - first) / RATE;
    }
    // Played at its own level: the player neither loses nor adds gain.
    double ratio = out_rms / rms(music, best_off, window);
    printf("level ratio %.3f\n", ratio);
    EXPECT_GT(ratio, 0.8);
    EXPECT_LT(ratio, 1.25);
}

// With --nomusic the sound system is never installed, so the sound device
// is never opened and its file never appears. The control: without the
// theme the game still installs sound (the device opens, the file appears)
// and stays silent.
TEST(GameMusic, SilentWithoutMusicAndStillRuns) {
    struct Case {
        const char *name;
        bool with_music;
        std::vector<std::string> args;
        bool device_opened;
    };
    const Case cases[] = {
        {"--nomusic", true, {"--windowed", "--nomusic"}, false},
        {"no music.ogg", false, {"--windowed"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Game game = run_to_welcome_and_quit(c.with_music, c.args, 2.0);
        EXPECT_EQ(access(game.sound_file.c_str(), F_OK) == 0, c.device_opened)
            << "whether the sound device was opened";
        std::vector<int16_t> out = read_s16(game.sound_file);
        size_t loud = 0;
        for (int16_t s : out) loud += s != 0;
        EXPECT_EQ(loud, 0u) << "of " << out.size() << " samples";
    }
}

}  // namespace
