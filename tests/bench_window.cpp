// The game as a player sees it, in its real window under Xvfb: frames shown
// per second and the time each takes from its tick to the screen, at
// 640 x 480 and 1920 x 1080, on the largest shipped level and on the moor of
// 255 cells, with the view turning all the while; the time from starting
// the game to its first picture; and the peak memory of the game and of the
// level editor on that moor. The game's figures come from its opt-in frame
// log (HURDLEMOOR_FRAME_LOG, see src/framelog.h), the memory from /proc.
// Prints one table; --seconds N sets how long each level is played (8);
// --all plays every shipped level at both sizes too, and sums them up.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tools/moor.h"
#include "support.h"
#include "support_e2e.h"

using namespace e2e;

namespace {

const int SHIPPED_LEVEL = 19;  // the largest of the shipped levels (16 x 16)

double now_ms(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::string read_text(const std::string &path) {
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        fclose(f);
    }
    return out;
}

// The peak resident memory of a running process, in MiB; -1 if unknown.
double peak_mib(pid_t pid) {
    std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6) / 1024.0;
}

// Waits until the game's error stream holds text; false on timeout.
bool wait_stderr(const Game &game, const char *text, double seconds) {
    for (double end = now_ms() + seconds * 1000; now_ms() < end; usleep(20000))
        if (read_stderr(game).find(text) != std::string::npos) return true;
    return false;
}

struct Row {
    std::string level, size;
    double startup_ms = -1, peak = -1;
    std::string attempt;  // the frame log's line for the attempt
};

Row play(const std::string &name, const std::string &set_name, const std::string &set_text, int level, int w,
         int h, double seconds) {
    Row row;
    row.level = name;
    row.size = std::to_string(w) + " x " + std::to_string(h);
    GameOptions o;
    o.args = {set_name, "--windowed", "--nomusic", "--level", std::to_string(level)};
    o.files = {{"hurdlemoor.ini", "[graphics]\ngfx_w = " + std::to_string(w) + "\ngfx_h = " + std::to_string(h) +
                                      "\n"}};
    if (!set_text.empty()) o.files.push_back({set_name, set_text});
    o.env = {"HURDLEMOOR_FRAME_LOG=1"};
    double started = now_ms();
    Game game = start_game(o);
    if (!wait_window(game, 30) || !wait_stderr(game, "first picture at ", 30)) {
        fprintf(stderr, "bench_window: %s at %s did not show its first picture\n", name.c_str(), row.size.c_str());
        kill_game(game);
        return row;
    }
    std::string log = read_stderr(game);
    double first = atof(log.c_str() + log.find("first picture at ") + 17) / 1e6;
    row.startup_ms = first - started;
    send_key(game, "Return");  // the level's message screen
    usleep(500000);
    key_down(game, "Left");  // the view turns all the while
    usleep((useconds_t)(seconds * 1e6));
    key_up(game, "Left");
    row.peak = peak_mib(game.pid);
    send_key(game, "Escape");
    if (wait_stderr(game, "frame log: attempt", 10)) {
        log = read_stderr(game);
        size_t at = log.find("frame log: attempt");
        row.attempt = log.substr(at + 11, log.find('\n', at) - at - 11);
    }
    kill_game(game);
    return row;
}

// The editor on the moor: its peak memory once its window has been drawn.
double editor_peak(const std::string &set_name, const std::string &set_text) {
    GameOptions o;
    o.program = build_path("hurdlemoor-edit");
    o.args = {set_name, "--data", "hurdlemoor.dat"};
    o.files = {{set_name, set_text}};
    Game ed = start_game(o);
    double peak = -1;
    if (wait_window(ed, 30, "Hurdlemoor editor - " + set_name)) {
        sleep(3);  // the map, the view and the proofs' check
        peak = peak_mib(ed.pid);
    } else {
        fprintf(stderr, "bench_window: the editor did not open the moor\n");
    }
    kill_game(ed);
    return peak;
}

// A number the frame log's line gives just before `after`, looking from
// the text `section` on; -1 if absent.
double figure_before(const std::string &attempt, const char *after, const char *section = "") {
    size_t at = attempt.find(after, attempt.find(section));
    if (at == std::string::npos) return -1;
    size_t from = attempt.find_last_of(" (", at - 1);
    return from == std::string::npos ? -1 : atof(attempt.c_str() + from + 1);
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = 8;
    bool all = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = atof(argv[++i]);
        } else if (!strcmp(argv[i], "--all")) {
            all = true;
        } else {
            fprintf(stderr, "usage: bench_window [--seconds N] [--all]\n");
            return 1;
        }
    }
    set_screen_size(1920, 1080);
    if (display() < 0) return 1;  // the X server is up before any start is timed
    const std::string moor = moor::make_moor(255);
    const std::string shipped = read_text(source_path("data/levels.hmr"));
    // The set's second line: "Levels N".
    size_t counted = shipped.find("\nLevels ");
    const int shipped_levels = counted == std::string::npos ? 0 : atoi(shipped.c_str() + counted + 8);
    std::vector<Row> rows;
    for (int size = 0; size < 2; size++) {
        int w = size ? 1920 : 640, h = size ? 1080 : 480;
        rows.push_back(play("shipped level " + std::to_string(SHIPPED_LEVEL), "levels.hmr", shipped,
                            SHIPPED_LEVEL, w, h, seconds));
        rows.push_back(play("moor 255 x 255", "moor255.hmr", moor, 1, w, h, seconds));
        for (int level = 1; all && level <= shipped_levels; level++)
            if (level != SHIPPED_LEVEL)
                rows.push_back(play("shipped level " + std::to_string(level), "levels.hmr", shipped, level, w, h,
                                    seconds));
    }
    double editor = editor_peak("moor255.hmr", moor);

    printf("\n| level | window | start-up to the first picture | peak memory | the attempt |\n");
    printf("|---|---|---|---|---|\n");
    for (const Row &r : rows)
        printf("| %s | %s | %.0f ms | %.1f MiB | %s |\n", r.level.c_str(), r.size.c_str(), r.startup_ms, r.peak,
               r.attempt.empty() ? "no figures" : r.attempt.c_str());
    printf("\nthe level editor on the moor of 255 x 255 cells (960 x 600 window): peak memory %.1f MiB\n", editor);
    if (all) {
        // The fewest frames a second and every frame over 10 ms, over all runs.
        double fewest = 1e9;
        long over = 0, busy = 0;
        int missing = 0;
        for (const Row &r : rows) {
            double fps = figure_before(r.attempt, " per s)"), late = figure_before(r.attempt, " frames over 10 ms"),
                   own = figure_before(r.attempt, " frames over 10 ms", "processor time");
            if (fps < 0 || late < 0 || own < 0) {
                missing++;
                continue;
            }
            if (fps < fewest) fewest = fps;
            over += (long)late;
            busy += (long)own;
        }
        printf("\nall %zu runs: the fewest frames a second %.1f; frames over 10 ms from tick to screen %ld, of the "
               "game's own processor time %ld; runs without figures %d\n",
               rows.size(), missing == (int)rows.size() ? 0 : fewest, over, busy, missing);
    }
    return 0;
}
