#include "load.h"

#include <cctype>
#include <cstdlib>

#include "alloc.h"

const signed char ymove[5] = {-1, 0, 1, 0, -1};

uint8_t **malloc2(int size, int count) {
    uint8_t **rows = (uint8_t **)hm_malloc(sizeof(uint8_t *) * (size_t)count);
    if (!rows) return nullptr;
    for (int i = 0; i < count; i++) {
        rows[i] = (uint8_t *)hm_malloc((size_t)size);
        if (!rows[i]) {
            free2(rows, i);
            return nullptr;
        }
    }
    return rows;
}

void free2(uint8_t **rows, int count) {
    if (!rows) return;
    for (int i = 0; i < count; i++)
        if (rows[i]) free(rows[i]);
    free(rows);
}

int read_array(FILE *file, uint8_t **grid, int w, int h) {
    for (int y = 0; y < h; y++) {
        // A row may start anywhere after the previous one, but once it has
        // started its w characters are taken as they come.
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
                grid[y][x] = (uint8_t)(c - 55);  // 'A' is 10
        }
    }
    return 0;
}

void unload_levelset(LEVELSET *set) {
    if (!set) return;
    // The level array may be missing when its allocation failed after the
    // count had already been stored.
    if (set->levels) {
        for (int i = 0; i < set->num_levels; i++) {
            LEVEL *level = &set->levels[i];
            free2(level->ground, level->h);
            free2(level->blocks, level->h);
            free2(level->top, level->h);
            free2(level->base, level->h);
            if (level->blowers) free(level->blowers);
        }
        free(set->levels);
    }
    free(set);
}

static int valid_top(uint8_t kind) {
    return kind == 0 || kind == KIND_BLOCK || (kind >= KIND_SLOPE_AWAY && kind <= KIND_SLOPE_LEFT);
}

// Every level and every blower takes more than one byte of the file, so a
// count beyond the file's size can never be met. Refusing it at once keeps
// a short file from making the loader allocate and clear gigabytes first.
static long file_bytes;  // -1 when the file cannot tell its size

static int count_fits(int count) { return file_bytes < 0 || count <= file_bytes; }

// Reads one level into a record whose pointers start out null; on failure
// whatever it has allocated is already linked into the record.
static int read_level(FILE *file, LEVEL *level) {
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

    if (fscanf(file, " Blowers%d", &a) != 1 || a < 1 || !count_fits(a)) return 0;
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

static LEVELSET *read_levelset(FILE *file) {
    LEVELSET *set = (LEVELSET *)hm_malloc(sizeof(LEVELSET));
    if (!set) return nullptr;
    set->num_levels = 0;
    set->levels = nullptr;
    set->title[0] = 0;

    int count;
    if (fscanf(file, "%40[^\r\n]%*[^\r\n]", set->title) != 1 || fscanf(file, " Levels%d", &count) != 1 ||
        count < 0 || !count_fits(count)) {
        unload_levelset(set);
        return nullptr;
    }
    // With no levels there is nothing to allocate, and malloc(0) may
    // legitimately answer null.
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
        if (!read_level(file, &set->levels[i])) {
            unload_levelset(set);
            return nullptr;
        }
    }
    return set;
}

LEVELSET *load_levelset(const char *filename) {
    FILE *file = fopen(filename, "r");
    if (!file) return nullptr;
    file_bytes = -1;
    if (fseek(file, 0, SEEK_END) == 0) {
        file_bytes = ftell(file);
        if (fseek(file, 0, SEEK_SET) != 0) {
            fclose(file);
            return nullptr;
        }
    }
    LEVELSET *set = read_levelset(file);
    fclose(file);
    return set;
}
