/*
 * Picks a text size for a window, builds enlarged letters by drawing each character once in the
 * library's font and scaling the pixels read back, then draws and measures text with them.
 * make_editor_font fills the EDITOR_FONT that the drawing and measuring functions read, and
 * free_editor_font empties it again. At scale 1 no bitmaps are held and drawing goes to the
 * library's own font, so a font whose making failed can still be used.
 */
#include "font.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

const int GLYPH = 8;  // the library's font: 8 x 8 pixels a character

// Each pixel E with its neighbours
//   A B C
//   D E F
//   G H I
// (outside the picture: E) becomes a square; a corner of the square takes
// the colour of the two neighbours meeting there when they agree and the
// two across from them do not, so that a diagonal step is filled in.
void neighbours(const std::vector<uint8_t> &s, int w, int h, int x, int y, uint8_t n[9]) {
    uint8_t e = s[(size_t)y * w + x];
    // Filled row by row, so n[1], n[3], n[5] and n[7] are B, D, F and H, and n[4] is E itself.
    for (int j = -1; j <= 1; j++)
        for (int i = -1; i <= 1; i++) {
            int u = x + i, v = y + j;
            n[(j + 1) * 3 + i + 1] = u < 0 || v < 0 || u >= w || v >= h ? e : s[(size_t)v * w + u];
        }
}

void scale2(const std::vector<uint8_t> &s, int w, int h, std::vector<uint8_t> &d) {
    d.assign((size_t)w * h * 4, 0);
    uint8_t n[9];
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            neighbours(s, w, h, x, y, n);
            const uint8_t b = n[1], dd = n[3], e = n[4], f = n[5], hh = n[7];
            uint8_t *o = &d[(size_t)(2 * y) * 2 * w + 2 * x];
            // Without this test a lone ink pixel with paper on all four sides would lose every
            // corner, as each pair of neighbours agrees. With ink only above and to the left of a
            // paper pixel (b = dd = 1, f = hh = 0) just o[0] turns to ink.
            bool edge = b != hh && dd != f;
            o[0] = edge && dd == b ? dd : e;
            o[1] = edge && b == f ? f : e;
            o[2 * w] = edge && dd == hh ? dd : e;
            o[2 * w + 1] = edge && hh == f ? f : e;
        }
}

void scale3(const std::vector<uint8_t> &s, int w, int h, std::vector<uint8_t> &d) {
    d.assign((size_t)w * h * 9, 0);
    uint8_t n[9];
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            neighbours(s, w, h, x, y, n);
            const uint8_t a = n[0], b = n[1], c = n[2], dd = n[3], e = n[4], f = n[5], g = n[6], hh = n[7],
                          i = n[8];
            uint8_t o[9];
            for (uint8_t &p : o) p = e;
            if (b != hh && dd != f) {
                if (dd == b) o[0] = dd;
                // The middle of a side follows an agreeing pair only when E differs from the
                // corner at the side's far end. With b = dd = 1 and e = f = hh = 0, c = 0 leaves
                // o[1] paper, while c = 1 makes it ink.
                if ((dd == b && e != c) || (b == f && e != a)) o[1] = b;
                if (b == f) o[2] = f;
                if ((dd == b && e != g) || (dd == hh && e != a)) o[3] = dd;
                if ((b == f && e != i) || (hh == f && e != c)) o[5] = f;
                if (dd == hh) o[6] = dd;
                if ((dd == hh && e != i) || (hh == f && e != g)) o[7] = hh;
                if (hh == f) o[8] = f;
            }
            for (int j = 0; j < 3; j++)
                for (int k = 0; k < 3; k++) d[(size_t)(3 * y + j) * 3 * w + 3 * x + k] = o[3 * j + k];
        }
}

