#include "edit.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "load.h"
#include "reason.h"

// ---- The history ------------------------------------------------------------
//
// Every change is recorded so that applying it swaps the value it holds with
// the one in the set: applied once it makes the change, applied again it
// takes it back, and again it makes it anew. Undo applies a step's changes
// last to first, redo first to last, and neither ever allocates, so that
// neither can fail. A cell change is a few bytes; only a resize keeps a
// whole level (the other version of it), and only blower changes keep a
// blower array.

namespace {

enum {
    CHANGE_CELL,     // level, grid, x, y: value is the other cell value
    CHANGE_PLAYER,   // level: x, y and value (the direction) are the other start
    CHANGE_NUMBER,   // level, grid (EDIT_SHEEP...): value is the other number
    CHANGE_TITLE,    // held: the other title, 41 bytes
    CHANGE_BLOWERS,  // level: held is the other blower array, value its count
    CHANGE_LEVEL,    // level: held is a LEVEL record holding the other version;
                     // grid says what made it (LEVEL_*), value how many cells
    CHANGE_PLACE,    // level: held is a LEVEL record; value non-zero while it holds
                     // a level out of the set, which applying puts back at `level`
                     // (applying again takes it out into held)
    CHANGE_MOVE,     // the level at `level` moves to `value` (and the two swap)
};

// The grids, as a step's description names them.
const char *const GRID_NAMES[] = {"the ground", "the blocks", "the top pieces", "the pens"};

// What a whole-level change was, for describing it.
enum { LEVEL_RESIZE, LEVEL_FILL_GROUND, LEVEL_FILL_BLOCKS, LEVEL_FILL_TOP, LEVEL_FILL_BASE, LEVEL_PASTE };

struct CHANGE {
    uint8_t kind;
    uint8_t grid;
    uint8_t x, y;
    int32_t level;
    int32_t value;
    void *held;
};

}  // namespace

struct EDIT_SESSION {
    LEVELSET *set;
    int32_t level_capacity;  // LEVEL records the set's array has room for

    CHANGE *changes;
    int64_t num_changes, change_capacity;
    int64_t *step_start;  // index of each step's first change
    int64_t num_steps, step_capacity;
    int64_t done;   // steps applied; those from done on can be redone
    int64_t saved;  // done at the last save; -1 when that point is gone

    int grouping;       // between edit_begin and edit_end
    int group_started;  // the group has its step already
    int last_level;
};

