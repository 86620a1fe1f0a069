// The game's speed: a level that ends by itself after a known number of
// logic ticks takes that many hundredths of a second, whether frames come
// quickly or slowly.
//
// Slow drawing is made from outside the game: a small library, preloaded
// into the game's process, wraps the game library's blit so that every copy
// of a frame to the screen sleeps first, and counts those copies. The game
// itself has no hook for this.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"
#include "support_e2e.h"

using namespace e2e;

namespace {

const char SHIM[] = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef void (*blit_fn)(void *, void *, int, int, int, int, int, int);
static long frames;

void blit(void *src, void *dst, int sx, int sy, int dx, int dy, int w, int h) {
    static blit_fn real;
    static void **screen;
    static long delay_ms = -1;
    if (!real) {
        real = (blit_fn)dlsym(RTLD_NEXT, "blit");
        screen = (void **)dlsym(RTLD_DEFAULT, "screen");
        const char *ms = getenv("HM_BLIT_DELAY_MS");
        delay_ms = ms ? atol(ms) : 0;
    }
    if (screen && dst == *screen) {
        frames++;
        struct timespec ts = {delay_ms / 1000, (delay_ms % 1000) * 1000000L};
        if (delay_ms > 0) nanosleep(&ts, NULL);
    }
    real(src, dst, sx, sy, dx, dy, w, h);
}

__attribute__((destructor)) static void report(void) {
    const char *path = getenv("HM_FRAME_COUNT");
    if (!path) return;
    FILE *f = fopen(path, "w");
    if (f) {
        fprintf(f, "%ld\n", frames);
        fclose(f);
    }
}
)";

// Builds the preload library once per process; empty path on failure.
std::string shim_path(void) {
    static std::string path;
    if (!path.empty()) return path;
    std::string dir = make_temp_dir();
    FILE *f = fopen((dir + "/slowblit.c").c_str(), "w");
    if (!f) return "";
    fputs(SHIM, f);
    fclose(f);
    std::string cmd = "cc -shared -fPIC -O2 -o " + dir + "/slowblit.so " + dir + "/slowblit.c -ldl";
    if (system(cmd.c_str()) != 0) return "";
    path = dir + "/slowblit.so";
    return path;
}

// Ticks the level of rate.hmr lasts: its sheep comes out of the blower 0.5
// above the floor of a pen cell on the 300th tick, drops under gravity until
// its centre is below 0.25 (the tick it is saved), and the level ends 128
// ticks after that.
int expected_ticks(void) {
    const int delay = 300;
    float z = 0.5f, vz = 0.0f;
    int tick = delay;  // the release tick moves the sheep too
    for (;;) {
        vz = (vz - 0.00007f) * 0.9999f;
        z += vz;
        if (z < 0.25f) break;
        tick++;
    }
    return tick + 128;
}

struct Timing {
    double seconds = -1;
    long frames = -1;
    std::string errors;  // what the game wrote on its error stream
};

Timing play_rate_level(long blit_delay_ms, bool frame_log = false) {
    Timing run;
    std::string shim = shim_path();
    EXPECT_FALSE(shim.empty()) << "could not build the preload library";
    if (shim.empty()) return run;
    std::string counts = make_temp_dir() + "/frames";
    std::vector<uint8_t> palette = read_datafile_palette(build_path("data/hurdlemoor.dat"));

    GameOptions options;
    options.args = {"--windowed", "--nomusic"};
    options.files = {{"levels.hmr", read_file(fixture("rate.hmr"))}};
    options.env = {"LD_PRELOAD=" + shim, "HM_BLIT_DELAY_MS=" + std::to_string(blit_delay_ms),
                   "HM_FRAME_COUNT=" + counts};
    if (frame_log) options.env.push_back("HURDLEMOOR_FRAME_LOG=1");
    Game game = start_game(options);
    EXPECT_NE(wait_window(game, 20), 0u);
    if (!game.window) return run;

    auto first = std::vector<TextLine>{{"Welcome to Hurdlemoor", 160, 0, 2},
                                       {"One sheep on the clock", 160, 8, 2},
                                       {"PREPARE FOR", 80, 16, 1},
                                       {"LEVEL 1", 80, 24, 1},
                                       {"Press Enter when ready", 160, 32, 2},
                                       {"or Esc to quit.", 160, 40, 2}};
    auto done = std::vector<TextLine>{{"You saved 1 sheep.", 160, 0, 2}, {"You needed 1 sheep.", 160, 8, 2},
                                      {"CONGRATULATIONS", 80, 16, 1},    {"ALL LEVELS COMPLETED", 80, 24, 1},
                                      {"Press Enter to", 160, 32, 2},    {"exit the game.", 160, 40, 2}};
    std::vector<uint8_t> welcome_screen = compose_message_screen(first, 640, 480);
    std::vector<uint8_t> done_screen = compose_message_screen(done, 640, 480);
    auto is = [&](const std::vector<uint8_t> &expected) {
        return [&](const Image &image) { return count_mismatches(image, expected, palette, 640, 480) == 0; };
    };
    Image shot = wait_for_screen(game, 10, is(welcome_screen));
    EXPECT_EQ(count_mismatches(shot, welcome_screen, palette, 640, 480), 0);

    double start = now();
    send_key(game, "Return");
    shot = wait_for_screen(game, 60, is(done_screen));
    double end = now();
    EXPECT_EQ(count_mismatches(shot, done_screen, palette, 640, 480), 0) << "the level did not end";
    run.seconds = end - start;

    // Esc dismisses the completion screen without writing anything here
    // worth keeping; the preload library reports its count at exit.
    send_key(game, "Escape");
    EXPECT_TRUE(wait_exit(game, 10));
    EXPECT_EQ(game.status, 0);
    std::string count = read_file(counts);
    if (!count.empty()) run.frames = atol(count.c_str());
    run.errors = read_stderr(game);
    return run;
}

}  // namespace

