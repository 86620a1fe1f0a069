// The first-person view of a level and its heads-up display.
#pragma once

#include <allegro.h>

#include "records.h"

// Draws one frame of play into bmp, inside its clip rectangle, which it
// leaves as it found it. The pieces it is built from are in draw_hooks.h.
void draw_level(BITMAP *bmp, const STATE *state);
