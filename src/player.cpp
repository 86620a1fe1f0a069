/*
 * Moves the cursor one tick at a time over columns of blocks. update_player turns it, then carries
 * on a step under way, lets it fall, or, when it stands, passes the tick to use_front_cell and
 * try_to_move. Dropping, digging and new steps therefore wait until it is at rest, while turning
 * and tilting go on regardless. try_to_move only starts a step: later ticks count it out, and the
 * position changes at its end.
 */
#include "player.h"

#include <cmath>
#include <cstdlib>

#include "alloc.h"
#include "block.h"

static const float QUARTER_TURN = 1.5707963267948966f;
static const uint8_t TURN_REPEAT = 31;
static const float TURN_DECAY = 0.94f;
static const float SHIFT_DECAY = 0.94f;
static const uint8_t MOVE_DONE = 32;
static const float FALL_GRAVITY = 0.007f;
static const float FALL_DAMPING = 0.97f;
static const float EPS = 0.00001f;
static const float LANDING_MARGIN = 0.00002f;
static const float REST_ABOVE_TOP = 1.00001f;
static const float TILT_STEP = 0.031415925833697254f;
static const float TILT_DECAY = 0.96f;
// action_timer counts the ticks Space is held on a block that can be dug; the tick that finds 64
// removes it. 65 marks the press as spent until a standing tick sees Space up, so a block just
// dropped is not dug by the same press.
static const uint8_t ACTION_DIG = 64;
static const uint8_t ACTION_DONE = 65;

// Both axes share one table, x read one entry further on, so directions 0 to 3 need entries 0 to
// 4.
static int step_x(int d) { return ymove[d + 1]; }
static int step_y(int d) { return ymove[d]; }

static int on_grid(const STATE *state, int x, int y) {
    return x >= 0 && y >= 0 && x < state->level->w && y < state->level->h;
}

// Space while standing: drop onto a level front cell, else dig at the
// cursor's level.
static void use_front_cell(STATE *state, int action) {
    if (!action) {
        state->action_timer = 0;
        return;
    }
    int fx = state->player_x + step_x(state->player_dir);
    int fy = state->player_y + step_y(state->player_dir);
    if (!on_grid(state, fx, fy)) return;
    BLOCK **head = &state->columns[fy][fx];
    BLOCK *top = *head;
    float z = (float)state->player_z;

    int takes_block;
    // The new block goes in at the cursor's own level: a cursor at 3 needs a top block at 2 that
    // is no slope (kind 3 or less), and an empty column needs a cursor at 0.
    if (!top)
        takes_block = state->player_z == 0;
    else
        takes_block = top->kind <= 3 && z - 1.0f - EPS <= top->z && top->z <= z - 1.0f + EPS;
    if (takes_block) {
        if (state->action_timer != 0) return;  // wait for Space to be released
        state->action_timer = ACTION_DONE;
        BLOCK *block = take_spare(&state->spare_blocks);
        if (!block) return;
        block->kind = state->pipeline[0];
        block->z = (float)state->player_z;
        block->vz = 0.0f;
        block->next = top;
        *head = block;
        column_changed(state, fx, fy);
        advance_pipeline(state);
        return;
    }

    // The list runs from the top down. link stays on the pointer to n, so a block can be taken out
    // from under others.
    BLOCK **link = head;
    BLOCK *n = *link;
    while (n && !(n->z < z + EPS)) {
        link = &n->next;
        n = n->next;
    }
    if (!n || n->z < z - EPS) return;
    if (n->kind == KIND_GROUND) {
        state->action_timer = ACTION_DONE;
        return;
    }
    if (state->action_timer > ACTION_DIG) return;
    if (state->action_timer == ACTION_DIG) {
        *link = n->next;
        give_spare(&state->spare_blocks, n);
        column_changed(state, fx, fy);
        state->action_timer = ACTION_DONE;
    } else {
        state->action_timer++;
    }
}

void update_player(STATE *state, INPUT input) {
    int left = input.left != 0;
    int right = input.right != 0;
    int forward = input.forward != 0;
    int backward = input.backward != 0;
    int action = input.action != 0;
    int up = input.up != 0;
    int down = input.down != 0;

    // A held key turns again every 32 ticks; letting go of both clears the wait, so taps can turn
    // faster.
    if (state->turn_delay != 0) {
        if (left || right)
            state->turn_delay--;
        else
            state->turn_delay = 0;
    } else if (left && !right) {
        state->player_dir = (state->player_dir - 1) & 3;
        state->turn_angle += QUARTER_TURN;
        state->turn_delay = TURN_REPEAT;
    } else if (right && !left) {
        state->player_dir = (state->player_dir + 1) & 3;
        state->turn_angle -= QUARTER_TURN;
        state->turn_delay = TURN_REPEAT;
    }
    state->turn_angle *= TURN_DECAY;

    if (state->move_step != 0) {
        state->move_step++;
        if (state->move_step == MOVE_DONE) {
            state->move_step = 0;
            state->player_x += step_x(state->move_dir);
            state->player_y += step_y(state->move_dir);
            state->player_z += state->move_dz;
        }
    } else {
        BLOCK *top = state->columns[state->player_y][state->player_x];
        // Over a block at 0 this is 1.00001, so a cursor at 1 stands and one at 3 falls until it
        // passes 0.99999, where the cast gives 1. A block between levels counts as at the next one
        // up.
        float rest = top ? std::ceil(top->z) + REST_ABOVE_TOP : EPS;
        if ((float)state->player_z + state->fall_offset >= rest) {
            state->fall_speed = (state->fall_speed - FALL_GRAVITY) * FALL_DAMPING;
            state->fall_offset += state->fall_speed;
            if ((float)state->player_z + state->fall_offset < rest - LANDING_MARGIN) {
                state->player_z = (int)rest;
                state->fall_speed = 0.0f;
                state->fall_offset = 0.0f;
            }
        } else {
            // Space first, so that a step in the same tick meets the new block.
            use_front_cell(state, action);
            if (forward && !backward)
                try_to_move(state, state->player_dir);
            else if (backward && !forward)
                try_to_move(state, state->player_dir ^ 2);
        }
    }

    if (down && !up)
        state->tilt += TILT_STEP;
    else if (up && !down)
        state->tilt -= TILT_STEP;
    // With the key held, the tilt levels off near 0.75, where the decay equals the step.
    state->tilt *= TILT_DECAY;

    state->bob_phase = (state->bob_phase + 1) & 63;
    state->pipeline_shift *= SHIFT_DECAY;
}

void try_to_move(STATE *state, uint8_t d) {
    int nx = state->player_x + step_x(d);
    int ny = state->player_y + step_y(d);
    if (!on_grid(state, nx, ny)) return;
    float z = (float)state->player_z;
    BLOCK *dest = state->columns[ny][nx];
    BLOCK *here = state->columns[state->player_y][state->player_x];

    int dz;
    // From 3 on a slope at 2, a neighbour topped at 1 or lower gives -1; anything deeper is then
    // fallen.
    if (here && here->kind > 3 && (here->kind & 3) == d && (!dest || dest->z + 2.0f - EPS < z))
        dz = -1;  // off the low edge of the slope we stand on
    else if (!dest || dest->z + 1.0f - EPS < z)
        dz = 0;
    else if (dest->kind > 3 && (dest->kind & 3) == (d ^ 2) && z > dest->z - EPS)
        dz = 1;  // up a slope that rises away from us
    else
        return;

    state->move_step = 1;
    state->move_dir = d;
    state->move_dz = (int8_t)dz;
    // Non-zero, so Space held through the step drops nothing on arrival until it is released.
    state->action_timer = 1;
}
