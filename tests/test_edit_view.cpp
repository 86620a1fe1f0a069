// The editor's map as a person reads it, on the map the editor draws with
// the game's own palette: height digits that stand out from every kind of
// cell and never sit on a cell's symbol, a selection that shows on every
// kind of cell, rulers that follow the map, and an overview of the largest
// moor in which blowers, pens and the cursor's start can be found. And its
// text, which grows with the window: the same letters larger, and a layout
// that makes room for them.
#include <allegro.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support.h"
#include "font.h"
#include "keys.h"
#include "support_datafile.h"
#include "view.h"

namespace {

const int W = 960, H = 600;

// WCAG's relative luminance and contrast ratio, from 6-bit components.
double luminance(const RGB &c) {
    auto lin = [](int v6) {
        double v = (v6 * 255 / 63) / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

struct Map {
    RGB pal[256] = {};
    EDITOR_VIEW view{};
    BITMAP *bmp = nullptr;
    Map() {
        start_allegro_headless();
        std::vector<uint8_t> p = read_datafile_palette(build_path("data/hurdlemoor.dat"));
        EXPECT_EQ(p.size(), 768u);
        for (int i = 0; i < 256 && p.size() == 768; i++)
            pal[i] = RGB{p[3 * i], p[3 * i + 1], p[3 * i + 2], 0};
        init_editor_view(&view, W, H, pal);
        bmp = create_bitmap(W, H);
    }
    ~Map() {
        destroy_bitmap(bmp);
        free_editor_view(&view);
    }
    double contrast(int a, int b) const {
        double la = luminance(pal[a]), lb = luminance(pal[b]);
        return la > lb ? (la + 0.05) / (lb + 0.05) : (lb + 0.05) / (la + 0.05);
    }
    std::vector<uint8_t> draw(const LEVEL *level) {
        draw_editor_map(bmp, &view, level);
        std::vector<uint8_t> px((size_t)W * H);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) px[(size_t)y * W + x] = (uint8_t)getpixel(bmp, x, y);
        return px;
    }
    // The pixels of the rectangle (x, y, w, h) that differ between two
    // drawings, as indices.
    static std::vector<size_t> differ(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int x,
                                      int y, int w, int h) {
        std::vector<size_t> out;
        for (int j = y; j < y + h; j++)
            for (int i = x; i < x + w; i++) {
                size_t k = (size_t)j * W + i;
                if (i >= 0 && j >= 0 && i < W && j < H && a[k] != b[k]) out.push_back(k);
            }
        return out;
    }
    // The level on the map at the zoom: pixels per cell and the top-left
    // pixel of the middle cell.
    void show(const LEVEL *level, int zoom, int *c, int *px, int *py) {
        view.zoom = zoom;
        clamp_map_scroll(&view, level);
        *c = map_cell_size(&view);
        corner(1, 1, px, py);
    }
    // The top-left pixel of the cell on the bitmap.
    void corner(int cx, int cy, int *px, int *py) const {
        int c = map_cell_size(&view);
        map_cell_middle(&view, cx, cy, px, py);
        *px -= c / 2;
        *py -= c / 2;
    }
};

// One kind of cell, in the middle of a 3 x 3 level whose other cells are
// of the same kind (so the selection is judged where it is hardest: among
// its like); `plain` makes the same cell without its symbol, with the same
// height and colour.
struct Kind {
    const char *name;
    std::function<void(LEVEL *, int x, int y)> make;
    std::function<void(LEVEL *)> plain;  // null: the cell has no symbol
};

void ground(LEVEL *l, int x, int y, int g, int b = 0, int t = 0) {
    l->ground[y][x] = (uint8_t)g;
    l->blocks[y][x] = (uint8_t)b;
    l->top[y][x] = (uint8_t)t;
}

std::vector<Kind> kinds() {
    std::vector<Kind> k;
    static const char *const GRASS[] = {"grass 1", "grass 2", "grass 3", "grass 4",
                                        "grass 5", "grass 6", "grass 7", "grass 9"};
    static const char *const STONE[] = {"stone 1", "stone 2", "stone 3", "stone 4",
                                        "stone 5", "stone 6", "stone 7", "stone 9"};
    for (int h = 1; h <= 8; h++) {
        int height = h == 8 ? 9 : h;
        k.push_back({GRASS[h - 1], [height](LEVEL *l, int x, int y) { ground(l, x, y, height); }, nullptr});
        k.push_back(
            {STONE[h - 1], [height](LEVEL *l, int x, int y) { ground(l, x, y, height - 1, 1); }, nullptr});
    }
    k.push_back({"a column 212 high", [](LEVEL *l, int x, int y) { ground(l, x, y, 12, 200); }, nullptr});
    k.push_back({"water", [](LEVEL *l, int x, int y) { ground(l, x, y, 0); }, nullptr});
    k.push_back({"pen floor", [](LEVEL *l, int x, int y) { l->base[y][x] = 1; }, nullptr});
    k.push_back({"raised pen",
                 [](LEVEL *l, int x, int y) {
                     ground(l, x, y, 2);
                     l->base[y][x] = 1;
                 },
                 nullptr});
    k.push_back({"top block", [](LEVEL *l, int x, int y) { ground(l, x, y, 2, 0, KIND_BLOCK); },
                 [](LEVEL *l) { ground(l, 1, 1, 2, 1); }});
    static const char *const SLOPES[] = {"slope away", "slope right", "slope towards", "slope left"};
    for (int d = 0; d < 4; d++)
        k.push_back({SLOPES[d], [d](LEVEL *l, int x, int y) { ground(l, x, y, 1, 3, 4 + d); },
                     [](LEVEL *l) { ground(l, 1, 1, 1, 4); }});
    k.push_back({"blower",
                 [](LEVEL *l, int x, int y) {
                     ground(l, x, y, 3);
                     if (x == 1 && y == 1) l->blowers[0] = BLOWER{1, 1, 3, 2};
                 },
                 [](LEVEL *l) { l->num_blowers = 0; }});
    k.push_back({"cursor start",
                 [](LEVEL *l, int x, int y) {
                     ground(l, x, y, 5);
                     if (x == 1 && y == 1) {
                         l->player_x = l->player_y = 1;
                         l->player_dir = 3;
                     }
                 },
                 [](LEVEL *l) { l->player_x = l->player_y = 0; }});
    return k;
}

// The level of a kind, its blower out of the way unless the kind places it.
LEVEL *level_of(const Kind &kind) {
    LEVEL *l = make_level({"000", "000", "000"}, {}, {}, {{0, 0, 0, 1}}, 0, 0, 1);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++) kind.make(l, x, y);
    if (l->blowers[0].x == 0) l->num_blowers = 0;
    return l;
}

// Pixels per cell from 16 up: the cells that carry digits.
const int NUMBER_ZOOMS[] = {6, 8, 11};  // 16, 24 and 48 pixels

TEST(EditMap, HeightDigitsStandOutAndLeaveSymbolsWhole) {
    Map m;
    for (int zoom : NUMBER_ZOOMS) {
        for (const Kind &kind : kinds()) {
            SCOPED_TRACE(std::string(kind.name) + " at " + std::to_string(MAP_ZOOMS[zoom]) + " pixels");
            LEVEL *level = level_of(kind);
            int c, px, py;
            m.show(level, zoom, &c, &px, &py);
            m.view.show_heights = 1;
            std::vector<uint8_t> with = m.draw(level);
            m.view.show_heights = 0;
            std::vector<uint8_t> without = m.draw(level);
            std::vector<size_t> digits = Map::differ(with, without, px, py, c, c);
            int height = level->ground[1][1] + level->blocks[1][1] + (level->top[1][1] ? 1 : 0);
            if (height == 0) {
                EXPECT_TRUE(digits.empty()) << "a digit on a cell without a surface";
            } else {
                EXPECT_GE(digits.size(), 7u) << "no digits";
                double worst = 100;
                for (size_t k : digits) worst = std::min(worst, m.contrast(with[k], without[k]));
                EXPECT_GE(worst, 4.5);
            }
            if (kind.plain) {
                // The symbol's pixels: what the cell loses without it.
                LEVEL *bare = level_of(kind);
                kind.plain(bare);
                std::vector<uint8_t> plain = m.draw(bare);
                std::vector<size_t> symbol = Map::differ(without, plain, px, py, c, c);
                EXPECT_GE(symbol.size(), (size_t)c / 2) << "no symbol";
                size_t shared = 0;
                for (size_t k : digits)
                    for (size_t s : symbol) shared += k == s;
                EXPECT_EQ(shared, 0u) << "digits over the symbol";
                free_level(bare);
            }
            free_level(level);
        }
    }
}

TEST(EditMap, TheSelectionShowsOnEveryKindOfCell) {
    Map m;
    for (int zoom : {2, 8}) {  // 4 pixels (no grid lines) and 24
        for (const Kind &kind : kinds()) {
            SCOPED_TRACE(std::string(kind.name) + " at " + std::to_string(MAP_ZOOMS[zoom]) + " pixels");
            LEVEL *level = level_of(kind);
            int c, px, py;
            m.show(level, zoom, &c, &px, &py);
            m.view.sel_x = m.view.sel_y = -1;
            std::vector<uint8_t> before = m.draw(level);
            m.view.sel_x = m.view.sel_y = 1;
            std::vector<uint8_t> after = m.draw(level);
            // Round the cell, a frame that stands out from what it covers
            // (3:1, what a mark that is not text needs).
            int clear = 0;
            for (size_t k : Map::differ(after, before, px - 3, py - 3, c + 6, c + 6))
                clear += m.contrast(after[k], before[k]) >= 3;
            EXPECT_GE(clear, 4 * c) << "the selection hardly shows";
            free_level(level);
        }
    }
    m.view.sel_x = m.view.sel_y = -1;
}

// The rulers carry each cell's coordinate: the label over a column moves
// with it when the map scrolls, and the next column's label is another.
TEST(EditMap, RulersFollowTheMap) {
    Map m;
    std::vector<std::string> rows(40, std::string(60, '1'));
    LEVEL *level = make_level(rows);
    m.view.zoom = 6;  // 16 pixels
    const int c = map_cell_size(&m.view);
    struct Label {
        std::vector<uint8_t> px;
        bool lit = false;
    };
    auto top_label = [&](const std::vector<uint8_t> &img, int cx) {
        int x, y;
        m.corner(cx, 0, &x, &y);
        Label l;
        for (int j = m.view.map_y - m.view.ruler_h; j < m.view.map_y; j++)
            for (int i = x; i < x + c; i++) {
                l.px.push_back(img[(size_t)j * W + i]);
                l.lit |= l.px.back() != m.view.colours.background;
            }
        return l;
    };
    auto left_label = [&](const std::vector<uint8_t> &img, int cy) {
        int x, y;
        m.corner(0, cy, &x, &y);
        Label l;
        for (int j = y; j < y + c; j++)
            for (int i = m.view.map_x - m.view.ruler_w; i < m.view.map_x; i++) {
                l.px.push_back(img[(size_t)j * W + i]);
                l.lit |= l.px.back() != m.view.colours.background;
            }
        return l;
    };
    m.view.scroll_x = m.view.scroll_y = 0;
    clamp_map_scroll(&m.view, level);
    std::vector<uint8_t> first = m.draw(level);
    Label col12 = top_label(first, 12), col13 = top_label(first, 13);
    Label row7 = left_label(first, 7), row8 = left_label(first, 8);
    m.view.scroll_x = m.view.scroll_y = 5 * c;
    clamp_map_scroll(&m.view, level);
    std::vector<uint8_t> scrolled = m.draw(level);
    EXPECT_TRUE(col12.lit && col13.lit && row7.lit && row8.lit);
    EXPECT_NE(col12.px, col13.px);
    EXPECT_NE(row7.px, row8.px);
    EXPECT_EQ(top_label(scrolled, 12).px, col12.px);
    EXPECT_EQ(left_label(scrolled, 7).px, row7.px);
    EXPECT_NE(top_label(scrolled, 13).px, col12.px);
    // and they read as well as the heights do
    const int paper = m.view.colours.background;
    for (const Label &label : {col12, row7})
        for (uint8_t px : label.px)
            if (px != paper) {
                EXPECT_GE(m.contrast(px, paper), 4.5);
            }
    free_level(level);
}

// On a 255 x 255 level the overview shows every cell at once; a blower, a
// pen and the cursor's start each cover far more than their cell there
// (and than on the fitted map), and a click's cell is found in it.
TEST(EditMap, TheOverviewMarksWhatADesignerLooksFor) {
    Map m;
    std::vector<std::string> rows(255, std::string(255, '1'));
    LEVEL *level = make_level(rows, {}, {}, {{200, 40, 1, 1}}, 128, 128, 0);
    level->base[220][30] = 1;
    level->ground[220][30] = 0;
    fit_map(&m.view, level);
    struct Thing {
        const char *name;
        int x, y, colour;
    } things[] = {
        {"blower", 200, 40, m.view.colours.blower},
        {"pen", 30, 220, m.view.colours.pen},
        {"cursor start", 128, 128, m.view.colours.cursor},
    };
    auto coloured_near = [&](const std::vector<uint8_t> &img, const Thing &t) {
        int px, py, c = map_cell_size(&m.view), n = 0;
        m.corner(t.x, t.y, &px, &py);
        for (int j = py - 12; j < py + c + 12; j++)
            for (int i = px - 12; i < px + c + 12; i++) n += img[(size_t)j * W + i] == t.colour;
        return n;
    };
    std::vector<uint8_t> fitted = m.draw(level);
    set_overview(&m.view, level, true);
    const int c = map_cell_size(&m.view);
    std::vector<uint8_t> overview = m.draw(level);
    for (const Thing &t : things) {
        SCOPED_TRACE(t.name);
        EXPECT_GE(coloured_near(overview, t), 4 * c * c);
        EXPECT_GT(coloured_near(overview, t), 2 * coloured_near(fitted, t));
    }
    for (int corner : {0, 254}) {
        int px, py, cx = -1, cy = -1;
        map_cell_middle(&m.view, corner, corner, &px, &py);
        ASSERT_TRUE(map_cell_at(&m.view, level, px, py, &cx, &cy)) << corner;
        EXPECT_EQ(cx, corner);
        EXPECT_EQ(cy, corner);
    }
    EXPECT_LE(255 * c, m.view.map_w);
    zoom_map(&m.view, level, 1, m.view.map_x, m.view.map_y);
    EXPECT_FALSE(m.view.overview) << "a zoom goes back to the map";
    free_level(level);
}

// ---- Text ----------------------------------------------------------------

// A character in the library's 8-pixel font, as 0 and 1.
std::vector<uint8_t> small_glyph(int ch) {
    BITMAP *b = create_bitmap_ex(8, 8, 8);
    clear_to_color(b, 0);
    char one[8] = {};
    usetc(one, ch);
    textout_ex(b, font, one, 0, 0, 1, -1);
    std::vector<uint8_t> px(64);
    for (int i = 0; i < 64; i++) px[i] = (uint8_t)getpixel(b, i % 8, i / 8);
    destroy_bitmap(b);
    return px;
}

// The larger letters are the same letters: at 3 times the middle pixel of
// every 3 x 3 square is the small letter's pixel, and at 2 times every 2 x 2
// square keeps at least half of its pixel's colour (only a corner of a step
// is filled in or cut off).
TEST(EditText, LargerLettersAreTheLibrarysLetters) {
    start_allegro_headless();
    for (int scale : {2, 3}) {
        EDITOR_FONT f{};
        ASSERT_TRUE(make_editor_font(&f, scale));
        EXPECT_EQ(editor_text_width(&f, "Ground"), 6 * 8 * scale);
        EXPECT_EQ(editor_text_height(&f), 8 * scale);
        int smoothed = 0;
        for (int ch = 33; ch < 127; ch++) {
            SCOPED_TRACE(std::string("'") + (char)ch + "' at " + std::to_string(scale));
            std::vector<uint8_t> small = small_glyph(ch);
            BITMAP *big = create_bitmap_ex(8, 8 * scale, 8 * scale);
            clear_to_color(big, 0);
            char one[2] = {(char)ch, 0};
            editor_text(big, &f, one, 0, 0, 1);
            int wrong = 0;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    int same = 0;
                    for (int j = 0; j < scale; j++)
                        for (int i = 0; i < scale; i++)
                            same += getpixel(big, x * scale + i, y * scale + j) == small[y * 8 + x];
                    if (scale == 3)
                        wrong += getpixel(big, x * 3 + 1, y * 3 + 1) != small[y * 8 + x];
                    else
                        wrong += same < 2;
                    smoothed += same < scale * scale;
                }
            EXPECT_EQ(wrong, 0);
            destroy_bitmap(big);
        }
        EXPECT_GT(smoothed, 100) << "no diagonal smoothed: only blown up";
        free_editor_font(&f);
    }
}