namespace {

EDIT_RESULT done_ok(void) {
    EDIT_RESULT r;
    r.ok = 1;
    r.why[0] = 0;
    return r;
}

__attribute__((format(printf, 1, 2))) EDIT_RESULT refuse(const char *format, ...) {
    EDIT_RESULT r;
    r.ok = 0;
    va_list args;
    va_start(args, format);
    vfail_with(r.why, sizeof r.why, format, args);
    va_end(args);
    return r;
}

EDIT_RESULT out_of_memory(void) { return refuse("out of memory"); }

// The level a new set or an added level starts from: a 5 x 5 meadow with a
// blower on the left whose sheep roll right into a pen, and the cursor at
// the front facing the moor. It passes by itself, so the designer starts
// from something that works.
int make_start_level(LEVEL *level) {
    enum { SIDE = 5 };
    if (!make_level_grids(level, SIDE, SIDE)) return 0;
    level->blowers = (BLOWER *)hm_malloc(sizeof(BLOWER));
    if (!level->blowers) {
        free_level_contents(level);
        return 0;
    }
    for (int y = 0; y < SIDE; y++) memset(level->ground[y], 1, SIDE);
    level->ground[2][3] = 0;
    level->base[2][3] = 1;
    level->num_blowers = 1;
    level->blowers[0] = BLOWER{1, 2, 1, 1};
    level->num_sheep = 1;
    level->sheep_needed = 1;
    // Time for the player to look round before the first sheep comes, as
    // the level design guide advises for a first delay.
    level->sheep_delay = 300;
    level->sheep_interval = 200;
    level->player_x = 2;
    level->player_y = 4;
    level->player_dir = 0;
    return 1;
}

void free_change(CHANGE *c) {
    switch (c->kind) {
    case CHANGE_TITLE:
    case CHANGE_BLOWERS: free(c->held); break;
    case CHANGE_LEVEL: free_level_copy((LEVEL *)c->held); break;
    case CHANGE_PLACE:
        if (c->value) free_level_contents((LEVEL *)c->held);
        free(c->held);
        break;
    default: break;
    }
    c->held = nullptr;
}

template <typename T>
void swap_values(T &a, T &b) {
    T t = a;
    a = b;
    b = t;
}

// Applies one change (see the top of this file); returns the index of the
// level it touched, or -1.
int apply(LEVELSET *set, CHANGE *c) {
    switch (c->kind) {
    case CHANGE_CELL: {
        LEVEL *l = &set->levels[c->level];
        uint8_t **grids[4] = {l->ground, l->blocks, l->top, l->base};
        uint8_t *cell = &grids[c->grid][c->y][c->x];
        uint8_t old = *cell;
        *cell = (uint8_t)c->value;
        c->value = old;
        return c->level;
    }
    case CHANGE_PLAYER: {
        LEVEL *l = &set->levels[c->level];
        swap_values(l->player_x, c->x);
        swap_values(l->player_y, c->y);
        uint8_t dir = l->player_dir;
        l->player_dir = (uint8_t)c->value;
        c->value = dir;
        return c->level;
    }
    case CHANGE_NUMBER: {
        LEVEL *l = &set->levels[c->level];
        int32_t *fields[4] = {&l->num_sheep, &l->sheep_needed, &l->sheep_delay, &l->sheep_interval};
        swap_values(*fields[c->grid], c->value);
        return c->level;
    }
    case CHANGE_TITLE: {
        char old[sizeof set->title];
        memcpy(old, set->title, sizeof old);
        memcpy(set->title, c->held, sizeof old);
        memcpy(c->held, old, sizeof old);
        return -1;
    }
    case CHANGE_BLOWERS: {
        LEVEL *l = &set->levels[c->level];
        BLOWER *blowers = l->blowers;
        l->blowers = (BLOWER *)c->held;
        c->held = blowers;
        swap_values(l->num_blowers, c->value);
        return c->level;
    }
    case CHANGE_LEVEL: swap_values(set->levels[c->level], *(LEVEL *)c->held); return c->level;
    case CHANGE_PLACE: {
        LEVEL *held = (LEVEL *)c->held;
        LEVEL *at = &set->levels[c->level];
        size_t after = (size_t)(set->num_levels - c->level);
        if (c->value) {
            memmove(at + 1, at, sizeof(LEVEL) * after);
            *at = *held;
            set->num_levels++;
            c->value = 0;
            return c->level;
        }
        *held = *at;
        memmove(at, at + 1, sizeof(LEVEL) * (after - 1));
        set->num_levels--;
        c->value = 1;
        return c->level < set->num_levels ? c->level : set->num_levels - 1;
    }
    case CHANGE_MOVE: {
        int from = c->level, to = c->value;
        LEVEL moving = set->levels[from];
        if (from < to)
            memmove(&set->levels[from], &set->levels[from + 1], sizeof(LEVEL) * (size_t)(to - from));
        else
            memmove(&set->levels[to + 1], &set->levels[to], sizeof(LEVEL) * (size_t)(from - to));
        set->levels[to] = moving;
        c->level = to;
        c->value = from;
        return to;
    }
    default: return -1;
    }
}

// Grows an array of `size`-byte entries to hold at least `need`; 0 when
// memory runs out (the array is then as it was).
int grow(void **array, int64_t *capacity, int64_t need, size_t size) {
    if (need <= *capacity) return 1;
    int64_t wanted = *capacity < 16 ? 16 : *capacity * 2;
    if (wanted < need) wanted = need;
    void *larger = hm_malloc(size * (size_t)wanted);
    if (!larger) return 0;
    if (*array) memcpy(larger, *array, size * (size_t)*capacity);
    free(*array);
    *array = larger;
    *capacity = wanted;
    return 1;
}

// Room for n more changes and a step; 0 when memory runs out.
int reserve(EDIT_SESSION *s, int64_t n) {
    return grow((void **)&s->changes, &s->change_capacity, s->num_changes + n, sizeof(CHANGE)) &&
           grow((void **)&s->step_start, &s->step_capacity, s->num_steps + 1, sizeof(int64_t));
}

// Forgets the steps that could be redone.
void drop_redo(EDIT_SESSION *s) {
    if (s->done == s->num_steps) return;
    int64_t first = s->step_start[s->done];
    for (int64_t i = first; i < s->num_changes; i++) free_change(&s->changes[i]);
    s->num_changes = first;
    s->num_steps = s->done;
    if (s->saved > s->done) s->saved = -1;
}

// Records a change that has room reserved (reserve) and applies it; it
// opens a new step unless it joins the open group's step.
void record(EDIT_SESSION *s, CHANGE c) {
    if (!s->grouping || !s->group_started) {
        drop_redo(s);
        s->step_start[s->num_steps++] = s->num_changes;
        s->done = s->num_steps;
        s->group_started = s->grouping;
    }
    CHANGE *at = &s->changes[s->num_changes++];
    *at = c;
    apply(s->set, at);
}

CHANGE make_change(int kind, int level) {
    CHANGE c;
    memset(&c, 0, sizeof c);
    c.kind = (uint8_t)kind;
    c.level = level;
    return c;
}

// Room in the set's level array for one more level.
int room_for_level(EDIT_SESSION *s) {
    LEVELSET *set = s->set;
    if (set->num_levels < s->level_capacity) return 1;
    int64_t capacity = s->level_capacity;
    void *levels = set->levels;
    if (!grow(&levels, &capacity, (int64_t)set->num_levels + 1, sizeof(LEVEL))) return 0;
    set->levels = (LEVEL *)levels;
    s->level_capacity = (int32_t)capacity;
    return 1;
}

// Puts *level (whose contents the set takes over) into the set at index at,
// as one step.
EDIT_RESULT place_level(EDIT_SESSION *s, int at, LEVEL *level) {
    if (!room_for_level(s) || !reserve(s, 1)) {
        free_level_copy(level);
        return out_of_memory();
    }
    CHANGE c = make_change(CHANGE_PLACE, at);
    c.held = level;
    c.value = 1;
    record(s, c);
    return done_ok();
}

EDIT_RESULT check_level(const EDIT_SESSION *s, int level) {
    if (level < 0 || level >= s->set->num_levels)
        return refuse("there is no level %d; the set has %d", level + 1, (int)s->set->num_levels);
    return done_ok();
}

EDIT_RESULT check_cell(const LEVEL *l, int x, int y, const char *what) {
    if (x < 0 || x >= l->w || y < 0 || y >= l->h)
        return refuse("%s must stand inside the level (x 0 to %d, y 0 to %d)", what, l->w - 1, l->h - 1);
    return done_ok();
}

EDIT_RESULT check_direction(int dir, const char *what) {
    if (!level_direction_valid(dir))
        return refuse("%s faces 0 (away), 1 (right), 2 (towards) or 3 (left)", what);
    return done_ok();
}

// A value a designer may give one grid of a cell.
EDIT_RESULT check_value(int grid, int value) {
    switch (grid) {
    case EDIT_GROUND:
    case EDIT_BLOCKS:
        if (value < 0 || value > LEVEL_MAX_HEIGHT)
            return refuse("a cell holds 0 to %d %s", LEVEL_MAX_HEIGHT,
                          grid == EDIT_GROUND ? "ground cubes" : "blocks");
        break;
    case EDIT_TOP:
        if (!level_top_valid(value))
            return refuse("a top piece is 0 (none), 1 (a block) or 4 to 7 (a slope); %d is none of them",
                          value);
        break;
    default:
        if (value != 0 && value != 1) return refuse("a cell is a pen (1) or not (0)");
        break;
    }
    return done_ok();
}

// The height of a cell's surface: where a blower standing in it stands.
int cell_height(const LEVEL *l, int x, int y) {
    return l->ground[y][x] + l->blocks[y][x] + (l->top[y][x] ? 1 : 0);
}

EDIT_RESULT check_blower(const LEVEL *l, BLOWER b) {
    EDIT_RESULT r = check_cell(l, b.x, b.y, "a blower");
    if (!r.ok) return r;
    return check_direction(b.dir, "a blower");
}

// Replaces a level's blowers by the count given, from `from` with `with`
// put at index `at` (or none when at is -1) and index `skip` left out (or
// none when skip is -1), as one step.
EDIT_RESULT change_blowers(EDIT_SESSION *s, int level, int count, const BLOWER *from, int from_count, int at,
                           BLOWER with, int skip) {
    BLOWER *blowers = (BLOWER *)hm_malloc(sizeof(BLOWER) * (size_t)count);
    if (!blowers) return out_of_memory();
    int n = 0;
    for (int i = 0; i < from_count; i++) {
        if (i == skip) continue;
        blowers[n++] = i == at ? with : from[i];
    }
    if (at == from_count) blowers[n++] = with;
    if (!reserve(s, 1)) {
        free(blowers);
        return out_of_memory();
    }
    CHANGE c = make_change(CHANGE_BLOWERS, level);
    c.held = blowers;
    c.value = count;
    record(s, c);
    return done_ok();
}

// Records a cell's new value (checked already). A blower standing in the
// cell rises or sinks with its surface in the same step, so that none is
// left floating over a lowered cell or buried in a raised one; refused when
// it would go past the heights a blower stands at.
EDIT_RESULT change_cell(EDIT_SESSION *s, int level, int grid, int x, int y, int value) {
    LEVEL *l = &s->set->levels[level];
    int ground = l->ground[y][x], blocks = l->blocks[y][x], top = l->top[y][x];
    int before = ground + blocks + (top ? 1 : 0);
    if (grid == EDIT_GROUND) ground = value;
    if (grid == EDIT_BLOCKS) blocks = value;
    if (grid == EDIT_TOP) top = value;
    int shift = ground + blocks + (top ? 1 : 0) - before;
    BLOWER *moved = nullptr;
    if (shift) {
        for (int i = 0; i < l->num_blowers; i++) {
            const BLOWER &b = l->blowers[i];
            if (b.x != x || b.y != y) continue;
            if (b.z + shift < 0 || b.z + shift > 255)
                return refuse("the blower in the cell would stand at height %d, outside 0 to 255",
                              b.z + shift);
            if (!moved) {
                moved = (BLOWER *)hm_malloc(sizeof(BLOWER) * (size_t)l->num_blowers);
                if (!moved) return out_of_memory();
                memcpy(moved, l->blowers, sizeof(BLOWER) * (size_t)l->num_blowers);
            }
            moved[i].z = (uint8_t)(b.z + shift);
        }
    }
    if (!reserve(s, 2)) {
        free(moved);
        return out_of_memory();
    }
    // The cell and its blowers are one step, also outside a drag.
    int alone = moved && !s->grouping;
    if (alone) edit_begin(s);
    CHANGE c = make_change(CHANGE_CELL, level);
    c.grid = (uint8_t)grid;
    c.x = (uint8_t)x;
    c.y = (uint8_t)y;
    c.value = value;
    record(s, c);
    if (moved) {
        CHANGE b = make_change(CHANGE_BLOWERS, level);
        b.held = moved;
        b.value = l->num_blowers;
        record(s, b);
    }
    if (alone) edit_end(s);
    return done_ok();
}

}  // namespace

