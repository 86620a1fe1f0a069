// The resource data file: every picture the game draws and its palette,
// found by position, so the file must hold its objects in this order. This
// module owns the loaded file and decides which files are fit to load.
#pragma once

#include <allegro.h>

// The objects of hurdlemoor.dat, by their position in the file.
enum DATAFILE_OBJECT_INDEX {
    OBJ_BLOWER = 0,           // masked, 256 x 256, one per blower on a face of its cell
    OBJ_BLOCK = 1,            // every face of a block that is not ground
    OBJ_GROUND = 2,           // every face of a ground block
    OBJ_BASE = 3,             // a pen's floor
    OBJ_PREVIEW_AWAY = 4,     // pipeline preview: a slope descending away (masked)
    OBJ_PREVIEW_CUBE = 5,     // pipeline preview: a cube (masked)
    OBJ_PREVIEW_LEFT = 6,     // a slope descending left; mirrored, one descending right (masked)
    OBJ_PREVIEW_TOWARDS = 7,  // a slope descending towards the viewer (masked)
    OBJ_SHEEP = 8,            // the sheep billboard (masked)
    OBJ_WATER = 9,            // the water plane, tiled; any power-of-two size
    OBJ_PALETTE = 10,         // the game palette
    OBJ_COUNT = 11,
};

// The loaded data file; it lives until the process ends.
extern DATAFILE *dat;

// Loads a data file for the game: null when it is missing, not a data file,
// damaged in a way the library's loader would not survive (see
// datafile_is_whole), or not holding the objects the game draws with (see
// check_datafile). Whatever it returns passes both; free it with
// unload_datafile. Only a regular file of at most 256 MiB is opened at all:
// another is refused with "NAME: not a regular file" or "NAME: larger than
// 256 MiB" in why (when why is not null; empty for any other refusal).
DATAFILE *load_game_datafile(const char *name, char *why = nullptr, size_t why_size = 0);

// Non-zero when the file is a regular one of at most 256 MiB and every
// header of it (nested data files included) fits
// in what the file holds, so that the library's loader can read it: every
// size below 2^31 and no larger than what remains of the file or of the
// object around it, the promised number of objects all there, no property
// of the end marker's kind, pictures
// 8-bit with all their pixels, and none of the kinds the library decodes
// for nothing the game reads (fonts, samples, sprites...).
int datafile_is_whole(const char *name);

// Non-zero when a loaded data file holds the objects the game draws with:
// OBJ_BLOWER to OBJ_SHEEP 8-bit pictures of 256 x 256 (the drawing
// addresses them as such), OBJ_WATER an 8-bit picture of power-of-two
// sides, OBJ_PALETTE a palette. Objects after those are allowed.
int check_datafile(const DATAFILE *d);

// The game palette of the loaded data file.
inline RGB *game_palette(void) { return (RGB *)dat[OBJ_PALETTE].dat; }

// What the renderer draws with, handed to it by whoever loaded the pictures:
// the renderer never looks for them itself.
struct ARTWORK {
    BITMAP *pictures[OBJ_PALETTE];  // OBJ_BLOWER to OBJ_WATER, by position
    const RGB *palette;             // the game palette, which a level's end fades
    // Non-zero for the artwork of a loaded data file, whose pictures do not
    // change: the renderer may then keep what it drew from them. Pictures
    // of one's own leave it 0.
    unsigned serial = 0;
};

// The artwork of a data file that passes check_datafile; it lives as long
// as the file stays loaded.
ARTWORK datafile_artwork(const DATAFILE *d);
