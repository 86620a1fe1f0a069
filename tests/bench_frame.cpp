// What a frame of play and a logic tick cost on the shipped levels and on
// generated moors of 16 to 255 cells, each level seen from its middle with
// the view turning. A frame is measured against the floor of filling the same
// view (640 x 480, or the size given with --size WxH) once with one
// perspective-textured polygon, timed right after it, so that the machine's
// drift touches both alike. After the runs it prints the table:
//
//   level | frame / fill floor | polygons reaching the clipper | median logic tick
//
// Every frame is drawn by the game's own draw_level with the real data file
// (build/data/hurdlemoor.dat) into a memory bitmap.
#include <allegro.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tools/moor.h"
#include "datafile.h"
#include "draw.h"
#include "draw_hooks.h"
#include "load.h"
#include "logic.h"
#include "support.h"

namespace {

int VIEW_W = 640, VIEW_H = 480;  // --size WxH
const int TURN_VIEWS = 64;       // views in one full turn of the cursor
const int TICK_BATCHES = 20;     // the tick is timed in batches of ...
const int TICKS_PER_BATCH = 20;  // ... ticks, as a single one takes less than reading the clock
const int MOOR_SIZES[] = {16, 32, 64, 128, 255};

// Times are the thread's own processor time, in microseconds: the machine is
// shared, and a frame of many milliseconds is often interrupted.
double cpu_now(void) {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// What reading the clock itself adds to a measured span; taken off every one.
double clock_cost;
ARTWORK art;  // the pictures of the real data file

void measure_clock_cost(void) {
    std::vector<double> spans;
    for (int i = 0; i < 1001; i++) {
        double t0 = cpu_now();
        spans.push_back(cpu_now() - t0);
    }
    clock_cost = median(spans);
}

// The one piece of the renderer's inside used here: the polygons one frame
// hands to the clipper.
long polygons_reaching_clipper(BITMAP *bmp, STATE *state) {
    static long count;
    count = 0;
    hmdraw::set_probes([](int, int, int, V3D_f **, int, BITMAP *) { count++; }, nullptr);
    draw_level(bmp, state, &art);
    hmdraw::set_probes(nullptr, nullptr);
    return count;
}

// View number i of a full turn on the spot: the facing the cursor would
// have, and the part of a turn still under way.
void turn_view(STATE *state, int i) {
    int k = i % TURN_VIEWS;
    int dir = ((k + TURN_VIEWS / 8) / (TURN_VIEWS / 4)) % 4;
    double a = 2 * M_PI * k / TURN_VIEWS - dir * M_PI / 2;
    if (a > M_PI) a -= 2 * M_PI;
    state->player_dir = (uint8_t)dir;
    state->turn_angle = (float)a;
    state->bob_phase = (uint8_t)(i & 63);
}

// The floor: the whole view filled once with one perspective-textured
// polygon of the block texture, a plane leaning away like the ground.
void fill_floor(BITMAP *bmp) {
    BITMAP *tex = art.pictures[OBJ_BLOCK];
    float w = (float)bmp->w, h = (float)bmp->h, tw = (float)tex->w, th = (float)tex->h;
    V3D_f v[4] = {
        {0, 0, 4, 0, 0, 0},
        {w, 0, 4, tw * 4, 0, 0},
        {w, h, 1, tw * 4, th * 4, 0},
        {0, h, 1, 0, th * 4, 0},
    };
    V3D_f *vp[4] = {&v[0], &v[1], &v[2], &v[3]};
    polygon3d_f(bmp, POLYTYPE_PTEX, tex, 4, vp);
}

struct Case {
    std::string name;
    bool shipped;
    LEVELSET *set = nullptr;  // owned
    STATE *state = nullptr;   // owned; the cursor in the middle
    double tick_us = 0;
    double polygons = 0;  // per frame, over one full turn
    // From the last run of the frames:
    double ratio = 0, frame_us = 0, floor_us = 0;
    bool ran = false;
};

std::vector<Case *> cases;
BITMAP *view;

// A level set given as text, read through a temporary file.
LEVELSET *load_text(const std::string &text) {
    const char *tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/hurdlemoor-bench-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) return nullptr;
    bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    LEVELSET *set = written ? load_levelset(path.c_str()) : nullptr;
    unlink(path.c_str());
    return set;
}

// Builds the state with the cursor standing in the middle, times the tick
// while the level stands still, and counts the polygons of a full turn.
bool prepare(Case *c, LEVEL *level) {
    const DEAL deal = game_deal(0);
    STATE *s = init_state(level, &deal);
    if (!s) return false;
    c->state = s;
    s->player_x = level->w / 2;
    s->player_y = level->h / 2;
    BLOCK *head = s->columns[s->player_y][s->player_x];
    s->player_z = head ? (int)(head->z + 1.0f) : 0;

    const INPUT none{};
    std::vector<double> batches;
    for (int b = 0; b < TICK_BATCHES; b++) {
        double t0 = cpu_now();
        for (int t = 0; t < TICKS_PER_BATCH; t++) update_logic(s, none);
        batches.push_back((cpu_now() - t0 - clock_cost) / TICKS_PER_BATCH);
    }
    c->tick_us = median(batches);

    long total = 0;
    for (int i = 0; i < TURN_VIEWS; i++) {
        turn_view(s, i);
        total += polygons_reaching_clipper(view, s);
    }
    c->polygons = (double)total / TURN_VIEWS;
    return true;
}

void run_frames(benchmark::State &st, Case *c) {
    std::vector<double> ratios, frames, floors;
    int i = 0;
    for (auto _ : st) {
        turn_view(c->state, i++);
        double t0 = cpu_now();
        draw_level(view, c->state, &art);
        double t1 = cpu_now();
        fill_floor(view);
        double t2 = cpu_now();
        double frame = t1 - t0 - clock_cost, floor = t2 - t1 - clock_cost;
        st.SetIterationTime(frame / 1e6);
        frames.push_back(frame);
        floors.push_back(floor);
        ratios.push_back(frame / floor);
    }
    c->ratio = median(ratios);
    c->frame_us = median(frames);
    c->floor_us = median(floors);
    c->ran = true;
    st.counters["ratio"] = c->ratio;
    st.counters["floor_us"] = c->floor_us;
    st.counters["polygons"] = c->polygons;
    st.counters["tick_us"] = c->tick_us;
}

std::string fixed(double v, int places) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.*f", places, v);
    return buf;
}

