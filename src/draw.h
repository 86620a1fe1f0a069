// The first-person view of a level and its heads-up display.
#pragma once

#include <allegro.h>

#include "datafile.h"
#include "records.h"

// Draws one frame of play into bmp with the pictures of art, inside bmp's
// clip rectangle, which it leaves as it found it. The screen's palette is
// the caller's: the frame returns how bright it should be, -1 for the game
// palette as it is, 0 to 127 (in 128ths) while the end of a level fades it
// out (see fade_palette). The pieces a frame is built from are in
// draw_hooks.h.
int draw_level(BITMAP *bmp, const STATE *state, const ARTWORK *art);

// The game palette at a brightness draw_level returned (0 to 127).
void fade_palette(const RGB *source, int level, RGB *faded);
