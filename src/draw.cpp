#include "draw.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "alloc.h"
#include "datafile.h"
#include "draw_fill.h"
#include "draw_hooks.h"
#include "sheep.h"

namespace hmdraw {

template <typename T>
static bool reserve(T **array, int *capacity, int needed) {
    if (needed <= *capacity) return true;
    int grown = *capacity ? *capacity : 256;
    while (grown < needed) grown *= 2;
    T *p = (T *)realloc(*array, sizeof(T) * (size_t)grown);
    if (!p) return false;
    *array = p;
    *capacity = grown;
    return true;
}

// Everything the renderer works with while it draws one frame. Rebuilt at
// the start of every frame; nothing in it carries over to the next.
struct RENDERER {
    BITMAP *bmp;         // the target of this frame
    const STATE *state;  // the game drawn
    const ARTWORK *art;  // the pictures it is drawn with
    CAMERA cam;
    int x, y;  // the cell being drawn
    // The caller's polygon, the 3D clipper's output (projected in place)
    // and its temporary vertices, each with fixed pointers to its slots.
    V3D_f vtx[8];
    V3D_f *vtxp[8];
    V3D_f vtc[13];
    V3D_f *vtcp[13];
    V3D_f vtt[13];
    V3D_f *vttp[13];
    int out[13];  // the clippers' per-vertex flags
    SPRITE_BINS sprites;
    bool binned_rows[256];  // rows of sprites.inside that link_sprite_at has linked into
    int *binned;            // and its cells, as x, y pairs, a cell perhaps more than once
    int num_binned, max_binned;   // (the storage is kept for the next frames)
    bool binned_failed;           // a cell could not be added to them
    POLYGON_PROBE polygon_probe;  // null in the game
    CALL_PROBE call_probe;
    bool direct;     // draw everything handed to render_polygon (tests only)
    bool recording;  // render_polygon adds to the display list instead of drawing
};

static RENDERER r;

[[maybe_unused]] static const bool pointers_fixed = [] {
    for (int i = 0; i < 8; i++) r.vtxp[i] = &r.vtx[i];
    for (int i = 0; i < 13; i++) r.vtcp[i] = &r.vtc[i], r.vttp[i] = &r.vtt[i];
    return true;
}();

static inline void probe_call(const char *function) {
    if (r.call_probe) r.call_probe(function, r.x, r.y);
}

static inline BITMAP *picture(DATAFILE_OBJECT_INDEX object) { return r.art->pictures[object]; }

CAMERA *camera(void) { return &r.cam; }
void set_cell(int x, int y) { r.x = x, r.y = y; }
V3D_f *polygon(void) { return r.vtx; }
V3D_f **polygon_pointers(void) { return r.vtxp; }
const V3D_f *clipped(void) { return r.vtc; }
SPRITE_BINS *sprite_bins(void) { return &r.sprites; }
void set_probes(POLYGON_PROBE polygon, CALL_PROBE call) {
    r.polygon_probe = polygon;
    r.call_probe = call;
}
void set_culling(bool on) { r.direct = !on; }

// ---------------------------------------------------------------- camera

// The eye and the world-to-camera matrix of the frame, from the state's cursor.
static void setup_camera(void) {
    const STATE *state = r.state;
    CAMERA *c = &r.cam;
    BITMAP *bmp = r.bmp;
    set_projection_viewport(bmp->cl, bmp->ct, bmp->cr - bmp->cl, bmp->cb - bmp->ct);

    // The eye works in 1/32 of a cell so that a move's steps land exactly.
    int px = state->player_x * 32 + 16;
    int py = state->player_y * 32 + 16;
    switch (state->move_dir) {
    case 0: py -= state->move_step; break;
    case 1: px += state->move_step; break;
    case 2: py += state->move_step; break;
    case 3: px -= state->move_step; break;
    }
    c->xc = (float)px / 32.0f;
    c->yc = (float)py / 32.0f;

    int w = state->level->w, h = state->level->h;
    c->xi = px >> 5;
    c->yi = py >> 5;
    if (c->xi < 0) c->xi = 0;
    if (c->xi > w) c->xi = w;
    if (c->yi < 0) c->yi = 0;
    if (c->yi > h) c->yi = h;

    float b = (float)(state->player_z + 0.7 + 0.05 * sin(state->bob_phase * M_PI / 32));
    c->zc = b + ((float)(state->move_step * state->move_dz) / 32.0f + state->fall_offset);

    float a = (float)(state->player_dir * M_PI / 2 + state->turn_angle);
    float t = state->tilt;
    float sa = (float)sin(a), ca = (float)cos(a);
    float st = (float)sin(t), ct = (float)cos(t);
    const double stretch = 1.3333333333333333;
    float xc = c->xc, yc = c->yc, zc = c->zc;

    MATRIX_f *m = &c->matrix;
    m->v[0][0] = ca;
    m->v[0][1] = sa;
    m->v[0][2] = 0;
    m->v[1][0] = (float)(stretch * (st * sa));
    m->v[1][1] = (float)(stretch * (-st * ca));
    m->v[1][2] = (float)(stretch * (-ct));
    m->v[2][0] = ct * sa;
    m->v[2][1] = -ct * ca;
    m->v[2][2] = st;
    m->t[0] = -(xc * ca + yc * sa);
    m->t[1] = (float)(stretch * (st * (yc * ca - xc * sa) + zc * ct));
    m->t[2] = -(ct * (xc * sa - yc * ca) + zc * st);

    c->xr = ca;
    c->yr = sa;
    c->xd = st * sa;
    c->yd = -st * ca;
    c->zd = -ct;
}

void begin_frame(BITMAP *bmp, const STATE *state, const ARTWORK *art) {
    r.bmp = bmp;
    r.state = state;
    r.art = art;
    setup_camera();
}

// ---------------------------------------------------------------- polygon path

static void record_polygon(int n, int type, BITMAP *texture);
static bool hidden_before_clipping(int vc, V3D_f *const vertices[]);

void render_polygon(int vc, V3D_f *vertices[], int type, BITMAP *texture) {
    if (r.polygon_probe) r.polygon_probe(r.x, r.y, vc, vertices, type, texture);
    if (r.recording && hidden_before_clipping(vc, vertices)) return;
    // A far value not above the near one leaves the far plane out.
    int n = clip3d_f(type, 0.01f, 0, vc, (const V3D_f **)vertices, r.vtcp, r.vttp, r.out);
    if (n <= 0) return;
    for (int i = 0; i < n; i++) persp_project_f(r.vtc[i].x, r.vtc[i].y, r.vtc[i].z, &r.vtc[i].x, &r.vtc[i].y);
    if (r.recording)
        record_polygon(n, type, texture);
    else
        polygon3d_f(r.bmp, type, texture, n, r.vtcp);
}

int anticlockwise(void) {
    float nx, ny, nz;
    cross_product_f(r.vtx[1].x - r.vtx[0].x, r.vtx[1].y - r.vtx[0].y, r.vtx[1].z - r.vtx[0].z,
                    r.vtx[2].x - r.vtx[0].x, r.vtx[2].y - r.vtx[0].y, r.vtx[2].z - r.vtx[0].z, &nx, &ny, &nz);
    return nx * r.vtx[0].x + ny * r.vtx[0].y + nz * r.vtx[0].z <= 0;
}

// One cut of a convex polygon by a line x = limit (along_y false) or
// y = limit (along_y true); keep_high keeps the side at or above the limit.
static int clip_axis(V3D_f *in, float limit, V3D_f *outv, int n, int *flags, bool along_y, bool keep_high) {
    for (int i = 0; i < n; i++) {
        float c = along_y ? in[i].y : in[i].x;
        flags[i] = keep_high ? (c < limit) : (c > limit);
    }
    int count = 0;
    int prev = n - 1;
    for (int i = 0; i < n; i++) {
        if (flags[prev] != flags[i]) {
            const V3D_f *p = &in[prev], *c = &in[i];
            float s = along_y ? (limit - p->y) / (c->y - p->y) : (limit - p->x) / (c->x - p->x);
            V3D_f *o = &outv[count++];
            o->x = along_y ? p->x + s * (c->x - p->x) : limit;
            o->y = along_y ? limit : p->y + s * (c->y - p->y);
            o->z = p->z + s * (c->z - p->z);
            o->u = p->u + s * (c->u - p->u);
            o->v = p->v + s * (c->v - p->v);
        }
        if (!flags[i]) outv[count++] = in[i];
        prev = i;
    }
    return count;
}

int clip_low_x(V3D_f *in, float limit, V3D_f *outv, int n, int *flags) {
    return clip_axis(in, limit, outv, n, flags, false, true);
}
int clip_high_x(V3D_f *in, float limit, V3D_f *outv, int n, int *flags) {
    return clip_axis(in, limit, outv, n, flags, false, false);
}
int clip_low_y(V3D_f *in, float limit, V3D_f *outv, int n, int *flags) {
    return clip_axis(in, limit, outv, n, flags, true, true);
}
int clip_high_y(V3D_f *in, float limit, V3D_f *outv, int n, int *flags) {
    return clip_axis(in, limit, outv, n, flags, true, false);
}

// ---------------------------------------------------------------- sprite bins

// The bins' storage, kept from frame to frame while the grid keeps its size:
// on a large grid, making and clearing a bin for every cell each frame would
// cost more than the sheep. Between frames every kept bin is empty.
static SPRITE_LIST ***kept_bins;
static int kept_w, kept_h;

void release_sprite_array(void) {
    if (kept_bins) {
        for (int i = 0; i < kept_h; i++) free(kept_bins[i]);
        free(kept_bins);
    }
    kept_bins = nullptr;
    kept_w = kept_h = 0;
}

void create_sprite_array(void) {
    int w = r.state->level->w, h = r.state->level->h;
    if (kept_bins && (w != kept_w || h != kept_h)) release_sprite_array();
    if (kept_bins) {
        r.sprites.inside = kept_bins;
        return;
    }
    r.sprites.inside = (SPRITE_LIST ***)hm_malloc(sizeof(SPRITE_LIST **) * (h > 0 ? h : 1));
    if (!r.sprites.inside) return;
    for (int i = 0; i < h; i++) r.sprites.inside[i] = nullptr;
    for (int i = 0; i < h; i++) {
        SPRITE_LIST **row = (SPRITE_LIST **)hm_malloc(sizeof(SPRITE_LIST *) * (w > 0 ? w : 1));
        if (!row) {
            for (int j = 0; j < i; j++) free(r.sprites.inside[j]);
            free(r.sprites.inside);
            r.sprites.inside = nullptr;
            return;
        }
        for (int j = 0; j < w; j++) row[j] = nullptr;
        r.sprites.inside[i] = row;
    }
    kept_bins = r.sprites.inside;
    kept_w = w, kept_h = h;
}

void link_sprite(SPRITE *s, SPRITE_LIST **bin) {
    // All links of one billboard are made before the next billboard is added,
    // so a bin already holding it has it in front.
    if (*bin && (*bin)->sprite == s) return;
    SPRITE_LIST *node = (SPRITE_LIST *)hm_malloc(sizeof *node);
    if (!node) return;
    node->sprite = s;
    node->next = *bin;
    *bin = node;
}

void link_sprite_at(SPRITE *s, int cx, int cy) {
    if (cy < 0)
        link_sprite(s, &r.sprites.outside[0]);
    else if (cy >= r.state->level->h)
        link_sprite(s, &r.sprites.outside[2]);
    else if (cx < 0)
        link_sprite(s, &r.sprites.outside[3]);
    else if (cx >= r.state->level->w)
        link_sprite(s, &r.sprites.outside[1]);
    else {
        link_sprite(s, &r.sprites.inside[cy][cx]);
        r.binned_rows[cy] = true;
        if (reserve(&r.binned, &r.max_binned, 2 * r.num_binned + 2)) {
            r.binned[2 * r.num_binned] = cx;
            r.binned[2 * r.num_binned + 1] = cy;
            r.num_binned++;
        } else {
            r.binned_failed = true;
        }
    }
}

void add_sprite(float px, float py, float pz, float half_width, float half_height, BITMAP *texture) {
    if (!r.sprites.inside) return;
    SPRITE *s = (SPRITE *)hm_malloc(sizeof *s);
    if (!s) return;
    s->next = r.sprites.data;
    r.sprites.data = s;

    static const float side[4] = {-1, -1, 1, 1};  // along the camera's right
    static const float drop[4] = {-1, 1, 1, -1};  // along the camera's down
    static const float us[4] = {0.01f, 0.01f, 255.99f, 255.99f};
    static const float vs[4] = {0.01f, 255.99f, 255.99f, 0.01f};
    for (int i = 0; i < 4; i++) {
        float a = side[i] * half_width, d = drop[i] * half_height;
        V3D_f *c = &s->corners[i];
        c->x = px + a * r.cam.xr + d * r.cam.xd;
        c->y = py + a * r.cam.yr + d * r.cam.yd;
        c->z = pz + d * r.cam.zd;
        c->u = us[i];
        c->v = vs[i];
        c->c = 0;
    }
    s->texture = texture;

    // Walk the outline 3 -> 0 -> 1 -> 2 -> 3 and link every cell it enters.
    const V3D_f *prev = &s->corners[3];
    int pcx = (int)floorf(prev->x), pcy = (int)floorf(prev->y);
    for (int i = 0; i < 4; i++) {
        const V3D_f *cur = &s->corners[i];
        int cx = (int)floorf(cur->x), cy = (int)floorf(cur->y);
        link_sprite_at(s, cx, cy);
        if (cx != pcx && cy != pcy) {
            // The edge changes column and row at once: it passes through one
            // of the two cells beside the corner it skips.
            float bx = (float)(pcx > cx ? pcx : cx);
            float by = (float)(pcy > cy ? pcy : cy);
            float cross = prev->y + (bx - prev->x) * (cur->y - prev->y) / (cur->x - prev->x);
            int row = cross <= by ? (pcy < cy ? pcy : cy) : (pcy > cy ? pcy : cy);
            if (row == cy)
                link_sprite_at(s, pcx, cy);
            else
                link_sprite_at(s, cx, pcy);
        }
        prev = cur;
        pcx = cx;
        pcy = cy;
    }
}

static float sprite_depth(const SPRITE_LIST *node) {
    const V3D_f *c = &node->sprite->corners[0];
    return r.cam.matrix.v[2][0] * c->x + r.cam.matrix.v[2][1] * c->y + r.cam.matrix.v[2][2] * c->z;
}

void draw_sprites(SPRITE_LIST **bin, int (*clip)(SPRITE_LIST *node)) {
    probe_call("draw_sprites");
    // Far to near; a node goes after every node at least as far, so equal
    // depths keep their order.
    SPRITE_LIST *sorted = nullptr;
    while (*bin) {
        SPRITE_LIST *node = *bin;
        *bin = node->next;
        float d = sprite_depth(node);
        SPRITE_LIST **at = &sorted;
        while (*at && !(sprite_depth(*at) < d)) at = &(*at)->next;
        node->next = *at;
        *at = node;
    }
    *bin = sorted;

    for (SPRITE_LIST *node = sorted; node; node = node->next) {
        int n = clip(node);
        if (n == 0) continue;
        for (int i = 0; i < n; i++)
            apply_matrix_f(&r.cam.matrix, r.vtx[i].x, r.vtx[i].y, r.vtx[i].z, &r.vtx[i].x, &r.vtx[i].y,
                           &r.vtx[i].z);
        render_polygon(n, r.vtxp, POLYTYPE_ATEX_MASK, node->sprite->texture);
    }
}

int sprite_clip_tile(SPRITE_LIST *node) {
    int n = clip_low_x(node->sprite->corners, (float)r.x, r.vtt, 4, r.out);
    n = clip_high_x(r.vtt, (float)(r.x + 1), r.vtx, n, r.out);
    n = clip_low_y(r.vtx, (float)r.y, r.vtt, n, r.out);
    return clip_high_y(r.vtt, (float)(r.y + 1), r.vtx, n, r.out);
}

int sprite_clip_away(SPRITE_LIST *node) { return clip_high_y(node->sprite->corners, 0.0f, r.vtx, 4, r.out); }

int sprite_clip_towards(SPRITE_LIST *node) {
    return clip_low_y(node->sprite->corners, (float)r.state->level->h, r.vtx, 4, r.out);
}

int sprite_clip_left(SPRITE_LIST *node) {
    int n = clip_high_x(node->sprite->corners, 0.0f, r.vtx, 4, r.out);
    n = clip_low_y(r.vtx, 0.0f, r.vtt, n, r.out);
    return clip_high_y(r.vtt, (float)r.state->level->h, r.vtx, n, r.out);
}

int sprite_clip_right(SPRITE_LIST *node) {
    int n = clip_low_x(node->sprite->corners, (float)r.state->level->w, r.vtx, 4, r.out);
    n = clip_low_y(r.vtx, 0.0f, r.vtt, n, r.out);
    return clip_high_y(r.vtt, (float)r.state->level->h, r.vtx, n, r.out);
}

void free_sprite_list(SPRITE_LIST *p) {
    while (p) {
        SPRITE_LIST *next = p->next;
        free(p);
        p = next;
    }
}

void destroy_sprite_array(void) {
    if (r.sprites.inside) {
        int w = kept_w, h = kept_h;
        // Only the rows sprites were linked into hold lists: on a large
        // grid, walking every bin would cost more than the sheep.
        for (int i = 0; i < h; i++) {
            if (!r.binned_rows[i]) continue;
            for (int j = 0; j < w; j++) {
                free_sprite_list(r.sprites.inside[i][j]);
                r.sprites.inside[i][j] = nullptr;
            }
            r.binned_rows[i] = false;
        }
        r.sprites.inside = nullptr;
    }
    r.num_binned = 0;
    r.binned_failed = false;
    for (int d = 0; d < 4; d++) {
        free_sprite_list(r.sprites.outside[d]);
        r.sprites.outside[d] = nullptr;
    }
    while (r.sprites.data) {
        SPRITE *next = r.sprites.data->next;
        free(r.sprites.data);
        r.sprites.data = next;
    }
}

// ---------------------------------------------------------------- terrain

static inline void vertex(int i, float wx, float wy, float wz) {
    apply_matrix_f(&r.cam.matrix, wx, wy, wz, &r.vtx[i].x, &r.vtx[i].y, &r.vtx[i].z);
}

// One 256 x 256 picture over a whole face, inset from its edges.
static void tile_mapping(void) {
    r.vtx[0].u = 0.01f;
    r.vtx[0].v = 0.01f;
    r.vtx[1].u = 0.01f;
    r.vtx[1].v = 255.99f;
    r.vtx[2].u = 255.99f;
    r.vtx[2].v = 255.99f;
    r.vtx[3].u = 255.99f;
    r.vtx[3].v = 0.01f;
}

static inline BITMAP *block_texture(int kind) {
    return picture(kind == KIND_GROUND ? OBJ_GROUND : OBJ_BLOCK);
}

void draw_water(void) {
    probe_call("draw_water");
    float m = (r.cam.zc > 8 ? 8 : r.cam.zc) * 64;
    float w = r.state->level->w, h = r.state->level->h;
    const float corner_x[4] = {-m, -m, w + m, w + m};
    const float corner_y[4] = {-m, h + m, h + m, -m};
    for (int i = 0; i < 4; i++) {
        vertex(i, corner_x[i], corner_y[i], 0);
        r.vtx[i].u = 64 * corner_x[i];
        r.vtx[i].v = 64 * corner_y[i] + r.state->tick;
    }
    render_polygon(4, r.vtxp, POLYTYPE_PTEX, picture(OBJ_WATER));
}

void draw_base(void) {
    if (!r.state->level->base[r.y][r.x]) return;
    vertex(0, r.x, r.y, 0);
    vertex(1, r.x, r.y + 1, 0);
    vertex(2, r.x + 1, r.y + 1, 0);
    vertex(3, r.x + 1, r.y, 0);
    render_polygon(4, r.vtxp, POLYTYPE_PTEX, picture(OBJ_BASE));
}

static void draw_underside(const BLOCK *b) {
    float z = b->z;
    vertex(0, r.x, r.y + 1, z);
    vertex(1, r.x, r.y, z);
    vertex(2, r.x + 1, r.y, z);
    vertex(3, r.x + 1, r.y + 1, z);
    render_polygon(4, r.vtxp, POLYTYPE_PTEX, block_texture(b->kind));
}

static void build_flat_top(float z) {
    vertex(0, r.x, r.y, z);
    vertex(1, r.x, r.y + 1, z);
    vertex(2, r.x + 1, r.y + 1, z);
    vertex(3, r.x + 1, r.y, z);
}

void draw_lower_tile(const BLOCK *b) {
    const BLOCK *n = b->next;
    if (!n) {
        if (b->z >= r.cam.zc) draw_underside(b);
        draw_base();
        return;
    }
    // Faces farther from the cursor's level go first on either side of it.
    bool above = (float)r.state->player_z >= b->z;
    if (above) draw_lower_tile(n);
    if (b->z >= n->z + 1.00001f) {
        if (b->z >= r.cam.zc) draw_underside(b);
        if (n->z + 1 <= r.cam.zc) {
            build_flat_top(n->z + 1);
            render_polygon(4, r.vtxp, POLYTYPE_PTEX, block_texture(n->kind));
        }
    }
    if (!above) draw_lower_tile(n);
}

static void draw_cell_sprites(void) {
    if (r.sprites.inside) draw_sprites(&r.sprites.inside[r.y][r.x], sprite_clip_tile);
}

void draw_tile(void) {
    probe_call("draw_tile");
    const BLOCK *t = r.state->columns[r.y][r.x];
    if (!t) {
        tile_mapping();
        draw_base();
        draw_cell_sprites();
        return;
    }
    bool above = (float)r.state->player_z >= t->z;
    if (!above) draw_cell_sprites();
    tile_mapping();
    if (above) draw_lower_tile(t);

    float z = t->z;
    switch (t->kind) {
    case KIND_SLOPE_AWAY:
        vertex(0, r.x, r.y, z);
        vertex(1, r.x, r.y + 1, z + 1);
        vertex(2, r.x + 1, r.y + 1, z + 1);
        vertex(3, r.x + 1, r.y, z);
        break;
    case KIND_SLOPE_RIGHT:
        vertex(0, r.x, r.y, z + 1);
        vertex(1, r.x, r.y + 1, z + 1);
        vertex(2, r.x + 1, r.y + 1, z);
        vertex(3, r.x + 1, r.y, z);
        break;
    case KIND_SLOPE_TOWARDS:
        vertex(0, r.x, r.y, z + 1);
        vertex(1, r.x, r.y + 1, z);
        vertex(2, r.x + 1, r.y + 1, z);
        vertex(3, r.x + 1, r.y, z + 1);
        break;
    case KIND_SLOPE_LEFT:
        vertex(0, r.x, r.y, z);
        vertex(1, r.x, r.y + 1, z);
        vertex(2, r.x + 1, r.y + 1, z + 1);
        vertex(3, r.x + 1, r.y, z + 1);
        break;
    default: build_flat_top(z + 1); break;
    }
    if (anticlockwise()) render_polygon(4, r.vtxp, POLYTYPE_PTEX, block_texture(t->kind));

    if (!above)
        draw_lower_tile(t);
    else
        draw_cell_sprites();
}

// One side of a cell, for the wall and blower drawing.
struct SIDE {
    int dx, dy;              // the neighbour across this side
    int no_face;             // slope kind whose low side this is
    int tri_first;           // slope kind drawn as slots 0 to 2
    int tri_last;            // slope kind drawn as slots 1 to 3
    int cover_slope;         // slope kind whose high side faces this one
    signed char wall[4][3];  // the wall's corners: offsets from (x, y, z)
};

static const SIDE left_side = {-1,
                               0,
                               KIND_SLOPE_LEFT,
                               KIND_SLOPE_TOWARDS,
                               KIND_SLOPE_AWAY,
                               KIND_SLOPE_LEFT,
                               {{0, 0, 1}, {0, 0, 0}, {0, 1, 0}, {0, 1, 1}}};
static const SIDE right_side = {1,
                                0,
                                KIND_SLOPE_RIGHT,
                                KIND_SLOPE_AWAY,
                                KIND_SLOPE_TOWARDS,
                                KIND_SLOPE_RIGHT,
                                {{1, 1, 1}, {1, 1, 0}, {1, 0, 0}, {1, 0, 1}}};
static const SIDE away_side = {0,
                               -1,
                               KIND_SLOPE_AWAY,
                               KIND_SLOPE_LEFT,
                               KIND_SLOPE_RIGHT,
                               KIND_SLOPE_AWAY,
                               {{1, 0, 1}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}}};