// ---- Sessions ---------------------------------------------------------------

EDIT_SESSION *edit_open(LEVELSET *set) {
    if (!set) return nullptr;
    EDIT_SESSION *s = (EDIT_SESSION *)hm_malloc(sizeof(EDIT_SESSION));
    if (!s) return nullptr;
    memset(s, 0, sizeof *s);
    s->set = set;
    s->level_capacity = set->num_levels;
    // A set of no levels (the reader takes one) gets the starting level, and
    // is then unsaved.
    if (set->num_levels == 0) {
        LEVEL *level = (LEVEL *)hm_malloc(sizeof(LEVEL));
        if (!level || !make_start_level(level) || !room_for_level(s)) {
            if (level && level->ground) free_level_contents(level);
            free(level);
            free(s);
            return nullptr;
        }
        set->levels[0] = *level;
        set->num_levels = 1;
        free(level);
        s->saved = -1;
    }
    return s;
}

EDIT_SESSION *edit_new(const char *title) {
    LEVELSET *set = new_levelset();
    if (!set) return nullptr;
    // Up to the longest title of the first line of what was asked for.
    size_t n = 0;
    if (title)
        while (n < LEVEL_MAX_TITLE && title[n] && title[n] != '\r' && title[n] != '\n') n++;
    if (n == 0) {
        title = "New levels";
        n = strlen(title);
    }
    memcpy(set->title, title, n);
    EDIT_SESSION *s = edit_open(set);
    if (!s) {
        unload_levelset(set);
        return nullptr;
    }
    // A new set is as the designer found it: nothing to lose yet.
    s->saved = 0;
    return s;
}

