// libFuzzer target for the level set reader, built by scripts/fuzz.sh.
//
// Every input is written to a file and loaded. The reader must agree with the
// first loader (tests/support_oracle_load.h, formatted input) on every input:
// the same verdict and the same values, except that it refuses a number
// beyond 32 bits that the other reads wrapped around. A refusal must name a
// place inside the text, and reading the bytes from memory must give what
// reading the file gave. A set the reader accepts must hold only values
// inside the ranges the rest of the game relies on, and each of its first
// levels is then built into a state and played for a while under keys taken
// from the input and drawn now and then, so that whatever the reader lets
// through is also something the logic and the renderer survive. Every set
// the reader accepts is also written out by the level editor's writer and
// must read back as the very same set.
#include <allegro.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "alloc.h"
#include "draw.h"
#include "edit.h"
#include "load.h"
#include "datafile.h"
#include "logic.h"
#include "records.h"
#include "save.h"
#include "sheep.h"
#include "support_oracle_load.h"

static int input_fd = -1;
static std::string input_path;
static BITMAP *frame;
static ARTWORK art;

static void fail(const char *what) {
    fprintf(stderr, "fuzz_load: %s\n", what);
    abort();
}

static void check_level(const LEVEL *l) {
    if (!l->ground || !l->blocks || !l->top || !l->base) fail("accepted level without its grids");
    if (l->num_blowers < 1 || !l->blowers) fail("accepted level without blowers");
    if (l->num_sheep < 1 || l->sheep_needed < 0 || l->sheep_needed > l->num_sheep)
        fail("accepted sheep counts out of range");
    if (l->sheep_delay <= 50 || l->sheep_interval <= 50) fail("accepted timing out of range");
    if (l->player_x >= l->w || l->player_y >= l->h || l->player_dir > 3) fail("accepted player out of range");
    for (int i = 0; i < l->num_blowers; i++) {
        const BLOWER &b = l->blowers[i];
        if (b.x >= l->w || b.y >= l->h || b.dir > 3) fail("accepted blower out of range");
    }
    for (int y = 0; y < l->h; y++)
        for (int x = 0; x < l->w; x++) {
            uint8_t t = l->top[y][x];
            if (!(t == 0 || t == KIND_BLOCK || (t >= KIND_SLOPE_AWAY && t <= KIND_SLOPE_LEFT)))
                fail("accepted a top kind that is no piece");
            // Reads every cell of the other grids, so that a row that was
            // never filled in shows up under the sanitizers.
            volatile int sum = l->ground[y][x] + l->blocks[y][x] + l->base[y][x];
            (void)sum;
        }
}

// The keys the player can hold; the input picks which are down.
static uint8_t INPUT::*const KEYS[] = {&INPUT::left,   &INPUT::right, &INPUT::forward, &INPUT::backward,
                                       &INPUT::action, &INPUT::up,    &INPUT::down};

static void play_level(LEVEL *level, const uint8_t *data, size_t size) {
    const DEAL deal = game_deal(0);
    STATE *state = init_state(level, &deal);
    if (!state) fail("a state could not be built from an accepted level");
    // Big levels cost a pass over every cell per tick; keep each input quick.
    int cells = level->w * level->h;
    int ticks = cells > 4096 ? 60 : 400;
    INPUT held;
    for (int t = 0; t < ticks; t++) {
        if (t % 16 == 0) {
            uint8_t pick = size ? data[(size_t)(t / 16) % size] : 0;
            for (int k = 0; k < 7; k++) held.*KEYS[k] = (pick >> k) & 1;
        }
        int over = update_logic(state, held);
        if (t % 100 == 50) draw_level(frame, state, &art);
        int in_play = 0;
        for (SHEEP *s = state->sheep; s; s = s->next) in_play++;
        int released = level->num_sheep - state->sheep_left;
        if (state->sheep_saved + state->sheep_lost + in_play != released) fail("a sheep went missing");
        if (over) break;
    }
    draw_level(frame, state, &art);
    shut_down_state(state);
}