bool inside(int x, int y, int w, int h, int ox, int oy, int ow, int oh) {
    return x >= ox && y >= oy && x + w <= ox + ow && y + h <= oy + oh;
}
bool overlap(int ax, int ay, int aw, int ah, int bx, int by, int bw, int bh) {
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

// From the smallest window to the largest: the text scale, the parts inside
// the window and apart, the panel with room for its lines, the palette's
// names inside their boxes, and every key of the help shown, inside its
// frame, no piece of text on another.
TEST(EditText, TheLayoutMakesRoomForTheText) {
    start_allegro_headless();
    std::vector<HELP_ROW> rows;
    for (int i = 0; i < KEY_ROW_COUNT; i++) rows.push_back({KEY_ROWS[i].keys, KEY_ROWS[i].effect});
    rows.push_back({"", ""});
    rows.push_back({"middle, wheel", "move the map, zoom about the pointer"});
    // The smallest window is the exception: its panel has the room it always
    // had, and the help does not fit it.
    const struct {
        int w, h, scale;
        bool roomy;
    } cases[] = {
        {640, 400, 1, false},  {960, 600, 1, true},   {1279, 1000, 1, true}, {1280, 800, 2, true},
        {1280, 1000, 2, true}, {1920, 1200, 3, true}, {2560, 1600, 4, true}, {4096, 4096, 4, true},
    };
    RGB pal[256] = {};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EDITOR_VIEW v{};
        init_editor_view(&v, c.w, c.h, pal);
        EXPECT_EQ(v.font.scale, c.scale);
        EXPECT_GE(v.line_h, 8 * c.scale + 1);
        struct Part {
            const char *name;
            int x, y, w, h;
        } parts[] = {
            {"map and rulers", v.map_x - v.ruler_w, v.map_y - v.ruler_h, v.map_w + v.ruler_w,
             v.map_h + v.ruler_h},
            {"view", v.view_x, v.view_y, v.view_w, v.view_h},
            {"palette", v.tools_x, v.tools_y, v.tools_w, v.tools_h},
            {"panel", v.panel_x, v.panel_y, v.panel_w, v.panel_h},
            {"status", v.status_x, v.status_y, v.status_w, 3 * v.line_h},
        };
        for (const Part &a : parts) {
            EXPECT_TRUE(inside(a.x, a.y, a.w, a.h, 0, 0, c.w, c.h)) << a.name;
            for (const Part &b : parts) {
                if (&a < &b) {
                    EXPECT_FALSE(overlap(a.x, a.y, a.w, a.h, b.x, b.y, b.w, b.h)) << a.name << ", " << b.name;
                }
            }
        }
        if (c.roomy) {
            EXPECT_GE(panel_line_count(&v), 16);
        }
        EXPECT_GE(panel_columns(&v), 39);
        EXPECT_LE(editor_text_width(&v.font, "T Top piece") + 6, v.tools_w / 3);
        EXPECT_EQ(panel_rows(&v, "Sheep 3, needed 2"), 1);
        EXPECT_EQ(panel_rows(&v, std::string(panel_columns(&v) * 2 - 8, 'x') + " x"), 2);

        HELP_LAYOUT l = help_layout(&v, c.w, rows);
        EXPECT_EQ(l.fits, c.roomy);
        // larger text in the help too, where the window is tall enough for
        // the whole key table in larger letters
        if (c.h >= 1200) {
            EXPECT_GE(l.scale, std::min(c.scale, 2));
        }
        auto letters = [](const std::string &text) {
            std::string out;
            for (char ch : text)
                if (ch != ' ') out += ch;
            return out;
        };
        for (const HELP_TEXT &t : l.texts) {
            EXPECT_TRUE(inside(t.x, t.y, t.w, t.h, l.x, l.y, l.w, l.h)) << t.text;
            for (const HELP_TEXT &u : l.texts) {
                if (&t < &u) {
                    EXPECT_FALSE(overlap(t.x, t.y, t.w, t.h, u.x, u.y, u.w, u.h))
                        << t.text << " on " << u.text;
                }
            }
        }
        // every key and every word of what it does, in order (all of them
        // where the help fits)
        std::string shown_keys, shown_effects, keys, effects;
        for (const HELP_TEXT &t : l.texts) (t.is_key ? shown_keys : shown_effects) += letters(t.text);
        for (const HELP_ROW &r : rows) {
            keys += letters(r.keys);
            effects += letters(r.effect);
        }
        if (c.roomy) {
            EXPECT_EQ(shown_keys, keys);
            EXPECT_EQ(shown_effects, effects);
        }
        free_editor_view(&v);
    }
}

}  // namespace
