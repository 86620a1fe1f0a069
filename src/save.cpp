#include "save.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "durable.h"
#include "level.h"
#include "load.h"
#include "reason.h"

// ---- The writer -------------------------------------------------------------
//
// The layout is the shipped set's: the title, "Levels N", and per level its
// size, the four grids a row to a line, the blowers, the sheep line and the
// player line, with no blank lines. A cell is its digit up to 9 and above
// that the character the reader turns back into it, code value + 55 (so 10
// is "A"), wrapping past 255 as the reader does. That covers every value a
// set read from a file can hold: the values 249 to 255 would come out as
// digits, but no file can give them; a zero byte or a white-space character
// inside a row reads back as it was, and none can start a row of a set that
// was read, since the reader skips white space before each row.

namespace {

char cell_char(uint8_t v) { return v <= 9 ? (char)('0' + v) : (char)(uint8_t)(v + 55); }

// An upper bound of the text's length, so that it is made in one block.
size_t text_bound(const LEVELSET *set) {
    size_t size = 41 + 32;
    for (int i = 0; i < set->num_levels; i++) {
        const LEVEL &l = set->levels[i];
        size += 32 + 4 * (size_t)l.h * ((size_t)l.w + 1) + 32 + (size_t)l.num_blowers * 32 + 128 + 48;
    }
    return size + 1;
}

}  // namespace

char *format_levelset(const LEVELSET *set, size_t *size) {
    size_t capacity = text_bound(set);
    char *text = (char *)hm_malloc(capacity);
    if (!text) return nullptr;
    char *p = text;
    const auto print = [&p, text, capacity](const char *format, auto... args) {
        p += snprintf(p, capacity - (size_t)(p - text), format, args...);
    };
    // The title is what the game shows, the text up to its first zero byte.
    // A set whose title starts with a zero byte was read from a line that
    // did; the same line gives it back, where an empty one would not load.
    size_t n = strnlen(set->title, 40);
    if (n == 0) {
        *p++ = 0;
    } else {
        memcpy(p, set->title, n);
        p += n;
    }
    *p++ = '\n';
    print("Levels %d\n", (int)set->num_levels);
    for (int i = 0; i < set->num_levels; i++) {
        const LEVEL &l = set->levels[i];
        print("Size (%d, %d)\n", l.w, l.h);
        uint8_t **const grids[4] = {l.ground, l.blocks, l.top, l.base};
        for (uint8_t **grid : grids)
            for (int y = 0; y < l.h; y++) {
                for (int x = 0; x < l.w; x++) *p++ = cell_char(grid[y][x]);
                *p++ = '\n';
            }
        print("Blowers %d\n", (int)l.num_blowers);
        for (int b = 0; b < l.num_blowers; b++) {
            const BLOWER &bl = l.blowers[b];
            print("(%d, %d, %d) %d\n", bl.x, bl.y, bl.z, bl.dir);
        }
        print("Sheep %d Sheep Needed %d Initial Sheep Delay %d Sheep Interval %d\n", (int)l.num_sheep,
              (int)l.sheep_needed, (int)l.sheep_delay, (int)l.sheep_interval);
        print("Player (%d, %d) %d\n", l.player_x, l.player_y, l.player_dir);
    }
    *p = 0;
    *size = (size_t)(p - text);
    return text;
}

// ---- The safe save ----------------------------------------------------------

namespace {

// Which level of two sets first differs, 1-based; 0 when only the title or
// the count does.
int first_difference(const LEVELSET *a, const LEVELSET *b) {
    for (int i = 0; i < a->num_levels && i < b->num_levels; i++)
        if (!levels_equal(&a->levels[i], &b->levels[i])) return i + 1;
    return 0;
}

// Non-zero when text reads back as set; otherwise why not, into why.
int reads_back(const char *text, size_t size, const LEVELSET *set, const char *doing, char *why,
               size_t why_size) {
    LOAD_FAULT fault;
    LEVELSET *back = read_levelset(text, size, &fault);
    if (!back) {
        if (fault.kind == LOAD_FAULT_MEMORY) return fail_with(why, why_size, "out of memory");
        if (fault.level > 0)
            return fail_with(why, why_size, "%s, the reader refuses level %d: %s", doing, fault.level,
                             fault.what);
        return fail_with(why, why_size, "%s, the reader refuses it: %s", doing, fault.what);
    }
    int equal = levelsets_equal(back, set);
    int level = equal ? 0 : first_difference(back, set);
    unload_levelset(back);
    if (equal) return 1;
    if (level) return fail_with(why, why_size, "%s, level %d reads back different", doing, level);
    return fail_with(why, why_size, "%s, the set reads back different", doing);
}

}  // namespace

int save_levelset(const char *path, const LEVELSET *set, char *why, size_t why_size) {
    if (why && why_size) why[0] = 0;
    size_t size = 0;
    char *text = format_levelset(set, &size);
    if (!text) return fail_with(why, why_size, "out of memory");
    // A set that cannot come back from its text (values no file can hold)
    // stops here, before anything on the disk is touched.
    if (!reads_back(text, size, set, "the set cannot be written as it is", why, why_size)) {
        free(text);
        return 0;
    }

    // Written beside the file it replaces, so that the rename replaces it in
    // one step; a set named through a link is saved into the file the link
    // names, and the link stays.
    int ok = durable_save(path, text, size, 0644, DURABLE_FOLLOW, DURABLE_REPLACE, why, why_size);
    free(text);
    if (!ok) return 0;

    // What counts is what the game will read.
    LOAD_FAULT fault;
    LEVELSET *back = load_levelset_fault(path, &fault);
    if (!back) {
        if (fault.level > 0)
            return fail_with(why, why_size, "saved %s, but reading it back refuses level %d: %s", path,
                             fault.level, fault.what);
        return fail_with(why, why_size, "saved %s, but reading it back fails: %s", path, fault.what);
    }
    int equal = levelsets_equal(back, set);
    int level = equal ? 0 : first_difference(back, set);
    unload_levelset(back);
    if (equal) return 1;
    if (level) return fail_with(why, why_size, "saved %s, but level %d reads back different", path, level);
    return fail_with(why, why_size, "saved %s, but it reads back different", path);
}
