#include "load.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "durable.h"
#include "reason.h"

// ---- The reader -------------------------------------------------------------
//
// Sets were first read with formatted input, and that reading is the grammar:
// a blank in a pattern matches any run of white space or none, a word must
// match byte for byte, and a number is white space, an optional sign and at
// least one decimal digit. White space is the six characters of the C locale
// whatever the locale, and a number must fit in 32 signed bits, so that what
// a set means does not depend on the C library.

// Far more than any set a person makes or a machine generates for play; a
// file beyond it (a device that never ends, say) is refused before memory
// runs out.
static const size_t LEVELSET_LIMIT = (size_t)1 << 30;

namespace {

struct READER {
    const unsigned char *start, *at, *end;
    const unsigned char *number_at;  // where the last number read begins
    LOAD_FAULT *fault;               // never null while reading
    int level;                       // 1-based level being read, 0 before the levels
};

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void skip_space(READER *r) {
    while (r->at < r->end && is_space(*r->at)) r->at++;
}

// Always 0, so that a refusal reads "return fail_at(...)".
__attribute__((format(printf, 4, 5))) int fail_at(READER *r, const unsigned char *where, int kind,
                                                  const char *format, ...) {
    LOAD_FAULT *f = r->fault;
    f->kind = kind;
    f->level = r->level;
    f->line = 1;
    const unsigned char *line_start = r->start;
    for (const unsigned char *p = r->start; p < where; p++)
        if (*p == '\n') {
            f->line++;
            line_start = p + 1;
        }
    f->column = (int)(where - line_start) + 1;
    va_list args;
    va_start(args, format);
    vfail_with(f->what, sizeof f->what, format, args);
    va_end(args);
    return 0;
}

int out_of_memory(READER *r) {
    LOAD_FAULT *f = r->fault;
    f->kind = LOAD_FAULT_MEMORY;
    f->line = f->column = 0;
    f->level = r->level;
    fail_with(f->what, sizeof f->what, "out of memory");
    return 0;
}

// What stands at a place where something else was expected: up to 12
// characters of it, quoted, or "end of file".
const char *found_at(const READER *r, const unsigned char *where, char out[64]) {
    if (where >= r->end) return "end of file";
    size_t n = 0;
    out[n++] = '"';
    for (const unsigned char *p = where; p < r->end && p < where + 12 && !is_space(*p); p++) {
        if (*p == '"' || *p == '\\') {
            out[n++] = '\\';
            out[n++] = (char)*p;
        } else if (*p < 32 || *p >= 127) {
            snprintf(out + n, 5, "\\x%02x", *p);
            n += 4;
        } else {
            out[n++] = (char)*p;
        }
    }
    out[n++] = '"';
    out[n] = 0;
    return out;
}

// A blank of the pattern, then a word.
int word(READER *r, const char *w) {
    skip_space(r);
    size_t n = strlen(w);
    if ((size_t)(r->end - r->at) < n || memcmp(r->at, w, n) != 0) {
        char found[64];
        return fail_at(r, r->at, LOAD_FAULT_TEXT, "expected \"%s\", found %s", w, found_at(r, r->at, found));
    }
    r->at += n;
    return 1;
}

// A number; `what` names it in a fault, with "blower N" after it when
// blower is not 0.
int number(READER *r, int32_t *out, const char *what, int blower = 0) {
    char name[64];
    if (blower) {
        snprintf(name, sizeof name, "%s blower %d", what, blower);
        what = name;
    }
    skip_space(r);
    const unsigned char *p = r->at;
    r->number_at = p;
    bool negative = false;
    if (p < r->end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p >= r->end || *p < '0' || *p > '9') {
        char found[64];
        return fail_at(r, r->at, LOAD_FAULT_TEXT, "expected a number for %s, found %s", what,
                       found_at(r, r->at, found));
    }
    const uint64_t limit = negative ? (uint64_t)INT32_MAX + 1 : (uint64_t)INT32_MAX;
    uint64_t magnitude = 0;
    bool too_large = false;
    for (; p < r->end && *p >= '0' && *p <= '9'; p++) {
        magnitude = magnitude * 10 + (uint64_t)(*p - '0');
        if (magnitude > limit) {
            too_large = true;
            magnitude = limit;  // the rest of the digits cannot bring it back
        }
    }
    if (too_large) {
        int shown = (int)(p - r->at);
        return fail_at(r, r->at, LOAD_FAULT_RANGE, "number %.*s%s for %s does not fit in 32 bits",
                       shown > 24 ? 21 : shown, (const char *)r->at, shown > 24 ? "..." : "", what);
    }
    *out = negative ? (int32_t)(0 - magnitude) : (int32_t)magnitude;
    r->at = p;
    return 1;
}

// Every level and every blower takes more than one byte of the file, so a
// count beyond the file's size can never be met. Refusing it at once keeps
// a short file from making the reader allocate and clear gigabytes first.
int count_fits(READER *r, int32_t count, const char *what) {
    size_t bytes = (size_t)(r->end - r->start);
    if ((uint64_t)count <= bytes) return 1;
    return fail_at(r, r->number_at, LOAD_FAULT_TEXT, "%s count %d is more than a file of %zu bytes can hold",
                   what, (int)count, bytes);
}

// Reads h rows of w cells. A row may start anywhere after the previous one,
// but once it has started its w characters are taken as they come, line
// breaks included. A digit is its value, any other character its code
// minus 55, so 'A' is 10. The top grid must hold pieces only. Below, when
// given, is what the grids already read stack in each cell; a cell that
// takes its column past LEVEL_MAX_STACK is refused where it stands.
int read_array(READER *r, uint8_t **grid, int w, int h, const char *name, bool top,
               uint8_t **below1 = nullptr, uint8_t **below2 = nullptr) {
    for (int y = 0; y < h; y++) {
        skip_space(r);
        const unsigned char *p = r->at;
        int n = r->end - p < w ? (int)(r->end - p) : w;
        uint8_t *row = grid[y];
        for (int x = 0; x < n; x++) {
            unsigned c = p[x], digit = c - '0';
            row[x] = digit <= 9 ? (uint8_t)digit : (uint8_t)(c - 55);
        }
        if (top)
            for (int x = 0; x < n; x++)
                if (!level_top_valid(row[x]))
                    return fail_at(r, p + x, LOAD_FAULT_TEXT,
                                   "top grid holds %d; a top piece must be 0, 1, 4, 5, 6 or 7", row[x]);
        if (below1)
            for (int x = 0; x < n; x++) {
                int stack = below1[y][x] + (below2 ? below2[y][x] : 0) + (top ? row[x] != 0 : row[x]);
                if (stack > LEVEL_MAX_STACK)
                    return fail_at(r, p + x, LOAD_FAULT_STACK,
                                   "the column at x %d, y %d stacks %d high; the most is %d", x, y, stack,
                                   (int)LEVEL_MAX_STACK);
            }
        r->at = p + n;
        if (n < w)
            return fail_at(r, r->end, LOAD_FAULT_TEXT, "end of file inside the %s grid, row %d", name, y + 1);
    }
    return 1;
}

int cell(READER *r, int32_t v, const char *who, char axis, int limit) {
    if (v >= 0 && v < limit) return 1;
    return fail_at(r, r->number_at, LOAD_FAULT_TEXT, "%s %c = %d is outside the level's %s %d", who, axis,
                   (int)v, axis == 'x' ? "width" : "depth", limit);
}

int direction(READER *r, int32_t v, const char *who) {
    if (level_direction_valid(v)) return 1;
    return fail_at(r, r->number_at, LOAD_FAULT_TEXT, "%s direction %d is not 0, 1, 2 or 3", who, (int)v);
}

// Reads one level into a record whose pointers start out null; on failure
// whatever it has allocated is already linked into the record. Each value is
// stored as soon as it has passed its test.
int read_level(READER *r, LEVEL *level) {
    int32_t a, b;
    // The closing parenthesis may be missing: the pattern that defined the
    // format ended there, so nothing ever looked for it.
    if (!word(r, "Size") || !word(r, "(") || !number(r, &a, "the width") || !word(r, ",") ||
        !number(r, &b, "the depth"))
        return 0;
    skip_space(r);
    if (r->at < r->end && *r->at == ')') r->at++;
    level->w = (uint8_t)a;
    level->h = (uint8_t)b;
    int w = level->w, h = level->h;

    level->ground = malloc2(w, h);
    if (!level->ground) return out_of_memory(r);
    level->blocks = malloc2(w, h);
    if (!level->blocks) return out_of_memory(r);
    level->top = malloc2(w, h);
    if (!level->top) return out_of_memory(r);
    level->base = malloc2(w, h);
    if (!level->base) return out_of_memory(r);

    if (!read_array(r, level->ground, w, h, "ground", false) ||
        !read_array(r, level->blocks, w, h, "blocks", false, level->ground) ||
        !read_array(r, level->top, w, h, "top", true, level->ground, level->blocks) ||
        !read_array(r, level->base, w, h, "base", false))
        return 0;

    if (!word(r, "Blowers") || !number(r, &a, "the blower count")) return 0;
    if (a < LEVEL_MIN_BLOWERS)
        return fail_at(r, r->number_at, LOAD_FAULT_TEXT, "blower count %d; a level needs at least %d blower",
                       a, LEVEL_MIN_BLOWERS);
    if (!count_fits(r, a, "blower")) return 0;
    level->num_blowers = a;
    level->blowers = (BLOWER *)hm_malloc(sizeof(BLOWER) * (size_t)a);
    if (!level->blowers) return out_of_memory(r);
    for (int i = 0; i < level->num_blowers; i++) {
        BLOWER *blower = &level->blowers[i];
        char who[32];
        snprintf(who, sizeof who, "blower %d", i + 1);
        if (!word(r, "(") || !number(r, &a, "the x of", i + 1) || !cell(r, a, who, 'x', w)) return 0;
        blower->x = (uint8_t)a;
        if (!word(r, ",") || !number(r, &a, "the y of", i + 1) || !cell(r, a, who, 'y', h)) return 0;
        blower->y = (uint8_t)a;
        if (!word(r, ",") || !number(r, &a, "the height of", i + 1)) return 0;
        blower->z = (uint8_t)a;
        if (!word(r, ")") || !number(r, &a, "the direction of", i + 1) || !direction(r, a, who)) return 0;
        blower->dir = (uint8_t)a;
    }

    if (!word(r, "Sheep") || !number(r, &a, "the sheep count")) return 0;
    if (a < LEVEL_MIN_SHEEP)
        return fail_at(r, r->number_at, LOAD_FAULT_TEXT, "sheep count %d; a level needs at least %d sheep", a,
                       LEVEL_MIN_SHEEP);
    level->num_sheep = a;
    if (!word(r, "Sheep") || !word(r, "Needed") || !number(r, &a, "sheep needed")) return 0;
    if (a < 0) return fail_at(r, r->number_at, LOAD_FAULT_TEXT, "sheep needed %d is negative", a);
    if (a > level->num_sheep)
        return fail_at(r, r->number_at, LOAD_FAULT_TEXT, "sheep needed %d is more than the %d sheep", a,
                       level->num_sheep);
    level->sheep_needed = a;
    if (!word(r, "Initial") || !word(r, "Sheep") || !word(r, "Delay") ||
        !number(r, &a, "the initial sheep delay"))
        return 0;
    if (a < LEVEL_MIN_DELAY)
        return fail_at(r, r->number_at, LOAD_FAULT_TEXT,
                       "initial sheep delay %d is too short; the least is %d", a, LEVEL_MIN_DELAY);
    level->sheep_delay = a;
    if (!word(r, "Sheep") || !word(r, "Interval") || !number(r, &a, "the sheep interval")) return 0;
    if (a < LEVEL_MIN_DELAY)
        return fail_at(r, r->number_at, LOAD_FAULT_TEXT, "sheep interval %d is too short; the least is %d", a,
                       LEVEL_MIN_DELAY);
    level->sheep_interval = a;

    if (!word(r, "Player") || !word(r, "(") || !number(r, &a, "the player's x") ||
        !cell(r, a, "player", 'x', w))
        return 0;
    level->player_x = (uint8_t)a;
    if (!word(r, ",") || !number(r, &a, "the player's y") || !cell(r, a, "player", 'y', h)) return 0;
    level->player_y = (uint8_t)a;
    if (!word(r, ")") || !number(r, &a, "the player's direction") || !direction(r, a, "player")) return 0;
    level->player_dir = (uint8_t)a;
    return 1;
}

// The first line up to its carriage return or line feed; up to 40
// characters are kept and the rest of the line is passed over.
int read_title(READER *r, char title[LEVEL_MAX_TITLE + 1]) {
    if (r->at == r->end) return fail_at(r, r->at, LOAD_FAULT_TEXT, "the file is empty");
    const unsigned char *p = r->at;
    while (p < r->end && *p != '\r' && *p != '\n') p++;
    if (p == r->at) return fail_at(r, r->at, LOAD_FAULT_TEXT, "the first line (the title) is empty");
    size_t n = (size_t)(p - r->at);
    memcpy(title, r->at, n < (size_t)LEVEL_MAX_TITLE ? n : (size_t)LEVEL_MAX_TITLE);
    r->at = p;
    return 1;
}

LEVELSET *read_set(READER *r) {
    LEVELSET *set = new_levelset();
    if (!set) {
        out_of_memory(r);
        return nullptr;
    }

    int32_t count;
    if (!read_title(r, set->title) || !word(r, "Levels") || !number(r, &count, "the level count")) {
        unload_levelset(set);
        return nullptr;
    }
    if (count < 0) {
        fail_at(r, r->number_at, LOAD_FAULT_TEXT, "level count %d is negative", count);
        unload_levelset(set);
        return nullptr;
    }
    if (!count_fits(r, count, "level")) {
        unload_levelset(set);
        return nullptr;
    }
    // With no levels there is nothing to allocate, and malloc(0) may
    // legitimately answer null.
    if (count > 0) {
        set->levels = (LEVEL *)hm_malloc(sizeof(LEVEL) * (size_t)count);
        if (!set->levels) {
            out_of_memory(r);
            unload_levelset(set);
            return nullptr;
        }
    }
    set->num_levels = count;
    for (int i = 0; i < count; i++) set->levels[i] = LEVEL{};
    for (int i = 0; i < count; i++) {
        r->level = i + 1;
        if (!read_level(r, &set->levels[i])) {
            unload_levelset(set);
            return nullptr;
        }
    }
    return set;
}

void clear_fault(LOAD_FAULT *fault) {
    fault->kind = LOAD_FAULT_NONE;
    fault->line = fault->column = fault->level = 0;
    fault->what[0] = 0;
}

void file_fault(LOAD_FAULT *fault, int kind, const char *doing, int error) {
    fault->kind = kind;
    fail_with(fault->what, sizeof fault->what, "%s: %s", doing, strerror(error));
}

void memory_fault(LOAD_FAULT *fault) {
    fault->kind = LOAD_FAULT_MEMORY;
    fail_with(fault->what, sizeof fault->what, "out of memory");
}

}  // namespace