static const SIDE towards_side = {0,
                                  1,
                                  KIND_SLOPE_TOWARDS,
                                  KIND_SLOPE_RIGHT,
                                  KIND_SLOPE_LEFT,
                                  KIND_SLOPE_TOWARDS,
                                  {{0, 1, 1}, {0, 1, 0}, {1, 1, 0}, {1, 1, 1}}};

static void draw_wall(const SIDE *side) {
    const BLOCK *b = r.state->columns[r.y][r.x];
    if (!b) return;
    int nx = r.x + side->dx, ny = r.y + side->dy;
    const BLOCK *n = nullptr;
    if (nx >= 0 && nx < r.state->level->w && ny >= 0 && ny < r.state->level->h) n = r.state->columns[ny][nx];

    tile_mapping();
    for (bool topmost = true; b; b = b->next, topmost = false) {
        // Skip the neighbour's blocks that lie wholly above this one; the
        // walk only ever goes down.
        while (n && n->z >= b->z + 1 - 0.000005f) n = n->next;

        int count = 4;
        int first = 0;
        if (topmost && b->kind == side->no_face) continue;
        if (topmost && b->kind == side->tri_first) count = 3;
        if (topmost && b->kind == side->tri_last) count = 3, first = 1;
        bool triangle = count == 3;

        if (n) {
            bool covering = n->kind <= 3 || n->kind == side->cover_slope || (triangle && n->kind == b->kind);
            bool resting = b->z >= n->z - 0.00001f || (n->next && n->z < n->next->z + 1.00001f);
            if (covering && b->z < n->z + 0.00001f && resting) continue;
        }

        for (int i = 0; i < 4; i++)
            vertex(i, r.x + side->wall[i][0], r.y + side->wall[i][1], b->z + side->wall[i][2]);
        render_polygon(count, r.vtxp + first, POLYTYPE_PTEX,
                       triangle ? picture(OBJ_BLOCK) : block_texture(b->kind));
    }
}

