// The level set loader as it first was, reading with formatted input: the
// independent oracle that the game's one reader must agree with. It is kept
// here as it was (but for its names, the file size handed down instead of a
// global, and a title cleared whole) and used only by the tests and the
// fuzzer. The two may differ only on a number beyond 32 bits, which the C
// library wraps around and the reader refuses.
//
// Header-only, so that the fuzzer can use it without the test library.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alloc.h"
#include "load.h"

namespace oracle {

inline int read_array(FILE *file, uint8_t **grid, int w, int h) {
    for (int y = 0; y < h; y++) {
        int c;
        while ((c = getc(file)) != EOF && isspace(c)) {
        }
        if (c != EOF) ungetc(c, file);
        for (int x = 0; x < w; x++) {
            c = getc(file);
            if (c == EOF) return 1;
            if (c >= '0' && c <= '9')
                grid[y][x] = (uint8_t)(c - '0');
            else
                grid[y][x] = (uint8_t)(c - 55);
        }
    }
    return 0;
}

inline int valid_top(uint8_t kind) {
    return kind == 0 || kind == KIND_BLOCK || (kind >= KIND_SLOPE_AWAY && kind <= KIND_SLOPE_LEFT);
}

inline int count_fits(long file_bytes, int count) { return file_bytes < 0 || count <= file_bytes; }

inline int read_level(FILE *file, long file_bytes, LEVEL *level) {
    int a, b, c;
    if (fscanf(file, " Size (%d ,%d )", &a, &b) != 2) return 0;
    level->w = (uint8_t)a;
    level->h = (uint8_t)b;
    int w = level->w, h = level->h;

    level->ground = malloc2(w, h);
    if (!level->ground) return 0;
    level->blocks = malloc2(w, h);
    if (!level->blocks) return 0;
    level->top = malloc2(w, h);
    if (!level->top) return 0;
    level->base = malloc2(w, h);
    if (!level->base) return 0;

    if (read_array(file, level->ground, w, h)) return 0;
    if (read_array(file, level->blocks, w, h)) return 0;
    if (read_array(file, level->top, w, h)) return 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (!valid_top(level->top[y][x])) return 0;
    if (read_array(file, level->base, w, h)) return 0;

    if (fscanf(file, " Blowers%d", &a) != 1 || a < 1 || !count_fits(file_bytes, a)) return 0;
    level->num_blowers = a;
    level->blowers = (BLOWER *)hm_malloc(sizeof(BLOWER) * (size_t)a);
    if (!level->blowers) return 0;
    for (int i = 0; i < level->num_blowers; i++) {
        BLOWER *blower = &level->blowers[i];
        if (fscanf(file, " (%d", &a) != 1 || a < 0 || a >= w) return 0;
        blower->x = (uint8_t)a;
        if (fscanf(file, " ,%d", &a) != 1 || a < 0 || a >= h) return 0;
        blower->y = (uint8_t)a;
        if (fscanf(file, " ,%d", &a) != 1) return 0;
        blower->z = (uint8_t)a;
        if (fscanf(file, " )%d", &a) != 1 || a < 0 || a > 3) return 0;
        blower->dir = (uint8_t)a;
    }

    int d;
    if (fscanf(file, " Sheep%d Sheep Needed%d Initial Sheep Delay%d Sheep Interval%d", &a, &b, &c, &d) != 4)
        return 0;
    if (a < 1) return 0;
    level->num_sheep = a;
    if (b < 0 || b > a) return 0;
    level->sheep_needed = b;
    if (c <= 50) return 0;
    level->sheep_delay = c;
    if (d <= 50) return 0;
    level->sheep_interval = d;

    if (fscanf(file, " Player (%d ,%d", &a, &b) != 2) return 0;
    if (a < 0 || a >= w) return 0;
    level->player_x = (uint8_t)a;
    if (b < 0 || b >= h) return 0;
    level->player_y = (uint8_t)b;
    if (fscanf(file, " )%d", &a) != 1 || a < 0 || a > 3) return 0;
    level->player_dir = (uint8_t)a;
    return 1;
}

inline LEVELSET *read_levelset(FILE *file, long file_bytes) {
    LEVELSET *set = (LEVELSET *)hm_malloc(sizeof(LEVELSET));
    if (!set) return nullptr;
    set->num_levels = 0;
    set->levels = nullptr;
    // Cleared whole (the original cleared only the first byte), so that two
    // titles can be compared byte for byte.
    memset(set->title, 0, sizeof set->title);

    int count;
    if (fscanf(file, "%40[^\r\n]%*[^\r\n]", set->title) != 1 || fscanf(file, " Levels%d", &count) != 1 ||
        count < 0 || !count_fits(file_bytes, count)) {
        unload_levelset(set);
        return nullptr;
    }
    if (count > 0) {
        set->levels = (LEVEL *)hm_malloc(sizeof(LEVEL) * (size_t)count);
        if (!set->levels) {
            unload_levelset(set);
            return nullptr;
        }
    }
    set->num_levels = count;
    for (int i = 0; i < count; i++) {
        LEVEL *level = &set->levels[i];
        level->w = level->h = 0;
        level->ground = level->blocks = level->top = level->base = nullptr;
        level->num_blowers = 0;
        level->blowers = nullptr;
    }
    for (int i = 0; i < count; i++) {
        if (!read_level(file, file_bytes, &set->levels[i])) {
            unload_levelset(set);
            return nullptr;
        }
    }
    return set;
}

}  // namespace oracle

