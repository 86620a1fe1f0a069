// The renderer's own polygon filler: the two polygon types of the scene,
// filled pixel for pixel as the game library's polygon3d_f fills them, so
// that a scene can be drawn front to back, each pixel written once, and
// still come out as the painter's order draws it.
#pragma once

#include <allegro.h>

namespace hmdraw {

// The written pixels of one screen row: sorted, disjoint runs [a, b),
// runs[2i] = a, runs[2i+1] = b, none touching the next.
struct FILL_ROW {
    int count, capacity;  // runs, and the pairs room was made for
    int *runs;
};

// Which pixels of rows top..top+num_rows-1 are written already. The
// storage is kept from frame to frame; only the contents are cleared.
struct FILL_COVER {
    FILL_ROW *rows;
    int num_rows, max_rows;
    int top;
    int *scratch;  // pairs for one row's free or written runs
    int scratch_capacity;
    bool failed;  // out of memory: some pixels were written but not marked
};

// Clears the record for rows top..bottom (inclusive). False when it
// cannot get the memory.
bool begin_cover(FILL_COVER *cover, int top, int bottom);
void free_cover(FILL_COVER *cover);

// Fills a polygon of type POLYTYPE_PTEX or POLYTYPE_ATEX_MASK into an 8-bit
// memory bitmap within its clip rectangle, as polygon3d_f would. With a
// cover, only pixels not yet written are written, and those written are
// marked (for the masked type, only the texels that are not 0). At most
// 16 corners (the 3D clipper hands on 13 at most).
void fill_polygon(BITMAP *bmp, int type, BITMAP *texture, int vc, V3D_f *vtx[], FILL_COVER *cover);

// Whether the fillers take their fast paths, with the processor's 256-bit
// integer vectors and bit extraction where it has them (they do by
// default); the pixels are the same either way. Returns whether any fast
// path is in use now.
bool use_fast_fill(bool on);

// Writes colour into every pixel of columns left..right-1 and rows
// top..bottom (inclusive, within the record) that is not yet written, and
// marks them.
void fill_uncovered(BITMAP *bmp, FILL_COVER *cover, int left, int right, int top, int bottom, int colour);

// Are columns left..right-1 of row y all written?
inline bool row_written(const FILL_COVER *cover, int y, int left, int right) {
    if (left >= right) return true;
    if (y < cover->top || y >= cover->top + cover->num_rows) return false;
    const FILL_ROW *row = &cover->rows[y - cover->top];
    // Runs never touch, so one run holds the whole of [left, right) or none does.
    for (int i = 0; i < row->count; i++) {
        if (row->runs[2 * i + 1] < right) continue;
        return row->runs[2 * i] <= left;
    }
    return false;
}

}  // namespace hmdraw