void edit_close(EDIT_SESSION *s) {
    if (!s) return;
    for (int64_t i = 0; i < s->num_changes; i++) free_change(&s->changes[i]);
    free(s->changes);
    free(s->step_start);
    unload_levelset(s->set);
    free(s);
}

const LEVELSET *edit_set(const EDIT_SESSION *s) { return s->set; }

int edit_dirty(const EDIT_SESSION *s) { return s->done != s->saved; }

void edit_mark_saved(EDIT_SESSION *s) { s->saved = s->done; }

void edit_begin(EDIT_SESSION *s) {
    s->grouping = 1;
    s->group_started = 0;
}

void edit_end(EDIT_SESSION *s) { s->grouping = s->group_started = 0; }

int edit_undo(EDIT_SESSION *s) {
    edit_end(s);
    if (s->done == 0) return 0;
    s->done--;
    int64_t first = s->step_start[s->done];
    int64_t end = s->done + 1 < s->num_steps ? s->step_start[s->done + 1] : s->num_changes;
    int level = -1;
    for (int64_t i = end - 1; i >= first; i--) {
        int touched = apply(s->set, &s->changes[i]);
        if (touched >= 0) level = touched;
    }
    if (level >= 0) s->last_level = level;
    return 1;
}

int edit_redo(EDIT_SESSION *s) {
    edit_end(s);
    if (s->done == s->num_steps) return 0;
    int64_t first = s->step_start[s->done];
    int64_t end = s->done + 1 < s->num_steps ? s->step_start[s->done + 1] : s->num_changes;
    s->done++;
    int level = -1;
    for (int64_t i = first; i < end; i++) {
        int touched = apply(s->set, &s->changes[i]);
        if (touched >= 0) level = touched;
    }
    if (level >= 0) s->last_level = level;
    return 1;
}

void edit_describe_step(const EDIT_SESSION *s, int redo, char *out, size_t size) {
    if (size == 0) return;
    out[0] = 0;
    int64_t step = redo ? s->done : s->done - 1;
    if (step < 0 || step >= s->num_steps) return;
    int64_t first = s->step_start[step];
    int64_t end = step + 1 < s->num_steps ? s->step_start[step + 1] : s->num_changes;
    const CHANGE &c = s->changes[first];
    int level = c.level + 1;
    switch (c.kind) {
    case CHANGE_CELL: {
        int64_t cells = 0;
        for (int64_t i = first; i < end; i++) cells += s->changes[i].kind == CHANGE_CELL;
        if (cells == 1)
            snprintf(out, size, "%s of cell (%d, %d) of level %d", GRID_NAMES[c.grid], c.x, c.y, level);
        else
            snprintf(out, size, "%s of %lld cells of level %d", GRID_NAMES[c.grid], (long long)cells, level);
        break;
    }
    case CHANGE_PLAYER: snprintf(out, size, "the cursor's start of level %d", level); break;
    case CHANGE_NUMBER: {
        static const char *const NUMBERS[] = {"the sheep", "the sheep needed", "the initial sheep delay",
                                              "the sheep interval"};
        snprintf(out, size, "%s of level %d", NUMBERS[c.grid & 3], level);
        break;
    }
    case CHANGE_TITLE: snprintf(out, size, "the title"); break;
    case CHANGE_BLOWERS: snprintf(out, size, "the blowers of level %d", level); break;
    case CHANGE_LEVEL: {
        if (c.grid == LEVEL_PASTE)
            snprintf(out, size, "pasting %d cells into level %d", (int)c.value, level);
        else if (c.grid >= LEVEL_FILL_GROUND && c.grid <= LEVEL_FILL_BASE)
            snprintf(out, size, "filling %s of %d cells of level %d", GRID_NAMES[c.grid - LEVEL_FILL_GROUND],
                     (int)c.value, level);
        else
            snprintf(out, size, "the size of level %d", level);
        break;
    }
    case CHANGE_PLACE: {
        // value is non-zero while the level is out of the set: a step that
        // is done took it out when it holds it, one undone when it does not.
        bool deleted = redo ? !c.value : c.value;
        snprintf(out, size, "%s level %d", deleted ? "deleting" : "adding", level);
        break;
    }
    case CHANGE_MOVE: {
        int from = redo ? c.level : c.value, to = redo ? c.value : c.level;
        snprintf(out, size, "moving level %d to %d", from + 1, to + 1);
        break;
    }
    default: break;
    }
}