// The writer's text of an accepted set reads back as that set.
static void check_round_trip(const LEVELSET *set) {
    size_t size = 0;
    char *text = format_levelset(set, &size);
    if (!text) fail("no text for an accepted set");
    LOAD_FAULT fault;
    LEVELSET *back = read_levelset(text, size, &fault);
    if (!back) {
        print_load_fault(stderr, "written", &fault);
        fail("the written set is refused");
    }
    if (!levelsets_equal(back, set)) fail("the written set reads back different");
    unload_levelset(back);
    free(text);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *datafile = getenv("HM_FUZZ_DATAFILE");
    if (!datafile) fail("HM_FUZZ_DATAFILE must name the game's data file");
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) fail("no game library");
    set_color_depth(8);
    dat = load_game_datafile(datafile);
    if (!dat) fail("cannot load the data file");
    art = datafile_artwork(dat);
    frame = create_bitmap(160, 120);
    if (!frame) fail("no frame bitmap");
    // The input file is unlinked as soon as it is made and reached through
    // its descriptor, so that nothing is left behind however a run ends.
    const char *tmp = getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/hm-fuzz-XXXXXX";
    input_fd = mkstemp(name.data());
    if (input_fd < 0) fail("no temporary file");
    unlink(name.c_str());
    input_path = "/proc/self/fd/" + std::to_string(input_fd);
    return 0;
}

// The place of a refusal lies in the text: a line that exists, and a column
// at most one past its end.
static void check_place(const LOAD_FAULT &fault, const uint8_t *data, size_t size) {
    if (fault.kind == LOAD_FAULT_MEMORY) fail("out of memory with nothing armed");
    if (fault.kind != LOAD_FAULT_TEXT && fault.kind != LOAD_FAULT_RANGE) fail("the file could not be read");
    if (fault.line < 1 || fault.column < 1) fail("a fault in the text without its place");
    size_t line_start = 0;
    int line = 1;
    for (size_t i = 0; i < size && line < fault.line; i++)
        if (data[i] == '\n') {
            line++;
            line_start = i + 1;
        }
    if (line != fault.line) fail("a fault on a line beyond the text");
    size_t line_end = line_start;
    while (line_end < size && data[line_end] != '\n') line_end++;
    if ((size_t)fault.column > line_end - line_start + 1) fail("a fault beyond the end of its line");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (ftruncate(input_fd, 0) != 0) fail("cannot write the input");
    if (size && pwrite(input_fd, data, size, 0) != (ssize_t)size) fail("short write");

    hm_alloc_arm(0);
    LOAD_FAULT fault;
    LEVELSET *set = load_levelset_fault(input_path.c_str(), &fault);
    LEVELSET *expected = oracle_load_levelset(input_path.c_str());
    std::string difference = disagreement(set, fault, expected);
    if (!difference.empty()) {
        fprintf(stderr, "fuzz_load: %s\n", difference.c_str());
        print_load_fault(stderr, "input", &fault);
        fail("the reader and the first loader disagree");
    }
    unload_levelset(expected);
    if (!set) check_place(fault, data, size);

    LOAD_FAULT memory_fault;
    LEVELSET *from_memory = read_levelset((const char *)data, size, &memory_fault);
    if (!levelset_difference(set, from_memory).empty() || memory_fault.kind != fault.kind ||
        memory_fault.line != fault.line || memory_fault.column != fault.column)
        fail("reading from memory and from the file differ");
    unload_levelset(from_memory);

    if (set) {
        if (set->num_levels < 0) fail("negative level count accepted");
        bool terminated = false;
        for (int i = 0; i < 41; i++) terminated |= set->title[i] == 0;
        if (!terminated) fail("title not terminated");
        for (int i = 0; i < set->num_levels; i++) check_level(&set->levels[i]);
        check_round_trip(set);
        for (int i = 0; i < set->num_levels && i < 3; i++) play_level(&set->levels[i], data, size);
    }
    unload_levelset(set);
    return 0;
}
