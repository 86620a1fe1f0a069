// The renderer's own polygon filler against the game library's polygon3d_f,
// byte for byte, and a scene drawn front to back with the record of written
// pixels against the same scene drawn by the painter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "draw_fill.h"
#include "support.h"

using namespace hmdraw;

namespace {

struct Bitmaps {
    BITMAP *a = nullptr, *b = nullptr;
    Bitmaps(int w, int h) : a(create_bitmap_ex(8, w, h)), b(create_bitmap_ex(8, w, h)) {}
    ~Bitmaps() {
        destroy_bitmap(a);
        destroy_bitmap(b);
    }
};

struct Random {
    std::mt19937 gen;
    explicit Random(unsigned seed) : gen(seed) {}
    float real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
    int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
    bool chance(double p) { return std::bernoulli_distribution(p)(gen); }
};

// A texture of random texels, about a quarter of them 0 (transparent when
// drawn masked).
BITMAP *random_texture(Random &rnd, int w, int h) {
    BITMAP *t = create_bitmap_ex(8, w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) t->line[y][x] = rnd.chance(0.25) ? 0 : (unsigned char)rnd.integer(1, 255);
    return t;
}

void noise(Random &rnd, BITMAP *b) {
    for (int y = 0; y < b->h; y++)
        for (int x = 0; x < b->w; x++) b->line[y][x] = (unsigned char)rnd.integer(0, 255);
}

// A random clip rectangle: the whole bitmap, a part of it, or a thin or
// empty one.
void random_clip(Random &rnd, BITMAP *b) {
    int kind = rnd.integer(0, 3);
    if (kind == 0) {
        set_clip_rect(b, 0, 0, b->w - 1, b->h - 1);
    } else if (kind == 1) {
        set_clip_rect(b, 1, 1, b->w - 2, b->h - 2);  // the scene's clip
    } else {
        int l = rnd.integer(0, b->w - 1), t = rnd.integer(0, b->h - 1);
        int r = kind == 2 ? rnd.integer(l, b->w - 1) : l, bt = rnd.integer(t, b->h - 1);
        set_clip_rect(b, l, t, r, bt);
    }
}

// A convex polygon of 3 to 8 corners as the 3D clipper hands it on: a
// random plane in camera space, cut to the view and projected into the
// bitmap's clip rectangle as render_polygon does. Its size runs from a
// pixel to far beyond the bitmap. Returns the corner count (0: out of view).
int clipped_polygon(Random &rnd, int type, V3D_f *out, V3D_f **outp) {
    static V3D_f in[8], tmp[16];
    static V3D_f *inp[8], *tmpp[16];
    static int flags[16];
    for (int i = 0; i < 8; i++) inp[i] = &in[i];
    for (int i = 0; i < 16; i++) tmpp[i] = &tmp[i];
    int n = rnd.integer(3, 8);
    float cx = rnd.real(-2, 2), cy = rnd.real(-2, 2), cz = rnd.real(0.05f, 12);
    float size = rnd.chance(0.3) ? rnd.real(0.001f, 0.1f) : rnd.real(0.1f, 8);
    // Two axes of the plane; one of them level or upright now and then, as
    // the game's faces are.
    float ax[3] = {rnd.real(-1, 1), rnd.real(-1, 1), rnd.real(-1, 1)};
    float ay[3] = {rnd.real(-1, 1), rnd.real(-1, 1), rnd.real(-1, 1)};
    if (rnd.chance(0.2)) ax[2] = 0, ay[2] = 0;  // facing the eye: constant depth
    if (rnd.chance(0.2)) ax[1] = 0, ay[0] = 0;
    float u0 = rnd.real(-300, 300), v0 = rnd.real(-300, 300), us = rnd.real(-200, 200),
          vs = rnd.real(-200, 200);
    if (rnd.chance(0.5)) u0 = 128, v0 = 128, us = 127.98f, vs = 127.98f;  // the tile mapping
    for (int i = 0; i < n; i++) {
        float a = (float)(i * 2 * M_PI / n) + rnd.real(0, (float)(1.5 * M_PI / n));
        float s = std::cos(a), c = std::sin(a);
        in[i].x = cx + size * (s * ax[0] + c * ay[0]);
        in[i].y = cy + size * (s * ax[1] + c * ay[1]);
        in[i].z = cz + size * (s * ax[2] + c * ay[2]);
        in[i].u = u0 + us * s;
        in[i].v = v0 + vs * c;
        in[i].c = 0;
    }
    int count = clip3d_f(type, 0.01f, 0, n, (const V3D_f **)inp, outp, tmpp, flags);
    for (int i = 0; i < count; i++) persp_project_f(out[i].x, out[i].y, out[i].z, &out[i].x, &out[i].y);
    return count;
}

// A convex polygon made on the screen: corners anywhere from inside a pixel
// to far outside the bitmap, on whole or half pixels now and then, with
// depths that need not lie in a plane, and texture coordinates up to uv
// either way.
int screen_polygon(Random &rnd, BITMAP *b, V3D_f *out, float uv) {
    int n = rnd.integer(3, 8);
    float cx = rnd.real(-0.5f * b->w, 1.5f * b->w), cy = rnd.real(-0.5f * b->h, 1.5f * b->h);
    float rx = rnd.chance(0.2) ? rnd.real(0, 3) : rnd.real(0, 2.0f * b->w);
    float ry = rnd.chance(0.2) ? rnd.real(0, 3) : rnd.real(0, 2.0f * b->h);
    bool snap = rnd.chance(0.3);
    bool flat = rnd.chance(0.2);
    float z = rnd.real(0.02f, 40);
    for (int i = 0; i < n; i++) {
        float a = (float)(i * 2 * M_PI / n) + rnd.real(0, (float)(1.5 * M_PI / n));
        out[i].x = cx + rx * std::cos(a);
        out[i].y = cy + ry * std::sin(a);
        if (snap) out[i].x = std::floor(out[i].x * 2) / 2, out[i].y = std::floor(out[i].y * 2) / 2;
        out[i].z = flat ? z : rnd.real(0.02f, 40);
        out[i].u = rnd.real(-uv, uv);
        out[i].v = rnd.real(-uv, uv);
        out[i].c = 0;
    }
    return n;
}

std::string describe(int count, V3D_f *const *v) {
    std::string s;
    char buf[160];
    for (int i = 0; i < count; i++) {
        snprintf(buf, sizeof buf, "(%.9g, %.9g, z %.9g, u %.9g, v %.9g) ", v[i]->x, v[i]->y, v[i]->z, v[i]->u,
                 v[i]->v);
        s += buf;
    }
    return s;
}

// The whole bitmap, whatever the clip rectangles.
void copy_pixels(const BITMAP *from, BITMAP *to) {
    for (int y = 0; y < from->h; y++) memcpy(to->line[y], from->line[y], (size_t)from->w);
}

bool same_pixels(const BITMAP *a, const BITMAP *b) {
    for (int y = 0; y < a->h; y++)
        if (memcmp(a->line[y], b->line[y], (size_t)a->w) != 0) {
            for (int x = 0; x < a->w; x++)
                if (a->line[y][x] != b->line[y][x]) {
                    ADD_FAILURE() << "first difference at (" << x << ", " << y << "): " << (int)a->line[y][x]
                                  << " against " << (int)b->line[y][x];
                    break;
                }
            return false;
        }
    return true;
}

struct FillTest : ::testing::Test {
    static void SetUpTestSuite() { start_allegro_headless(); }
};

}  // namespace