int edit_can_undo(const EDIT_SESSION *s) { return s->done > 0; }

int edit_can_redo(const EDIT_SESSION *s) { return s->done < s->num_steps; }

int edit_last_level(const EDIT_SESSION *s) {
    if (s->last_level >= s->set->num_levels) return s->set->num_levels - 1;
    return s->last_level;
}

// ---- Cells ------------------------------------------------------------------

int64_t edit_find_tall_cells(const LEVELSET *set, char *what, size_t size) {
    if (size) what[0] = 0;
    int64_t found = 0;
    for (int i = 0; i < set->num_levels; i++) {
        const LEVEL &l = set->levels[i];
        for (int y = 0; y < l.h; y++)
            for (int x = 0; x < l.w; x++)
                for (int grid = 0; grid < 2; grid++) {
                    int v = (grid ? l.blocks : l.ground)[y][x];
                    if (v <= LEVEL_MAX_HEIGHT) continue;
                    if (found++ == 0 && size)
                        snprintf(
                            what, size,
                            "level %d, cell (%d, %d): %s %d, more than the %d a cell is given; is a grid "
                            "row short (a line break read as a cell)?",
                            i + 1, x, y, grid ? "blocks" : "ground", v, LEVEL_MAX_HEIGHT);
                }
    }
    return found;
}

EDIT_RESULT edit_set_cell(EDIT_SESSION *s, int level, int grid, int x, int y, int value) {
    EDIT_RESULT r = check_level(s, level);
    if (!r.ok) return r;
    if (grid < EDIT_GROUND || grid > EDIT_BASE) return refuse("there is no grid %d", grid);
    LEVEL *l = &s->set->levels[level];
    r = check_cell(l, x, y, "the cell");
    if (!r.ok) return r;
    r = check_value(grid, value);
    if (!r.ok) return r;
    uint8_t **grids[4] = {l->ground, l->blocks, l->top, l->base};
    if (grids[grid][y][x] == value) return done_ok();
    return change_cell(s, level, grid, x, y, value);
}

EDIT_RESULT edit_paint_height(EDIT_SESSION *s, int level, int grid, int x, int y, int value, int way) {
    EDIT_RESULT r = check_level(s, level);
    if (!r.ok) return r;
    if (grid != EDIT_GROUND && grid != EDIT_BLOCKS)
        return refuse("only ground and blocks are raised or lowered");
    const LEVEL *l = &s->set->levels[level];
    r = check_cell(l, x, y, "the cell");
    if (!r.ok) return r;
    int now = (grid == EDIT_GROUND ? l->ground : l->blocks)[y][x];
    if ((way > 0 && value <= now) || (way < 0 && value >= now)) return done_ok();
    return edit_set_cell(s, level, grid, x, y, value);
}

EDIT_RESULT edit_raise(EDIT_SESSION *s, int level, int grid, int x, int y, int delta) {
    EDIT_RESULT r = check_level(s, level);
    if (!r.ok) return r;
    if (grid != EDIT_GROUND && grid != EDIT_BLOCKS)
        return refuse("only ground and blocks are raised or lowered");
    LEVEL *l = &s->set->levels[level];
    r = check_cell(l, x, y, "the cell");
    if (!r.ok) return r;
    int now = (grid == EDIT_GROUND ? l->ground : l->blocks)[y][x];
    const char *what = grid == EDIT_GROUND ? "ground" : "blocks";
    if (delta < -now) return refuse("the cell has only %d %s", now, what);
    // A set written by hand may hold more than the letters reach; such a
    // cell may still come down.
    if (delta > 0 && (int64_t)now + delta > LEVEL_MAX_HEIGHT)
        return refuse("a cell holds at most %d %s", LEVEL_MAX_HEIGHT, what);
    if (delta == 0) return done_ok();
    return change_cell(s, level, grid, x, y, now + delta);
}

// ---- Blowers ----------------------------------------------------------------

EDIT_RESULT edit_add_blower(EDIT_SESSION *s, int level, BLOWER b) {
    EDIT_RESULT r = check_level(s, level);
    if (!r.ok) return r;
    const LEVEL *l = &s->set->levels[level];
    r = check_blower(l, b);
    if (!r.ok) return r;
    if (l->num_blowers == INT32_MAX) return refuse("a level holds no more blowers");
    return change_blowers(s, level, l->num_blowers + 1, l->blowers, l->num_blowers, l->num_blowers, b, -1);
}

EDIT_RESULT edit_change_blower(EDIT_SESSION *s, int level, int i, BLOWER b) {
    EDIT_RESULT r = check_level(s, level);
    if (!r.ok) return r;
    const LEVEL *l = &s->set->levels[level];
    if (i < 0 || i >= l->num_blowers) return refuse("there is no blower %d", i + 1);
    r = check_blower(l, b);
    if (!r.ok) return r;
    const BLOWER &now = l->blowers[i];
    if (now.x == b.x && now.y == b.y && now.z == b.z && now.dir == b.dir) return done_ok();
    return change_blowers(s, level, l->num_blowers, l->blowers, l->num_blowers, i, b, -1);
}