void draw_left_wall(void) {
    probe_call("draw_left_wall");
    draw_wall(&left_side);
}
void draw_right_wall(void) {
    probe_call("draw_right_wall");
    draw_wall(&right_side);
}
void draw_away_wall(void) {
    probe_call("draw_away_wall");
    draw_wall(&away_side);
}
void draw_towards_wall(void) {
    probe_call("draw_towards_wall");
    draw_wall(&towards_side);
}

// ---------------------------------------------------------------- blowers

// Corners of a blower's square: offsets from (x, y, z), in the order that
// lays the picture upright and seen from the cell's inside.
static void draw_blowers(int dir, const signed char corners[4][3]) {
    tile_mapping();
    for (const BLOWER_LIST *l = r.state->blower_cells[r.y][r.x]; l; l = l->next) {
        if (l->blower->dir != dir) continue;
        float z = l->blower->z;
        for (int i = 0; i < 4; i++) vertex(i, r.x + corners[i][0], r.y + corners[i][1], z + corners[i][2]);
        render_polygon(4, r.vtxp, POLYTYPE_ATEX_MASK, picture(OBJ_BLOWER));
    }
}

void draw_left_blowers(void) {
    probe_call("draw_left_blowers");
    static const signed char c[4][3] = {{0, 1, 1}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}};
    draw_blowers(1, c);
}
void draw_right_blowers(void) {
    probe_call("draw_right_blowers");
    static const signed char c[4][3] = {{1, 0, 1}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}};
    draw_blowers(3, c);
}
void draw_away_blowers(void) {
    probe_call("draw_away_blowers");
    static const signed char c[4][3] = {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {1, 0, 1}};
    draw_blowers(2, c);
}
void draw_towards_blowers(void) {
    probe_call("draw_towards_blowers");
    static const signed char c[4][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}};
    draw_blowers(0, c);
}

