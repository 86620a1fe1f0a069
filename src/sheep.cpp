#include "sheep.h"

#include <cmath>
#include <cstdlib>

#include "alloc.h"

// Everything here is single precision on purpose: the stored values are
// floats and doing the arithmetic in float as well keeps every run of a level
// bit-for-bit the same on every machine with IEEE floats.

static const float RADIUS = 0.25f;
static const float RADIUS_SQ = 0.0625f;
static const float TOO_CLOSE_SQ = 0.0001f;  // no defined direction to push along
static const float REFLECT = 1.9f;          // reverses the normal part, keeping 0.9
static const float BOUNCE = 0.9f;
static const float DIAG = 0.70710677f;         // 1/sqrt(2)
static const float DIAG_LEN = 1.4142135f;      // sqrt(2)
static const float FACE_OFFSET = 0.17677669f;  // 0.25/sqrt(2)
static const float FACE_LIFT = 0.35355338f;    // 0.25*sqrt(2)

static const float RELEASE_SPEED = 0.002f;
static const float GRAVITY = 0.00007f;
static const float VZ_DAMPING = 0.9999f;
static const float CUBE_REST = 1.25f;
static const float SINK_LEVEL = 0.25f;

BLOCK *get_block_at(STATE *state, int cx, int cy) {
    LEVEL *level = state->level;
    if (cx < 0 || cy < 0 || cx >= level->w || cy >= level->h) return nullptr;
    return state->columns[cy][cx];
}

// Moves the centre along the unit normal n to exactly the radius from the
// obstacle and, when it is heading into it, reflects the normal part of the
// velocity. r is the offset from the obstacle to the centre, D = |r|^2.
static void push_out3(SHEEP *s, float rx, float ry, float rz) {
    float d = rx * rx + ry * ry + rz * rz;
    if (d < TOO_CLOSE_SQ || d >= RADIUS_SQ) return;
    float len = sqrtf(d);
    float nx = rx / len, ny = ry / len, nz = rz / len;
    float move = RADIUS - len;
    s->x += nx * move;
    s->y += ny * move;
    s->z += nz * move;
    float k = s->vx * nx + s->vy * ny + s->vz * nz;
    if (k < 0) {
        float f = -REFLECT * k;
        s->vx += nx * f;
        s->vy += ny * f;
        s->vz += nz * f;
    }
}

void point_collision(SHEEP *s, float px, float py, float pz) {
    push_out3(s, s->x - px, s->y - py, s->z - pz);
}

void edge_collision(float ea, float eb, float *a, float *b, float *va, float *vb) {
    float ra = *a - ea, rb = *b - eb;
    float d = ra * ra + rb * rb;
    if (d < TOO_CLOSE_SQ || d >= RADIUS_SQ) return;
    float len = sqrtf(d);
    float na = ra / len, nb = rb / len;
    float move = RADIUS - len;
    *a += na * move;
    *b += nb * move;
    float k = *va * na + *vb * nb;
    if (k < 0) {
        float f = -REFLECT * k;
        *va += na * f;
        *vb += nb * f;
    }
}

void arbitrary_edge_collision(SHEEP *s, float px, float py, float pz, float dx, float dy, float dz) {
    float rx = s->x - px, ry = s->y - py, rz = s->z - pz;
    float wx = ry * dz - rz * dy;
    float wy = rz * dx - rx * dz;
    float wz = rx * dy - ry * dx;
    float mx = dy * wz - dz * wy;
    float my = dz * wx - dx * wz;
    float mz = dx * wy - dy * wx;
    push_out3(s, mx, my, mz);
}

void arbitrary_finite_edge_collision(SHEEP *s, float px, float py, float pz, float dx, float dy, float dz,
                                     float len) {
    float t = (s->x - px) * dx + (s->y - py) * dy + (s->z - pz) * dz;
    if (t <= 0)
        point_collision(s, px, py, pz);
    else if (t < len)
        arbitrary_edge_collision(s, px, py, pz, dx, dy, dz);
    else
        point_collision(s, px + len * dx, py + len * dy, pz + len * dz);
}