TEST(Rate, LogicRunsAtOneHundredTicksAsecondWhateverTheFrameRate) {
    const int ticks = expected_ticks();
    const double expected = ticks / 100.0;
    // Generous: a loaded machine delays the start and the end a little.
    const double tolerance = 0.25 * expected;

    Timing fast = play_rate_level(0);
    EXPECT_NEAR(fast.seconds, expected, tolerance) << ticks << " ticks";

    // Each frame now takes at least 60 ms to reach the screen: about six
    // ticks run between two frames, and the game keeps its speed.
    Timing slow = play_rate_level(60, true);
    EXPECT_NEAR(slow.seconds, expected, tolerance) << ticks << " ticks with slow frames";

    // Frames are drawn only after the logic has caught up, so never more
    // than one a tick; and the slow run really drew few frames.
    ASSERT_GT(fast.frames, 0);
    ASSERT_GT(slow.frames, 0);
    EXPECT_LE(fast.frames, ticks);
    EXPECT_LT(slow.frames, ticks / 5);
    std::printf("%d ticks: %.2f s with %ld frames, %.2f s with %ld slow frames\n", ticks, fast.seconds,
                fast.frames, slow.seconds, slow.frames);

    // Asked for, the game's own figures agree with what was seen from
    // outside: every tick, every frame copied to the screen, each of them
    // 60 ms or more from its tick; not asked for, it says nothing of them.
    EXPECT_EQ(fast.errors.find("frame log"), std::string::npos) << fast.errors;
    EXPECT_NE(slow.errors.find("frame log: first picture at "), std::string::npos) << slow.errors;
    size_t at = slow.errors.find("frame log: attempt of ");
    ASSERT_NE(at, std::string::npos) << slow.errors;
    double seconds, per_second, median, p99, slowest, drawing, drawing_slowest, copy, copy_slowest, cpu,
        cpu_slowest;
    long frames, logged_ticks, over, cpu_over;
    ASSERT_EQ(sscanf(slow.errors.c_str() + at,
                     "frame log: attempt of %lf s: %ld frames (%lf per s) for %ld ticks; tick to screen: "
                     "median %lf ms, 99th percentile %lf ms, slowest %lf ms; %ld frames over 10 ms; "
                     "ticks and drawing: median %lf ms, slowest %lf ms; copy to the screen: median %lf ms, "
                     "slowest %lf ms; the game's processor time: median %lf ms, slowest %lf ms, %ld frames "
                     "over 10 ms",
                     &seconds, &frames, &per_second, &logged_ticks, &median, &p99, &slowest, &over, &drawing,
                     &drawing_slowest, &copy, &copy_slowest, &cpu, &cpu_slowest, &cpu_over),
              15)
        << slow.errors.substr(at);
    // The frames' time is the copy's, which sleeps: not the drawing's, and
    // not the game's processor time.
    EXPECT_GE(copy, 60.0);
    EXPECT_LE(copy, copy_slowest);
    EXPECT_LT(drawing, 60.0);
    EXPECT_LE(drawing, drawing_slowest);
    EXPECT_LT(cpu, 60.0);
    EXPECT_LE(cpu, cpu_slowest);
    EXPECT_LT(cpu_over, frames);
    EXPECT_EQ(logged_ticks, ticks);
    EXPECT_EQ(frames, slow.frames);
    EXPECT_EQ(over, frames);
    EXPECT_GE(median, 60.0);
    EXPECT_LE(median, p99);
    EXPECT_LE(p99, slowest);
    EXPECT_NEAR(seconds, slow.seconds, tolerance);
    EXPECT_NEAR(per_second, frames / seconds, 0.1);
}
