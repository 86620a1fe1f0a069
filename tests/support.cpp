/*
 * Supplies the tests with a display-less Allegro, temporary files that clean up after themselves,
 * and levels and states to run the game logic on. The first request for a temporary path creates
 * the process's folder and installs the exit and signal handlers that remove it; later paths lie
 * inside that folder. Worlds come in two ways: make_level with Sim goes through init_state, while
 * HandWorld wires its grids and lists directly. Either way the world object owns what it holds and
 * frees it in its destructor, with the contents of cells going before the grids that lead to them.
 */
#include "support.h"

#include <allegro.h>
#include <ftw.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "alloc.h"
#include "load.h"
#include "logic.h"

void start_allegro_headless(void) {
    static bool started = false;
    if (started) return;
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) abort();
    set_color_depth(8);
    started = true;
}

// Everything a test process writes goes into one folder of its own under
// TMPDIR, removed when the process ends however it ends: passed, failed, or
// stopped by a fatal signal (a crash, an abort from a sanitizer, Ctrl-C).
// HM_KEEP_TEST_FILES=1 keeps the folder for a look after a failure.
static std::string temp_root;
// The process that made the folder; a forked child has another id and so leaves the folder alone.
static pid_t temp_owner = -1;

// Unset, empty and exactly "0" mean no; any other value, even "no", keeps the folder.
static bool keep_test_files(void) {
    const char *keep = getenv("HM_KEEP_TEST_FILES");
    return keep && *keep && strcmp(keep, "0") != 0;
}

// Returning 0 keeps nftw walking, so one entry that cannot be removed does not stop the rest from
// going.
static int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
}

static void remove_temp_root(void) {
    // A forked child that never reached exec must not take its parent's files.
    if (temp_root.empty() || getpid() != temp_owner) return;
    if (keep_test_files()) {
        fprintf(stderr, "test files kept in %s\n", temp_root.c_str());
        return;
    }
    // FTW_DEPTH visits a folder after its contents, so it is empty by the time remove reaches it.
    // FTW_PHYS does not follow symbolic links, so only the link goes and never its target.
    nftw(temp_root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// SIGALRM too: a test that guards against a hang with alarm() ends by it.
static const int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGINT, SIGHUP, SIGALRM};
// Runs parallel to FATAL_SIGNALS: the same index holds the action that signal had before
// temp_root_dir replaced it.
static struct sigaction previous_action[sizeof FATAL_SIGNALS / sizeof FATAL_SIGNALS[0]];

// Cleans up, then hands the signal to whoever had it before (the default
// action, or a sanitizer's report): a fault raised by the hardware comes
// back as soon as the faulting instruction runs again, a signal sent by
// someone (kill, abort, Ctrl-C) is sent anew.
static void on_fatal_signal(int sig, siginfo_t *info, void *) {
    remove_temp_root();
    // With the name gone, a later call of remove_temp_root, such as the one at exit, returns at
    // its first check.
    temp_root.clear();
    // The earlier action must be back before this handler returns, or a faulting instruction would
    // run again straight into this handler without end.
    for (size_t i = 0; i < sizeof FATAL_SIGNALS / sizeof FATAL_SIGNALS[0]; i++)
        if (FATAL_SIGNALS[i] == sig) sigaction(sig, &previous_action[i], nullptr);
    // An alarm comes from the kernel with a positive code, but no
    // instruction brings it back: it is raised anew like a sent one.
    if (info->si_code <= 0 || sig == SIGALRM) raise(sig);
}

// The folder name and its owner are set before any handler is installed, since the handlers read
// both.
static const std::string &temp_root_dir(void) {
    if (!temp_root.empty()) return temp_root;
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/hurdlemoor-test-XXXXXX";
    // mkdtemp overwrites the six X's in place, so tmpl holds the real name afterwards.
    if (!mkdtemp(tmpl.data())) abort();
    temp_root = tmpl;
    temp_owner = getpid();
    atexit(remove_temp_root);
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof FATAL_SIGNALS / sizeof FATAL_SIGNALS[0]; i++)
        sigaction(FATAL_SIGNALS[i], &action, &previous_action[i]);
    return temp_root;
}

std::string make_temp_dir(void) {
    std::string tmpl = temp_root_dir() + "/XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    return tmpl;
}

// All calls share one folder, so a name used twice overwrites the earlier file. The stream closes
// on return, which leaves the text written out before the caller opens the path.
std::string write_temp_file(const std::string &name, const std::string &text) {
    static std::string dir = make_temp_dir();
    std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path;
}

// The serial number gives each call its own file name. The file is removed whether or not the set
// was accepted, and the caller owns the set returned.
LEVELSET *load_levelset_text(const std::string &text) {
    static int serial = 0;
    std::string path = write_temp_file("set" + std::to_string(serial++) + ".hmr", text);
    LEVELSET *set = load_levelset(path.c_str());
    unlink(path.c_str());
    return set;
}