// ---------------------------------------------------------------- frame

// One cell in the walk. ry and rx tell where it lies from the eye along y
// and x: -1 on the lower side, 1 on the higher side, 0 in the eye's row or
// column. First the blowers on the sides facing away from the eye (or seen
// edge-on), then the column, then the walls and blowers facing the eye.
static void draw_cell(int ry, int rx) {
    if (rx <= 0) draw_left_blowers();
    if (rx >= 0) draw_right_blowers();
    if (ry <= 0) draw_away_blowers();
    if (ry >= 0) draw_towards_blowers();
    draw_tile();
    if (rx < 0) draw_right_wall();
    if (rx > 0) draw_left_wall();
    if (ry < 0) draw_towards_wall();
    if (ry > 0) draw_away_wall();
    if (rx < 0) draw_right_blowers();
    if (rx > 0) draw_left_blowers();
    if (ry < 0) draw_towards_blowers();
    if (ry > 0) draw_away_blowers();
}

static void draw_row(int ry) {
    int w = r.state->level->w;
    for (r.x = 0; r.x < r.cam.xi; r.x++) draw_cell(ry, -1);
    for (r.x = w - 1; r.x > r.cam.xi; r.x--) draw_cell(ry, 1);
    draw_cell(ry, 0);
}

static void draw_grid(void) {
    int h = r.state->level->h, yi = r.cam.yi;
    for (r.y = 0; r.y < yi; r.y++) draw_row(-1);
    for (r.y = h - 1; r.y > yi; r.y--) draw_row(1);
    draw_row(0);
}

// ---------------------------------------------------------------- what cannot be seen

// Drawing the scene at the cost of what is seen. The frame must be the one
// the painter's order draws, where the last polygon to reach a pixel gives
// its colour. So the scene is drawn the other way round, near to far, with
// the renderer's own filler (draw_fill), which fills exactly the pixels the
// library's does with the same colours, and writes only pixels that no
// nearer polygon has written: the first to reach a pixel in this order is
// the painter's last. A masked picture writes, and claims, only its texels
// that are not transparent. The cells are visited near to far; a cell whose
// column lies wholly beside or behind the view, or whose box falls wholly on
// pixels already written, is left out, and so is a polygon that falls
// wholly on them. The background goes into the pixels left free at the end.

// A polygon of a cell (or of what lies under the grid): clipped and
// projected, ready to fill.
struct SCREEN_POLYGON {
    int first, count;  // its vertices in the list's vertex array
    int type;
    BITMAP *texture;
};

// The grid is also seen as blocks of BLOCK_CELLS x BLOCK_CELLS cells, so
// that a whole block that cannot show is passed over without visiting its
// cells: a frame then costs what is seen, not the grid's area. A block's
// heights bound those of its cells (cell_heights), so its box holds all of
// theirs; a box hidden behind what is drawn stays hidden as nearer cells
// are drawn, so a block found hidden is left for the rest of the frame.
// The heights of the columns and blowers are read the first time a frame
// needs them and kept for the next frames while the state drawn keeps its
// columns_version (which the logic changes with every column that changes):
// reading the top nodes of a large grid misses the cache. The sheep move
// every tick, so their pieces' heights are taken afresh each frame, from the
// cells they were binned in. Blocks of 4 x 4 cells cost the least on large
// moors: larger ones are less often wholly hidden, smaller ones are tested
// more often.
static const int BLOCK_SHIFT = 2;
static const int BLOCK_CELLS = 1 << BLOCK_SHIFT;

// What one frame knows of a block.
struct CELL_BLOCK {
    float zlo, zhi;  // the heights of its cells' boxes, once measured
    float sheep_lo, sheep_hi;  // of the sheep's pieces binned in its cells, and 0
    bool sheep;                // whether any are
    bool seen;                 // its box was found seen in this frame
    bool measured;
    bool hidden;  // none of its cells can show for the rest of the frame
};