// The fillers' two ways, the plain one and the fast one where the processor
// has what it needs; each test runs on both and leaves the default on.
std::vector<bool> fill_paths() {
    std::vector<bool> paths = {false};
    if (use_fast_fill(true)) paths.push_back(true);
    use_fast_fill(true);
    return paths;
}

// Thousands of random polygons of both types, each filled by the library and
// by the port into copies of the same noisy bitmap under the same clip.
TEST_F(FillTest, EveryPolygonMatchesTheLibraryByteForByte) {
    struct Case {
        int type;
        int w, h;    // the bitmap
        int tw, th;  // the texture
        bool from_clipper;
        unsigned seed;
        float uv = 600;  // texture coordinates of polygons made on the screen
    };
    const Case cases[] = {
        {POLYTYPE_PTEX, 640, 480, 256, 256, true, 1},       {POLYTYPE_PTEX, 160, 120, 256, 256, false, 2},
        {POLYTYPE_PTEX, 1024, 768, 64, 64, true, 3},        {POLYTYPE_ATEX_MASK, 640, 480, 256, 256, true, 4},
        {POLYTYPE_ATEX_MASK, 160, 120, 256, 256, false, 5}, {POLYTYPE_ATEX_MASK, 320, 240, 512, 8, false, 6},
        // Coordinates whose texel positions overflow the fillers' integers
        // (32 bits for a row of constant depth, 64 bits otherwise), where the
        // library keeps what the machine's conversion gives.
        {POLYTYPE_PTEX, 160, 120, 64, 64, false, 7, 1e5f},  {POLYTYPE_PTEX, 160, 120, 64, 64, false, 8, 1e14f},
        // The widest textures: the packed perspective loop keeps u's bits
        // below bit 32 with room for the carries of four steps up to 8192
        // texels a side, and wider ones take the plain loop.
        {POLYTYPE_PTEX, 160, 120, 8192, 4, false, 9, 1e5f}, {POLYTYPE_PTEX, 160, 120, 16384, 2, false, 10, 1e5f},
    };
    for (bool fast : fill_paths()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(fast ? "fast path" : "plain path");
            use_fast_fill(fast);
            Random rnd(c.seed);
            Bitmaps bm(c.w, c.h);
            BITMAP *texture = random_texture(rnd, c.tw, c.th);
            BITMAP *ground = create_bitmap_ex(8, c.w, c.h);  // what both start from
            noise(rnd, ground);
            V3D_f vtx[16];
            V3D_f *vp[16];
            for (int i = 0; i < 16; i++) vp[i] = &vtx[i];
            int drawn = 0;
            for (int k = 0; k < 1500; k++) {
                random_clip(rnd, bm.a);
                set_clip_rect(bm.b, bm.a->cl, bm.a->ct, bm.a->cr - 1, bm.a->cb - 1);
                int n;
                if (c.from_clipper) {
                    set_projection_viewport(bm.a->cl, bm.a->ct, bm.a->cr - bm.a->cl, bm.a->cb - bm.a->ct);
                    n = clipped_polygon(rnd, c.type, vtx, vp);
                } else {
                    n = screen_polygon(rnd, bm.a, vtx, c.uv);
                }
                if (n < 3) continue;
                copy_pixels(ground, bm.a);
                copy_pixels(ground, bm.b);
                polygon3d_f(bm.a, c.type, texture, n, vp);
                fill_polygon(bm.b, c.type, texture, n, vp, nullptr);
                if (!same_pixels(bm.a, bm.b)) {
                    ADD_FAILURE() << "type " << c.type << " seed " << c.seed << " polygon " << k << ": "
                                  << describe(n, vp);
                    break;
                }
                drawn++;
            }
            destroy_bitmap(texture);
            destroy_bitmap(ground);
            EXPECT_GT(drawn, 1000) << "seed " << c.seed;
        }
    }
    use_fast_fill(true);
}

