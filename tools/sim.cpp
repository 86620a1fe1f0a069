// hurdlemoor-sim: plays one level of a level set without a screen, tick by
// tick, with the game's own loader and logic, holding keys from a script.
// It prints the result (and optionally every tick's state) and can draw
// frames into image files. A tool only: it never changes how the game plays.
#include <allegro.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "args.h"
#include "datafile.h"
#include "draw.h"
#include "load.h"
#include "logic.h"
#include "replay.h"
#include "sheep.h"

namespace {

const char *USAGE =
    "usage: hurdlemoor-sim LEVELSET [--level N] [--keys FILE] [--max-ticks T] [--rand-skip N] "
    "[--trace] [--shot T:FILE]... [--size WxH] [--data FILE]\n";

struct Shot {
    long long tick;
    std::string file;
    bool taken;
};

struct Options {
    const char *levelset = nullptr;
    long long level = 1;
    const char *keys = nullptr;
    long long max_ticks = 360000;
    long long rand_skip = 0;
    bool trace = false;
    std::vector<Shot> shots;
    int width = 640, height = 480;
    const char *data = "hurdlemoor.dat";
};

[[noreturn]] void usage_error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("hurdlemoor-sim: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    fputs(USAGE, stderr);
    exit(1);
}

[[noreturn]] void fail(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("hurdlemoor-sim: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    exit(1);
}

const long long TICK_MAX = 1000000000000LL;
// The deal is walked one draw at a time, a few nanoseconds each: this many
// take seconds, and a game deals at most one block a tick, so no recording
// made in years of play asks for more.
const long long RAND_SKIP_MAX = 1000000000LL;

Options parse_args(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-' || arg[1] == 0) {
            if (o.levelset) usage_error("more than one level set given: '%s'", arg);
            o.levelset = arg;
            continue;
        }
        if (!strcmp(arg, "--trace")) {
            o.trace = true;
            continue;
        }
        static const char *const with_value[] = {"--level", "--keys", "--max-ticks", "--rand-skip",
                                                 "--shot",  "--size", "--data"};
        bool known = false;
        for (const char *name : with_value) known = known || !strcmp(arg, name);
        if (!known) usage_error("unknown option '%s'", arg);
        if (i + 1 >= argc) usage_error("%s needs a value", arg);
        const char *value = argv[++i];
        if (!strcmp(arg, "--level")) {
            if (!parse_number(value, TICK_MAX, &o.level)) usage_error("bad level number '%s'", value);
        } else if (!strcmp(arg, "--keys")) {
            o.keys = value;
        } else if (!strcmp(arg, "--max-ticks")) {
            if (!parse_number(value, TICK_MAX, &o.max_ticks)) usage_error("bad tick count '%s'", value);
        } else if (!strcmp(arg, "--rand-skip")) {
            if (!parse_number(value, RAND_SKIP_MAX, &o.rand_skip))
                usage_error("bad number of draws '%s' (at most %lld)", value, RAND_SKIP_MAX);
        } else if (!strcmp(arg, "--shot")) {
            const char *colon = strchr(value, ':');
            std::string tick(value, colon ? (size_t)(colon - value) : strlen(value));
            Shot s{0, colon ? colon + 1 : "", false};
            if (!colon || s.file.empty() || !parse_number(tick.c_str(), TICK_MAX, &s.tick))
                usage_error("bad shot '%s' (want TICK:FILE)", value);
            o.shots.push_back(s);
        } else if (!strcmp(arg, "--size")) {
            const char *x = strchr(value, 'x');
            std::string w(value, x ? (size_t)(x - value) : strlen(value));
            long long wv, hv;
            if (!x || !parse_number(w.c_str(), 16384, &wv) || !parse_number(x + 1, 16384, &hv) || wv < 1 ||
                hv < 1)
                usage_error("bad size '%s' (want WxH)", value);
            o.width = (int)wv;
            o.height = (int)hv;
        } else {
            o.data = value;
        }
    }
    if (!o.levelset) usage_error("no level set given");
    return o;
}

// The key script, or the end of the run with its fault: "FILE:LINE: what"
// for a line that is wrong.
KEY_SCRIPT read_script(const char *name) {
    KEY_SCRIPT script{nullptr, 0};
    char why[8192];
    if (!read_key_script(name, &script, why, sizeof why)) {
        if (!key_fault_line(why)) fail("%s", why);
        fprintf(stderr, "%s:%s\n", name, why);
        exit(1);
    }
    return script;
}