// The first loader's verdict on a file: the set, or null. Freed with
// unload_levelset.
inline LEVELSET *oracle_load_levelset(const char *filename) {
    FILE *file = fopen(filename, "r");
    if (!file) return nullptr;
    long file_bytes = -1;
    if (fseek(file, 0, SEEK_END) == 0) {
        file_bytes = ftell(file);
        if (fseek(file, 0, SEEK_SET) != 0) {
            fclose(file);
            return nullptr;
        }
    }
    LEVELSET *set = oracle::read_levelset(file, file_bytes);
    fclose(file);
    return set;
}

// Empty when two sets hold the same values everywhere, else the first field
// that differs.
inline std::string levelset_difference(const LEVELSET *a, const LEVELSET *b) {
    if (!a || !b) return a == b ? "" : std::string("only one set loaded");
    if (memcmp(a->title, b->title, sizeof a->title) != 0) return "title";
    if (a->num_levels != b->num_levels) return "level count";
    for (int i = 0; i < a->num_levels; i++) {
        const LEVEL &p = a->levels[i], &q = b->levels[i];
        std::string level = "level " + std::to_string(i + 1) + ": ";
        if (p.w != q.w || p.h != q.h) return level + "size";
        const char *names[4] = {"ground", "blocks", "top", "base"};
        uint8_t **pg[4] = {p.ground, p.blocks, p.top, p.base}, **qg[4] = {q.ground, q.blocks, q.top, q.base};
        for (int g = 0; g < 4; g++)
            for (int y = 0; y < p.h; y++)
                if (memcmp(pg[g][y], qg[g][y], p.w) != 0)
                    return level + names[g] + " row " + std::to_string(y + 1);
        if (p.num_blowers != q.num_blowers) return level + "blower count";
        for (int k = 0; k < p.num_blowers; k++) {
            const BLOWER &u = p.blowers[k], &v = q.blowers[k];
            if (u.x != v.x || u.y != v.y || u.z != v.z || u.dir != v.dir)
                return level + "blower " + std::to_string(k + 1);
        }
        if (p.num_sheep != q.num_sheep || p.sheep_needed != q.sheep_needed ||
            p.sheep_delay != q.sheep_delay || p.sheep_interval != q.sheep_interval)
            return level + "sheep";
        if (p.player_x != q.player_x || p.player_y != q.player_y || p.player_dir != q.player_dir)
            return level + "player";
    }
    return "";
}

// Empty when the reader's verdict (its set, or null and its fault) agrees
// with the oracle's: both refuse, or both accept with the same values, or
// the reader refuses a number beyond 32 bits (which the oracle reads wrapped
// around) or a column stacked past the limit (which the oracle takes).
// Otherwise what differs.
inline std::string disagreement(const LEVELSET *read, const LOAD_FAULT &fault, const LEVELSET *expected) {
    if (read && fault.kind != LOAD_FAULT_NONE) return "the reader accepts and reports a fault";
    if (!read && fault.kind == LOAD_FAULT_NONE) return "the reader refuses and reports no fault";
    if (!read && (fault.kind == LOAD_FAULT_RANGE || fault.kind == LOAD_FAULT_STACK)) return "";
    if (!read && expected) return "the reader refuses (" + std::string(fault.what) + "), the oracle accepts";
    if (read && !expected) return "the reader accepts, the oracle refuses";
    return levelset_difference(read, expected);
}

// Loads a file with the game's reader and with the oracle; their
// disagreement as above. *fault, if given, tells the reader's refusal.
inline std::string reader_disagreement(const char *filename, LOAD_FAULT *fault = nullptr) {
    LOAD_FAULT own;
    if (!fault) fault = &own;
    LEVELSET *read = load_levelset_fault(filename, fault);
    LEVELSET *expected = oracle_load_levelset(filename);
    std::string difference = disagreement(read, *fault, expected);
    unload_levelset(read);
    unload_levelset(expected);
    return difference;
}

// For the tests: loads a level set given as text with the reader, and adds a
// test failure when the oracle does not agree. Returns the reader's set.
LEVELSET *load_agreeing(const std::string &text, LOAD_FAULT *fault = nullptr);
