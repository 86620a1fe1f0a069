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
    CHANGE_LEVEL,    // level: held is a LEVEL record holding the other version
    CHANGE_PLACE,    // level: held is a LEVEL record; value non-zero while it holds
                     // a level out of the set, which applying puts back at `level`
                     // (applying again takes it out into held)
    CHANGE_MOVE,     // the level at `level` moves to `value` (and the two swap)
};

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
    level->sheep_delay = 100;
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
    if (!level_direction_valid(dir)) return refuse("%s faces 0 (away), 1 (right), 2 (towards) or 3 (left)", what);
    return done_ok();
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

int edit_can_undo(const EDIT_SESSION *s) { return s->done > 0; }

int edit_can_redo(const EDIT_SESSION *s) { return s->done < s->num_steps; }

int edit_last_level(const EDIT_SESSION *s) {
    if (s->last_level >= s->set->num_levels) return s->set->num_levels - 1;
    return s->last_level;
}

// ---- Cells ------------------------------------------------------------------

EDIT_RESULT edit_set_cell(EDIT_SESSION *s, int level, int grid, int x, int y, int value) {
    EDIT_RESULT r = check_level(s, level);
    if (!r.ok) return r;
    if (grid < EDIT_GROUND || grid > EDIT_BASE) return refuse("there is no grid %d", grid);
    LEVEL *l = &s->set->levels[level];
    r = check_cell(l, x, y, "the cell");
    if (!r.ok) return r;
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
    uint8_t **grids[4] = {l->ground, l->blocks, l->top, l->base};
    if (grids[grid][y][x] == value) return done_ok();
    if (!reserve(s, 1)) return out_of_memory();
    CHANGE c = make_change(CHANGE_CELL, level);
    c.grid = (uint8_t)grid;
    c.x = (uint8_t)x;
    c.y = (uint8_t)y;
    c.value = value;
    record(s, c);
    return done_ok();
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
    if (!reserve(s, 1)) return out_of_memory();
    CHANGE c = make_change(CHANGE_CELL, level);
    c.grid = (uint8_t)grid;
    c.x = (uint8_t)x;
    c.y = (uint8_t)y;
    c.value = now + delta;
    record(s, c);
    return done_ok();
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
    if (kept < LEVEL_MIN_BLOWERS) return refuse("no blower would be left inside %d x %d; move one in first", w, h);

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