// The highest top of each block's columns and blowers (and 0), or -1 where
// not yet read, for the state, level, size and columns_version noted; and
// of each cell's column and blowers, read with its block's.
struct KEPT_TOPS {
    float *tops;  // [by * blocks_w + bx]
    int capacity;
    float *cells;  // [y * w + x]
    int cells_capacity;
    const STATE *state;
    const LEVEL *level;
    int w, h;
    uint64_t version;
};

static KEPT_TOPS kept_tops;

// Storage that grows as large levels need it and is kept from frame to frame
// (its contents are not).
struct DISPLAY_LIST {
    V3D_f *vertices;  // the polygons of one cell, in the painter's order
    int num_vertices, max_vertices;
    SCREEN_POLYGON *polygons;
    int num_polygons, max_polygons;
    CELL_BLOCK *blocks;  // [by * blocks_w + bx], for one frame
    int max_blocks, blocks_w;
    bool failed;         // out of memory: the frame is drawn directly instead
    FILL_COVER cover;    // the pixels written so far
    int cl, ct, cr, cb;  // the scene's clip rectangle, inclusive
};

static DISPLAY_LIST list;

static void record_polygon(int n, int type, BITMAP *texture) {
    if (!reserve(&list.vertices, &list.max_vertices, list.num_vertices + n) ||
        !reserve(&list.polygons, &list.max_polygons, list.num_polygons + 1)) {
        list.failed = true;
        return;
    }
    SCREEN_POLYGON *p = &list.polygons[list.num_polygons++];
    p->first = list.num_vertices;
    p->count = n;
    p->type = type;
    p->texture = texture;
    for (int i = 0; i < n; i++) list.vertices[list.num_vertices++] = r.vtc[i];
}

// Is every pixel of the screen rectangle (inclusive, already widened by a
// margin) written?
static bool rect_written(int left, int top, int right, int bottom) {
    if (left < list.cl) left = list.cl;
    if (right > list.cr) right = list.cr;
    if (top < list.ct) top = list.ct;
    if (bottom > list.cb) bottom = list.cb;
    return rows_written(&list.cover, top, bottom, left, right + 1);
}

// A polygon wholly in front of the eye lies, once clipped and projected,
// within the bounds of its corners' projections (the clipper only cuts it
// down); when those bounds lie on pixels already written, nothing of it
// can show, and it is left before the clipper's work. Nearly half the
// polygons of the cells seen on a large moor are such.
static bool hidden_before_clipping(int vc, V3D_f *const vertices[]) {
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (int i = 0; i < vc; i++) {
        const V3D_f *v = vertices[i];
        if (!(v->z >= 0.02f)) return false;
        float sx, sy;
        persp_project_f(v->x, v->y, v->z, &sx, &sy);
        if (sx < x0) x0 = sx;
        if (sx > x1) x1 = sx;
        if (sy < y0) y0 = sy;
        if (sy > y1) y1 = sy;
    }
    return rect_written((int)floorf(x0) - 1, (int)floorf(y0) - 1, (int)ceilf(x1) + 1, (int)ceilf(y1) + 1);
}

// Fills the polygons recorded, last to first, and empties the list.
static void fill_recorded(void) {
    for (int i = list.num_polygons - 1; i >= 0; i--) {
        const SCREEN_POLYGON *p = &list.polygons[i];
        V3D_f *vp[13];
        const V3D_f *v = &list.vertices[p->first];
        // A pixel the library fills lies within a pixel of the corners' bounds.
        float x0 = v[0].x, x1 = v[0].x, y0 = v[0].y, y1 = v[0].y;
        for (int k = 0; k < p->count; k++) {
            vp[k] = &list.vertices[p->first + k];
            if (v[k].x < x0) x0 = v[k].x;
            if (v[k].x > x1) x1 = v[k].x;
            if (v[k].y < y0) y0 = v[k].y;
            if (v[k].y > y1) y1 = v[k].y;
        }
        if (rect_written((int)floorf(x0) - 1, (int)floorf(y0) - 1, (int)ceilf(x1) + 1, (int)ceilf(y1) + 1))
            continue;
        fill_polygon(r.bmp, p->type, p->texture, p->count, vp, &list.cover);
    }
    list.num_vertices = list.num_polygons = 0;
}

// ---- The view

// A little more than the cell, so that rounding never decides.
static const float BOX_MARGIN = 0.01f;

// The heights between which everything drawn with cell (x, y) lies: its
// column, its blowers and the sheep pieces binned there. Its block has been
// measured (the walk tests a block before its cells).
static void cell_heights(int x, int y, float *zlo, float *zhi) {
    float lo = 0, hi = kept_tops.cells[y * r.state->level->w + x];
    if (r.sprites.inside && list.blocks[(y >> BLOCK_SHIFT) * list.blocks_w + (x >> BLOCK_SHIFT)].sheep)
        for (const SPRITE_LIST *n = r.sprites.inside[y][x]; n; n = n->next)
            for (const V3D_f &c : n->sprite->corners) {
                if (c.z < lo) lo = c.z;
                if (c.z > hi) hi = c.z;
            }
    *zlo = lo - BOX_MARGIN;
    *zhi = hi + BOX_MARGIN;
}

// Four floats or four lanes of comparison, in the compiler's vector
// extension: each lane's product or sum rounds as the scalar one does.
typedef float FLOAT4 __attribute__((vector_size(16)));
typedef int LANES4 __attribute__((vector_size(16)));

static inline bool every_lane(LANES4 l) { return (l[0] & l[1] & l[2] & l[3]) != 0; }
static inline bool any_lane(LANES4 l) { return (l[0] | l[1] | l[2] | l[3]) != 0; }

// Can anything inside the box X, Y, Z (corners' coordinates, low then
// high) be seen? The box, projected, must lie inside the view and not
// wholly on pixels already written (within margin pixels of its bounds).
// The eight corners go four at a time, the lower four and the upper four,
// each lane making the same products and sums in the same order as a corner
// taken alone: the walk tests thousands of boxes a frame on a large moor.
static bool box_seen(const float xs[2], const float ys[2], const float zs[2], int margin) {
    const MATRIX_f &m = r.cam.matrix;
    const FLOAT4 X = {xs[0], xs[1], xs[0], xs[1]}, Y = {ys[0], ys[0], ys[1], ys[1]};
    FLOAT4 cx[2], cy[2], cz[2];
    for (int h = 0; h < 2; h++) {
        const float Z = zs[h];
        cx[h] = m.v[0][0] * X + m.v[0][1] * Y + m.v[0][2] * Z + m.t[0];
        cy[h] = m.v[1][0] * X + m.v[1][1] * Y + m.v[1][2] * Z + m.t[1];
        cz[h] = m.v[2][0] * X + m.v[2][1] * Y + m.v[2][2] * Z + m.t[2];
    }
    // Wholly on the outer side of one of the clipper's planes?
    if (every_lane((cz[0] < 0.01f) & (cz[1] < 0.01f)) || every_lane((cx[0] > cz[0]) & (cx[1] > cz[1])) ||
        every_lane((cx[0] < -cz[0]) & (cx[1] < -cz[1])) || every_lane((cy[0] > cz[0]) & (cy[1] > cz[1])) ||
        every_lane((cy[0] < -cz[0]) & (cy[1] < -cz[1])))
        return false;

    // Painted over? Only a box wholly in front of the eye projects to
    // within its corners' bounds.
    if (any_lane((cz[0] < 0.02f) | (cz[1] < 0.02f))) return true;
    FLOAT4 sx[2], sy[2];
    for (int h = 0; h < 2; h++) {
        const FLOAT4 z1 = 1.0f / cz[h];
        sx[h] = ((cx[h] * z1) * _persp_xscale_f) + _persp_xoffset_f;
        sy[h] = ((cy[h] * z1) * _persp_yscale_f) + _persp_yoffset_f;
    }
    float sx0 = sx[0][0], sy0 = sy[0][0], sx1 = sx[0][0], sy1 = sy[0][0];
    for (int h = 0; h < 2; h++)
        for (int i = 0; i < 4; i++) {
            if (sx[h][i] < sx0) sx0 = sx[h][i];
            if (sx[h][i] > sx1) sx1 = sx[h][i];
            if (sy[h][i] < sy0) sy0 = sy[h][i];
            if (sy[h][i] > sy1) sy1 = sy[h][i];
        }
    return !rect_written((int)floorf(sx0) - margin, (int)floorf(sy0) - margin, (int)ceilf(sx1) + margin,
                         (int)ceilf(sy1) + margin);
}

