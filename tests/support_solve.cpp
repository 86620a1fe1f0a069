/*
 * Supplies levels for the solver and runs it on them. Variants are changed copies of a LEVEL that
 * leave the source as it was, while the random and the special levels are written as set text,
 * which has to be loaded before it can be solved. Both kinds of text use the same order: title,
 * size, ground, two grids of zeros, pens, then the blower, sheep and player lines.
 */
#include "support_solve.h"

#include <string>
#include <utility>
#include <vector>

#include "deal.h"
#include "level.h"

// The names follow the order of the VARIANT_ values, so a new variant needs its name at the same
// place. Numbers out of range give "?".
const char *variant_name(int variant) {
    static const char *const NAMES[VARIANT_COUNT] = {"mirrored", "flipped", "shifted", "grown", "all needed"};
    return variant >= 0 && variant < VARIANT_COUNT ? NAMES[variant] : "?";
}

// The level's grids laid into a larger one at (dx, dy), water elsewhere.
static LEVEL *placed(const LEVEL *from, int w, int h, int dx, int dy) {
    LEVEL *l = copy_level(from);
    if (!l) return nullptr;
    // This is a shallow copy that carries over the sheep numbers and other plain fields. Its grid
    // pointers are cleared because those grids still belong to l.
    LEVEL bigger = *l;
    bigger.ground = bigger.blocks = bigger.top = bigger.base = nullptr;
    if (!make_level_grids(&bigger, w, h)) {
        free_level_copy(l);
        return nullptr;
    }
    uint8_t **to[] = {bigger.ground, bigger.blocks, bigger.top, bigger.base};
    uint8_t **old[] = {l->ground, l->blocks, l->top, l->base};
    // The loops cover the old size, so the new one must be at least that plus dx and dy. For a
    // shift by 1 into w + 1 columns, old column w - 1 lands in the last new one.
    for (int g = 0; g < 4; g++)
        for (int y = 0; y < l->h; y++)
            for (int x = 0; x < l->w; x++) to[g][y + dy][x + dx] = old[g][y][x];
    for (int i = 0; i < l->num_blowers; i++) {
        l->blowers[i].x = (uint8_t)(l->blowers[i].x + dx);
        l->blowers[i].y = (uint8_t)(l->blowers[i].y + dy);
    }
    bigger.player_x = (uint8_t)(l->player_x + dx);
    bigger.player_y = (uint8_t)(l->player_y + dy);
    // Both structs point to the same blower array. It is detached from l so that freeing the old
    // contents leaves it alone, and the result takes it over with the moved positions.
    BLOWER *blowers = l->blowers;
    l->blowers = nullptr;
    free_level_contents(l);
    *l = bigger;
    l->blowers = blowers;
    return l;
}

// Seen in a mirror across x (along_x) or across y: the grids, the slopes
// that run that way, the blowers' and the player's directions swap.
static void mirror(LEVEL *l, bool along_x) {
    // Opposite directions differ by 2, so d ^ 2 turns one round. Along x, 1 and 3 swap while 0 and
    // 2 stay.
    const int a = along_x ? 1 : 0;  // the direction that swaps with a ^ 2
    auto flip_dir = [a](int d) { return d == a || d == (a ^ 2) ? d ^ 2 : d; };
    for (uint8_t **grid : {l->ground, l->blocks, l->top, l->base}) {
        // Only half of each row or column is walked, since going on would swap the cells back. The
        // middle one of an odd number stays in place.
        if (along_x) {
            for (int y = 0; y < l->h; y++)
                for (int x = 0; x < l->w / 2; x++) std::swap(grid[y][x], grid[y][l->w - 1 - x]);
        } else {
            for (int y = 0; y < l->h / 2; y++)
                for (int x = 0; x < l->w; x++) std::swap(grid[y][x], grid[l->h - 1 - y][x]);
        }
    }
    for (int y = 0; y < l->h; y++)
        for (int x = 0; x < l->w; x++) {
            // The low two bits of a slope's kind are its direction: along x, kind 5 has direction
            // 1, which becomes 3 and gives kind 7. Other pieces have only been moved.
            int k = l->top[y][x];
            if (k >= KIND_SLOPE_AWAY && k <= KIND_SLOPE_LEFT) l->top[y][x] = (uint8_t)(4 + flip_dir(k & 3));
        }
    for (int i = 0; i < l->num_blowers; i++) {
        // Positions count from 0, so in a width of 8 a blower at 2 goes to 5.
        if (along_x) l->blowers[i].x = (uint8_t)(l->w - 1 - l->blowers[i].x);
        else l->blowers[i].y = (uint8_t)(l->h - 1 - l->blowers[i].y);
        l->blowers[i].dir = (uint8_t)flip_dir(l->blowers[i].dir);
    }
    if (along_x) l->player_x = (uint8_t)(l->w - 1 - l->player_x);
    else l->player_y = (uint8_t)(l->h - 1 - l->player_y);
    l->player_dir = (uint8_t)flip_dir(l->player_dir);
}

// The caller owns the result. Null also comes back for an unknown variant and for a level that
// cannot grow any further.
LEVEL *level_variant(const LEVEL *from, int variant) {
    switch (variant) {
    case VARIANT_MIRRORED:
    case VARIANT_FLIPPED: {
        LEVEL *l = copy_level(from);
        if (l) mirror(l, variant == VARIANT_MIRRORED);
        return l;
    }
    // Sizes are stored in a uint8_t, so a side of 255 has no room for one more cell.
    case VARIANT_SHIFTED: return from->w < 255 ? placed(from, from->w + 1, from->h, 1, 0) : nullptr;
    case VARIANT_GROWN: return from->w < 255 && from->h < 255 ? placed(from, from->w + 1, from->h + 1, 0, 0) : nullptr;
    case VARIANT_ALL_NEEDED: {
        LEVEL *l = copy_level(from);
        if (l) l->sheep_needed = l->num_sheep;
        return l;
    }
    default: return nullptr;
    }
}

