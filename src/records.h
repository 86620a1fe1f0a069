// The records shared by the whole game: the level set as loaded from its
// text file, and the running state of one attempt at a level.
#pragma once

#include <cstdint>

#include "deal.h"

// Block kind codes. A kind above 3 is a slope descending in direction (kind & 3).
enum {
    KIND_BLOCK = 1,
    KIND_GROUND = 2,
    KIND_SLOPE_AWAY = 4,
    KIND_SLOPE_RIGHT = 5,
    KIND_SLOPE_TOWARDS = 6,
    KIND_SLOPE_LEFT = 7,
};

// Direction codes: 0 away (-y), 1 right (+x), 2 towards (+y), 3 left (-x).
// The y step of direction d is ymove[d], its x step ymove[d + 1].
extern const signed char ymove[5];

struct BLOWER {
    uint8_t x, y;
    uint8_t z;    // height level; a sheep leaves at z + 0.5
    uint8_t dir;  // the way it faces, and the way its sheep leave
};

// Every per-cell grid is h row pointers of w entries each, indexed [y][x].
struct LEVEL {
    uint8_t w, h;
    uint8_t **ground;  // ground cubes at the bottom of each cell
    uint8_t **blocks;  // plain cubes stacked on the ground
    uint8_t **top;     // optional top piece: 0, 1, 4, 5, 6 or 7
    uint8_t **base;    // non-zero: a pen floor at height 0
    int32_t num_blowers;
    BLOWER *blowers;
    int32_t num_sheep;
    int32_t sheep_needed;
    int32_t sheep_delay;
    int32_t sheep_interval;
    uint8_t player_x, player_y, player_dir;
};

struct LEVELSET {
    int32_t num_levels;
    LEVEL *levels;
    char title[41];
};

// One node of a cell's column, which runs from the highest block down.
struct BLOCK {
    BLOCK *next;  // the node below, or null
    uint8_t kind;
    float z;   // bottom; the block fills z to z + 1
    float vz;  // vertical speed per tick, 0 at rest
};

struct BLOWER_LIST {
    BLOWER_LIST *next;
    BLOWER *blower;  // an element of the level's blowers, not owned
};

// The keys held during one logic tick, non-zero when held. The program shell
// fills it from the keyboard and the logic never reads the keyboard itself,
// so a tick depends on nothing but the state and this record.
struct INPUT {
    uint8_t left = 0, right = 0;        // turn
    uint8_t forward = 0, backward = 0;  // step, facing the same way
    uint8_t action = 0;                 // drop a block, or hold to dig
    uint8_t up = 0, down = 0;           // tilt the view
};

struct SHEEP;

struct STATE {
    LEVEL *level;                 // not owned
    BLOCK ***columns;             // [y][x]: top node of each cell, or null
    BLOWER_LIST ***blower_cells;  // [y][x]: blowers standing in each cell
    SHEEP *sheep;                 // newest first
    int32_t sheep_left;
    int32_t sheep_saved;
    int32_t sheep_lost;
    int32_t next_blower;
    int32_t release_timer;
    int32_t player_x;
    int32_t player_y;
    int32_t player_z;
    uint8_t bob_phase;
    uint8_t player_dir;
    uint8_t move_step;
    uint8_t move_dir;
    int8_t move_dz;
    float fall_offset;
    float fall_speed;
    float turn_angle;
    uint8_t turn_delay;
    float tilt;
    uint8_t pipeline[5];
    float pipeline_shift;
    uint8_t action_timer;
    uint8_t tick;
    uint8_t end_timer;

    // What makes the attempt whole on its own, so that it can be copied and
    // two can run side by side:
    DEAL deal;             // the blocks still to come
    uint8_t w, h;          // the size its grids were built at
    uint64_t *unsettled;   // per cell, one bit: something in the column may
                           // still fall (the block module's); null: every column
    BLOCK *spare_blocks;   // nodes taken out of columns, kept for the next ones
    SHEEP *spare_sheep;    // sheep gone from the level, likewise

    // Changes whenever a column's nodes or their heights or the blower index
    // change, and no two states share a value (the block module's), so that
    // the renderer can keep what it measured of the columns while it stays
    // the same. Below 2^32 in a state built by hand: nothing is kept then.
    uint64_t columns_version;
};