EDIT_RESULT edit_remove_blower(EDIT_SESSION *s, int level, int i) {
    EDIT_RESULT r = check_level(s, level);
    if (!r.ok) return r;
    const LEVEL *l = &s->set->levels[level];
    if (i < 0 || i >= l->num_blowers) return refuse("there is no blower %d", i + 1);
    if (l->num_blowers <= LEVEL_MIN_BLOWERS) return refuse("a level needs at least one blower");
    return change_blowers(s, level, l->num_blowers - 1, l->blowers, l->num_blowers, -1, BLOWER{}, i);
}

int edit_blower_at(const EDIT_SESSION *s, int level, int x, int y) {
    if (level < 0 || level >= s->set->num_levels) return -1;
    const LEVEL *l = &s->set->levels[level];
    for (int i = 0; i < l->num_blowers; i++)
        if (l->blowers[i].x == x && l->blowers[i].y == y) return i;
    return -1;
}

// ---- The cursor's start, the numbers, the title -----------------------------

EDIT_RESULT edit_set_player(EDIT_SESSION *s, int level, int x, int y, int dir) {
    EDIT_RESULT r = check_level(s, level);
    if (!r.ok) return r;
    const LEVEL *l = &s->set->levels[level];
    r = check_cell(l, x, y, "the cursor");
    if (!r.ok) return r;
    r = check_direction(dir, "the cursor");
    if (!r.ok) return r;
    if (l->player_x == x && l->player_y == y && l->player_dir == dir) return done_ok();
    if (!reserve(s, 1)) return out_of_memory();
    CHANGE c = make_change(CHANGE_PLAYER, level);
    c.x = (uint8_t)x;
    c.y = (uint8_t)y;
    c.value = dir;
    record(s, c);
    return done_ok();
}

EDIT_RESULT edit_set_number(EDIT_SESSION *s, int level, int which, int64_t value) {
    EDIT_RESULT r = check_level(s, level);
    if (!r.ok) return r;
    const LEVEL *l = &s->set->levels[level];
    switch (which) {
    case EDIT_SHEEP:
        if (value < LEVEL_MIN_SHEEP) return refuse("a level needs at least one sheep");
        if (value > INT32_MAX) return refuse("the sheep count can be at most %d", INT32_MAX);
        if (value < l->sheep_needed)
            return refuse("the sheep count cannot be below the sheep needed (%d)", (int)l->sheep_needed);
        break;
    case EDIT_NEEDED:
        if (value < 0) return refuse("the sheep needed cannot be negative");
        if (value > l->num_sheep)
            return refuse("the sheep needed cannot exceed the sheep count (%d)", (int)l->num_sheep);
        break;
    case EDIT_DELAY:
    case EDIT_INTERVAL: {
        const char *what = which == EDIT_DELAY ? "the initial sheep delay" : "the sheep interval";
        if (value < LEVEL_MIN_DELAY) return refuse("%s must be at least %d ticks", what, LEVEL_MIN_DELAY);
        if (value > INT32_MAX) return refuse("%s can be at most %d ticks", what, INT32_MAX);
        break;
    }
    default: return refuse("there is no number %d", which);
    }
    const int32_t now[4] = {l->num_sheep, l->sheep_needed, l->sheep_delay, l->sheep_interval};
    if (now[which] == value) return done_ok();
    if (!reserve(s, 1)) return out_of_memory();
    CHANGE c = make_change(CHANGE_NUMBER, level);
    c.grid = (uint8_t)which;
    c.value = (int32_t)value;
    record(s, c);
    return done_ok();
}

EDIT_RESULT edit_set_title(EDIT_SESSION *s, const char *title) {
    if (!title || !title[0]) return refuse("the title cannot be empty");
    size_t n = strnlen(title, LEVEL_MAX_TITLE + 1);
    if (n > LEVEL_MAX_TITLE) return refuse("the title can be at most %d characters", LEVEL_MAX_TITLE);
    if (strpbrk(title, "\r\n")) return refuse("the title is one line");
    char wanted[sizeof s->set->title];
    memset(wanted, 0, sizeof wanted);
    memcpy(wanted, title, n);
    if (memcmp(wanted, s->set->title, sizeof wanted) == 0) return done_ok();
    char *held = (char *)hm_malloc(sizeof wanted);
    if (!held) return out_of_memory();
    if (!reserve(s, 1)) {
        free(held);
        return out_of_memory();
    }
    memcpy(held, wanted, sizeof wanted);
    CHANGE c = make_change(CHANGE_TITLE, -1);
    c.held = held;
    record(s, c);
    return done_ok();
}

// ---- Levels -----------------------------------------------------------------

EDIT_RESULT edit_add_level(EDIT_SESSION *s, int at) {
    if (at < 0 || at > s->set->num_levels)
        return refuse("a level goes at 1 to %d", (int)s->set->num_levels + 1);
    if (s->set->num_levels == INT32_MAX) return refuse("the set holds no more levels");
    LEVEL *level = (LEVEL *)hm_malloc(sizeof(LEVEL));
    if (!level) return out_of_memory();
    if (!make_start_level(level)) {
        free(level);
        return out_of_memory();
    }
    return place_level(s, at, level);
}