std::string with_commas(double v) {
    std::string digits = std::to_string(std::lround(v)), s;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
        s += digits[i];
    }
    return s;
}

// A tick in microseconds with two significant figures or more. A tick
// shorter than the clock's own cost, taken off each batch, can come out
// below 0: it is only known to be under the last figure shown.
std::string tick_text(double us) {
    if (us < 0.005) return "< 0.01";
    return fixed(us, us < 1 ? 2 : us < 10 ? 1 : 0);
}

void print_table(void) {
    std::vector<double> ratios, polygons, ticks;
    for (Case *c : cases)
        if (c->shipped && c->ran) {
            ratios.push_back(c->ratio);
            polygons.push_back(c->polygons);
            ticks.push_back(c->tick_us);
        }
    printf("\n%d x %d\n", VIEW_W, VIEW_H);
    printf("\n| level | frame / fill floor | polygons reaching the clipper | median logic tick |\n");
    printf("|---|---|---|---|\n");
    if (!ratios.empty()) {
        auto [rlo, rhi] = std::minmax_element(ratios.begin(), ratios.end());
        auto [plo, phi] = std::minmax_element(polygons.begin(), polygons.end());
        auto [tlo, thi] = std::minmax_element(ticks.begin(), ticks.end());
        printf("| shipped levels (%zu) | median %sx (%sx to %sx) | %s to %s | %s to %s us |\n", ratios.size(),
               fixed(median(ratios), 2).c_str(), fixed(*rlo, 2).c_str(), fixed(*rhi, 2).c_str(),
               with_commas(*plo).c_str(), with_commas(*phi).c_str(), tick_text(*tlo).c_str(),
               tick_text(*thi).c_str());
    }
    for (Case *c : cases)
        if (!c->shipped && c->ran)
            printf("| %s | %sx (%s ms) | %s | %s us |\n", c->name.c_str(), fixed(c->ratio, 2).c_str(),
                   fixed(c->frame_us / 1000, 2).c_str(), with_commas(c->polygons).c_str(),
                   tick_text(c->tick_us).c_str());
    std::vector<double> floors;
    for (Case *c : cases)
        if (c->ran) floors.push_back(c->floor_us);
    if (!floors.empty())
        printf("\nfill floor of %d x %d: median %s ms over the levels\n", VIEW_W, VIEW_H,
               fixed(median(floors) / 1000, 3).c_str());
}