// Can anything drawn with cell (x, y) be seen?
static bool cell_seen(int x, int y) {
    float zlo, zhi;
    cell_heights(x, y, &zlo, &zhi);
    float xs[2] = {x - BOX_MARGIN, x + 1 + BOX_MARGIN}, ys[2] = {y - BOX_MARGIN, y + 1 + BOX_MARGIN},
          zs[2] = {zlo, zhi};
    return box_seen(xs, ys, zs, 2);
}

// Does block (bx, by) hold anything that may show? Its box is tested when
// the walk enters it in a new row, until it is found seen: a block seen
// once is seldom wholly hidden later in the frame, and the parts of its
// rows, tested anyway (strip_seen), find what of it is.
static bool block_seen(int bx, int by) {
    CELL_BLOCK *b = &list.blocks[by * list.blocks_w + bx];
    if (b->hidden) return false;
    int w = r.state->level->w, h = r.state->level->h;
    int x0 = bx << BLOCK_SHIFT, y0 = by << BLOCK_SHIFT;
    int x1 = x0 + BLOCK_CELLS < w ? x0 + BLOCK_CELLS : w, y1 = y0 + BLOCK_CELLS < h ? y0 + BLOCK_CELLS : h;
    if (!b->measured) {
        // The greatest of its cells' heights (cell_heights), the same
        // whichever way they are gathered.
        float *top = &kept_tops.tops[by * list.blocks_w + bx];
        if (*top < 0) {
            float hi = 0;
            for (int y = y0; y < y1; y++) {
                BLOCK *const *columns = r.state->columns[y];
                BLOWER_LIST *const *blowers = r.state->blower_cells[y];
                float *cells = &kept_tops.cells[y * w];
                for (int x = x0; x < x1; x++) {
                    // A column's nodes never lie below 0 (the logic builds
                    // them from 0 up, gravity stops them there and a placed
                    // block sits on the cursor's height), so only its top
                    // node counts.
                    float cell = 0;
                    if (const BLOCK *c = columns[x]) cell = c->z + 1;
                    for (const BLOWER_LIST *l = blowers[x]; l; l = l->next)
                        if (l->blower->z + 1.0f > cell) cell = l->blower->z + 1.0f;
                    cells[x] = cell;
                    if (cell > hi) hi = cell;
                }
            }
            *top = hi;
        }
        b->zlo = b->sheep_lo - BOX_MARGIN, b->zhi = (*top > b->sheep_hi ? *top : b->sheep_hi) + BOX_MARGIN;
        b->measured = true;
    }
    if (b->seen) return true;
    float xs[2] = {x0 - BOX_MARGIN, x1 + BOX_MARGIN}, ys[2] = {y0 - BOX_MARGIN, y1 + BOX_MARGIN},
          zs[2] = {b->zlo, b->zhi};
    // A pixel wider than a cell's test, so that rounding in the projection
    // of the larger box never decides.
    if (box_seen(xs, ys, zs, 3)) return b->seen = true;
    b->hidden = true;
    return false;
}

// The columns of row y that may lie in the view, when the view is level:
// then the clipper's near, left and right planes do not depend on height.
static void row_range(int y, int *from, int *to) {
    int w = r.state->level->w;
    *from = 0, *to = w - 1;
    const MATRIX_f &m = r.cam.matrix;
    if (m.v[0][2] != 0 || m.v[2][2] != 0) return;
    // Each plane: a X + b Y + d >= 0 for points that may be seen.
    const double planes[3][3] = {
        {m.v[2][0], m.v[2][1], m.t[2] - 0.01},                            // in front of the near plane
        {m.v[2][0] - m.v[0][0], m.v[2][1] - m.v[0][1], m.t[2] - m.t[0]},  // left of the right side
        {m.v[2][0] + m.v[0][0], m.v[2][1] + m.v[0][1], m.t[2] + m.t[0]},  // right of the left side
    };
    double lo = 0, hi = w - 1;
    for (const auto &p : planes) {
        double a = p[0], b = p[1];
        // The most the plane reaches over the row's band of Y.
        double k = p[2] + (b > 0 ? b * (y + 1 + BOX_MARGIN) : b * (y - BOX_MARGIN));
        if (a > 1e-9) {
            double x = -k / a - 1 - BOX_MARGIN;  // cells from here on reach it
            if (x - 1 > lo) lo = x - 1;
        } else if (a < -1e-9) {
            double x = -k / a + BOX_MARGIN;  // cells up to here reach it
            if (x + 1 < hi) hi = x + 1;
        } else if (k < -1e-3) {
            lo = 1, hi = 0;
        }
    }
    if (lo > hi) {
        *from = 1, *to = 0;
        return;
    }
    *from = (int)floor(lo);
    *to = (int)ceil(hi);
    if (*from < 0) *from = 0;
    if (*to > w - 1) *to = w - 1;
}

// May cells x0..x1 of row y, in block (bx, by), show? Their box is the
// row's part of the block's, under the highest of their own columns and
// blowers and the block's sheep: often lower than the block's, so that the
// row's cells behind a nearer ridge are passed over without a test each.
static bool strip_seen(int bx, int by, int x0, int x1, int y) {
    const CELL_BLOCK *b = &list.blocks[by * list.blocks_w + bx];
    const float *cells = &kept_tops.cells[y * r.state->level->w];
    float hi = b->sheep_hi;
    for (int x = x0; x <= x1; x++)
        if (cells[x] > hi) hi = cells[x];
    float xs[2] = {x0 - BOX_MARGIN, x1 + 1 + BOX_MARGIN}, ys[2] = {y - BOX_MARGIN, y + 1 + BOX_MARGIN},
          zs[2] = {b->zlo, hi + BOX_MARGIN};
    return box_seen(xs, ys, zs, 3);
}

// Draws the grid's cells that may be seen, near to far: the painter's order
// of draw_grid backwards, leaving out rows' columns that lie beside or
// behind the view and blocks that cannot show. False when the frame ran out
// of memory.
static bool draw_cells_seen(void) {
    int w = r.state->level->w, h = r.state->level->h, xi = r.cam.xi, yi = r.cam.yi;
    int blocks_w = (w + BLOCK_CELLS - 1) >> BLOCK_SHIFT, blocks_h = (h + BLOCK_CELLS - 1) >> BLOCK_SHIFT;
    int blocks = blocks_w * blocks_h;
    if (!reserve(&list.blocks, &list.max_blocks, blocks) || r.binned_failed) return false;
    list.blocks_w = blocks_w;
    for (int i = 0; i < blocks; i++) list.blocks[i] = CELL_BLOCK{0, 0, 0, 0, false, false, false, false};
    for (int i = 0; i < r.num_binned; i++) {
        int x = r.binned[2 * i], y = r.binned[2 * i + 1];
        CELL_BLOCK *b = &list.blocks[(y >> BLOCK_SHIFT) * blocks_w + (x >> BLOCK_SHIFT)];
        for (const SPRITE_LIST *n = r.sprites.inside[y][x]; n; n = n->next)
            for (const V3D_f &c : n->sprite->corners) {
                if (c.z < b->sheep_lo) b->sheep_lo = c.z;
                if (c.z > b->sheep_hi) b->sheep_hi = c.z;
            }
        b->sheep = true;
    }
    // A state built by hand has no versions: its columns are read afresh.
    const STATE *s = r.state;
    KEPT_TOPS &k = kept_tops;
    if (!(s->columns_version >> 32) || k.state != s || k.level != s->level || k.w != w || k.h != h ||
        k.version != s->columns_version) {
        if (!reserve(&k.tops, &k.capacity, blocks) || !reserve(&k.cells, &k.cells_capacity, w * h)) return false;
        for (int i = 0; i < blocks; i++) k.tops[i] = -1;
        k.state = s, k.level = s->level, k.w = w, k.h = h, k.version = s->columns_version;
    }

    auto failed = [] { return list.failed || list.cover.failed; };
    auto visit = [](int x, int y, int ry, int rx) {
        r.x = x, r.y = y;
        if (!cell_seen(x, y)) return;
        draw_cell(ry, rx);
        if (!list.failed) fill_recorded();
    };
    // Columns lo..hi of row y, one block at a time, rising or falling.
    auto run = [&](int y, int ry, int lo, int hi, int rx, bool rising) {
        int by = y >> BLOCK_SHIFT;
        if (rising) {
            for (int x = lo; x <= hi && !failed();) {
                int bx = x >> BLOCK_SHIFT, end = ((bx + 1) << BLOCK_SHIFT) - 1;
                if (end > hi) end = hi;
                if (block_seen(bx, by) && strip_seen(bx, by, x, end, y))
                    for (; x <= end && !failed(); x++) visit(x, y, ry, rx);
                x = end + 1;
            }
        } else {
            for (int x = hi; x >= lo && !failed();) {
                int bx = x >> BLOCK_SHIFT, end = bx << BLOCK_SHIFT;
                if (end < lo) end = lo;
                if (block_seen(bx, by) && strip_seen(bx, by, end, x, y))
                    for (; x >= end && !failed(); x--) visit(x, y, ry, rx);
                x = end - 1;
            }
        }
    };
    // Row y as draw_row walks it, backwards: the eye's column (the last
    // column when the eye is beyond it), the higher side from the eye
    // outwards, then the lower side from the eye outwards.
    auto row = [&](int y, int ry) {
        int from, to;
        row_range(y, &from, &to);
        int own = xi < w ? xi : w - 1;
        if (own >= from && own <= to) run(y, ry, own, own, 0, true);
        int lo = xi + 1 > from ? xi + 1 : from, hi = to;
        if (lo <= hi) run(y, ry, lo, hi, 1, true);
        lo = from, hi = xi - 1 < to ? xi - 1 : to;
        if (lo <= hi) run(y, ry, lo, hi, -1, false);
    };
    row(yi < h ? yi : h - 1, 0);
    for (int y = yi + 1; y < h && !failed(); y++) row(y, 1);
    for (int y = yi - 1; y >= 0 && !failed(); y--) row(y, -1);
    return !failed();
}