void print_trace(long long t, int r, STATE *s) {
    printf("{\"t\":%lld,\"r\":%d,\"player\":[%d,%d,%d,%d,%d,%d,%d,%.9g,%.9g,%.9g,%d,%.9g,%d,%d]", t, r,
           (int)s->player_x, (int)s->player_y, (int)s->player_z, (int)s->player_dir, (int)s->move_step,
           (int)s->move_dir, (int)s->move_dz, (double)s->fall_offset, (double)s->fall_speed,
           (double)s->turn_angle, (int)s->turn_delay, (double)s->tilt, (int)s->bob_phase,
           (int)s->action_timer);
    printf(",\"pipeline\":[%d,%d,%d,%d,%d],\"shift\":%.9g", s->pipeline[0], s->pipeline[1], s->pipeline[2],
           s->pipeline[3], s->pipeline[4], (double)s->pipeline_shift);
    printf(",\"tick\":%d,\"left\":%d,\"saved\":%d,\"lost\":%d,\"next\":%d,\"timer\":%d,\"end\":%d",
           (int)s->tick, (int)s->sheep_left, (int)s->sheep_saved, (int)s->sheep_lost, (int)s->next_blower,
           (int)s->release_timer, (int)s->end_timer);
    fputs(",\"sheep\":[", stdout);
    for (SHEEP *sh = s->sheep; sh; sh = sh->next)
        printf("%s[%.9g,%.9g,%.9g,%.9g,%.9g,%.9g]", sh == s->sheep ? "" : ",", (double)sh->x, (double)sh->y,
               (double)sh->z, (double)sh->vx, (double)sh->vy, (double)sh->vz);
    fputs("],\"blocks\":[", stdout);
    bool first = true;
    LEVEL *level = s->level;
    for (int y = 0; y < level->h; y++)
        for (int x = 0; x < level->w; x++)
            for (BLOCK *b = s->columns[y][x]; b; b = b->next) {
                printf("%s[%d,%d,%d,%.9g,%.9g]", first ? "" : ",", x, y, (int)b->kind, (double)b->z,
                       (double)b->vz);
                first = false;
            }
    fputs("]}\n", stdout);
}

struct Watch {
    Options *options;
    BITMAP *frame;
    ARTWORK art;
    // The screen's palette as the game would have it: the game's, until the
    // end of a level fades it, and it stays as the last frame left it.
    PALETTE palette;
};

// Draws the frame as the game would show it now and saves it.
void take_shot(Watch *watch, STATE *state, const Shot &shot) {
    int fade = draw_level(watch->frame, state, &watch->art);
    if (fade >= 0) fade_palette(watch->art.palette, fade, watch->palette);
    if (save_bitmap(shot.file.c_str(), watch->frame, watch->palette) != 0)
        fail("cannot save the frame of tick %lld to %s", shot.tick, shot.file.c_str());
}

void watch_tick(void *context, int64_t tick, int ended, STATE *state) {
    Watch *watch = (Watch *)context;
    if (tick > 0 && watch->options->trace) print_trace(tick, ended, state);
    for (Shot &s : watch->options->shots)
        if (s.tick == tick) {
            take_shot(watch, state, s);
            s.taken = true;
        }
}

}  // namespace

int main(int argc, char **argv) {
    Options o = parse_args(argc, argv);

    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) fail("cannot start Allegro");
    set_color_depth(8);

    KEY_SCRIPT script{nullptr, 0};
    if (o.keys) script = read_script(o.keys);

    LOAD_FAULT fault;
    LEVELSET *set = load_levelset_fault(o.levelset, &fault);
    if (!set) {
        print_load_fault(stderr, o.levelset, &fault);
        fprintf(stderr, "Error loading levels from %s!\n", o.levelset);
        return 1;
    }
    if (o.level < 1 || o.level > set->num_levels) {
        int n = set->num_levels;
        unload_levelset(set);
        fail("level %lld is not in the set (it has %d level%s)", o.level, n, n == 1 ? "" : "s");
    }
    LEVEL *level = &set->levels[o.level - 1];

    BITMAP *frame = nullptr;
    if (!o.shots.empty()) {
        // The game's own check: the drawing reads the pictures by position
        // and size, and a damaged file would crash the library's loader.
        char why[512];
        dat = load_game_datafile(o.data, why, sizeof why);
        if (!dat) {
            unload_levelset(set);
            if (why[0]) fail("cannot load the data file %s", why);
            fail("cannot load the data file %s, or it does not hold the game's pictures and palette", o.data);
        }
        frame = create_bitmap_ex(8, o.width, o.height);
        if (!frame) fail("out of memory for a %dx%d frame", o.width, o.height);
    }

    // Every tick goes to the trace and to the frames asked for it.
    Watch watch{&o, frame, {}, {}};
    if (dat) {
        watch.art = datafile_artwork(dat);
        memcpy(watch.palette, watch.art.palette, sizeof watch.palette);
    }
    ATTEMPT_RESULT result;
    int64_t ticks = 0;
    DEAL deal = game_deal(o.rand_skip);
    if (!replay_level_watched(level, &script, &deal, o.max_ticks, watch_tick, &watch, &result, &ticks))
        fail("out of memory building the level");

    bool passed = result.saved >= result.needed;
    printf("level %lld: saved %d lost %d needed %d ticks %lld %s\n", o.level, (int)result.saved,
           (int)result.lost, (int)result.needed, (long long)ticks, passed ? "passed" : "failed");
    fflush(stdout);

    int status = passed ? 0 : 2;
    for (const Shot &s : o.shots)
        if (!s.taken) {
            fprintf(stderr, "hurdlemoor-sim: no frame for tick %lld (%s): the run ended after tick %lld\n",
                    s.tick, s.file.c_str(), (long long)ticks);
            status = 1;
        }

    free_key_script(&script);
    if (frame) destroy_bitmap(frame);
    if (dat) {
        unload_datafile(dat);
        dat = nullptr;
    }
    unload_levelset(set);
    return status;
}
END_OF_MAIN()