// Takes --size WxH (or --size=WxH) out of the arguments. False when it is
// malformed.
bool take_size(int *argc, char **argv) {
    int out = 1;
    for (int i = 1; i < *argc; i++) {
        const char *value = nullptr;
        if (!strcmp(argv[i], "--size") && i + 1 < *argc)
            value = argv[++i];
        else if (!strncmp(argv[i], "--size=", 7))
            value = argv[i] + 7;
        else {
            argv[out++] = argv[i];
            continue;
        }
        int w, h;
        char end;
        if (sscanf(value, "%dx%d%c", &w, &h, &end) != 2 || w < 64 || h < 48 || w > 8192 || h > 8192) return false;
        VIEW_W = w, VIEW_H = h;
    }
    *argc = out;
    argv[out] = nullptr;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (!take_size(&argc, argv)) {
        fprintf(stderr, "bench_frame: --size takes WIDTHxHEIGHT, from 64x48 to 8192x8192\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    start_allegro_headless();
    std::string dat_path = build_path("data/hurdlemoor.dat");
    dat = load_datafile(dat_path.c_str());
    if (!check_datafile(dat)) {
        fprintf(stderr, "bench_frame: %s is missing or not the game's data file\n", dat_path.c_str());
        return 1;
    }
    art = datafile_artwork(dat);
    set_palette(art.palette);
    view = create_bitmap_ex(8, VIEW_W, VIEW_H);
    measure_clock_cost();

    LEVELSET *shipped = load_levelset(source_path("data/levels.hmr").c_str());
    if (!shipped) {
        fprintf(stderr, "bench_frame: the shipped level set did not load\n");
        return 1;
    }
    for (int i = 0; i < shipped->num_levels; i++) {
        Case *c = new Case{"shipped level " + std::to_string(i + 1), true};
        if (i == 0) c->set = shipped;
        if (!prepare(c, &shipped->levels[i])) return 1;
        cases.push_back(c);
    }
    for (int n : MOOR_SIZES) {
        std::string size = std::to_string(n);
        Case *c = new Case{"moor " + size + " x " + size, false};
        c->set = load_text(moor::make_moor(n));
        if (!c->set || !prepare(c, &c->set->levels[0])) {
            fprintf(stderr, "bench_frame: the moor of %d cells could not be built\n", n);
            return 1;
        }
        cases.push_back(c);
    }
    for (Case *c : cases)
        benchmark::RegisterBenchmark(c->name.c_str(), run_frames, c)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);

    benchmark::RunSpecifiedBenchmarks();
    print_table();
    benchmark::Shutdown();

    for (Case *c : cases) shut_down_state(c->state);
    // The states are gone before the sets they were built from.
    for (Case *c : cases) {
        unload_levelset(c->set);
        delete c;
    }
    destroy_bitmap(view);
    unload_datafile(dat);
    dat = nullptr;
    return 0;
}