// The four slope pieces differ only in which axis they run across (u) and
// whether they rise with it (low edge at cu) or fall with it (low edge at
// cu + 1). Handled once here with pointers to the sheep's u-pair.
static void slope_collision(SHEEP *s, int cx, int cy, float b, int across_x, int rising) {
    float *u = across_x ? &s->x : &s->y;
    float *vu = across_x ? &s->vx : &s->vy;
    float along = across_x ? s->y : s->x;
    int cu = across_x ? cx : cy;
    int cs = across_x ? cy : cx;

    if (along < (float)cs || along > (float)(cs + 1)) {
        float e = along < (float)cs ? (float)cs : (float)(cs + 1);
        float low = rising ? (float)cu : (float)(cu + 1);
        float du = rising ? DIAG : -DIAG;
        if (across_x)
            arbitrary_finite_edge_collision(s, low, e, b, du, 0, DIAG, DIAG_LEN);
        else
            arbitrary_finite_edge_collision(s, e, low, b, 0, du, DIAG, DIAG_LEN);
        return;
    }

    float lo = (float)cu, hi = (float)(cu + 1);
    if (rising) {
        if (*u <= lo - FACE_OFFSET) {
            edge_collision(lo, b, u, &s->z, vu, &s->vz);
            return;
        }
        if (*u >= hi - FACE_OFFSET) {
            edge_collision(hi, b + 1, u, &s->z, vu, &s->vz);
            return;
        }
    } else {
        if (*u >= hi + FACE_OFFSET) {
            edge_collision(hi, b, u, &s->z, vu, &s->vz);
            return;
        }
        if (*u <= lo + FACE_OFFSET) {
            edge_collision(lo, b + 1, u, &s->z, vu, &s->vz);
            return;
        }
    }

    float surface = rising ? b + (*u - lo) : b + (hi - *u);
    float zs = surface + FACE_LIFT;
    if (zs > s->z) {
        s->z = zs;
        float v = *vu, vz = s->vz;
        if (rising) {
            *vu = BOUNCE * vz;
            s->vz = BOUNCE * v;
        } else {
            *vu = -BOUNCE * vz;
            s->vz = -BOUNCE * v;
        }
    }
}

void left_slope_collision(SHEEP *s, int cx, int cy, float b) { slope_collision(s, cx, cy, b, 1, 1); }
void right_slope_collision(SHEEP *s, int cx, int cy, float b) { slope_collision(s, cx, cy, b, 1, 0); }
void away_slope_collision(SHEEP *s, int cx, int cy, float b) { slope_collision(s, cx, cy, b, 0, 1); }
void towards_slope_collision(SHEEP *s, int cx, int cy, float b) { slope_collision(s, cx, cy, b, 0, 0); }

// Surface height of a slope of the given kind with bottom b in cell (cx, cy)
// at the point (x, y), over the whole cell.
static float slope_surface(int kind, int cx, int cy, float b, float x, float y) {
    switch (kind) {
    case KIND_SLOPE_LEFT: return b + (x - (float)cx);
    case KIND_SLOPE_RIGHT: return b + ((float)(cx + 1) - x);
    case KIND_SLOPE_AWAY: return b + (y - (float)cy);
    default: return b + ((float)(cy + 1) - y);  // KIND_SLOPE_TOWARDS
    }
}

// The face mirror: swaps the horizontal and vertical speed across a
// 45-degree face, keeping 0.9 of both.
static void mirror_on_slope(SHEEP *s, int kind) {
    float vx = s->vx, vy = s->vy, vz = s->vz;
    switch (kind) {
    case KIND_SLOPE_LEFT:
        s->vx = BOUNCE * vz;
        s->vz = BOUNCE * vx;
        break;
    case KIND_SLOPE_RIGHT:
        s->vx = -BOUNCE * vz;
        s->vz = -BOUNCE * vx;
        break;
    case KIND_SLOPE_AWAY:
        s->vy = BOUNCE * vz;
        s->vz = BOUNCE * vy;
        break;
    default:
        s->vy = -BOUNCE * vz;
        s->vz = -BOUNCE * vy;
        break;
    }
}

static void call_slope(SHEEP *s, int kind, int cx, int cy, float b) {
    switch (kind) {
    case KIND_SLOPE_LEFT: left_slope_collision(s, cx, cy, b); break;
    case KIND_SLOPE_RIGHT: right_slope_collision(s, cx, cy, b); break;
    case KIND_SLOPE_AWAY: away_slope_collision(s, cx, cy, b); break;
    default: towards_slope_collision(s, cx, cy, b); break;
    }
}

// The cell index of a coordinate. Clamped so that a sheep far off the grid
// still lands in some (empty) cell instead of overflowing the conversion.
static int cell_of(float v) {
    float f = floorf(v);
    if (!(f > -1000000.0f)) return -1000000;
    if (f > 1000000.0f) return 1000000;
    return (int)f;
}

