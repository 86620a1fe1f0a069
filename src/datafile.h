// The resource data file: every picture the game draws and its palette,
// found by position, so the file must hold its objects in this order.
#pragma once

#include <allegro.h>

// The objects of hurdlemoor.dat, by their position in the file.
enum DATAFILE_OBJECT_INDEX {
    OBJ_BLOWER = 0,          // masked, 256 x 256, one per blower on a face of its cell
    OBJ_BLOCK = 1,           // every face of a block that is not ground
    OBJ_GROUND = 2,          // every face of a ground block
    OBJ_BASE = 3,            // a pen's floor
    OBJ_PREVIEW_AWAY = 4,    // pipeline preview: a slope descending away (masked)
    OBJ_PREVIEW_CUBE = 5,    // pipeline preview: a cube (masked)
    OBJ_PREVIEW_LEFT = 6,    // a slope descending left; mirrored, one descending right (masked)
    OBJ_PREVIEW_TOWARDS = 7, // a slope descending towards the viewer (masked)
    OBJ_SHEEP = 8,           // the sheep billboard (masked)
    OBJ_WATER = 9,           // the water plane, tiled; any power-of-two size
    OBJ_PALETTE = 10,        // the game palette
    OBJ_COUNT = 11,
};

// The loaded data file; it lives until the process ends.
extern DATAFILE *dat;