EDIT_RESULT edit_duplicate_level(EDIT_SESSION *s, int i) {
    EDIT_RESULT r = check_level(s, i);
    if (!r.ok) return r;
    if (s->set->num_levels == INT32_MAX) return refuse("the set holds no more levels");
    LEVEL *level = copy_level(&s->set->levels[i]);
    if (!level) return out_of_memory();
    return place_level(s, i + 1, level);
}

EDIT_RESULT edit_delete_level(EDIT_SESSION *s, int i) {
    EDIT_RESULT r = check_level(s, i);
    if (!r.ok) return r;
    if (s->set->num_levels == 1) return refuse("a set needs at least one level");
    LEVEL *held = (LEVEL *)hm_malloc(sizeof(LEVEL));
    if (!held) return out_of_memory();
    if (!reserve(s, 1)) {
        free(held);
        return out_of_memory();
    }
    CHANGE c = make_change(CHANGE_PLACE, i);
    c.held = held;
    c.value = 0;
    record(s, c);
    return done_ok();
}

EDIT_RESULT edit_move_level(EDIT_SESSION *s, int from, int to) {
    EDIT_RESULT r = check_level(s, from);
    if (!r.ok) return r;
    r = check_level(s, to);
    if (!r.ok) return r;
    if (from == to) return done_ok();
    if (!reserve(s, 1)) return out_of_memory();
    CHANGE c = make_change(CHANGE_MOVE, from);
    c.value = to;
    record(s, c);
    return done_ok();
}

EDIT_RESULT edit_resize(EDIT_SESSION *s, int level, int w, int h) {
    EDIT_RESULT r = check_level(s, level);
    if (!r.ok) return r;
    if (w < 1 || w > LEVEL_MAX_SIDE || h < 1 || h > LEVEL_MAX_SIDE)
        return refuse("a level is 1 to %d cells each way", LEVEL_MAX_SIDE);
    const LEVEL *old = &s->set->levels[level];
    if (old->w == w && old->h == h) return done_ok();
    int kept = 0;
    for (int i = 0; i < old->num_blowers; i++) kept += old->blowers[i].x < w && old->blowers[i].y < h;
    if (kept < LEVEL_MIN_BLOWERS)
        return refuse("no blower would be left inside %d x %d; move one in first", w, h);

    LEVEL *resized = (LEVEL *)hm_malloc(sizeof(LEVEL));
    if (!resized) return out_of_memory();
    *resized = *old;
    resized->blowers = nullptr;
    if (!make_level_grids(resized, w, h)) {
        free(resized);
        return out_of_memory();
    }
    resized->blowers = (BLOWER *)hm_malloc(sizeof(BLOWER) * (size_t)kept);
    if (!resized->blowers || !reserve(s, 1)) {
        free_level_copy(resized);
        return out_of_memory();
    }
    int cw = w < old->w ? w : old->w, ch = h < old->h ? h : old->h;
    for (int y = 0; y < ch; y++) {
        memcpy(resized->ground[y], old->ground[y], (size_t)cw);
        memcpy(resized->blocks[y], old->blocks[y], (size_t)cw);
        memcpy(resized->top[y], old->top[y], (size_t)cw);
        memcpy(resized->base[y], old->base[y], (size_t)cw);
    }
    resized->num_blowers = 0;
    for (int i = 0; i < old->num_blowers; i++)
        if (old->blowers[i].x < w && old->blowers[i].y < h)
            resized->blowers[resized->num_blowers++] = old->blowers[i];
    if (resized->player_x >= w) resized->player_x = (uint8_t)(w - 1);
    if (resized->player_y >= h) resized->player_y = (uint8_t)(h - 1);

    CHANGE c = make_change(CHANGE_LEVEL, level);
    c.held = resized;
    record(s, c);
    return done_ok();
}

// ---- Rectangles -------------------------------------------------------------

namespace {

// Puts the corners of a rectangle in order; refused when one is outside.
EDIT_RESULT check_rectangle(const LEVEL *l, int *x0, int *y0, int *x1, int *y1) {
    if (*x0 > *x1) swap_values(*x0, *x1);
    if (*y0 > *y1) swap_values(*y0, *y1);
    EDIT_RESULT r = check_cell(l, *x0, *y0, "a rectangle");
    return r.ok ? check_cell(l, *x1, *y1, "a rectangle") : r;
}

uint8_t **grid_rows(LEVEL *l, int grid) {
    uint8_t **grids[4] = {l->ground, l->blocks, l->top, l->base};
    return grids[grid];
}

// Records a changed copy of a level in its place, as one step.
EDIT_RESULT replace_level(EDIT_SESSION *s, int level, LEVEL *changed, int what, int cells) {
    if (levels_equal(changed, &s->set->levels[level])) {
        free_level_copy(changed);
        return done_ok();
    }
    if (!reserve(s, 1)) {
        free_level_copy(changed);
        return out_of_memory();
    }
    CHANGE c = make_change(CHANGE_LEVEL, level);
    c.grid = (uint8_t)what;
    c.value = cells;
    c.held = changed;
    record(s, c);
    return done_ok();
}

}  // namespace