// Random scenes of opaque and masked polygons: the painter fills the
// background and then every polygon in order with the library; the port
// goes the other way round, writing only pixels still free, and fills the
// background last. The frames must be the same.
TEST_F(FillTest, FrontToBackWithTheRecordDrawsWhatThePainterDraws) {
    for (bool fast : fill_paths()) {
        SCOPED_TRACE(fast ? "fast path" : "plain path");
        use_fast_fill(fast);
        Random rnd(7);
        Bitmaps bm(320, 240);
        BITMAP *textures[2] = {random_texture(rnd, 256, 256), random_texture(rnd, 256, 256)};
        const int MAX = 60;
        V3D_f vtx[MAX][16];
        V3D_f *vp[MAX][16];
        int count[MAX], type[MAX];
        for (int scene = 0; scene < 300; scene++) {
            set_clip_rect(bm.a, 0, 0, bm.a->w - 1, bm.a->h - 1);
            random_clip(rnd, bm.a);
            set_clip_rect(bm.b, bm.a->cl, bm.a->ct, bm.a->cr - 1, bm.a->cb - 1);
            set_projection_viewport(bm.a->cl, bm.a->ct, bm.a->cr - bm.a->cl, bm.a->cb - bm.a->ct);
            int n = rnd.integer(1, MAX);
            for (int i = 0; i < n; i++) {
                for (int k = 0; k < 16; k++) vp[i][k] = &vtx[i][k];
                type[i] = rnd.chance(0.2) ? POLYTYPE_ATEX_MASK : POLYTYPE_PTEX;
                count[i] = rnd.chance(0.7) ? clipped_polygon(rnd, type[i], vtx[i], vp[i])
                                           : screen_polygon(rnd, bm.a, vtx[i], 600);
            }
            noise(rnd, bm.a);
            copy_pixels(bm.a, bm.b);
            int mid = (bm.a->ct + bm.a->cb) / 2;
            rectfill(bm.a, bm.a->cl, bm.a->ct, bm.a->cr - 1, mid - 1, 4);
            rectfill(bm.a, bm.a->cl, mid, bm.a->cr - 1, bm.a->cb - 1, 3);
            for (int i = 0; i < n; i++)
                if (count[i] >= 3) polygon3d_f(bm.a, type[i], textures[i & 1], count[i], vp[i]);

            FILL_COVER cover{};
            ASSERT_TRUE(begin_cover(&cover, bm.b->ct, bm.b->cb - 1));
            for (int i = n - 1; i >= 0; i--)
                if (count[i] >= 3) fill_polygon(bm.b, type[i], textures[i & 1], count[i], vp[i], &cover);
            fill_uncovered(bm.b, &cover, bm.b->cl, bm.b->cr, bm.b->ct, mid - 1, 4);
            fill_uncovered(bm.b, &cover, bm.b->cl, bm.b->cr, mid, bm.b->cb - 1, 3);
            EXPECT_FALSE(cover.failed);
            // After the background nothing in the clip rectangle is free.
            bool all = true;
            for (int y = bm.b->ct; y < bm.b->cb; y++) all = all && row_written(&cover, y, bm.b->cl, bm.b->cr);
            free_cover(&cover);
            EXPECT_TRUE(all) << "scene " << scene;
            if (!same_pixels(bm.a, bm.b)) {
                ADD_FAILURE() << "scene " << scene << " of " << n << " polygons differs";
                break;
            }
        }
        destroy_bitmap(textures[0]);
        destroy_bitmap(textures[1]);
    }
    use_fast_fill(true);
}