LEVELSET *read_levelset(const char *text, size_t size, LOAD_FAULT *fault) {
    LOAD_FAULT ignored;
    if (!fault) fault = &ignored;
    clear_fault(fault);
    READER r;
    r.start = r.at = r.number_at = (const unsigned char *)text;
    r.end = r.start + size;
    r.fault = fault;
    r.level = 0;
    return read_set(&r);
}

LEVELSET *load_levelset_within(const char *filename, size_t limit, LOAD_FAULT *fault) {
    LOAD_FAULT ignored;
    if (!fault) fault = &ignored;
    clear_fault(fault);
    if (limit > LEVELSET_LIMIT) limit = LEVELSET_LIMIT;
    size_t size = 0;
    int read_fault;
    char *text = read_whole_file(filename, limit, &size, &read_fault);
    if (!text) {
        int error = errno;
        switch (read_fault) {
        case FILE_READ_OPEN: file_fault(fault, LOAD_FAULT_OPEN, "cannot open", error); break;
        case FILE_READ_MEMORY: memory_fault(fault); break;
        case FILE_READ_TYPE:
        case FILE_READ_LIMIT:
            // Refused for what the file is, not for something in it.
            fault->kind = read_fault == FILE_READ_TYPE ? LOAD_FAULT_OPEN : LOAD_FAULT_READ;
            file_read_words(read_fault, limit, error, fault->what, sizeof fault->what);
            break;
        default: file_fault(fault, LOAD_FAULT_READ, "cannot read", error); break;
        }
        return nullptr;
    }
    LEVELSET *set = read_levelset((const char *)text, size, fault);
    free(text);
    return set;
}

LEVELSET *load_levelset_fault(const char *filename, LOAD_FAULT *fault) {
    return load_levelset_within(filename, LEVELSET_LIMIT, fault);
}

LEVELSET *load_levelset(const char *filename) { return load_levelset_fault(filename, nullptr); }

void print_load_fault(FILE *stream, const char *filename, const LOAD_FAULT *fault) {
    fprintf(stream, "%s:", filename);
    if (fault->line > 0) fprintf(stream, "%d:%d:", fault->line, fault->column);
    if (fault->level > 0 && fault->line > 0) fprintf(stream, " level %d:", fault->level);
    fprintf(stream, " %s\n", fault->what);
}