// w x h pixels made scale (2 or 3) times as large; 4 is 2 twice.
std::vector<uint8_t> scale_pixels(const std::vector<uint8_t> &src, int w, int h, int scale) {
    std::vector<uint8_t> out;
    if (scale == 3) {
        scale3(src, w, h, out);
    } else if (scale == 2 || scale == 4) {
        scale2(src, w, h, out);
        if (scale == 4) {
            std::vector<uint8_t> twice;
            scale2(out, 2 * w, 2 * h, twice);
            out.swap(twice);
        }
    } else {
        out = src;
    }
    return out;
}

}  // namespace

int editor_text_scale(int w, int h) {
    // The division rounds down and the tighter side decides: 1920 x 1080 gives min(3, 2) = 2; 3840
    // x 2160 gives min(6, 5) = 5, held to 4.
    int s = std::min(w / 640, h / 400);
    return s < 1 ? 1 : s > 4 ? 4 : s;
}

bool make_editor_font(EDITOR_FONT *f, int scale) {
    f->scale = 1;
    // Cleared first so that free_editor_font can run after a failure part-way. Bitmaps of an
    // earlier make are not released here, so free a font before making it again.
    for (BITMAP *&g : f->glyphs) g = nullptr;
    if (scale <= 1) return true;
    BITMAP *small = create_bitmap_ex(8, GLYPH, GLYPH);
    if (!small) return false;
    bool ok = true;
    for (int ch = EDITOR_FONT_FIRST; ch <= EDITOR_FONT_LAST && ok; ch++) {
        char one[8] = {};
        usetc(one, ch);
        clear_to_color(small, 0);
        textout_ex(small, font, one, 0, 0, 1, -1);
        std::vector<uint8_t> px(GLYPH * GLYPH);
        for (int y = 0; y < GLYPH; y++)
            for (int x = 0; x < GLYPH; x++) px[y * GLYPH + x] = (uint8_t)getpixel(small, x, y);
        // The scale must be 2, 3 or 4 here: for another, scale_pixels returns the picture at its
        // old size, while the copy below reads n x n pixels.
        std::vector<uint8_t> big = scale_pixels(px, GLYPH, GLYPH, scale);
        int n = GLYPH * scale;
        BITMAP *g = create_bitmap_ex(8, n, n);
        if (!g) {
            ok = false;
            break;
        }
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) g->line[y][x] = big[(size_t)y * n + x];
        f->glyphs[ch - EDITOR_FONT_FIRST] = g;
    }
    destroy_bitmap(small);
    if (!ok) {
        free_editor_font(f);
        return false;
    }
    // Set only once every glyph exists, since editor_text takes a scale above 1 to mean that it
    // can draw any of them.
    f->scale = scale;
    return true;
}

void free_editor_font(EDITOR_FONT *f) {
    for (BITMAP *&g : f->glyphs) {
        if (g) destroy_bitmap(g);
        g = nullptr;
    }
    f->scale = 1;
}

void editor_text(BITMAP *bmp, const EDITOR_FONT *f, const char *text, int x, int y, int colour) {
    if (f->scale <= 1) {
        textout_ex(bmp, font, text, x, y, colour, -1);
        return;
    }
    const int step = GLYPH * f->scale;
    for (const char *p = text; ugetc(p); p += uwidth(p), x += step) {
        int ch = ugetc(p);
        // what the library's font draws for a character it lacks
        if (ch < EDITOR_FONT_FIRST || ch > EDITOR_FONT_LAST) ch = '^';
        draw_character_ex(bmp, f->glyphs[ch - EDITOR_FONT_FIRST], x, y, colour, -1);
    }
}

int editor_text_width(const EDITOR_FONT *f, const char *text) {
    if (f->scale <= 1) return text_length(font, text);
    // Counts characters, not bytes, to match the fixed step of editor_text: 5 characters at scale
    // 3 are 5 * 8 * 3 = 120 pixels.
    return ustrlen(text) * GLYPH * f->scale;
}

int editor_text_height(const EDITOR_FONT *f) { return GLYPH * f->scale; }
