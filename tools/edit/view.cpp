#include "view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "draw.h"
#include "logic.h"

const int MAP_ZOOMS[] = {2, 3, 4, 6, 8, 12, 16, 20, 24, 32, 40, 48};
const int MAP_ZOOM_COUNT = sizeof MAP_ZOOMS / sizeof MAP_ZOOMS[0];

namespace {

int nearest(const RGB *pal, int r, int g, int b) {
    // bestfit_color works in 6-bit components
    return bestfit_color(pal, r >> 2, g >> 2, b >> 2);
}

// Fills a rectangle clipped to the bitmap's clip rectangle; rows are
// written straight into a memory bitmap, which is what keeps a map of
// 65,025 cells cheap.
void fill(BITMAP *bmp, int x0, int y0, int x1, int y1, int colour) {
    if (x0 < bmp->cl) x0 = bmp->cl;
    if (y0 < bmp->ct) y0 = bmp->ct;
    if (x1 > bmp->cr - 1) x1 = bmp->cr - 1;
    if (y1 > bmp->cb - 1) y1 = bmp->cb - 1;
    if (x0 > x1 || y0 > y1) return;
    if (is_memory_bitmap(bmp) && bitmap_color_depth(bmp) == 8) {
        for (int y = y0; y <= y1; y++) memset(bmp->line[y] + x0, colour, x1 - x0 + 1);
    } else {
        rectfill(bmp, x0, y0, x1, y1, colour);
    }
}

// A filled triangle pointing in direction dir inside the square (x, y, s).
void pointer(BITMAP *bmp, int x, int y, int s, int dir, int colour, int inset) {
    int a = x + inset, b = y + inset, e = x + s - 1 - inset, f = y + s - 1 - inset;
    int mx = (a + e) / 2, my = (b + f) / 2;
    switch (dir & 3) {
    case 0: triangle(bmp, a, f, e, f, mx, b, colour); break;
    case 1: triangle(bmp, a, b, a, f, e, my, colour); break;
    case 2: triangle(bmp, a, b, e, b, mx, f, colour); break;
    default: triangle(bmp, e, b, e, f, a, my, colour); break;
    }
}

// An arrow from the cell's middle to the edge it points at: a slope's fall.
void arrow(BITMAP *bmp, int x, int y, int s, int dir, int colour) {
    int cx = x + (s - 1) / 2, cy = y + (s - 1) / 2, r = (s - 1) / 2;
    int dx = ymove[(dir & 3) + 1], dy = ymove[dir & 3];
    int tx = cx + dx * r, ty = cy + dy * r;
    int bx = cx - dx * r, by = cy - dy * r;
    line(bmp, bx, by, tx, ty, colour);
    int h = s / 4 > 1 ? s / 4 : 1;
    // the head: two strokes back from the tip, one to each side
    line(bmp, tx, ty, tx - dx * h + dy * h, ty - dy * h + dx * h, colour);
    line(bmp, tx, ty, tx - dx * h - dy * h, ty - dy * h - dx * h, colour);
}

// One shade a height up to 7; the numbers tell higher columns apart.
int shade(const int *ramp, int height) { return ramp[height < 0 ? 0 : height > 7 ? 7 : height]; }

// The relative luminance of a palette entry (6-bit components), and the
// contrast of two: how a reader's eye tells a digit from what it is on.
double luminance(const RGB &c) {
    auto channel = [](int v6) {
        double v = v6 * 255 / 63 / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

double contrast(const RGB *pal, int a, int b) {
    double la = luminance(pal[a]), lb = luminance(pal[b]);
    return la > lb ? (la + 0.05) / (lb + 0.05) : (lb + 0.05) / (la + 0.05);
}

// The map's digits: 3 x 5 pixels each, a row to five bits of a number,
// the top row in the highest bits.
const uint16_t DIGITS[10] = {
    075557, 026227, 071747, 071717, 055711, 074717, 074757, 071122, 075757, 075717,
};
const int DIGIT_W = 3, DIGIT_H = 5;

int digits_width(int count, int scale) { return count > 0 ? (count * (DIGIT_W + 1) - 1) * scale : 0; }

// The number's digits with their top left at (x, y), each pixel scale x scale.
void draw_number(BITMAP *bmp, int value, int x, int y, int scale, int colour) {
    char text[12];
    int n = snprintf(text, sizeof text, "%d", value < 0 ? 0 : value);
    for (int i = 0; i < n; i++) {
        uint16_t bits = DIGITS[text[i] - '0'];
        for (int row = 0; row < DIGIT_H; row++)
            for (int col = 0; col < DIGIT_W; col++)
                if (bits >> ((DIGIT_H - 1 - row) * DIGIT_W + (DIGIT_W - 1 - col)) & 1) {
                    int px = x + (i * (DIGIT_W + 1) + col) * scale, py = y + row * scale;
                    fill(bmp, px, py, px + scale - 1, py + scale - 1, colour);
                }
    }
}

int number_width(int value, int scale) {
    int n = 1;
    while (value >= 10) {
        value /= 10;
        n++;
    }
    return digits_width(n, scale);
}

// A line cut at spaces into rows of at most `columns` characters (UTF-8
// characters, each as wide as the next), the rows after the first indented.
std::vector<std::string> wrap(const std::string &line, int columns) {
    std::vector<std::string> rows;
    std::string rest = line;
    const int indent = 2;
    while (ustrlen(rest.c_str()) > columns && columns > indent + 8) {
        int room = rows.empty() ? columns : columns - indent;
        // the byte where character `room` starts, and the last space before it
        int cut_at = uoffset(rest.c_str(), room);
        size_t cut = rest.rfind(' ', (size_t)cut_at);
        if (cut == std::string::npos || cut == 0) cut = (size_t)cut_at;
        rows.push_back((rows.empty() ? "" : std::string(indent, ' ')) + rest.substr(0, cut));
        rest = rest.substr(cut < rest.size() && rest[cut] == ' ' ? cut + 1 : cut);
    }
    rows.push_back((rows.empty() ? "" : std::string(indent, ' ')) + rest);
    return rows;
}

// Lines of text from (x, y) down to y + h, each cut into rows of at most
// `columns` characters (0: never cut).
void text_lines(BITMAP *bmp, const EDITOR_VIEW *v, const std::vector<std::string> &lines, int x, int y, int h,
                int columns, int colour, int dim) {
    int max = h / v->line_h, row = 0;
    for (int i = 0; i < (int)lines.size() && row < max; i++) {
        const std::string &s = lines[i];
        // a line starting with a tab is drawn dim: hints, not state
        bool hint = !s.empty() && s[0] == '\t';
        std::string text = hint ? s.substr(1) : s;
        for (const std::string &r : columns > 0 ? wrap(text, columns) : std::vector<std::string>{text}) {
            if (row >= max) break;
            editor_text(bmp, &v->font, r.c_str(), x, y + row * v->line_h, hint ? dim : colour);
            row++;
        }
    }
}

int panel_columns_of(const EDITOR_VIEW *v) { return v->panel_w / editor_text_width(&v->font, " "); }

}  // namespace

int cell_surface(const LEVEL *level, int x, int y) {
    return level->ground[y][x] + level->blocks[y][x] + (level->top[y][x] ? 1 : 0);
}

int panel_line_count(const EDITOR_VIEW *v) { return v->panel_h / v->line_h; }

int panel_columns(const EDITOR_VIEW *v) { return panel_columns_of(v); }

int panel_rows(const EDITOR_VIEW *v, const std::string &line) {
    bool hint = !line.empty() && line[0] == '\t';
    return (int)wrap(hint ? line.substr(1) : line, panel_columns_of(v)).size();
}

namespace {

const int PALETTE_COLUMNS = 3;

int palette_box_w(const EDITOR_VIEW *v) { return v->tools_w / PALETTE_COLUMNS; }
// the text and a frame round it
int palette_box_h(const EDITOR_VIEW *v) { return editor_text_height(&v->font) + 6; }

void draw_palette(BITMAP *bmp, const EDITOR_VIEW *v) {
    const EDITOR_COLOURS &col = v->colours;
    int bw = palette_box_w(v), bh = palette_box_h(v);
    for (int i = 0; i < (int)v->tools.size(); i++) {
        int x = v->tools_x + (i % PALETTE_COLUMNS) * bw, y = v->tools_y + (i / PALETTE_COLUMNS) * bh;
        bool on = i == v->tool;
        fill(bmp, x, y, x + bw - 3, y + bh - 3, on ? col.highlight : col.background);
        rect(bmp, x, y, x + bw - 3, y + bh - 3, on ? col.text : col.dim);
        editor_text(bmp, &v->font, v->tools[i].c_str(), x + 3, y + 3, on ? col.arrow : col.text);
    }
}

}  // namespace

int palette_tool_at(const EDITOR_VIEW *v, int px, int py) {
    int bw = palette_box_w(v);
    if (bw <= 0 || px < v->tools_x || py < v->tools_y || px >= v->tools_x + PALETTE_COLUMNS * bw) return -1;
    int i = (py - v->tools_y) / palette_box_h(v) * PALETTE_COLUMNS + (px - v->tools_x) / bw;
    return i < (int)v->tools.size() ? i : -1;
}

void init_editor_view(EDITOR_VIEW *v, int w, int h, const RGB *pal) {
    // Larger windows write larger; without the memory for it, as small as
    // the default window.
    const int s = editor_text_scale(w, h);
    if (!make_editor_font(&v->font, s)) make_editor_font(&v->font, 1);
    v->line_h = 9 * v->font.scale + 1;
    v->status_h = 3 * v->line_h + 6;
    int right = std::max(w * 5 / 12, 320 * v->font.scale);
    // room for three digits to the left, one row above
    v->ruler_w = digits_width(3, v->font.scale) + 4 * v->font.scale;
    v->ruler_h = (DIGIT_H + 3) * v->font.scale;
    v->map_x = v->ruler_w;
    v->map_y = v->ruler_h;
    v->map_w = w - right - 2 - v->ruler_w;
    v->map_h = h - v->status_h - v->ruler_h;
    v->view_x = w - right;
    v->view_y = 0;
    v->view_w = right;
    v->view_h = right * 3 / 4;
    // with large text the panel needs the height more than the view
    if (v->font.scale > 1) v->view_h = std::min(v->view_h, (h - v->status_h) * 45 / 100);
    v->tools_x = v->view_x + 4;
    v->tools_y = v->view_h + 4;
    v->tools_w = right - 8;
    v->tools_h = 2 * palette_box_h(v) + 2;
    v->panel_x = v->view_x + 4;
    v->panel_y = v->tools_y + v->tools_h;
    v->panel_w = right - 8;
    v->panel_h = h - v->status_h - v->panel_y;
    v->status_x = 4;
    v->status_y = h - v->status_h + 3;
    v->status_w = w - 8;

    EDITOR_COLOURS &c = v->colours;
    c.background = nearest(pal, 24, 24, 28);
    c.grid = nearest(pal, 8, 8, 10);
    c.text = nearest(pal, 255, 248, 204);
    c.dim = nearest(pal, 150, 150, 140);
    c.warn = nearest(pal, 255, 120, 60);
    c.highlight = nearest(pal, 255, 190, 40);
    c.water = nearest(pal, 30, 80, 140);
    c.pen = nearest(pal, 220, 175, 80);
    c.blower = nearest(pal, 200, 50, 30);
    c.cursor = nearest(pal, 255, 210, 40);
    c.eye = nearest(pal, 250, 250, 255);
    c.arrow = nearest(pal, 20, 16, 12);
    for (int i = 0; i < 8; i++) {
        int t = 40 + i * 30;
        c.grass[i] = nearest(pal, t * 5 / 10, t * 9 / 10, t * 3 / 10);
        c.stone[i] = nearest(pal, t * 9 / 10, t * 9 / 10, t * 85 / 100);
    }
    int black = nearest(pal, 0, 0, 0), white = nearest(pal, 255, 255, 255);
    for (int i = 0; i < 256; i++)
        c.ink[i] = (unsigned char)(contrast(pal, i, black) >= contrast(pal, i, white) ? black : white);

    v->zoom = 6;
    v->scroll_x = v->scroll_y = 0;
    v->sel_x = v->sel_y = -1;
    v->show_heights = 1;
    v->overview = 0;
    v->overview_cell = 1;
    v->overview_x = v->map_x;
    v->overview_y = v->map_y;
    v->scene = nullptr;
    v->scene_level = nullptr;
    v->scene_w = v->scene_h = 0;
    v->eye_x = v->eye_y = v->eye_dir = 0;
    v->eye_is_start = 1;
}

namespace {

void drop_scene(EDITOR_VIEW *v) {
    shut_down_state(v->scene);
    v->scene = nullptr;
}

}  // namespace

void free_editor_view(EDITOR_VIEW *v) {
    drop_scene(v);
    free_editor_font(&v->font);
}

namespace {

// Where the cells are on the bitmap: pixels per cell and the top-left
// corner of cell (0, 0), on the zoomed map or in the overview.
struct MAP_GEOMETRY {
    int c, ox, oy;
};

MAP_GEOMETRY geometry(const EDITOR_VIEW *v) {
    if (v->overview) return {v->overview_cell, v->overview_x, v->overview_y};
    return {MAP_ZOOMS[v->zoom], v->map_x - v->scroll_x, v->map_y - v->scroll_y};
}

}  // namespace

int map_cell_size(const EDITOR_VIEW *v) { return geometry(v).c; }

void set_overview(EDITOR_VIEW *v, const LEVEL *level, bool on) {
    v->overview = on;
    if (!on) return;
    int c = level->w > 0 && level->h > 0 ? std::min(v->map_w / level->w, v->map_h / level->h) : 1;
    if (c < 1) c = 1;
    v->overview_cell = c;
    v->overview_x = v->map_x + (v->map_w - level->w * c) / 2;
    v->overview_y = v->map_y + (v->map_h - level->h * c) / 2;
}

bool map_cell_at(const EDITOR_VIEW *v, const LEVEL *level, int px, int py, int *cx, int *cy) {
    if (px < v->map_x || py < v->map_y || px >= v->map_x + v->map_w || py >= v->map_y + v->map_h)
        return false;
    MAP_GEOMETRY g = geometry(v);
    int lx = px - g.ox, ly = py - g.oy;
    if (lx < 0 || ly < 0) return false;
    int x = lx / g.c, y = ly / g.c;
    if (x >= level->w || y >= level->h) return false;
    *cx = x;
    *cy = y;
    return true;
}

void map_cell_middle(const EDITOR_VIEW *v, int cx, int cy, int *px, int *py) {
    MAP_GEOMETRY g = geometry(v);
    *px = g.ox + cx * g.c + g.c / 2;
    *py = g.oy + cy * g.c + g.c / 2;
}

void fit_map(EDITOR_VIEW *v, const LEVEL *level) {
    v->overview = 0;
    v->zoom = 0;
    while (v->zoom + 1 < MAP_ZOOM_COUNT && MAP_ZOOMS[v->zoom + 1] * level->w <= v->map_w &&
           MAP_ZOOMS[v->zoom + 1] * level->h <= v->map_h)
        v->zoom++;
    clamp_map_scroll(v, level);
}

void clamp_map_scroll(EDITOR_VIEW *v, const LEVEL *level) {
    // the overview follows the level's size too
    if (v->overview) set_overview(v, level, true);
    int c = MAP_ZOOMS[v->zoom];
    int lw = level->w * c, lh = level->h * c;
    // a level smaller than the map stands in its middle
    v->scroll_x = lw <= v->map_w ? -(v->map_w - lw) / 2
                                 : (v->scroll_x < 0               ? 0
                                    : v->scroll_x > lw - v->map_w ? lw - v->map_w
                                                                  : v->scroll_x);
    v->scroll_y = lh <= v->map_h ? -(v->map_h - lh) / 2
                                 : (v->scroll_y < 0               ? 0
                                    : v->scroll_y > lh - v->map_h ? lh - v->map_h
                                                                  : v->scroll_y);
}

void show_map_cell(EDITOR_VIEW *v, const LEVEL *level, int cx, int cy) {
    // the overview shows every cell already
    int c = MAP_ZOOMS[v->zoom];
    if (cx * c < v->scroll_x) v->scroll_x = cx * c;
    if ((cx + 1) * c > v->scroll_x + v->map_w) v->scroll_x = (cx + 1) * c - v->map_w;
    if (cy * c < v->scroll_y) v->scroll_y = cy * c;
    if ((cy + 1) * c > v->scroll_y + v->map_h) v->scroll_y = (cy + 1) * c - v->map_h;
    clamp_map_scroll(v, level);
}

void zoom_map(EDITOR_VIEW *v, const LEVEL *level, int steps, int px, int py) {
    MAP_GEOMETRY old = geometry(v);
    v->overview = 0;
    int z = v->zoom + steps;
    v->zoom = z < 0 ? 0 : z >= MAP_ZOOM_COUNT ? MAP_ZOOM_COUNT - 1 : z;
    int c = MAP_ZOOMS[v->zoom];
    // the level point under (px, py), in cells, stays there
    double lx = (px - old.ox) / (double)old.c;
    double ly = (py - old.oy) / (double)old.c;
    v->scroll_x = (int)(lx * c) - (px - v->map_x);
    v->scroll_y = (int)(ly * c) - (py - v->map_y);
    clamp_map_scroll(v, level);
}

// ---- The scene ------------------------------------------------------------

namespace {

void place_eye(EDITOR_VIEW *v) {
    if (!v->scene) return;
    const LEVEL *level = v->scene_level;
    if (v->eye_is_start || v->eye_x >= level->w || v->eye_y >= level->h) {
        v->eye_x = level->player_x;
        v->eye_y = level->player_y;
        v->eye_dir = level->player_dir;
    }
    place_cursor(v->scene, v->eye_x, v->eye_y, v->eye_dir);
}

// The grids a column is built from, in the order scene_cells keeps them.
uint8_t *const *cell_grid(const LEVEL *level, int i) {
    return i == 0 ? level->ground : i == 1 ? level->blocks : level->top;
}

void note_cell(EDITOR_VIEW *v, const LEVEL *level, int x, int y) {
    size_t plane = (size_t)level->w * level->h;
    for (int i = 0; i < 3; i++)
        v->scene_cells[plane * i + (size_t)y * level->w + x] = cell_grid(level, i)[y][x];
}

void note_level(EDITOR_VIEW *v, const LEVEL *level) {
    v->scene_level = level;
    v->scene_w = level->w;
    v->scene_h = level->h;
    size_t plane = (size_t)level->w * level->h;
    v->scene_cells.resize(plane * 3);
    for (int i = 0; i < 3; i++)
        for (int y = 0; y < level->h; y++)
            memcpy(&v->scene_cells[plane * i + (size_t)y * level->w], cell_grid(level, i)[y], level->w);
}

bool build_scene(EDITOR_VIEW *v, const LEVEL *level) {
    drop_scene(v);
    // As a test-play deals them, so the blocks shown coming are the ones the
    // level will deal.
    DEAL deal = game_deal(0);
    // The state only reads its level.
    v->scene = init_state(const_cast<LEVEL *>(level), &deal);
    note_level(v, level);
    place_eye(v);
    return v->scene != nullptr;
}

}  // namespace

bool scene_rebuild(EDITOR_VIEW *v, const LEVEL *level) {
    if (!v->scene || v->scene_cells.size() != (size_t)v->scene_w * v->scene_h * 3)
        return build_scene(v, level);
    // The columns of the cells the old and new sizes share are compared with
    // what the scene showed, a row at a time; the rest is the reshape's.
    const int ow = v->scene_w, w = level->w;
    const int cw = ow < w ? ow : w, ch = v->scene_h < level->h ? v->scene_h : level->h;
    if (!reshape_state(v->scene, level)) return build_scene(v, level);
    const size_t plane = (size_t)ow * v->scene_h;
    for (int y = 0; y < ch; y++) {
        const uint8_t *was[3], *now[3];
        bool same = true;
        for (int i = 0; i < 3; i++) {
            was[i] = &v->scene_cells[plane * i + (size_t)y * ow];
            now[i] = cell_grid(level, i)[y];
            same = same && memcmp(was[i], now[i], cw) == 0;
        }
        if (same) continue;
        for (int x = 0; x < cw; x++)
            if ((was[0][x] != now[0][x] || was[1][x] != now[1][x] || was[2][x] != now[2][x]) &&
                !rebuild_column(v->scene, level, x, y))
                return build_scene(v, level);
    }
    note_level(v, level);
    place_eye(v);
    return true;
}

bool scene_patch_cell(EDITOR_VIEW *v, const LEVEL *level, int x, int y) {
    if (!v->scene || v->scene_w != level->w || v->scene_h != level->h) return scene_rebuild(v, level);
    // The blower index points into the level's blowers, which may have moved.
    if (!rebuild_column(v->scene, level, x, y) || !relink_blowers(v->scene, level))
        return build_scene(v, level);
    v->scene_level = level;
    note_cell(v, level, x, y);
    place_eye(v);
    return true;
}

void scene_look_from(EDITOR_VIEW *v, int x, int y, int dir) {
    v->eye_is_start = 0;
    v->eye_x = x;
    v->eye_y = y;
    v->eye_dir = dir & 3;
    place_eye(v);
}

void scene_look_from_start(EDITOR_VIEW *v) {
    v->eye_is_start = 1;
    place_eye(v);
}

// ---- Drawing ----------------------------------------------------------------

namespace {

// Where a cell's symbol (a top piece, a blower, the cursor's start, the
// eye) goes: the whole cell, or below the band of its height's digits when
// the cell is large enough to carry them, so that neither hides the other.
struct BOX {
    int x, y, s;
};

const int NUMBERS_FROM = 16;  // pixels per cell

int digit_scale(int c) { return c >= 32 ? 2 : 1; }

BOX symbol_box(int c, int gap, int px, int py) {
    if (c < NUMBERS_FROM) return {px, py, c - gap};
    // digits from py + 1; the pen's frame on the cell's edge stays clear
    int top = 2 + DIGIT_H * digit_scale(c), s = c - 3 - top + 1;
    return {px + (c - 1 - s) / 2, py + top, s};
}

// The selection: a bright frame round the cell and a dark one round that,
// so that one of them stands out on whatever is beside the cell.
void selection(BITMAP *bmp, const EDITOR_COLOURS &col, int px, int py, int extent) {
    rect(bmp, px - 1, py - 1, px + extent, py + extent, col.highlight);
    rect(bmp, px - 2, py - 2, px + extent + 1, py + extent + 1, col.grid);
}

// Coordinates along the map's top and left edges, every step cells where a
// label fits beside the next.
void draw_rulers(BITMAP *bmp, const EDITOR_VIEW *v, const LEVEL *level, const MAP_GEOMETRY &g) {
    const EDITOR_COLOURS &col = v->colours;
    int left = v->map_x - v->ruler_w, top = v->map_y - v->ruler_h;
    fill(bmp, left, top, v->map_x + v->map_w - 1, v->map_y - 1, col.background);
    fill(bmp, left, v->map_y, v->map_x - 1, v->map_y + v->map_h - 1, col.background);
    const int s = v->font.scale;
    int widest = number_width(std::max(level->w, level->h) - 1, s);
    static const int STEPS[] = {1, 2, 5, 10, 20, 50, 100, 200};
    int step = 200;
    for (int s : STEPS)
        if (s * g.c >= widest + 3) {
            step = s;
            break;
        }
    set_clip_rect(bmp, v->map_x, top, v->map_x + v->map_w - 1, v->map_y - 1);
    for (int x = 0; x < level->w; x += step) {
        int sx = g.ox + x * g.c, lw = number_width(x, s);
        if (sx + g.c <= v->map_x || sx >= v->map_x + v->map_w) continue;
        draw_number(bmp, x, sx + (g.c > lw ? (g.c - 1 - lw) / 2 : 0), top + s, s, col.dim);
    }
    set_clip_rect(bmp, left, v->map_y, v->map_x - 1, v->map_y + v->map_h - 1);
    for (int y = 0; y < level->h; y += step) {
        int sy = g.oy + y * g.c;
        if (sy + g.c <= v->map_y || sy >= v->map_y + v->map_h) continue;
        draw_number(bmp, y, v->map_x - 2 * s - number_width(y, s),
                    sy + (g.c > DIGIT_H * s ? (g.c - 1 - DIGIT_H * s) / 2 : 0), s, col.dim);
    }
}

// In the overview, what a designer looks for stands out beyond its cell:
// pens, blowers, the cursor's start; and a frame shows what the zoomed map
// shows.
void draw_overview_marks(BITMAP *bmp, const EDITOR_VIEW *v, const LEVEL *level, const MAP_GEOMETRY &g) {
    const EDITOR_COLOURS &col = v->colours;
    const int c = g.c;
    for (int y = 0; y < level->h; y++)
        for (int x = 0; x < level->w; x++)
            if (level->base[y][x]) {
                int px = g.ox + x * c, py = g.oy + y * c;
                fill(bmp, px - 2, py - 2, px + c + 1, py + c + 1, col.pen);
            }
    for (int i = 0; i < level->num_blowers; i++) {
        const BLOWER &bl = level->blowers[i];
        int px = g.ox + bl.x * c, py = g.oy + bl.y * c;
        fill(bmp, px - 3, py - 3, px + c + 2, py + c + 2, col.blower);
        rect(bmp, px - 4, py - 4, px + c + 3, py + c + 3, col.grid);
    }
    {
        int mx = g.ox + level->player_x * c + c / 2, my = g.oy + level->player_y * c + c / 2, r = c / 2 + 6;
        circle(bmp, mx, my, r + 1, col.grid);
        circle(bmp, mx, my, r, col.cursor);
        circle(bmp, mx, my, r - 1, col.cursor);
        circle(bmp, mx, my, r - 2, col.grid);
        int d = level->player_dir & 3;
        line(bmp, mx, my, mx + ymove[d + 1] * r, my + ymove[d] * r, col.cursor);
    }
    int z = MAP_ZOOMS[v->zoom];
    int x0 = std::max(0, v->scroll_x), y0 = std::max(0, v->scroll_y);
    int x1 = std::min(level->w * z, v->scroll_x + v->map_w),
        y1 = std::min(level->h * z, v->scroll_y + v->map_h);
    rect(bmp, g.ox + x0 * c / z, g.oy + y0 * c / z, g.ox + x1 * c / z - 1, g.oy + y1 * c / z - 1, col.eye);
}

}  // namespace

void draw_editor_map(BITMAP *bmp, const EDITOR_VIEW *v, const LEVEL *level) {
    const EDITOR_COLOURS &col = v->colours;
    const MAP_GEOMETRY g = geometry(v);
    draw_rulers(bmp, v, level, g);
    set_clip_rect(bmp, v->map_x, v->map_y, v->map_x + v->map_w - 1, v->map_y + v->map_h - 1);
    fill(bmp, v->map_x, v->map_y, v->map_x + v->map_w - 1, v->map_y + v->map_h - 1, col.background);
    const int c = g.c, ox = g.ox, oy = g.oy;
    // only the cells on the map
    int x0 = v->map_x > ox ? (v->map_x - ox) / c : 0;
    int y0 = v->map_y > oy ? (v->map_y - oy) / c : 0;
    int x1 = (v->map_x + v->map_w - 1 - ox) / c, y1 = (v->map_y + v->map_h - 1 - oy) / c;
    if (x1 >= level->w) x1 = level->w - 1;
    if (y1 >= level->h) y1 = level->h - 1;
    const int gap = c >= 6 ? 1 : 0;
    if (gap) fill(bmp, ox + x0 * c, oy + y0 * c, ox + (x1 + 1) * c - 1, oy + (y1 + 1) * c - 1, col.grid);
    const bool details = c >= 8 && !v->overview, numbers = details && c >= NUMBERS_FROM && v->show_heights;
    const int ds = digit_scale(c);

    for (int y = y0; y <= y1; y++) {
        const uint8_t *gr = level->ground[y], *b = level->blocks[y], *t = level->top[y], *p = level->base[y];
        for (int x = x0; x <= x1; x++) {
            int px = ox + x * c, py = oy + y * c;
            int height = gr[x] + b[x] + (t[x] ? 1 : 0);
            int colour;
            if (height == 0)
                colour = p[x] ? col.pen : col.water;
            else
                colour = shade(b[x] || t[x] ? col.stone : col.grass, height);
            fill(bmp, px, py, px + c - 1 - gap, py + c - 1 - gap, colour);
            if (!details) continue;
            if (p[x] && height > 0) rect(bmp, px, py, px + c - 2, py + c - 2, col.pen);
            // symbols and digits in the ink that reads on the cell's colour
            int ink = col.ink[colour];
            BOX box = symbol_box(c, gap, px, py);
            if (t[x] > 3)
                arrow(bmp, box.x, box.y, box.s, t[x] & 3, ink);
            else if (t[x] == KIND_BLOCK)
                rect(bmp, box.x + box.s / 4, box.y + box.s / 4, box.x + box.s - 1 - box.s / 4,
                     box.y + box.s - 1 - box.s / 4, ink);
            if (numbers && height > 0) draw_number(bmp, height, px + 2, py + 1, ds, ink);
        }
    }
    // Blowers, the cursor's start, the eye and the selection go on top.
    if (!v->overview) {
        for (int i = 0; i < level->num_blowers; i++) {
            const BLOWER &bl = level->blowers[i];
            if (bl.x < x0 || bl.x > x1 || bl.y < y0 || bl.y > y1) continue;
            int px = ox + bl.x * c, py = oy + bl.y * c;
            BOX box = symbol_box(c, gap, px, py);
            if (c < 4)
                fill(bmp, px, py, px + c - 1, py + c - 1, col.blower);
            else
                pointer(bmp, box.x, box.y, box.s, bl.dir, col.blower, box.s / 8);
        }
        int px = ox + level->player_x * c, py = oy + level->player_y * c;
        if (c < 4) {
            fill(bmp, px, py, px + c - 1, py + c - 1, col.cursor);
        } else {
            BOX box = symbol_box(c, gap, px, py);
            int r = box.s / 3, mx = box.x + (box.s - 1) / 2, my = box.y + (box.s - 1) / 2;
            circlefill(bmp, mx, my, r, col.cursor);
            int d = level->player_dir & 3;
            line(bmp, mx, my, mx + ymove[d + 1] * (box.s / 2), my + ymove[d] * (box.s / 2), col.cursor);
        }
    } else {
        draw_overview_marks(bmp, v, level, g);
    }
    if (!v->eye_is_start && v->eye_x < level->w && v->eye_y < level->h) {
        int px = ox + v->eye_x * c, py = oy + v->eye_y * c;
        BOX box = symbol_box(c, gap, px, py);
        if (c < 4 || v->overview)
            fill(bmp, px, py, px + c - 1, py + c - 1, col.eye);
        else
            pointer(bmp, box.x, box.y, box.s, v->eye_dir, col.eye, box.s / 4);
    }
    if (v->sel_x >= 0 && v->sel_x < level->w && v->sel_y >= 0 && v->sel_y < level->h)
        selection(bmp, col, ox + v->sel_x * c, oy + v->sel_y * c, c - gap);
    set_clip_rect(bmp, 0, 0, bmp->w - 1, bmp->h - 1);
}

// ---- The help overlay ----------------------------------------------------

namespace {

// Text cut at spaces into rows of at most room characters.
std::vector<std::string> cut_words(const std::string &text, int room) {
    std::vector<std::string> out;
    std::string rest = text;
    if (room < 1) room = 1;
    while (ustrlen(rest.c_str()) > room) {
        int at = uoffset(rest.c_str(), room);
        size_t cut = rest.rfind(' ', (size_t)at);
        if (cut == std::string::npos || cut == 0) cut = (size_t)at;
        out.push_back(rest.substr(0, cut));
        rest = rest.substr(cut < rest.size() && rest[cut] == ' ' ? cut + 1 : cut);
    }
    if (!rest.empty()) out.push_back(rest);
    return out;
}

// The rows laid out in a font of the scale, in columns; false when they run
// past the frame's foot (the rows past it are left out).
bool lay_out_help(HELP_LAYOUT *l, const std::vector<HELP_ROW> &rows, int scale, int columns) {
    EDITOR_FONT f{};
    f.scale = scale;  // measuring needs no glyphs
    const int cw = editor_text_width(&f, " "), lh = 9 * scale + 1, gap = 4 * scale;
    const int top = l->y + 6 + lh + 4, foot = l->y + l->h - 4;
    l->scale = scale;
    l->columns = columns;
    l->texts.clear();
    int col_w = columns == 1 ? l->w - 2 * cw : (l->w - 4 * cw) / 2;
    int key_w = 0;
    for (const HELP_ROW &r : rows) key_w = std::max(key_w, editor_text_width(&f, r.keys.c_str()));
    // one column: the keys take up to a third of the frame, as they always have
    key_w = std::min(key_w, columns == 1 ? l->w / 3 : col_w * 2 / 5);
    const int key_room = key_w / cw,
              room = columns == 1 ? (l->w - key_w - 4 * cw) / cw : (col_w - key_w - cw) / cw;
    // each row's height, to split the rows evenly between the columns
    std::vector<std::vector<std::string>> keys, effects;
    std::vector<int> height;
    int total = 0;
    for (const HELP_ROW &r : rows) {
        keys.push_back(cut_words(r.keys, key_room));
        effects.push_back(cut_words(r.effect, room));
        int lines = (int)std::max(keys.back().size(), effects.back().size());
        height.push_back(lines ? lines * lh : gap);
        total += height.back();
    }
    bool fits = true;
    int column = 0, y = top, so_far = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        if (columns > 1 && column == 0 && so_far >= (total + 1) / 2) {
            column = 1;
            y = top;
        }
        so_far += height[i];
        if (y == top && keys[i].empty() && effects[i].empty()) continue;  // no gap at a column's head
        if (y + height[i] > foot) {
            fits = false;
            continue;
        }
        int x = l->x + cw + column * (col_w + 2 * cw);
        for (size_t k = 0; k < keys[i].size(); k++)
            l->texts.push_back(
                {x, y + (int)k * lh, editor_text_width(&f, keys[i][k].c_str()), 8 * scale, true, keys[i][k]});
        for (size_t k = 0; k < effects[i].size(); k++)
            l->texts.push_back({x + cw + key_w, y + (int)k * lh, editor_text_width(&f, effects[i][k].c_str()),
                                8 * scale, false, effects[i][k]});
        y += height[i];
    }
    return fits;
}

}  // namespace

HELP_LAYOUT help_layout(const EDITOR_VIEW *v, int bmp_w, const std::vector<HELP_ROW> &rows) {
    HELP_LAYOUT l{};
    l.x = 4;
    l.y = 4;
    l.w = bmp_w - 8;
    l.h = v->map_y + v->map_h - 8;
    // the window's font first, in one column or two, then smaller ones
    for (int scale = v->font.scale; scale >= 1; scale--)
        for (int columns = 1; columns <= 2; columns++)
            if ((l.fits = lay_out_help(&l, rows, scale, columns))) return l;
    return l;
}

void draw_help(BITMAP *bmp, const EDITOR_VIEW *v, const HELP_LAYOUT &l, const char *title) {
    const EDITOR_COLOURS &col = v->colours;
    // the font the layout was made for: the window's, or a smaller one made
    // for the while (the default window's needs nothing made)
    EDITOR_FONT smaller{};
    const EDITOR_FONT *f = &v->font;
    if (l.scale != v->font.scale) {
        if (!make_editor_font(&smaller, l.scale)) smaller.scale = 1;
        f = &smaller;
    }
    rectfill(bmp, l.x, l.y, l.x + l.w - 1, l.y + l.h - 1, col.background);
    rect(bmp, l.x, l.y, l.x + l.w - 1, l.y + l.h - 1, col.highlight);
    editor_text(bmp, f, title, l.x + editor_text_width(f, " "), l.y + 6, col.highlight);
    for (const HELP_TEXT &t : l.texts)
        editor_text(bmp, f, t.text.c_str(), t.x, t.y, t.is_key ? col.text : col.dim);
}

void draw_editor_scene(BITMAP *bmp, const EDITOR_VIEW *v) {
    BITMAP *sub = create_sub_bitmap(bmp, v->view_x, v->view_y, v->view_w, v->view_h);
    if (!sub) return;
    if (v->scene) {
        // The editor's scene never runs to a level's end: nothing to fade.
        ARTWORK art = datafile_artwork(dat);
        draw_level(sub, v->scene, &art);
    } else
        clear_to_color(sub, v->colours.grid);
    destroy_bitmap(sub);
}

void draw_editor(BITMAP *bmp, const EDITOR_VIEW *v, const LEVEL *level, bool scene) {
    const EDITOR_COLOURS &col = v->colours;
    draw_editor_map(bmp, v, level);
    if (scene) draw_editor_scene(bmp, v);
    // the frame between the map and the right column, the panel, the status
    const int map_bottom = v->map_y + v->map_h;
    fill(bmp, v->map_x + v->map_w, 0, v->view_x - 1, map_bottom - 1, col.grid);
    fill(bmp, v->view_x, v->view_h, bmp->w - 1, map_bottom - 1, col.grid);
    draw_palette(bmp, v);
    text_lines(bmp, v, v->panel, v->panel_x, v->panel_y, v->panel_h, panel_columns_of(v), col.text, col.dim);
    fill(bmp, 0, map_bottom, bmp->w - 1, bmp->h - 1, col.background);
    text_lines(bmp, v, v->status, v->status_x, v->status_y, v->status_h, 0, col.text, col.dim);
    if (!v->prompt.empty()) {
        int y = v->status_y + 2 * v->line_h;
        fill(bmp, 0, y - 2, bmp->w - 1, y + v->line_h - 1, col.highlight);
        editor_text(bmp, &v->font, v->prompt.c_str(), v->status_x, y, col.arrow);
    }
}