std::string source_path(const std::string &relative) { return std::string(HM_SOURCE_DIR) + "/" + relative; }
std::string build_path(const std::string &relative) { return std::string(HM_BUILD_DIR) + "/" + relative; }

const std::string TINY =
    "A tiny set\n"
    "Levels 1\n"
    "Size (3, 2)\n"
    "111\n110\n"
    "000\n010\n"
    "400\n000\n"
    "000\n001\n"
    "Blowers 1\n"
    "(0, 1, 1) 1\n"
    "Sheep 5 Sheep Needed 3 Initial Sheep Delay 100 Sheep Interval 200\n"
    "Player (1, 0) 0\n";

// Only the first match changes: replacing "000" alters the third grid row and leaves the later
// ones. Text that is not found records a failure but lets the test go on with the unchanged
// example.
std::string tiny_with(const std::string &from, const std::string &to) {
    std::string text = TINY;
    size_t at = text.find(from);
    if (at == std::string::npos)
        ADD_FAILURE() << "no \"" << from << "\" in the example";
    else
        text.replace(at, from.size(), to);
    return text;
}

// ---- Worlds ---------------------------------------------------------------

template <typename T>
static T **make_grid(int w, int h) {
    // Rows come first, so cells are grid[y][x]. Zeroed memory makes number cells 0 and pointer
    // cells null, which is an empty column or list.
    T **grid = (T **)calloc(h, sizeof(T *));
    for (int y = 0; y < h; y++) grid[y] = (T *)calloc(w, sizeof(T));
    return grid;
}

// Takes the height the grid was made with. Whatever pointer cells lead to is not freed and must be
// released beforehand.
template <typename T>
static void free_grid(T **grid, int h) {
    if (!grid) return;
    for (int y = 0; y < h; y++) free(grid[y]);
    free(grid);
}

// Each character becomes its digit, '4' giving 4. Rows that are given must number h; one shorter
// than w makes at() throw.
static uint8_t **digit_grid(const std::vector<std::string> &rows, int w, int h) {
    uint8_t **grid = make_grid<uint8_t>(w, h);
    if (!rows.empty())
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) grid[y][x] = (uint8_t)(rows[y].at(x) - '0');
    return grid;
}

LEVEL *make_level(const std::vector<std::string> &ground, const std::vector<std::string> &blocks,
                  const std::vector<std::string> &top, const std::vector<BLOWER> &blowers, int player_x,
                  int player_y, int player_dir) {
    LEVEL *level = (LEVEL *)calloc(1, sizeof(LEVEL));
    // The size comes from ground alone, so it needs at least one row, and neither side may exceed
    // 255 to fit the 8-bit fields.
    int h = (int)ground.size(), w = (int)ground[0].size();
    level->w = (uint8_t)w;
    level->h = (uint8_t)h;
    level->ground = digit_grid(ground, w, h);
    level->blocks = digit_grid(blocks, w, h);
    level->top = digit_grid(top, w, h);
    level->base = digit_grid({}, w, h);
    level->num_blowers = (int32_t)blowers.size();
    level->blowers = (BLOWER *)malloc(blowers.size() * sizeof(BLOWER));
    for (size_t i = 0; i < blowers.size(); i++) level->blowers[i] = blowers[i];
    level->num_sheep = 3;
    level->sheep_needed = 1;
    level->sheep_delay = 100;
    level->sheep_interval = 200;
    level->player_x = (uint8_t)player_x;
    level->player_y = (uint8_t)player_y;
    level->player_dir = (uint8_t)player_dir;
    return level;
}

// The height must still be the one the level was made with, as it says how many rows to free.
void free_level(LEVEL *level) {
    if (!level) return;
    free_grid(level->ground, level->h);
    free_grid(level->blocks, level->h);
    free_grid(level->top, level->h);
    free_grid(level->base, level->h);
    free(level->blowers);
    free(level);
}

// Takes over lvl: the destructor frees it, so the test must not.
Sim::Sim(LEVEL *lvl, const DEAL *deal) : level(lvl) {
    DEAL start = game_deal(0);
    state = init_state(lvl, deal ? deal : &start);
}

// The state refers to its level, so it is shut down while the level still exists.
Sim::~Sim() {
    shut_down_state(state);
    free_level(level);
}

HandWorld::HandWorld(int w, int h) {
    level.w = (uint8_t)w;
    level.h = (uint8_t)h;
    level.ground = make_grid<uint8_t>(w, h);
    level.blocks = make_grid<uint8_t>(w, h);
    level.top = make_grid<uint8_t>(w, h);
    level.base = make_grid<uint8_t>(w, h);
    level.sheep_delay = 100;
    level.sheep_interval = 100;
    // The state points at the level inside this same object, which is why a HandWorld cannot be
    // copied.
    state.level = &level;
    state.w = (uint8_t)w;
    state.h = (uint8_t)h;
    state.columns = make_grid<BLOCK *>(w, h);
    state.blower_cells = make_grid<BLOWER_LIST *>(w, h);
    state.end_timer = 128;
}