// The water, the sprites beyond the grid's edges, the grid and the
// background under all of them (mid: the row where its lower half starts),
// the frame being the one the painter's order draws. False when it could
// not get the memory it needs; the frame must then be drawn directly.
static bool draw_scene_seen(int mid) {
    BITMAP *bmp = r.bmp;
    if (!get_clip_state(bmp) || bitmap_color_depth(bmp) != 8 || !is_memory_bitmap(bmp)) return false;
    list.cl = bmp->cl, list.ct = bmp->ct, list.cr = bmp->cr - 1, list.cb = bmp->cb - 1;
    if (!begin_cover(&list.cover, bmp->ct, bmp->cb - 1)) return false;
    list.num_vertices = list.num_polygons = 0;
    list.failed = false;
    r.recording = true;

    // Near to far: each cell's polygons last to first.
    if (draw_cells_seen()) {
        draw_water();
        draw_sprites(&r.sprites.outside[0], sprite_clip_away);
        draw_sprites(&r.sprites.outside[2], sprite_clip_towards);
        draw_sprites(&r.sprites.outside[3], sprite_clip_left);
        draw_sprites(&r.sprites.outside[1], sprite_clip_right);
        if (!list.failed) fill_recorded();
    }
    r.recording = false;
    if (list.failed || list.cover.failed) return false;
    fill_uncovered(bmp, &list.cover, bmp->cl, bmp->cr, bmp->ct, mid - 1, 4);
    fill_uncovered(bmp, &list.cover, bmp->cl, bmp->cr, mid, bmp->cb - 1, 3);
    return !list.cover.failed;
}

// A preview slot's place on the screen.
struct SLOT {
    float left, top, right, bottom;
};

// Slot i of the row at the top right: it slides in after a drop, and the
// next block pulses, more as the slide settles.
static SLOT preview_slot(int i, int ct, int cr, int W, int H) {
    float s = (float)(H / 60.0);
    float m = (float)(W * 0.0125);
    float shift = r.state->pipeline_shift;
    SLOT slot;
    slot.left = cr + m * (8 * (i - 5 + shift) - 1);
    slot.right = slot.left + 8 * m;
    slot.top = ct + s;
    slot.bottom = slot.top + 8 * s;
    if (i == 0 && shift <= 1) {
        float f = (float)((1 - shift) * (0.5 + 0.5 * sin(r.state->bob_phase * M_PI / 16)));
        slot.left -= m * f;
        slot.right += m * f;
        slot.top -= s * f;
        slot.bottom += s * f;
    }
    return slot;
}

// The picture of a block kind in the preview; a slope as the viewer sees it.
struct PREVIEW {
    DATAFILE_OBJECT_INDEX picture;
    bool mirrored;
};

static PREVIEW preview_picture(int kind, int player_dir) {
    // A slope becomes 4 plus where it descends as seen from the viewer.
    if (kind > 3) kind = (kind - player_dir) | 4;
    switch (kind) {
    case 4: return {OBJ_PREVIEW_AWAY, false};
    case 5: return {OBJ_PREVIEW_LEFT, true};
    case 6: return {OBJ_PREVIEW_TOWARDS, false};
    case 7: return {OBJ_PREVIEW_LEFT, false};
    default: return {OBJ_PREVIEW_CUBE, false};
    }
}

// ---- The overlays, kept from frame to frame

// The preview row and the status line are drawn over every frame, and from
// one frame to the next most of them are the same pixels. Each of their
// quadrilaterals keeps what it was drawn from and the runs of pixels it
// wrote; drawn from the same again, it copies those back. A masked fill
// writes the same texels to the same pixels whatever lies under them, so the
// copy is the fill. Only pictures of a data file count as the same by their
// address (they do not change while it is loaded, and each load has its own
// serial); the status line is the same by its text and bar.
struct OVERLAY_MEMO {
    bool valid;
    float x[4], y[4], u[4], v[4];
    const BITMAP *texture;
    unsigned serial;
    long key[5];  // the status line's numbers, bar and font
    int cl, ct, cr, cb;
    int num_runs, max_runs;  // (y, x, length) triples
    int *runs;
    int num_bytes, max_bytes;
    unsigned char *bytes;
};

static OVERLAY_MEMO overlay_memos[6];  // the five preview slots, the status line
static FILL_COVER overlay_cover;

static bool memo_usable(BITMAP *bmp) {
    return r.art->serial != 0 && bitmap_color_depth(bmp) == 8 && is_memory_bitmap(bmp) && bmp->clip;
}

static bool memo_matches(const OVERLAY_MEMO *m, const BITMAP *bmp, const BITMAP *texture, const long key[5]) {
    if (!m->valid || m->texture != texture || m->serial != r.art->serial || m->cl != bmp->cl || m->ct != bmp->ct ||
        m->cr != bmp->cr || m->cb != bmp->cb)
        return false;
    for (int i = 0; i < 4; i++)
        if (m->x[i] != r.vtc[i].x || m->y[i] != r.vtc[i].y || m->u[i] != r.vtc[i].u || m->v[i] != r.vtc[i].v)
            return false;
    for (int i = 0; i < 5; i++)
        if (m->key[i] != key[i]) return false;
    return true;
}

static void memo_replay(const OVERLAY_MEMO *m, BITMAP *bmp) {
    const unsigned char *b = m->bytes;
    for (int i = 0; i < m->num_runs; i++) {
        const int *run = &m->runs[3 * i];
        memcpy(bmp->line[run[0]] + run[1], b, (size_t)run[2]);
        b += run[2];
    }
}