// The four side neighbours, in the order they are tested.
struct SIDE {
    int dx, dy;
    int facing;   // the slope kind that descends towards the sheep's cell
    int cross_a;  // the two slope kinds whose ridge lies on the shared face
    int cross_b;
};

static const SIDE sides[4] = {
    {-1, 0, KIND_SLOPE_RIGHT, KIND_SLOPE_AWAY, KIND_SLOPE_TOWARDS},
    {1, 0, KIND_SLOPE_LEFT, KIND_SLOPE_AWAY, KIND_SLOPE_TOWARDS},
    {0, -1, KIND_SLOPE_TOWARDS, KIND_SLOPE_LEFT, KIND_SLOPE_RIGHT},
    {0, 1, KIND_SLOPE_AWAY, KIND_SLOPE_LEFT, KIND_SLOPE_RIGHT},
};

// Keeps the centre a radius inside the sheep's own cell on the side of the
// neighbour, bouncing off the wall when heading into it.
static void wall_push(SHEEP *s, int side, int cx, int cy) {
    switch (side) {
    case 0:
        if (s->x < (float)cx + 0.25f) {
            s->x = (float)cx + 0.25f;
            if (s->vx < 0) s->vx = -BOUNCE * s->vx;
        }
        break;
    case 1:
        if (s->x > (float)cx + 0.75f) {
            s->x = (float)cx + 0.75f;
            if (s->vx > 0) s->vx = -BOUNCE * s->vx;
        }
        break;
    case 2:
        if (s->y < (float)cy + 0.25f) {
            s->y = (float)cy + 0.25f;
            if (s->vy < 0) s->vy = -BOUNCE * s->vy;
        }
        break;
    default:
        if (s->y > (float)cy + 0.75f) {
            s->y = (float)cy + 0.75f;
            if (s->vy > 0) s->vy = -BOUNCE * s->vy;
        }
        break;
    }
}

static void side_neighbour(SHEEP *s, int side, int cx, int cy, BLOCK *n) {
    const SIDE *sd = &sides[side];
    int nx = cx + sd->dx, ny = cy + sd->dy;

    if (n->z > s->z) {
        wall_push(s, side, cx, cy);
        return;
    }
    if (n->kind == sd->facing) {
        call_slope(s, n->kind, nx, ny, n->z);
        return;
    }
    if (n->kind == sd->cross_a || n->kind == sd->cross_b) {
        float m = slope_surface(n->kind, nx, ny, n->z, s->x, s->y);
        if (m < s->z && s->z < m + DIAG_LEN) {
            // The ridge is the slope's sloping edge on the face shared with
            // the sheep's cell, starting at its low end.
            float fx = sd->dx > 0 ? (float)(cx + 1) : (float)cx;
            float fy = sd->dy > 0 ? (float)(cy + 1) : (float)cy;
            switch (n->kind) {
            case KIND_SLOPE_AWAY: arbitrary_edge_collision(s, fx, (float)cy, n->z, 0, DIAG, DIAG); break;
            case KIND_SLOPE_TOWARDS:
                arbitrary_edge_collision(s, fx, (float)(cy + 1), n->z, 0, -DIAG, DIAG);
                break;
            case KIND_SLOPE_LEFT: arbitrary_edge_collision(s, (float)cx, fy, n->z, DIAG, 0, DIAG); break;
            default:  // KIND_SLOPE_RIGHT
                arbitrary_edge_collision(s, (float)(cx + 1), fy, n->z, -DIAG, 0, DIAG);
                break;
            }
            return;
        }
    }
    if (s->z < n->z + 1) {
        wall_push(s, side, cx, cy);
    } else if (s->z < n->z + CUBE_REST) {
        if (sd->dx != 0) {
            float ex = sd->dx > 0 ? (float)(cx + 1) : (float)cx;
            edge_collision(ex, n->z + 1, &s->x, &s->z, &s->vx, &s->vz);
        } else {
            float ey = sd->dy > 0 ? (float)(cy + 1) : (float)cy;
            edge_collision(ey, n->z + 1, &s->y, &s->z, &s->vy, &s->vz);
        }
    }
}

// The four corner neighbours, in the order they are tested: each with the
// two slope kinds that descend towards the sheep's cell along one axis.
struct CORNER {
    int dx, dy;
    int slope_a, slope_b;
};

