// Pictures of levels for the menu: the view from a level's cursor start as
// a fresh game of it shows it first, drawn by the game's own renderer.
#pragma once

#include <allegro.h>

#include "datafile.h"
#include "records.h"

// Draws the picture of level into the whole of bmp (any size) with the
// pictures of art. The blocks coming in the pipeline are those the game's
// deal gives first, as in a replay of the level from its start; the deal of
// the game being played is not touched. False when memory runs out (bmp is
// then cleared).
bool draw_level_picture(BITMAP *bmp, LEVEL *level, const ARTWORK *art);
