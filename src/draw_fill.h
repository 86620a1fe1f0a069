// The renderer's own polygon filler: the two polygon types of the scene,
// filled pixel for pixel as the game library's polygon3d_f fills them, so
// that a scene can be drawn front to back, each pixel written once, and
// still come out as the painter's order draws it.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <cstdint>

namespace hmdraw {

// The texels masked fills wrote in one screen row (what an overlay copies
// back): sorted, disjoint runs [a, b), runs[2i] = a, runs[2i+1] = b, none
// touching the next.
struct FILL_ROW {
    int count, capacity;  // runs, and the pairs room was made for
    int *runs;
};

// Which pixels of rows top..top+num_rows-1 are written already: a bit per
// pixel, so that a row's range or a rectangle is a few word tests with no
// pointer to follow, and a mark sets whole words. The bits reach as far
// right as any pixel has been marked (words per row, grown when a mark
// goes further): beyond them nothing is written. The storage is kept from
// frame to frame; only the contents are cleared.
struct FILL_COVER {
    FILL_ROW *rows;  // the runs masked fills wrote, per row
    int num_rows, max_rows;
    int top;
    int *scratch;  // pairs for one row's free or written runs
    int scratch_capacity;
    bool failed;  // out of memory: some pixels were written but not marked
    uint64_t *bits;  // row i's pixel x: bit x % 64 of bits[i * words + x / 64]
    int words;       // per row
    size_t bits_capacity;
    int marked_top, marked_bottom;  // the rows (counted from top) whose bits may be set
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

// The bits of [left, right) within their words: the first word's and
// the last word's (left < right, both within a row's bits).
inline uint64_t first_word_mask(int left) { return ~0ull << (left & 63); }
inline uint64_t last_word_mask(int right) { return ~0ull >> (63 - ((right - 1) & 63)); }

// Are columns left..right-1 of rows top..bottom (inclusive) all written?
// Rows outside the record are not.
inline bool rows_written(const FILL_COVER *cover, int top, int bottom, int left, int right) {
    if (left >= right || top > bottom) return true;
    if (top < cover->top || bottom >= cover->top + cover->num_rows || left < 0 || right > 64 * cover->words)
        return false;
    const int a = left >> 6, b = (right - 1) >> 6, words = cover->words;
    const uint64_t *w = cover->bits + (size_t)(top - cover->top) * (size_t)words;
    uint64_t first = first_word_mask(left), last = last_word_mask(right);
    if (a == b) {
        first &= last;
        for (int y = top; y <= bottom; y++, w += words)
            if ((w[a] & first) != first) return false;
        return true;
    }
    for (int y = top; y <= bottom; y++, w += words) {
        if ((w[a] & first) != first || (w[b] & last) != last) return false;
        for (int k = a + 1; k < b; k++)
            if (w[k] != ~0ull) return false;
    }
    return true;
}

// Are columns left..right-1 of row y all written?
inline bool row_written(const FILL_COVER *cover, int y, int left, int right) {
    return rows_written(cover, y, y, left, right);
}

}  // namespace hmdraw