// Scanlines whose free pixels start and end at every offset within the
// fillers' blocks of four (and the vector path's eight), after and between
// written pixels: each row of a band gets its own pattern of written runs,
// marked first; the library then fills the polygon everywhere and the
// written runs are put back over it. Walls (a division every four pixels),
// floors (rows of constant depth) and masked pictures.
TEST_F(FillTest, RunsBetweenWrittenPixelsAtEveryOffset) {
    const int W = 160, H = 12 * 10 + 4;
    const int X0 = 3;  // the polygon's left edge lies in pixel 3
    struct Case {
        const char *name;
        int type;
        float z_left, z_right, z_top, z_bottom;
        float us, vs;  // the texture's repeats across the polygon
    };
    const Case cases[] = {
        {"wall", POLYTYPE_PTEX, 1.5f, 9, 1, 1, 3, 2},
        {"floor", POLYTYPE_PTEX, 1, 1, 6, 1.2f, 5, 7},
        {"masked picture", POLYTYPE_ATEX_MASK, 1, 1, 1, 1, 2, 3},
        {"far coordinates", POLYTYPE_PTEX, 2, 3, 1, 1, 40000, 30000},
    };
    Random rnd(11);
    BITMAP *texture = random_texture(rnd, 64, 64);
    for (bool fast : fill_paths()) {
        use_fast_fill(fast);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fast ? ", fast path" : ", plain path"));
            Bitmaps bm(W, H);
            set_clip_rect(bm.a, 0, 0, W - 1, H - 1);
            set_clip_rect(bm.b, 0, 0, W - 1, H - 1);
            // Corners at z: depth across (walls) or down (floors).
            V3D_f v[4] = {{X0 + 0.3f, 0.5f, c.z_left * c.z_top, 0, 0, 0},
                          {W - 2.6f, 0.5f, c.z_right * c.z_top, c.us * 64, 0, 0},
                          {W - 2.6f, H - 0.5f, c.z_right * c.z_bottom, c.us * 64, c.vs * 64, 0},
                          {X0 + 0.3f, H - 0.5f, c.z_left * c.z_bottom, 0, c.vs * 64, 0}};
            V3D_f *vp[4] = {&v[0], &v[1], &v[2], &v[3]};
            noise(rnd, bm.a);
            copy_pixels(bm.a, bm.b);
            FILL_COVER cover{};
            ASSERT_TRUE(begin_cover(&cover, 0, H - 1));
            // Row y: written [X0+4+s, X0+4+s+g) and [X0+24+e, X0+40), where s
            // and e run over 0..11 and the gap g over 1..10: the free runs then
            // start and end at every offset of a block, short and long.
            struct Rect {
                int l, r, y;
            };
            std::vector<Rect> written;
            for (int y = 0; y < H; y++) {
                int s = y % 12, g = 1 + (y / 12) % 10, e = (y * 5) % 12;
                written.push_back({X0 + 4 + s, X0 + 4 + s + g, y});
                written.push_back({X0 + 24 + e, X0 + 40, y});
                if (y % 3 == 0) written.push_back({X0 + 41 + s, X0 + 48 + s + g, y});
            }
            for (const Rect &r : written) fill_uncovered(bm.b, &cover, r.l, r.r, r.y, r.y, 7);
            fill_polygon(bm.b, c.type, texture, 4, vp, &cover);
            EXPECT_FALSE(cover.failed);
            free_cover(&cover);
            polygon3d_f(bm.a, c.type, texture, 4, vp);
            for (const Rect &r : written) hline(bm.a, r.l, r.y, r.r - 1, 7);
            EXPECT_TRUE(same_pixels(bm.a, bm.b));
        }
    }
    use_fast_fill(true);
    destroy_bitmap(texture);
}

