// What the level editor shows: the top-down map of a level, the game's own
// first-person view of it, the side panel and the status lines. Everything
// is drawn into a memory bitmap, so the editor's window, its tests and its
// benchmark all draw the same way.
#pragma once

#include <allegro.h>

#include <string>
#include <vector>

#include "font.h"
#include "records.h"

// The palette entries the editor draws with, found in the game's palette.
struct EDITOR_COLOURS {
    int background, grid, text, dim, warn, highlight;
    int water, pen, blower, cursor, eye, arrow;
    int grass[8], stone[8];  // surface shades, low to high
    // The more readable of a near-black and a near-white on each entry of
    // the palette: what digits are written in over a colour.
    unsigned char ink[256];
};

// The map's zoom steps: pixels per cell.
extern const int MAP_ZOOMS[];
extern const int MAP_ZOOM_COUNT;

struct EDITOR_VIEW {
    // Layout on the bitmap. The rulers run along the map's top and left
    // edges, outside it: ruler_h high above it, ruler_w wide left of it.
    int map_x, map_y, map_w, map_h;
    int ruler_w, ruler_h;
    int view_x, view_y, view_w, view_h;
    int panel_x, panel_y, panel_w, panel_h;
    int status_x, status_y, status_w, status_h;

    EDITOR_COLOURS colours;
    // The text: its font (larger in a larger window) and the height of a
    // line of it.
    EDITOR_FONT font;
    int line_h;

    // The map: pixels per cell, and the pixel of the level shown at the
    // map's top-left corner.
    int zoom;  // index into MAP_ZOOMS
    int scroll_x, scroll_y;
    int sel_x, sel_y;  // the selected cell, or -1
    // The map's cells carry their surface height in digits (when large
    // enough to hold them).
    int show_heights;
    // The whole level at once in place of the map, with the blowers, the
    // pens and the cursor's start marked larger than their cells; its
    // pixels per cell and top-left corner, set by set_overview and kept up
    // by clamp_map_scroll.
    int overview;
    int overview_cell, overview_x, overview_y;

    // The first-person view: a state built from the level being edited,
    // looking from (eye_x, eye_y) towards eye_dir.
    STATE *scene;
    // The level the scene was last brought up to date with, and its size:
    // after an edit the level may have another size, or be gone from where
    // it was.
    const LEVEL *scene_level;
    int scene_w, scene_h;
    // The ground, blocks and top of every cell as the scene last showed
    // them, each grid row by row: what a rebuild compares the level with to
    // build only the columns that changed.
    std::vector<uint8_t> scene_cells;
    int eye_x, eye_y, eye_dir;
    int eye_is_start;  // the eye follows the cursor's start

    // The tool palette above the panel's text: a box per tool ("G Ground"),
    // three to a row, the one in use highlighted.
    int tools_x, tools_y, tools_w, tools_h;
    std::vector<std::string> tools;
    int tool;

    // Text composed by the editor.
    std::vector<std::string> panel;
    std::vector<std::string> status;
    std::string prompt;  // shown highlighted in the status area when not empty
};

// Lays the parts out for a bitmap of w x h pixels, makes the font for its
// size and picks the colours from the game's palette. scene starts empty.
void init_editor_view(EDITOR_VIEW *v, int w, int h, const RGB *palette);
void free_editor_view(EDITOR_VIEW *v);

// The palette's tool at a point of the bitmap, or -1.
int palette_tool_at(const EDITOR_VIEW *v, int px, int py);

// The lines of text the panel has room for, the characters a line of it
// holds, and the rows a line takes there (a longer line is cut at spaces).
int panel_line_count(const EDITOR_VIEW *v);
int panel_columns(const EDITOR_VIEW *v);
int panel_rows(const EDITOR_VIEW *v, const std::string &line);

// Pixels per cell at the current zoom (or in the overview).
int map_cell_size(const EDITOR_VIEW *v);
// Shows the whole level in the overview, or the zoomed map again.
void set_overview(EDITOR_VIEW *v, const LEVEL *level, bool on);
// The cell under a point of the bitmap, if it is on the map and in the level.
bool map_cell_at(const EDITOR_VIEW *v, const LEVEL *level, int px, int py, int *cx, int *cy);
// The largest zoom at which the whole level fits on the map (the overview
// closed).
void fit_map(EDITOR_VIEW *v, const LEVEL *level);
// The middle of a cell on the bitmap.
void map_cell_middle(const EDITOR_VIEW *v, int cx, int cy, int *px, int *py);
// Keeps the scroll inside sensible bounds for the level.
void clamp_map_scroll(EDITOR_VIEW *v, const LEVEL *level);
// Scrolls so that the cell is on the map.
void show_map_cell(EDITOR_VIEW *v, const LEVEL *level, int cx, int cy);
// Changes the zoom by steps, keeping the level point under (px, py) in place;
// from the overview, the zoomed map comes back first.
void zoom_map(EDITOR_VIEW *v, const LEVEL *level, int steps, int px, int py);

// The scene: brought up to date with the level after any change to its
// size, its blowers or many cells (only the columns that changed are built
// again), or patched after a change of one cell. Both take the level's
// present address, since editing may move it, and keep the blocks dealt
// (the first build deals them as a test-play does). False when memory ran
// out (the view is then left blank).
bool scene_rebuild(EDITOR_VIEW *v, const LEVEL *level);
bool scene_patch_cell(EDITOR_VIEW *v, const LEVEL *level, int x, int y);
// Points the eye at a cell and direction, or back at the cursor's start.
void scene_look_from(EDITOR_VIEW *v, int x, int y, int dir);
void scene_look_from_start(EDITOR_VIEW *v);

// The surface height of a cell: ground, blocks and the top piece.
int cell_surface(const LEVEL *level, int x, int y);

// The help overlay: every key and mouse action in rows of keys and what
// they do (a row with neither is a small gap), laid over the map and the
// view, in the window's font in one column or two, or else in the next
// smaller font: the largest that shows every row.
struct HELP_ROW {
    std::string keys, effect;
};
struct HELP_TEXT {
    int x, y, w, h;
    bool is_key;  // or an effect
    std::string text;
};
struct HELP_LAYOUT {
    int x, y, w, h;  // the overlay's frame
    int scale, columns;
    bool fits;  // false: the rows that did not fit are left out
    std::vector<HELP_TEXT> texts;
};
HELP_LAYOUT help_layout(const EDITOR_VIEW *v, int bmp_w, const std::vector<HELP_ROW> &rows);
void draw_help(BITMAP *bmp, const EDITOR_VIEW *v, const HELP_LAYOUT &layout, const char *title);

// Draws everything (the first-person view only with scene set: the map and
// the text change far more often than the level). bmp must be at least as
// large as the layout.
void draw_editor(BITMAP *bmp, const EDITOR_VIEW *v, const LEVEL *level, bool scene = true);
// Only the map, or only the first-person view (the parts an edit changes).
void draw_editor_map(BITMAP *bmp, const EDITOR_VIEW *v, const LEVEL *level);
void draw_editor_scene(BITMAP *bmp, const EDITOR_VIEW *v);
