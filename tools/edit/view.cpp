#include "view.h"

#include <cstdlib>
#include <cstring>

#include "draw.h"
#include "logic.h"

const int MAP_ZOOMS[] = {2, 3, 4, 6, 8, 12, 16, 20, 24, 32, 40, 48};
const int MAP_ZOOM_COUNT = sizeof MAP_ZOOMS / sizeof MAP_ZOOMS[0];

namespace {

const int LINE_H = 10;  // text line height: the 8-pixel font and a gap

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
    int cx = x + s / 2, cy = y + s / 2, r = s / 2 - 1;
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

void text_lines(BITMAP *bmp, const std::vector<std::string> &lines, int x, int y, int h, int colour,
                int dim) {
    int max = h / LINE_H;
    for (int i = 0; i < (int)lines.size() && i < max; i++) {
        const std::string &s = lines[i];
        // a line starting with a tab is drawn dim: hints, not state
        if (!s.empty() && s[0] == '\t')
            textout_ex(bmp, font, s.c_str() + 1, x, y + i * LINE_H, dim, -1);
        else
            textout_ex(bmp, font, s.c_str(), x, y + i * LINE_H, colour, -1);
    }
}

}  // namespace

int cell_surface(const LEVEL *level, int x, int y) {
    return level->ground[y][x] + level->blocks[y][x] + (level->top[y][x] ? 1 : 0);
}

int panel_line_count(const EDITOR_VIEW *v) { return v->panel_h / LINE_H; }

namespace {

const int PALETTE_COLUMNS = 3, PALETTE_BOX_H = 14;

int palette_box_w(const EDITOR_VIEW *v) { return v->tools_w / PALETTE_COLUMNS; }

void draw_palette(BITMAP *bmp, const EDITOR_VIEW *v) {
    const EDITOR_COLOURS &col = v->colours;
    int bw = palette_box_w(v);
    for (int i = 0; i < (int)v->tools.size(); i++) {
        int x = v->tools_x + (i % PALETTE_COLUMNS) * bw,
            y = v->tools_y + (i / PALETTE_COLUMNS) * PALETTE_BOX_H;
        bool on = i == v->tool;
        fill(bmp, x, y, x + bw - 3, y + PALETTE_BOX_H - 3, on ? col.highlight : col.background);
        rect(bmp, x, y, x + bw - 3, y + PALETTE_BOX_H - 3, on ? col.text : col.dim);
        textout_ex(bmp, font, v->tools[i].c_str(), x + 3, y + 3, on ? col.arrow : col.text, -1);
    }
}

}  // namespace

int palette_tool_at(const EDITOR_VIEW *v, int px, int py) {
    int bw = palette_box_w(v);
    if (bw <= 0 || px < v->tools_x || py < v->tools_y || px >= v->tools_x + PALETTE_COLUMNS * bw) return -1;
    int i = (py - v->tools_y) / PALETTE_BOX_H * PALETTE_COLUMNS + (px - v->tools_x) / bw;
    return i < (int)v->tools.size() ? i : -1;
}

