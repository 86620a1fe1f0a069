// Level sets as a designer edits them: every change is a function on the
// level records, checked against what the reader accepts, and undoable.
//
// An EDIT_SESSION owns the set it edits. Operations take the index of a
// level (0-based) and return EDIT_OK or a refusal whose `why` a person can
// read ("a level needs at least one blower"); a refused operation changes
// nothing and leaves no undo step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "level.h"

// Which of a level's grids a cell operation changes.
enum { EDIT_GROUND, EDIT_BLOCKS, EDIT_TOP, EDIT_BASE };

// A level's numbers, each checked as the reader checks it.
enum { EDIT_SHEEP, EDIT_NEEDED, EDIT_DELAY, EDIT_INTERVAL };

struct EDIT_RESULT {
    int ok;         // non-zero: the change was made (or there was nothing to change)
    char why[120];  // when refused: why, in a few words
};

struct EDIT_SESSION;  // private to edit.cpp

// Takes ownership of set; null when memory runs out (set is then still the
// caller's). A set of no levels gets the starting level and counts as
// changed.
EDIT_SESSION *edit_open(LEVELSET *set);
// A new set titled title (its first line, up to 40 characters; "New levels"
// when that is empty) with one small playable level; not yet changed.
EDIT_SESSION *edit_new(const char *title);
void edit_close(EDIT_SESSION *s);

// The set as it stands; valid until the next operation.
const LEVELSET *edit_set(const EDIT_SESSION *s);

// Changes since the last edit_mark_saved (undo back to that point counts as
// unchanged).
int edit_dirty(const EDIT_SESSION *s);
void edit_mark_saved(EDIT_SESSION *s);

// Groups the operations between begin and end (a drag over many cells) into
// one undo step. Groups do not nest.
void edit_begin(EDIT_SESSION *s);
void edit_end(EDIT_SESSION *s);

// Non-zero when a step was undone / redone. A new operation clears redo.
int edit_undo(EDIT_SESSION *s);
int edit_redo(EDIT_SESSION *s);
// What the step that undo (redo == 0) or redo would take back or make
// again changed, for a person: "the ground of 3 cells of level 2",
// "deleting level 4", "moving level 2 to 3"; empty when there is none.
void edit_describe_step(const EDIT_SESSION *s, int redo, char *out, size_t size);
int edit_can_undo(const EDIT_SESSION *s);
int edit_can_redo(const EDIT_SESSION *s);
// The level index the last undo or redo changed (so the view can follow);
// where a level was taken out, the index it had (or the last level). A
// title step leaves it as it was.
int edit_last_level(const EDIT_SESSION *s);

// Cells of a set as read that hold more ground or blocks than a designer
// can give a cell (LEVEL_MAX_HEIGHT): the reader takes any character as a
// cell, so a grid row written one short takes the line break for a cell
// (211). Returns how many there are and describes the first in what
// ("level 2, cell (4, 0): ground 211, more than 35 ..."); 0 and empty when
// there are none.
int64_t edit_find_tall_cells(const LEVELSET *set, char *what, size_t size);

// ---- Cells --------------------------------------------------------------
// Sets one grid's value in cell (x, y): ground and blocks 0 to
// LEVEL_MAX_HEIGHT, top 0, 1, 4, 5, 6 or 7, base 0 or 1.
EDIT_RESULT edit_set_cell(EDIT_SESSION *s, int level, int grid, int x, int y, int value);
// Setting a cell's ground, blocks or top carries a blower standing in it up
// or down with the cell's surface, in the same step (refused when the
// blower would go below 0 or above 255).
//
// A stroke of the raise or lower tool: sets a cell's ground or blocks to
// value only when that moves it the tool's way (way > 0 only raises, way <
// 0 only lowers); a cell already past value is left as it is.
EDIT_RESULT edit_paint_height(EDIT_SESSION *s, int level, int grid, int x, int y, int value, int way);
// Adds delta to a cell's ground or blocks count, refused past the limits.
EDIT_RESULT edit_raise(EDIT_SESSION *s, int level, int grid, int x, int y, int delta);

// ---- Blowers ------------------------------------------------------------
// Adds a blower; its index is the last.
EDIT_RESULT edit_add_blower(EDIT_SESSION *s, int level, BLOWER b);
// Replaces blower i (moved, turned, raised).
EDIT_RESULT edit_change_blower(EDIT_SESSION *s, int level, int i, BLOWER b);
// Refused for the last blower of a level.
EDIT_RESULT edit_remove_blower(EDIT_SESSION *s, int level, int i);
// The index of a blower standing in cell (x, y), or -1.
int edit_blower_at(const EDIT_SESSION *s, int level, int x, int y);

// ---- The cursor's start, the numbers, the title ---------------------------
EDIT_RESULT edit_set_player(EDIT_SESSION *s, int level, int x, int y, int dir);
EDIT_RESULT edit_set_number(EDIT_SESSION *s, int level, int which, int64_t value);
// 1 to 40 characters, none a line break.
EDIT_RESULT edit_set_title(EDIT_SESSION *s, const char *title);

// ---- Levels ---------------------------------------------------------------
// Inserts a new small playable level at index at (0 to num_levels).
EDIT_RESULT edit_add_level(EDIT_SESSION *s, int at);
// Inserts a copy of level i right after it.
EDIT_RESULT edit_duplicate_level(EDIT_SESSION *s, int i);
// Refused for the only level.
EDIT_RESULT edit_delete_level(EDIT_SESSION *s, int i);
// Moves level from to index to, the others keeping their order.
EDIT_RESULT edit_move_level(EDIT_SESSION *s, int from, int to);
// New size 1 to LEVEL_MAX_SIDE each way: cells that still fit keep their contents (the
// origin stays), new cells are empty; blowers outside are dropped (refused
// when none would be left) and the cursor's start is pulled inside.
EDIT_RESULT edit_resize(EDIT_SESSION *s, int level, int w, int h);

// ---- Rectangles -----------------------------------------------------------
// A rectangle of cells is given by two corners in either order, both inside
// the level.

// Sets one grid's value (as edit_set_cell checks it) in every cell of the
// rectangle, as one step; blowers standing in those cells go up or down
// with their surfaces (refused when one would leave 0 to 255).
EDIT_RESULT edit_fill(EDIT_SESSION *s, int level, int grid, int x0, int y0, int x1, int y1, int value);

// Cells copied out of a level: every grid of each cell of the rectangle,
// and the blowers standing in it (x and y counted from its corner, height
// as it was). The cursor's start is not in it: a level has one, and a paste
// leaves it where it is.
struct EDIT_REGION {
    int w, h;
    uint8_t *cells;  // w * h each of ground, blocks, top, base, row by row
    int32_t num_blowers;
    BLOWER *blowers;
};

// The rectangle's cells and blowers; null when a corner is outside the
// level or memory runs out.
EDIT_REGION *edit_copy_region(const EDIT_SESSION *s, int level, int x0, int y0, int x1, int y1);
void edit_free_region(EDIT_REGION *r);

// Puts the region's cells into the level with its corner at (x, y), in
// place of all the cells there held, as one step: the blowers standing in
// those cells go and the region's come. Refused with the reason when the
// region does not fit inside the level from there, or when the level would
// be left without a blower.
EDIT_RESULT edit_paste_region(EDIT_SESSION *s, int level, const EDIT_REGION *r, int x, int y);
