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

#include "datafile.h"
#include "draw.h"
#include "load.h"
#include "logic.h"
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

// One line of the key script: from tick on, exactly these keys are held,
// or (esc) the run ends before that tick.
struct KeyStep {
    long long tick;
    bool esc;
    INPUT held;
};

// The keys the game reads, by the letter that stands for them in a script.
struct KeyName {
    char letter;
    uint8_t INPUT::*field;
};
const KeyName key_names[] = {
    {'L', &INPUT::left},   {'R', &INPUT::right}, {'A', &INPUT::forward}, {'Z', &INPUT::backward},
    {'S', &INPUT::action}, {'U', &INPUT::up},    {'D', &INPUT::down},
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

// A plain unsigned decimal number (digits only) no larger than max.
bool parse_number(const char *text, long long max, long long *out) {
    if (!*text) return false;
    long long v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > max) return false;
    }
    *out = v;
    return true;
}

const long long TICK_MAX = 1000000000000LL;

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
            if (!parse_number(value, TICK_MAX, &o.rand_skip)) usage_error("bad number of draws '%s'", value);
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

[[noreturn]] void script_error(const char *file, int line, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "%s:%d: ", file, line);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    exit(1);
}

std::vector<KeyStep> read_script(const char *name) {
    FILE *f = fopen(name, "r");
    if (!f) fail("cannot open key script %s: %s", name, strerror(errno));
    std::vector<KeyStep> steps;
    std::string line;
    int number = 0;
    for (;;) {
        line.clear();
        int c;
        while ((c = fgetc(f)) != EOF && c != '\n') line += (char)c;
        if (c == EOF && line.empty()) break;
        number++;
        if (!line.empty() && line.back() == '\r') line.pop_back();

        // Split into words on blanks and tabs.
        std::vector<std::string> words;
        size_t p = 0;
        while (p < line.size()) {
            while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) p++;
            size_t start = p;
            while (p < line.size() && line[p] != ' ' && line[p] != '\t') p++;
            if (p > start) words.push_back(line.substr(start, p - start));
        }
        if (words.empty() || words[0][0] == '#') continue;
        if (words.size() != 2) {
            fclose(f);
            script_error(name, number, "want 'TICK KEYS', got '%s'", line.c_str());
        }
        KeyStep step{0, false, INPUT{}};
        if (!parse_number(words[0].c_str(), TICK_MAX, &step.tick) || step.tick < 1) {
            fclose(f);
            script_error(name, number, "bad tick '%s' (ticks count from 1)", words[0].c_str());
        }
        if (!steps.empty() && step.tick <= steps.back().tick) {
            fclose(f);
            script_error(name, number, "tick %lld is not after tick %lld", step.tick, steps.back().tick);
        }
        const std::string &keys = words[1];
        if (keys == "esc") {
            step.esc = true;
        } else if (keys != "-") {
            for (char k : keys) {
                uint8_t INPUT::*field = nullptr;
                for (const KeyName &n : key_names)
                    if (n.letter == k) field = n.field;
                if (!field) {
                    fclose(f);
                    script_error(name, number, "bad key '%c' in '%s' (keys are L R A Z S U D, '-' or 'esc')",
                                 k, keys.c_str());
                }
                step.held.*field = 1;
            }
        }
        steps.push_back(step);
    }
    bool bad = ferror(f);
    fclose(f);
    if (bad) fail("cannot read key script %s", name);
    return steps;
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

// Draws the frame as the game would show it now and saves it.
void take_shot(BITMAP *frame, STATE *state, const Shot &shot) {
    draw_level(frame, state);
    // The frame drawing fades the palette itself at the end of a level, so
    // the palette to save with the picture is the one now set.
    PALETTE pal;
    get_palette(pal);
    if (save_bitmap(shot.file.c_str(), frame, pal) != 0)
        fail("cannot save the frame of tick %lld to %s", shot.tick, shot.file.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    Options o = parse_args(argc, argv);

    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) fail("cannot start Allegro");
    set_color_depth(8);

    std::vector<KeyStep> script;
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
        dat = load_game_datafile(o.data);
        if (!dat) {
            unload_levelset(set);
            fail("cannot load the data file %s, or it does not hold the game's pictures and palette", o.data);
        }
        set_palette(game_palette());
        frame = create_bitmap_ex(8, o.width, o.height);
        if (!frame) fail("out of memory for a %dx%d frame", o.width, o.height);
    }

    for (long long i = 0; i < o.rand_skip; i++) rand();

    STATE *state = init_state(level);
    if (!state) fail("out of memory building the level");

    for (Shot &s : o.shots)
        if (s.tick == 0) {
            take_shot(frame, state, s);
            s.taken = true;
        }

    INPUT held{};
    size_t next_step = 0;
    long long ticks = 0;
    while (ticks < o.max_ticks) {
        long long t = ticks + 1;
        if (next_step < script.size() && script[next_step].tick == t) {
            const KeyStep &step = script[next_step++];
            if (step.esc) break;
            held = step.held;
        }
        int r = update_logic(state, held);
        ticks = t;
        if (o.trace) print_trace(t, r, state);
        for (Shot &s : o.shots)
            if (s.tick == t) {
                take_shot(frame, state, s);
                s.taken = true;
            }
        if (r) break;
    }

    int saved = state->sheep_saved, lost = state->sheep_lost, needed = level->sheep_needed;
    bool passed = saved >= needed;
    printf("level %lld: saved %d lost %d needed %d ticks %lld %s\n", o.level, saved, lost, needed, ticks,
           passed ? "passed" : "failed");
    fflush(stdout);

    int status = passed ? 0 : 2;
    for (const Shot &s : o.shots)
        if (!s.taken) {
            fprintf(stderr, "hurdlemoor-sim: no frame for tick %lld (%s): the run ended after tick %lld\n",
                    s.tick, s.file.c_str(), ticks);
            status = 1;
        }

    shut_down_state(state);
    if (frame) destroy_bitmap(frame);
    if (dat) {
        unload_datafile(dat);
        dat = nullptr;
    }
    unload_levelset(set);
    return status;
}
END_OF_MAIN()