static const CORNER corners[4] = {
    {-1, -1, KIND_SLOPE_RIGHT, KIND_SLOPE_TOWARDS},
    {1, -1, KIND_SLOPE_LEFT, KIND_SLOPE_TOWARDS},
    {-1, 1, KIND_SLOPE_RIGHT, KIND_SLOPE_AWAY},
    {1, 1, KIND_SLOPE_LEFT, KIND_SLOPE_AWAY},
};

static void corner_neighbour(SHEEP *s, const CORNER *c, int cx, int cy, BLOCK *n) {
    float px = c->dx > 0 ? (float)(cx + 1) : (float)cx;
    float py = c->dy > 0 ? (float)(cy + 1) : (float)cy;
    if (n->z > s->z) {
        edge_collision(px, py, &s->x, &s->y, &s->vx, &s->vy);
        return;
    }
    if (n->kind == c->slope_a || n->kind == c->slope_b) {
        call_slope(s, n->kind, cx + c->dx, cy + c->dy, n->z);
        return;
    }
    if (s->z < n->z + 1)
        edge_collision(px, py, &s->x, &s->y, &s->vx, &s->vy);
    else
        point_collision(s, px, py, n->z + 1);
}

// Keeps one sheep out of the terrain around it. Returns 1 when the sheep has
// dropped out of the level (the caller takes it out), counted as saved or lost.
static int sheep_terrain(STATE *state, SHEEP *s) {
    int cx = cell_of(s->x), cy = cell_of(s->y);
    BLOCK *n = get_block_at(state, cx, cy);

    if (!n) {
        if (s->z < SINK_LEVEL) {
            LEVEL *level = state->level;
            if (cx >= 0 && cy >= 0 && cx < level->w && cy < level->h && level->base[cy][cx])
                state->sheep_saved++;
            else
                state->sheep_lost++;
            return 1;
        }
    } else if (n->kind <= 3) {
        if (s->z < n->z + CUBE_REST) {
            s->z = n->z + CUBE_REST;
            if (s->vz < 0) s->vz = -BOUNCE * s->vz;
        }
    } else {
        float zs = slope_surface(n->kind, cx, cy, n->z, s->x, s->y) + FACE_LIFT;
        if (s->z < zs) {
            s->z = zs;
            mirror_on_slope(s, n->kind);
        }
    }

    for (int side = 0; side < 4; side++) {
        BLOCK *nb = get_block_at(state, cx + sides[side].dx, cy + sides[side].dy);
        if (nb) side_neighbour(s, side, cx, cy, nb);
    }
    for (int c = 0; c < 4; c++) {
        BLOCK *nb = get_block_at(state, cx + corners[c].dx, cy + corners[c].dy);
        if (nb) corner_neighbour(s, &corners[c], cx, cy, nb);
    }
    return 0;
}

static void release_sheep(STATE *state) {
    LEVEL *level = state->level;
    SHEEP *s = take_spare(&state->spare_sheep);
    if (s) {
        BLOWER *b = &level->blowers[state->next_blower];
        int dx = ymove[b->dir + 1], dy = ymove[b->dir];
        s->x = (float)b->x + 0.5f - 0.25f * (float)dx;
        s->y = (float)b->y + 0.5f - 0.25f * (float)dy;
        s->z = (float)b->z + 0.5f;
        s->vx = RELEASE_SPEED * (float)dx;
        s->vy = RELEASE_SPEED * (float)dy;
        s->vz = 0;
        s->prev = nullptr;
        s->next = state->sheep;
        if (state->sheep) state->sheep->prev = s;
        state->sheep = s;
    }
    state->sheep_left--;
    state->next_blower++;
    if (state->next_blower >= level->num_blowers) state->next_blower = 0;
    state->release_timer = level->sheep_interval;
}

int update_sheep(STATE *state) {
    if (state->sheep_left > 0) {
        state->release_timer--;
        if (state->release_timer <= 0) release_sheep(state);
    } else if (!state->sheep) {
        uint8_t was = state->end_timer;
        state->end_timer--;
        if (was == 1) return 1;
    }

    for (SHEEP *s = state->sheep; s; s = s->next) {
        s->x += s->vx;
        s->y += s->vy;
        s->vz = (s->vz - GRAVITY) * VZ_DAMPING;
        s->z += s->vz;
    }

    SHEEP *s = state->sheep;
    while (s) {
        SHEEP *next = s->next;
        if (sheep_terrain(state, s)) {
            if (s->prev)
                s->prev->next = next;
            else
                state->sheep = next;
            if (next) next->prev = s->prev;
            give_spare(&state->spare_sheep, s);
        }
        s = next;
    }
    return 0;
}