void init_editor_view(EDITOR_VIEW *v, int w, int h, const RGB *pal) {
    v->status_h = 3 * LINE_H + 6;
    int right = w * 5 / 12;
    if (right < 320) right = 320;
    v->map_x = 0;
    v->map_y = 0;
    v->map_w = w - right - 2;
    v->map_h = h - v->status_h;
    v->view_x = w - right;
    v->view_y = 0;
    v->view_w = right;
    v->view_h = right * 3 / 4;
    v->tools_x = v->view_x + 4;
    v->tools_y = v->view_h + 4;
    v->tools_w = right - 8;
    v->tools_h = 2 * PALETTE_BOX_H + 2;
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

    v->zoom = 6;
    v->scroll_x = v->scroll_y = 0;
    v->sel_x = v->sel_y = -1;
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

void free_editor_view(EDITOR_VIEW *v) { drop_scene(v); }

int map_cell_size(const EDITOR_VIEW *v) { return MAP_ZOOMS[v->zoom]; }

bool map_cell_at(const EDITOR_VIEW *v, const LEVEL *level, int px, int py, int *cx, int *cy) {
    if (px < v->map_x || py < v->map_y || px >= v->map_x + v->map_w || py >= v->map_y + v->map_h)
        return false;
    int c = map_cell_size(v);
    int lx = px - v->map_x + v->scroll_x, ly = py - v->map_y + v->scroll_y;
    if (lx < 0 || ly < 0) return false;
    int x = lx / c, y = ly / c;
    if (x >= level->w || y >= level->h) return false;
    *cx = x;
    *cy = y;
    return true;
}

void map_cell_middle(const EDITOR_VIEW *v, int cx, int cy, int *px, int *py) {
    int c = map_cell_size(v);
    *px = v->map_x - v->scroll_x + cx * c + c / 2;
    *py = v->map_y - v->scroll_y + cy * c + c / 2;
}

void fit_map(EDITOR_VIEW *v, const LEVEL *level) {
    v->zoom = 0;
    while (v->zoom + 1 < MAP_ZOOM_COUNT && MAP_ZOOMS[v->zoom + 1] * level->w <= v->map_w &&
           MAP_ZOOMS[v->zoom + 1] * level->h <= v->map_h)
        v->zoom++;
    clamp_map_scroll(v, level);
}

void clamp_map_scroll(EDITOR_VIEW *v, const LEVEL *level) {
    int c = map_cell_size(v);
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
    int c = map_cell_size(v);
    if (cx * c < v->scroll_x) v->scroll_x = cx * c;
    if ((cx + 1) * c > v->scroll_x + v->map_w) v->scroll_x = (cx + 1) * c - v->map_w;
    if (cy * c < v->scroll_y) v->scroll_y = cy * c;
    if ((cy + 1) * c > v->scroll_y + v->map_h) v->scroll_y = (cy + 1) * c - v->map_h;
    clamp_map_scroll(v, level);
}

void zoom_map(EDITOR_VIEW *v, const LEVEL *level, int steps, int px, int py) {
    int old = map_cell_size(v);
    int z = v->zoom + steps;
    v->zoom = z < 0 ? 0 : z >= MAP_ZOOM_COUNT ? MAP_ZOOM_COUNT - 1 : z;
    int c = map_cell_size(v);
    // the level point under (px, py), in cells, stays there
    double lx = (px - v->map_x + v->scroll_x) / (double)old;
    double ly = (py - v->map_y + v->scroll_y) / (double)old;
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

void draw_editor_map(BITMAP *bmp, const EDITOR_VIEW *v, const LEVEL *level) {
    const EDITOR_COLOURS &col = v->colours;
    set_clip_rect(bmp, v->map_x, v->map_y, v->map_x + v->map_w - 1, v->map_y + v->map_h - 1);
    fill(bmp, v->map_x, v->map_y, v->map_x + v->map_w - 1, v->map_y + v->map_h - 1, col.background);
    const int c = map_cell_size(v);
    const int ox = v->map_x - v->scroll_x, oy = v->map_y - v->scroll_y;
    // only the cells on the map
    int x0 = v->scroll_x > 0 ? v->scroll_x / c : 0;
    int y0 = v->scroll_y > 0 ? v->scroll_y / c : 0;
    int x1 = (v->scroll_x + v->map_w - 1) / c, y1 = (v->scroll_y + v->map_h - 1) / c;
    if (x1 >= level->w) x1 = level->w - 1;
    if (y1 >= level->h) y1 = level->h - 1;
    const int gap = c >= 6 ? 1 : 0;
    if (gap) fill(bmp, ox + x0 * c, oy + y0 * c, ox + (x1 + 1) * c - 1, oy + (y1 + 1) * c - 1, col.grid);
    const bool details = c >= 8, numbers = c >= 16;

    for (int y = y0; y <= y1; y++) {
        const uint8_t *g = level->ground[y], *b = level->blocks[y], *t = level->top[y], *p = level->base[y];
        for (int x = x0; x <= x1; x++) {
            int px = ox + x * c, py = oy + y * c;
            int height = g[x] + b[x] + (t[x] ? 1 : 0);
            int colour;
            if (height == 0)
                colour = p[x] ? col.pen : col.water;
            else
                colour = shade(b[x] || t[x] ? col.stone : col.grass, height);
            fill(bmp, px, py, px + c - 1 - gap, py + c - 1 - gap, colour);
            if (!details) continue;
            if (p[x] && height > 0) rect(bmp, px, py, px + c - 2, py + c - 2, col.pen);
            if (t[x] > 3)
                arrow(bmp, px, py, c - 1, t[x] & 3, col.arrow);
            else if (t[x] == KIND_BLOCK)
                rect(bmp, px + c / 4, py + c / 4, px + c - 2 - c / 4, py + c - 2 - c / 4, col.arrow);
            if (numbers && height > 0) {
                int tx = t[x] > 3 ? px + 2 : px + (c - 1) / 2 - (height > 9 ? 8 : 4);
                int ty = t[x] > 3 ? py + 2 : py + (c - 1) / 2 - 4;
                textprintf_ex(bmp, font, tx, ty, col.arrow, -1, "%d", height);
            }
        }
    }
    // Blowers, the cursor's start, the eye and the selection go on top.
    for (int i = 0; i < level->num_blowers; i++) {
        const BLOWER &bl = level->blowers[i];
        if (bl.x < x0 || bl.x > x1 || bl.y < y0 || bl.y > y1) continue;
        int px = ox + bl.x * c, py = oy + bl.y * c;
        if (c < 4)
            fill(bmp, px, py, px + c - 1, py + c - 1, col.blower);
        else
            pointer(bmp, px, py, c - gap, bl.dir, col.blower, c / 8);
    }
    {
        int px = ox + level->player_x * c, py = oy + level->player_y * c;
        if (c < 4) {
            fill(bmp, px, py, px + c - 1, py + c - 1, col.cursor);
        } else {
            int r = (c - 1) / 3;
            circlefill(bmp, px + (c - 1) / 2, py + (c - 1) / 2, r, col.cursor);
            int d = level->player_dir & 3;
            line(bmp, px + (c - 1) / 2, py + (c - 1) / 2, px + (c - 1) / 2 + ymove[d + 1] * (c / 2),
                 py + (c - 1) / 2 + ymove[d] * (c / 2), col.cursor);
        }
    }
    if (!v->eye_is_start && v->eye_x < level->w && v->eye_y < level->h) {
        int px = ox + v->eye_x * c, py = oy + v->eye_y * c;
        if (c < 4)
            fill(bmp, px, py, px + c - 1, py + c - 1, col.eye);
        else
            pointer(bmp, px, py, c - gap, v->eye_dir, col.eye, c / 4);
    }
    if (v->sel_x >= 0 && v->sel_x < level->w && v->sel_y >= 0 && v->sel_y < level->h) {
        int px = ox + v->sel_x * c, py = oy + v->sel_y * c;
        rect(bmp, px - 1, py - 1, px + c, py + c, col.highlight);
    }
    set_clip_rect(bmp, 0, 0, bmp->w - 1, bmp->h - 1);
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
    fill(bmp, v->map_x + v->map_w, 0, v->view_x - 1, v->map_h - 1, col.grid);
    fill(bmp, v->view_x, v->view_h, bmp->w - 1, v->map_h - 1, col.grid);
    draw_palette(bmp, v);
    text_lines(bmp, v->panel, v->panel_x, v->panel_y, v->panel_h, col.text, col.dim);
    fill(bmp, 0, v->map_h, bmp->w - 1, bmp->h - 1, col.background);
    text_lines(bmp, v->status, v->status_x, v->status_y, v->status_h, col.text, col.dim);
    if (!v->prompt.empty()) {
        int y = v->status_y + 2 * LINE_H;
        fill(bmp, 0, y - 2, bmp->w - 1, y + LINE_H - 1, col.highlight);
        textout_ex(bmp, font, v->prompt.c_str(), v->status_x, y, col.arrow, -1);
    }
}