// The record's questions and fill_uncovered against a plain model, a flag
// per pixel: random rectangles of rows marked (their columns often on the
// edges of the record's 64-pixel words), each followed by questions about
// the rectangle itself, grown and shrunk by a pixel on each side, and
// random ones, some reaching past the record. One record serves every case
// (a new frame of another width clears it and widens it as it goes).
TEST_F(FillTest, TheRecordAnswersAsAPixelModelDoes) {
    struct Case {
        int w, h;
        unsigned seed;
    };
    const Case cases[] = {{200, 20, 21}, {1920, 12, 22}, {130, 40, 23}};
    FILL_COVER cover{};
    for (const Case &c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.w));
        Random rnd(c.seed);
        BITMAP *b = create_bitmap_ex(8, c.w, c.h);
        clear_to_color(b, 0);
        ASSERT_TRUE(begin_cover(&cover, 0, c.h - 1));
        std::vector<char> marked((size_t)(c.w * c.h), 0);
        std::vector<unsigned char> expected((size_t)(c.w * c.h), 0);
        auto column = [&] {
            const int edges[] = {0, 1, 63, 64, 65, 127, 128, 129, 191, 192, c.w - 1, c.w};
            int x = rnd.chance(0.6) ? edges[rnd.integer(0, 11)] : rnd.integer(0, c.w);
            return x < c.w ? x : c.w;
        };
        auto model = [&](int top, int bottom, int left, int right) {
            if (left >= right) return true;
            for (int y = top; y <= bottom; y++)
                for (int x = left; x < right; x++)
                    if (y < 0 || y >= c.h || x < 0 || x >= c.w || !marked[(size_t)(y * c.w + x)]) return false;
            return true;
        };
        int agreed = 0, written_rects = 0;
        for (int round = 1; round <= 80; round++) {
            int l = column(), r = column();
            if (l > r) std::swap(l, r);
            int top = rnd.integer(0, c.h - 1), bottom = std::min(c.h - 1, top + rnd.integer(0, 5));
            fill_uncovered(b, &cover, l, r, top, bottom, round);
            for (int y = top; y <= bottom; y++)
                for (int x = l; x < r; x++) {
                    size_t i = (size_t)(y * c.w + x);
                    if (!marked[i]) marked[i] = 1, expected[i] = (unsigned char)round;
                }
            for (int y = 0; y < c.h; y++)
                ASSERT_EQ(0, memcmp(b->line[y], &expected[(size_t)(y * c.w)], (size_t)c.w))
                    << "round " << round << ": fill_uncovered wrote other pixels than the free ones in row " << y;
            for (int q = 0; q < 40; q++) {
                int ql = l, qr = r, qt = top, qb = bottom;
                if (q < 30) {
                    ql += rnd.integer(-1, 1);
                    qr += rnd.integer(-1, 1);
                    qt += rnd.integer(-1, 1);
                    qb += rnd.integer(-1, 1);
                } else {
                    ql = column();
                    qr = column() + rnd.integer(0, 1);
                    qt = rnd.integer(-1, c.h);
                    qb = std::min(c.h, qt + rnd.integer(0, 8));
                }
                const bool want = qt > qb || model(qt, qb, ql, qr);
                ASSERT_EQ(want, rows_written(&cover, qt, qb, ql, qr))
                    << "round " << round << ": columns " << ql << ".." << qr << " of rows " << qt << ".." << qb;
                if (qt == qb) {
                    ASSERT_EQ(want, row_written(&cover, qt, ql, qr));
                }
                agreed++;
                written_rects += want && ql < qr && qt <= qb;
            }
        }
        EXPECT_GT(written_rects, agreed / 10) << "too few questions answered yes to tell";
        EXPECT_FALSE(cover.failed);
        destroy_bitmap(b);
    }
    free_cover(&cover);
}