HandWorld::~HandWorld() {
    // Blocks and blower nodes are reachable only through the cells, so they go before the grids.
    for (int y = 0; y < level.h; y++)
        for (int x = 0; x < level.w; x++) {
            set_column(&state, x, y, {});
            free_blower_list(state.blower_cells[y][x]);
        }
    free_grid(state.columns, level.h);
    free_grid(state.blower_cells, level.h);
    // Released sheep, and the blocks and sheep a tick put aside, come from
    // hm_malloc.
    free_chain(state.sheep);
    free_chain(state.spare_sheep);
    free_chain(state.spare_blocks);
    free_grid(level.ground, level.h);
    free_grid(level.blocks, level.h);
    free_grid(level.top, level.h);
    free_grid(level.base, level.h);
}

// Turns the bottom-first kinds into the top-down order of a column: {1, 4} becomes (4, 1.0), (1,
// 0.0). An empty list clears the cell.
void HandWorld::column(int x, int y, const std::vector<int> &kinds) {
    std::vector<std::pair<int, float>> top_down;
    for (size_t i = kinds.size(); i-- > 0;) top_down.push_back({kinds[i], (float)i});
    set_column(&state, x, y, top_down);
}

BLOCK *HandWorld::insert_block(int x, int y, int kind, float z) {
    BLOCK *b = (BLOCK *)malloc(sizeof(BLOCK));
    *b = BLOCK{nullptr, (uint8_t)kind, z, 0.0f};
    // Walks the links rather than the nodes, so the top of a column needs no special case. With
    // blocks at 2 and 0, a new one at 1 lands between them; at equal height the new one goes
    // above.
    BLOCK **at = &state.columns[y][x];
    while (*at && (*at)->z > z) at = &(*at)->next;
    b->next = *at;
    *at = b;
    return b;
}

void HandWorld::add_blower(int x, int y, int z, int dir) {
    // The cells' lists point into the array, which may move as it grows.
    for (int cy = 0; cy < level.h; cy++)
        for (int cx = 0; cx < level.w; cx++) {
            free_blower_list(state.blower_cells[cy][cx]);
            state.blower_cells[cy][cx] = nullptr;
        }
    blowers.push_back(BLOWER{(uint8_t)x, (uint8_t)y, (uint8_t)z, (uint8_t)dir});
    level.blowers = blowers.data();
    level.num_blowers = (int32_t)blowers.size();
    // Every list is rebuilt, as the earlier addresses may be stale. Each node goes in at the
    // front, so the blower added last comes first in its cell.
    for (BLOWER &b : blowers) {
        BLOWER_LIST *node = (BLOWER_LIST *)malloc(sizeof(BLOWER_LIST));
        node->blower = &b;
        node->next = state.blower_cells[b.y][b.x];
        state.blower_cells[b.y][b.x] = node;
    }
}

void HandWorld::sheep_flow(int num_sheep, int delay, int interval) {
    level.num_sheep = num_sheep;
    level.sheep_delay = delay;
    level.sheep_interval = interval;
    state.sheep_left = num_sheep;
    state.release_timer = delay;
}

// Leaves sheep_left and num_sheep alone, so a sheep added this way is not counted as released.
SHEEP *HandWorld::add_sheep(float x, float y, float z, float vx, float vy, float vz) {
    SHEEP *s = (SHEEP *)malloc(sizeof(SHEEP));
    *s = SHEEP{state.sheep, nullptr, x, y, z, vx, vy, vz};
    // The list is linked both ways, so the old first sheep must point back to the new one.
    if (state.sheep) state.sheep->prev = s;
    state.sheep = s;
    return s;
}

int HandWorld::sheep_count() const {
    int n = 0;
    for (SHEEP *s = state.sheep; s; s = s->next) n++;
    return n;
}

// Keeps the order it is given without sorting, so callers must pass the highest block first.
void set_column(STATE *state, int x, int y, const std::vector<std::pair<int, float>> &nodes) {
    BLOCK *node = state->columns[y][x];
    while (node) {
        BLOCK *below = node->next;
        free(node);
        node = below;
    }
    // tail is the link to fill next, starting with the cell itself, so blocks are appended in
    // order and the last next stays null.
    BLOCK **tail = &state->columns[y][x];
    *tail = nullptr;
    for (auto [kind, z] : nodes) {
        BLOCK *b = (BLOCK *)malloc(sizeof(BLOCK));
        b->next = nullptr;
        b->kind = (uint8_t)kind;
        b->z = z;
        b->vz = 0.0f;
        *tail = b;
        tail = &b->next;
    }
}

// Speeds are left out, so two equal results do not show that the blocks are at rest.
std::vector<std::pair<int, float>> column_of(STATE *state, int x, int y) {
    std::vector<std::pair<int, float>> nodes;
    for (BLOCK *b = state->columns[y][x]; b; b = b->next) nodes.push_back({b->kind, b->z});
    return nodes;
}