EDIT_RESULT edit_fill(EDIT_SESSION *s, int level, int grid, int x0, int y0, int x1, int y1, int value) {
    EDIT_RESULT r = check_level(s, level);
    if (!r.ok) return r;
    if (grid < EDIT_GROUND || grid > EDIT_BASE) return refuse("there is no grid %d", grid);
    const LEVEL *l = &s->set->levels[level];
    r = check_rectangle(l, &x0, &y0, &x1, &y1);
    if (!r.ok) return r;
    r = check_value(grid, value);
    if (!r.ok) return r;
    // The blowers are checked as one cell's change checks them, on a copy
    // that becomes the level only when every cell passed.
    LEVEL *filled = copy_level(l);
    if (!filled) return out_of_memory();
    uint8_t **rows = grid_rows(filled, grid);
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            int before = cell_height(filled, x, y);
            rows[y][x] = (uint8_t)value;
            int shift = cell_height(filled, x, y) - before;
            for (int i = 0; shift && i < filled->num_blowers; i++) {
                BLOWER &b = filled->blowers[i];
                if (b.x != x || b.y != y) continue;
                if (b.z + shift < 0 || b.z + shift > 255) {
                    free_level_copy(filled);
                    return refuse("the blower in cell (%d, %d) would stand at height %d, outside 0 to 255", x,
                                  y, b.z + shift);
                }
                b.z = (uint8_t)(b.z + shift);
            }
        }
    return replace_level(s, level, filled, LEVEL_FILL_GROUND + grid, (x1 - x0 + 1) * (y1 - y0 + 1));
}

EDIT_REGION *edit_copy_region(const EDIT_SESSION *s, int level, int x0, int y0, int x1, int y1) {
    if (!check_level(s, level).ok) return nullptr;
    const LEVEL *l = &s->set->levels[level];
    if (!check_rectangle(l, &x0, &y0, &x1, &y1).ok) return nullptr;
    EDIT_REGION *r = (EDIT_REGION *)hm_malloc(sizeof(EDIT_REGION));
    if (!r) return nullptr;
    r->w = x1 - x0 + 1;
    r->h = y1 - y0 + 1;
    size_t area = (size_t)r->w * (size_t)r->h;
    r->cells = (uint8_t *)hm_malloc(4 * area);
    r->num_blowers = 0;
    r->blowers = (BLOWER *)hm_malloc(sizeof(BLOWER) * (size_t)(l->num_blowers > 0 ? l->num_blowers : 1));
    if (!r->cells || !r->blowers) {
        edit_free_region(r);
        return nullptr;
    }
    LEVEL *from = const_cast<LEVEL *>(l);
    for (int g = 0; g < 4; g++)
        for (int y = 0; y < r->h; y++)
            memcpy(r->cells + g * area + (size_t)y * r->w, grid_rows(from, g)[y0 + y] + x0, (size_t)r->w);
    for (int i = 0; i < l->num_blowers; i++) {
        BLOWER b = l->blowers[i];
        if (b.x < x0 || b.x > x1 || b.y < y0 || b.y > y1) continue;
        b.x = (uint8_t)(b.x - x0);
        b.y = (uint8_t)(b.y - y0);
        r->blowers[r->num_blowers++] = b;
    }
    return r;
}

void edit_free_region(EDIT_REGION *r) {
    if (!r) return;
    free(r->cells);
    free(r->blowers);
    free(r);
}

EDIT_RESULT edit_paste_region(EDIT_SESSION *s, int level, const EDIT_REGION *r, int x, int y) {
    EDIT_RESULT result = check_level(s, level);
    if (!result.ok) return result;
    const LEVEL *l = &s->set->levels[level];
    if (!r || r->w < 1 || r->h < 1) return refuse("nothing is copied");
    if (x < 0 || y < 0 || x + r->w > l->w || y + r->h > l->h)
        return refuse("the %d x %d cells copied do not fit from (%d, %d): the level is %d x %d", r->w, r->h,
                      x, y, l->w, l->h);
    int32_t kept = 0;
    for (int i = 0; i < l->num_blowers; i++) {
        const BLOWER &b = l->blowers[i];
        kept += b.x < x || b.x >= x + r->w || b.y < y || b.y >= y + r->h;
    }
    if (kept + r->num_blowers < LEVEL_MIN_BLOWERS)
        return refuse("the paste would take the level's last blower away; a level needs at least one");
    LEVEL *pasted = copy_level(l);
    BLOWER *blowers =
        pasted ? (BLOWER *)hm_malloc(sizeof(BLOWER) * (size_t)(kept + r->num_blowers)) : nullptr;
    if (!blowers) {
        free_level_copy(pasted);
        return out_of_memory();
    }
    size_t area = (size_t)r->w * (size_t)r->h;
    for (int g = 0; g < 4; g++)
        for (int row = 0; row < r->h; row++)
            memcpy(grid_rows(pasted, g)[y + row] + x, r->cells + g * area + (size_t)row * r->w, (size_t)r->w);
    int32_t n = 0;
    for (int i = 0; i < l->num_blowers; i++) {
        const BLOWER &b = l->blowers[i];
        if (b.x < x || b.x >= x + r->w || b.y < y || b.y >= y + r->h) blowers[n++] = b;
    }
    for (int i = 0; i < r->num_blowers; i++) {
        BLOWER b = r->blowers[i];
        b.x = (uint8_t)(b.x + x);
        b.y = (uint8_t)(b.y + y);
        blowers[n++] = b;
    }
    free(pasted->blowers);
    pasted->blowers = blowers;
    pasted->num_blowers = n;
    return replace_level(s, level, pasted, LEVEL_PASTE, (int)area);
}