// A rectangle written but for one pixel of its last row, at either edge of
// a word and at the ends of the row: only what holds that pixel is not
// written, until the background fills that pixel and nothing else.
TEST_F(FillTest, OneFreePixelInARectanglesLastRow) {
    const int W = 200, H = 6;
    BITMAP *b = create_bitmap_ex(8, W, H);
    FILL_COVER cover{};
    for (int x : {0, 63, 64, 127, 128, 191, W - 1}) {
        SCOPED_TRACE("free pixel at column " + std::to_string(x));
        clear_to_color(b, 0);
        ASSERT_TRUE(begin_cover(&cover, 0, H - 1));
        fill_uncovered(b, &cover, 0, W, 0, H - 2, 1);
        fill_uncovered(b, &cover, 0, x, H - 1, H - 1, 1);
        fill_uncovered(b, &cover, x + 1, W, H - 1, H - 1, 1);
        EXPECT_FALSE(rows_written(&cover, 0, H - 1, 0, W));
        EXPECT_FALSE(rows_written(&cover, 1, H - 1, x, x + 1));
        EXPECT_FALSE(rows_written(&cover, 0, H - 1, x & ~63, (x & ~63) + 64 < W ? (x & ~63) + 64 : W));
        EXPECT_TRUE(rows_written(&cover, 0, H - 2, 0, W));
        EXPECT_TRUE(rows_written(&cover, 0, H - 1, 0, x));
        EXPECT_TRUE(rows_written(&cover, 0, H - 1, x + 1, W));
        fill_uncovered(b, &cover, 0, W, 0, H - 1, 2);
        EXPECT_TRUE(rows_written(&cover, 0, H - 1, 0, W));
        for (int y = 0; y < H; y++)
            for (int i = 0; i < W; i++)
                ASSERT_EQ(y == H - 1 && i == x ? 2 : 1, b->line[y][i]) << "pixel (" << i << ", " << y << ")";
    }
    free_cover(&cover);
    destroy_bitmap(b);
}