// The text depends only on the generator's state, so a seed reproduces its level. Adding, dropping
// or reordering draws changes the levels that follow from a seed.
std::string random_small_level(std::mt19937 &rng) {
    // The width is 4 to 6 and the height 3 or 4.
    int w = 4 + (int)(rng() % 3), h = 3 + (int)(rng() % 2);
    std::vector<std::string> g((size_t)h, std::string((size_t)w, '0'));
    for (auto &row : g)
        for (char &c : row) c = (char)('0' + rng() % 3);
    int bx = (int)(rng() % w), by = (int)(rng() % h);
    // The blower needs ground under it, so a water cell is raised to 1.
    if (g[by][bx] == '0') g[by][bx] = '1';
    int px, py;
    // Draws again until the player is off the blower's cell. With at least 12 cells there is
    // always another one.
    do {
        px = (int)(rng() % w);
        py = (int)(rng() % h);
    } while (px == bx && py == by);
    std::vector<std::string> b((size_t)h, std::string((size_t)w, '0'));
    // Each water cell except the player's becomes a pen with an even chance, so a level may turn
    // out to have none. Ground cells use up no draw.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (g[y][x] == '0' && rng() % 2 && !(x == px && y == py)) b[y][x] = '1';
    std::string text = "Random\nLevels 1\nSize (" + std::to_string(w) + ", " + std::to_string(h) + ")\n";
    for (auto &row : g) text += row + "\n";
    for (int k = 0; k < 2; k++)
        for (int y = 0; y < h; y++) text += std::string((size_t)w, '0') + "\n";
    for (auto &row : b) text += row + "\n";
    // The blower's height is that of the ground at its cell: on a '2' it is written as 2.
    text += "Blowers 1\n(" + std::to_string(bx) + ", " + std::to_string(by) + ", " + std::to_string(g[by][bx] - '0') +
            ") " + std::to_string(rng() % 4) + "\n";
    text += "Sheep 2 Sheep Needed 1 Initial Sheep Delay 300 Sheep Interval 200\n";
    text += "Player (" + std::to_string(px) + ", " + std::to_string(py) + ") " + std::to_string(rng() % 4) + "\n";
    return text;
}

// A set of one level of its ground and pens, with no blocks or pieces on
// them, and the rest of its lines.
static std::string level_text(const char *title, int w, int h, const std::vector<std::string> &ground,
                              const std::vector<std::string> &pens, const std::string &rest) {
    std::string text = std::string(title) + "\nLevels 1\nSize (" + std::to_string(w) + ", " + std::to_string(h) + ")\n";
    for (const std::string &row : ground) text += row + "\n";
    // Two grids of zeros stand between ground and pens, and each needs h rows of w digits.
    for (int k = 0; k < 2; k++)
        for (int y = 0; y < h; y++) text += std::string((size_t)w, '0') + "\n";
    for (const std::string &row : pens) text += row + "\n";
    return text + rest;
}

// The interval of 2,000,000,000 still fits a signed 32-bit integer, whose limit is 2,147,483,647.
std::string long_wait_level(void) {
    return level_text("Long wait", 4, 1, {"1111"}, {"0000"},
                      "Blowers 1\n(0, 0, 1) 1\n"
                      "Sheep 3 Sheep Needed 1 Initial Sheep Delay 100 Sheep Interval 2000000000\n"
                      "Player (3, 0) 3\n");
}

std::string crowded_level(void) {
    std::vector<std::string> ground, pens;
    for (int y = 0; y < 8; y++) {
        std::string row;
        // The outer cells are 2 high and the inner 6 x 6 are 1, which forms the wall.
        for (int x = 0; x < 8; x++) row += x == 0 || x == 7 || y == 0 || y == 7 ? '2' : '1';
        ground.push_back(row);
        pens.push_back(std::string(8, '0'));
    }
    return level_text("Crowded", 8, 8, ground, pens,
                      "Blowers 1\n(1, 1, 1) 1\n"
                      "Sheep 6000 Sheep Needed 1 Initial Sheep Delay 100 Sheep Interval 100\n"
                      "Player (4, 4) 0\n");
}

std::string road_level(void) {
    // Cells 0 to 198 are ground and cell 199 is water with the pen in it. The total of 200 stays
    // within the 255 a level's width can hold.
    return level_text("Road", 200, 1, {std::string(199, '1') + "0"}, {std::string(199, '0') + "1"},
                      "Blowers 1\n(0, 0, 1) 1\n"
                      "Sheep 1 Sheep Needed 1 Initial Sheep Delay 100 Sheep Interval 100\n"
                      "Player (5, 0) 0\n");
}

SOLVE_RESULT solve(LEVEL *level, int max_actions, double seconds) {
    SOLVE_OPTIONS options;
    options.max_actions = max_actions;
    options.seconds = seconds;
    // A fresh deal is made for each call, so one search cannot affect the draws of the next.
    DEAL deal = game_deal(0);
    SOLVE_RESULT r;
    solve_level(level, &deal, &options, &r);
    return r;
}