// Fills the quadrilateral in r.vtc with texture and keeps what it wrote in
// m, known by identity (the picture, or null for the status line) and key.
static void memo_fill(OVERLAY_MEMO *m, BITMAP *bmp, BITMAP *texture, const BITMAP *identity, const long key[5]) {
    m->valid = false;
    if (!begin_cover(&overlay_cover, bmp->ct, bmp->cb - 1)) {
        polygon3d_f(bmp, POLYTYPE_ATEX_MASK, texture, 4, r.vtcp);
        return;
    }
    fill_polygon(bmp, POLYTYPE_ATEX_MASK, texture, 4, r.vtcp, &overlay_cover);
    if (overlay_cover.failed) {
        // Some texels may be missing: the library draws them all again.
        polygon3d_f(bmp, POLYTYPE_ATEX_MASK, texture, 4, r.vtcp);
        return;
    }
    int runs = 0, bytes = 0;
    for (int i = 0; i < overlay_cover.num_rows; i++) {
        const FILL_ROW *row = &overlay_cover.rows[i];
        runs += row->count;
        for (int k = 0; k < row->count; k++) bytes += row->runs[2 * k + 1] - row->runs[2 * k];
    }
    if (!reserve(&m->runs, &m->max_runs, 3 * runs) || !reserve(&m->bytes, &m->max_bytes, bytes)) return;
    int *out = m->runs;
    unsigned char *b = m->bytes;
    for (int i = 0; i < overlay_cover.num_rows; i++) {
        const FILL_ROW *row = &overlay_cover.rows[i];
        int y = overlay_cover.top + i;
        for (int k = 0; k < row->count; k++) {
            int a = row->runs[2 * k], n = row->runs[2 * k + 1] - a;
            *out++ = y, *out++ = a, *out++ = n;
            memcpy(b, bmp->line[y] + a, (size_t)n);
            b += n;
        }
    }
    m->num_runs = runs;
    m->num_bytes = bytes;
    for (int i = 0; i < 4; i++)
        m->x[i] = r.vtc[i].x, m->y[i] = r.vtc[i].y, m->u[i] = r.vtc[i].u, m->v[i] = r.vtc[i].v;
    for (int i = 0; i < 5; i++) m->key[i] = key[i];
    m->texture = identity;
    m->serial = r.art->serial;
    m->cl = bmp->cl, m->ct = bmp->ct, m->cr = bmp->cr, m->cb = bmp->cb;
    m->valid = true;
}

static void draw_pipeline(int ct, int cr, int W, int H) {
    for (int i = 0; i < 5; i++) {
        SLOT slot = preview_slot(i, ct, cr, W, H);
        PREVIEW p = preview_picture(r.state->pipeline[i], r.state->player_dir);
        float ul = p.mirrored ? 255.99f : 0.01f, ur = p.mirrored ? 0.01f : 255.99f;
        V3D_f *q = r.vtc;
        q[0].x = slot.left, q[0].y = slot.top, q[0].u = ul, q[0].v = 0.01f;
        q[1].x = slot.left, q[1].y = slot.bottom, q[1].u = ul, q[1].v = 255.99f;
        q[2].x = slot.right, q[2].y = slot.bottom, q[2].u = ur, q[2].v = 255.99f;
        q[3].x = slot.right, q[3].y = slot.top, q[3].u = ur, q[3].v = 0.01f;
        const long none[5] = {0, 0, 0, 0, 0};
        OVERLAY_MEMO *m = &overlay_memos[i];
        if (!memo_usable(r.bmp))
            polygon3d_f(r.bmp, POLYTYPE_ATEX_MASK, picture(p.picture), 4, r.vtcp);
        else if (memo_matches(m, r.bmp, picture(p.picture), none))
            memo_replay(m, r.bmp);
        else
            memo_fill(m, r.bmp, picture(p.picture), picture(p.picture), none);
    }
}

static inline int capped(int n) { return n < 999 ? n : 999; }

static void draw_status(int W, int H) {
    if (hm_alloc_fails()) return;  // where the line's bitmap is made
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    text_mode(0);  // the game's text is opaque from here on
#pragma GCC diagnostic pop
    int left_n = capped(r.state->sheep_left), saved = capped(r.state->sheep_saved),
        lost = capped(r.state->sheep_lost);
    int64_t n = 0;
    const LEVEL *level = r.state->level;
    if (r.state->sheep_left >= level->num_sheep && level->sheep_delay > 0) {
        // 64 bits: a long first delay times 312 would overflow an int.
        n = (int64_t)r.state->release_timer * 312 / level->sheep_delay;
        if (n > 512) n = 512;
    }

    float left = (float)(0.0125 * W), right = (float)(0.9875 * W);
    float top = (float)(0.94 * H), bottom = (float)(0.98 * H);
    r.vtc[0].x = left, r.vtc[0].y = top, r.vtc[0].u = 0.01f, r.vtc[0].v = 0.01f;
    r.vtc[1].x = left, r.vtc[1].y = bottom, r.vtc[1].u = 0.01f, r.vtc[1].v = 7.99f;
    r.vtc[2].x = right, r.vtc[2].y = bottom, r.vtc[2].u = 311.99f, r.vtc[2].v = 7.99f;
    r.vtc[3].x = right, r.vtc[3].y = top, r.vtc[3].u = 311.99f, r.vtc[3].v = 0.01f;

    // The line is the same picture while its numbers, its bar and the font are.
    const long key[5] = {left_n, saved, lost, (long)(n > 0 ? n : 0), (long)(intptr_t)font};
    OVERLAY_MEMO *m = &overlay_memos[5];
    bool usable = memo_usable(r.bmp);
    if (usable && memo_matches(m, r.bmp, nullptr, key)) {
        memo_replay(m, r.bmp);
        return;
    }
    BITMAP *line = create_bitmap(512, 8);
    if (!line) return;
    textprintf_ex(line, font, 0, 0, 1, 0, "%3d to be released  %3d saved  %3d lost", left_n, saved, lost);
    if (n > 0) rectfill(line, 0, 0, (int)n - 1, 7, 2);
    if (usable)
        memo_fill(m, r.bmp, line, nullptr, key);
    else
        polygon3d_f(r.bmp, POLYTYPE_ATEX_MASK, line, 4, r.vtcp);
    destroy_bitmap(line);
}

static void draw_frame(BITMAP *target, const STATE *game, const ARTWORK *art) {
    BITMAP *bmp = target;
    int clip_on = get_clip_state(bmp);
    int cl = bmp->cl, ct = bmp->ct, cr = bmp->cr, cb = bmp->cb;
    int W = cr - cl, H = cb - ct, mid = (ct + cb) >> 1;

    begin_frame(target, game, art);
    create_sprite_array();
    for (const SHEEP *s = game->sheep; s; s = s->next)
        add_sprite(s->x, s->y, s->z, 0.25f, 0.25f, picture(OBJ_SHEEP));

    set_clip_rect(bmp, cl + 1, ct + 1, cr - 2, cb - 2);
    if (r.direct || !draw_scene_seen(mid)) {
        rectfill(bmp, cl + 1, ct + 1, cr - 2, mid - 1, 4);
        rectfill(bmp, cl + 1, mid, cr - 2, cb - 2, 3);
        draw_water();
        // Beyond the grid's edges: under everything inside it.
        draw_sprites(&r.sprites.outside[0], sprite_clip_away);
        draw_sprites(&r.sprites.outside[2], sprite_clip_towards);
        draw_sprites(&r.sprites.outside[3], sprite_clip_left);
        draw_sprites(&r.sprites.outside[1], sprite_clip_right);
        draw_grid();
    }
    destroy_sprite_array();

    draw_pipeline(ct, cr, W, H);
    draw_status(W, H);

    set_clip_rect(bmp, cl, ct, cr - 1, cb - 1);
    set_clip_state(bmp, clip_on);
    rect(bmp, cl, ct, cr - 1, cb - 1, 0);
}

}  // namespace hmdraw

int draw_level(BITMAP *bmp, const STATE *state, const ARTWORK *art) {
    hmdraw::draw_frame(bmp, state, art);
    // Once the last sheep is gone the end timer counts down from 128; from
    // 127 on it is the brightness left. Above that (negative as a byte)
    // nothing fades.
    int level = (int8_t)state->end_timer;
    return level < 0 ? -1 : level;
}

void fade_palette(const RGB *source, int level, RGB *faded) {
    for (int i = 0; i < PAL_SIZE; i++) {
        faded[i].r = (unsigned char)((source[i].r * level) >> 7);
        faded[i].g = (unsigned char)((source[i].g * level) >> 7);
        faded[i].b = (unsigned char)((source[i].b * level) >> 7);
        faded[i].filler = source[i].filler;
    }
}
