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
int edit_can_undo(const EDIT_SESSION *s);
int edit_can_redo(const EDIT_SESSION *s);
// The level index the last undo or redo changed (so the view can follow);
// where a level was taken out, the index it had (or the last level). A
// title step leaves it as it was.
int edit_last_level(const EDIT_SESSION *s);

// ---- Cells --------------------------------------------------------------
// Sets one grid's value in cell (x, y): ground and blocks 0 to
// LEVEL_MAX_HEIGHT, top 0, 1, 4, 5, 6 or 7, base 0 or 1.
EDIT_RESULT edit_set_cell(EDIT_SESSION *s, int level, int grid, int x, int y, int value);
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
