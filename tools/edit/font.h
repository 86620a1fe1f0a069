// The editor's text. The default window writes in the library's 8-pixel
// font, as the game does; a larger window writes the same letters 2, 3 or 4
// times as large, made here at start-up: each pixel of a letter becomes a
// square of pixels whose corners follow its neighbours, so a diagonal stays
// a diagonal instead of turning into steps.
#pragma once

#include <allegro.h>

const int EDITOR_FONT_FIRST = 32, EDITOR_FONT_LAST = 255;

struct EDITOR_FONT {
    int scale;  // 1: the library's font itself
    // Characters EDITOR_FONT_FIRST to EDITOR_FONT_LAST at the scale, 0 for
    // paper and 1 for ink; empty at scale 1.
    BITMAP *glyphs[EDITOR_FONT_LAST - EDITOR_FONT_FIRST + 1];
};

// How many times the 8-pixel font a window of w x h pixels writes in: 1 up
// to 1279 x 799, 2 from 1280 x 800, and so on up to 4.
int editor_text_scale(int w, int h);

// The font at the scale; false when memory ran out, and the font is then
// the library's at scale 1.
bool make_editor_font(EDITOR_FONT *f, int scale);
void free_editor_font(EDITOR_FONT *f);

// A line of text (UTF-8, as the game's own) and its size in pixels.
void editor_text(BITMAP *bmp, const EDITOR_FONT *f, const char *text, int x, int y, int colour);
int editor_text_width(const EDITOR_FONT *f, const char *text);
int editor_text_height(const EDITOR_FONT *f);
