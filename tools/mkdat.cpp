// Draws the game's pictures and palette and writes them as the resource
// data file the game loads at start-up.
//
//   hurdlemoor-mkdat OUT
//   hurdlemoor-mkdat --icon SIZE OUT.png   (the game's icon for desktops)
//
// The game finds the objects by position (datafile.h names them).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "art_paint.h"
#include "datafile.h"
#include "durable.h"
#include "png.h"

using namespace art;

namespace {

// ---- palette layout ----

// Entries the program draws with directly.
const int PAL_BLACK = 0, PAL_TEXT_BIG = 1, PAL_TEXT = 2, PAL_LAND = 3, PAL_SKY = 4;
// Ramps for the pictures (first entry, count), dark to light.
const int PINK = 5, PINK_N = 7;
const int SHADOW = 12, SHADOW_N = 4;
const int STONE = 16, STONE_N = 32;
const int GRASS = 48, GRASS_N = 32;
const int EARTH = 80, EARTH_N = 24;
const int STRAW = 104, STRAW_N = 32;
const int WATER = 136, WATER_N = 32;
const int WOOL = 168, WOOL_N = 32;
const int FACE = 200, FACE_N = 16;
const int METAL = 216, METAL_N = 24;
const int RUST = 240, RUST_N = 16;

// The inks of each picture. None includes the five entries the program
// draws with, so index 0 in a picture always means transparent.
const Inks BLOCK_INKS = {{STONE, STONE_N}, {SHADOW, SHADOW_N}};
const Inks GROUND_INKS = {{GRASS, GRASS_N}, {EARTH, EARTH_N}, {STONE, STONE_N}, {SHADOW, SHADOW_N}};
const Inks BASE_INKS = {{STRAW, STRAW_N}, {EARTH, EARTH_N}, {SHADOW, SHADOW_N}, {METAL, METAL_N}};
const Inks WATER_INKS = {{WATER, WATER_N}};
const Inks SHEEP_INKS = {{WOOL, WOOL_N}, {FACE, FACE_N}, {PINK, PINK_N}, {SHADOW, SHADOW_N}};
const Inks BLOWER_INKS = {{METAL, METAL_N}, {RUST, RUST_N}, {SHADOW, SHADOW_N}};
const Inks PREVIEW_INKS = {{STONE, STONE_N}, {SHADOW, SHADOW_N}};

Palette make_palette(void) {
    Palette p;
    for (Rgb &c : p.c) c = Rgb{0, 0, 0};
    p.c[PAL_BLACK] = rgb(0, 0, 0);
    p.c[PAL_TEXT_BIG] = rgb(1.0f, 0.97f, 0.80f);  // warm white
    p.c[PAL_TEXT] = rgb(1.0f, 0.74f, 0.16f);      // amber
    p.c[PAL_LAND] = rgb(0.16f, 0.20f, 0.10f);     // moor, dusk green-brown
    p.c[PAL_SKY] = rgb(0.42f, 0.64f, 0.90f);      // sky
    ramp(p, PINK, PINK_N, {rgb(0.35f, 0.12f, 0.14f), rgb(0.78f, 0.42f, 0.45f), rgb(1.0f, 0.78f, 0.76f)});
    // near-black browns for deep cracks
    ramp(p, SHADOW, SHADOW_N, {rgb(0.03f, 0.025f, 0.02f), rgb(0.14f, 0.11f, 0.08f)});
    ramp(p, STONE, STONE_N,
         {rgb(0.07f, 0.07f, 0.08f), rgb(0.30f, 0.29f, 0.29f), rgb(0.58f, 0.56f, 0.52f),
          rgb(0.88f, 0.86f, 0.80f)});
    ramp(p, GRASS, GRASS_N,
         {rgb(0.04f, 0.10f, 0.03f), rgb(0.16f, 0.34f, 0.08f), rgb(0.40f, 0.62f, 0.18f),
          rgb(0.74f, 0.86f, 0.40f)});
    ramp(p, EARTH, EARTH_N, {rgb(0.10f, 0.07f, 0.04f), rgb(0.34f, 0.25f, 0.16f), rgb(0.62f, 0.52f, 0.40f)});
    ramp(p, STRAW, STRAW_N,
         {rgb(0.14f, 0.09f, 0.03f), rgb(0.50f, 0.34f, 0.10f), rgb(0.84f, 0.68f, 0.30f),
          rgb(1.0f, 0.93f, 0.62f)});
    ramp(p, WATER, WATER_N,
         {rgb(0.02f, 0.07f, 0.16f), rgb(0.08f, 0.24f, 0.42f), rgb(0.24f, 0.52f, 0.70f),
          rgb(0.80f, 0.94f, 1.0f)});
    ramp(p, WOOL, WOOL_N, {rgb(0.30f, 0.28f, 0.25f), rgb(0.70f, 0.67f, 0.60f), rgb(1.0f, 1.0f, 0.96f)});
    ramp(p, FACE, FACE_N, {rgb(0.04f, 0.035f, 0.035f), rgb(0.22f, 0.19f, 0.18f), rgb(0.50f, 0.45f, 0.42f)});
    ramp(p, METAL, METAL_N,
         {rgb(0.06f, 0.07f, 0.09f), rgb(0.30f, 0.34f, 0.40f), rgb(0.62f, 0.67f, 0.74f),
          rgb(0.95f, 0.97f, 1.0f)});
    ramp(p, RUST, RUST_N, {rgb(0.16f, 0.03f, 0.02f), rgb(0.60f, 0.16f, 0.08f), rgb(0.95f, 0.55f, 0.34f)});
    return p;
}

// ---- pictures ----

const int SIZE = 256;
const float PI = 3.14159265f;

// Light falls from the upper left and the front, in picture coordinates
// (x right, y down, z out of the picture).
const float LX = -0.45f, LY = -0.62f, LZ = 0.64f;
float lit(float nx, float ny, float nz) {
    float len = std::sqrt(nx * nx + ny * ny + nz * nz);
    return std::max(0.0f, (nx * LX + ny * LY + nz * LZ) / len);
}

// Distance from the nearest border of the square picture.
float border(float x, float y) { return std::min(std::min(x, y), std::min(SIZE - x, SIZE - y)); }

// Stone colour with mottling and grain, for the block and the previews.
Rgb stone(float x, float y) {
    float m = fbm(x, y, SIZE, 4, 4, 11u);
    float grain = value_noise(x / 3.0f, y / 3.0f, SIZE / 3, 12u);
    float d1, d2, id;
    worley(x, y, SIZE, 6, 13u, d1, d2, id);
    Rgb base = rgb(0.56f, 0.54f, 0.50f);
    Rgb c = base * (0.84f + 0.30f * m + 0.08f * (grain - 0.5f) + 0.06f * (id - 0.5f));
    // fine cracks along some of the cell borders
    float crack = (d2 - d1) * (SIZE / 6.0f);
    float show = smooth(0.50f, 0.62f, fbm(x, y, SIZE, 3, 2, 14u));
    if (crack < 0.8f) c = c * (1 - 0.3f * show * (1 - crack / 0.8f));
    return c;
}

// A dressed stone block face: a dark joint all round, a chamfer that
// catches the light on two sides, and a mottled face inside.
Picture draw_block(const Palette &pal) {
    return render(
        SIZE, SIZE,
        [](float x, float y) {
            float e = border(x, y);
            if (e < 5) return solid(rgb(0.10f, 0.09f, 0.09f));
            Rgb c = stone(x, y);
            const float chamfer = 22;
            if (e < chamfer) {
                // which border is nearest decides the chamfer's slope
                float nx = 0, ny = 0;
                if (e == x)
                    nx = -1;
                else if (e == SIZE - x)
                    nx = 1;
                else if (e == y)
                    ny = -1;
                else
                    ny = 1;
                float k = 0.45f + 0.95f * lit(nx, ny, 1.2f);
                c = c * k;
                // a thin bright arris where the chamfer meets the face
                if (e > chamfer - 2.5f) c = c * 1.12f;
            } else {
                c = c * (0.45f + 0.95f * lit(0, 0, 1));
                // the face dips slightly towards its middle
                float inner = e - chamfer;
                if (inner < 6) c = c * (0.9f + 0.1f * inner / 6);
            }
            return solid(c);
        },
        pal, BLOCK_INKS, 3);
}

// Grass over earth: blades in many greens, thinner in places so that the
// dark earth shows between them, darkening softly to the face's edges.
// There are no big landmarks in it: every ground face shows the same
// picture, and a blot would repeat across the level like wallpaper.
Picture draw_ground(const Palette &pal) {
    return render(
        SIZE, SIZE,
        [](float x, float y) {
            float thin = smooth(0.42f, 0.30f, fbm(x, y, SIZE, 4, 3, 21u));  // 1 where the grass is thin
            float lush = fbm(x, y, SIZE, 8, 3, 22u);
            Rgb earth = rgb(0.25f, 0.19f, 0.12f) * (0.7f + 0.5f * fbm(x, y, SIZE, 16, 3, 23u));
            float d1, d2, id;
            worley(x, y, SIZE, 24, 24u, d1, d2, id);
            if (id < 0.25f && d1 < 0.22f) {  // small stones
                float k = 0.55f + 0.5f * (1 - d1 / 0.22f);
                earth = rgb(0.50f, 0.48f, 0.44f) * k;
            }
            Rgb under = mix(rgb(0.12f, 0.22f, 0.06f), rgb(0.18f, 0.30f, 0.08f), lush);
            Rgb c = mix(under, earth, 0.35f + 0.6f * thin);
            float shade = 0, along = 0;  // read only after a hit sets them
            int per = thin > 0.5f ? 2 : 4;
            if (stroke_at(x, y, SIZE, 16, per, 25u, 16, 1.8f, -PI / 2, PI, shade, along)) {
                Rgb blade = mix(rgb(0.22f, 0.42f, 0.10f), rgb(0.50f, 0.70f, 0.22f), shade);
                blade = mix(blade, rgb(0.72f, 0.80f, 0.38f), 0.35f * along * (lush > 0.55f));
                c = blade * (0.8f + 0.3f * along);
            }
            float e = border(x, y);
            c = c * (0.72f + 0.28f * smooth(0, 10, e));
            return solid(c);
        },
        pal, GROUND_INKS, 3);
}

// A sheep pen seen from above: a deep bed of straw inside a frame of
// weathered rails with a post at each corner.
Picture draw_base(const Palette &pal) {
    return render(
        SIZE, SIZE,
        [](float x, float y) {
            const float rail = 30, post = 40;
            float e = border(x, y);
            float cx = std::min(x, SIZE - x), cy = std::min(y, SIZE - y);
            if (cx < post && cy < post) {
                // a square post top, end grain rings
                float px = x < SIZE / 2 ? post / 2 : SIZE - post / 2;
                float py = y < SIZE / 2 ? post / 2 : SIZE - post / 2;
                float edge = -sd_box(x, y, px - post / 2, py - post / 2, px + post / 2, py + post / 2);
                if (edge < 3) return solid(rgb(0.12f, 0.07f, 0.04f));
                float r = std::hypot(x - px, y - py);
                float ring = 0.5f + 0.5f * std::sin(r * 1.1f + 3 * fbm(x, y, SIZE, 32, 2, 31u));
                Rgb c = mix(rgb(0.40f, 0.26f, 0.14f), rgb(0.58f, 0.42f, 0.25f), ring);
                return solid(c * (0.85f + 0.25f * smooth(3, 10, edge)));
            }
            if (e < rail) {
                // rails run along the border; grain follows them
                bool horizontal = cy < cx;
                float along = horizontal ? x : y, across = horizontal ? cy : cx;
                if (across < 2.5f || across > rail - 2.5f) return solid(rgb(0.14f, 0.09f, 0.05f));
                float g = fbm(horizontal ? x / 8 : x, horizontal ? y : y / 8, SIZE, 8, 3, 32u);
                float streak = 0.5f + 0.5f * std::sin(across * 0.9f + 6 * g + along * 0.01f);
                Rgb c = mix(rgb(0.36f, 0.24f, 0.13f), rgb(0.60f, 0.44f, 0.27f), streak * 0.6f + g * 0.4f);
                // rounded rail: lighter along its middle
                float round = std::sin(across / rail * PI);
                c = c * (0.75f + 0.35f * round);
                // nails near the posts
                float nail =
                    std::hypot(along - (along < SIZE / 2 ? post + 8 : SIZE - post - 8), across - rail / 2);
                if (nail < 3.0f) c = rgb(0.20f, 0.20f, 0.22f);
                return solid(c);
            }
            // straw: the shadow between rail and bed, then layers of stalks
            Rgb c = rgb(0.30f, 0.20f, 0.07f) * (0.8f + 0.4f * fbm(x, y, SIZE, 16, 2, 33u));
            float shade = 0, along = 0;  // read only after a hit sets them
            for (int layer = 0; layer < 3; layer++) {
                if (stroke_at(x, y, SIZE, 12, 4, 40u + 17u * (uint32_t)layer, 20, 1.9f, 0, PI, shade,
                              along)) {
                    float k = 0.55f + 0.22f * layer + 0.3f * shade;
                    c = mix(rgb(0.62f, 0.45f, 0.14f), rgb(0.98f, 0.86f, 0.48f), shade) * k;
                }
            }
            c = c * (0.55f + 0.45f * smooth(rail, rail + 14, e));
            return solid(c);
        },
        pal, BASE_INKS, 3);
}

// Water for tiling: a 64 x 64 square of swell and faint ripple lines.
// Every wave has a whole number of periods across the square and the
// noise lattices wrap with it, so the edges meet exactly.
Picture draw_water(const Palette &pal) {
    const int W = 64;
    return render(
        W, W,
        [](float x, float y) {
            const float tau = 2 * PI / W;
            float n = fbm(x, y, W, 2, 3, 51u);
            float m = fbm(x, y, W, 4, 2, 53u);
            float swell = 0.5f + 0.25f * std::sin(tau * (x + 2 * y) + 5 * n) +
                          0.25f * std::sin(tau * (3 * y - 2 * x) + 4 * m);
            float d1, d2, id;
            worley(x + 8 * (n - 0.5f), y + 8 * (m - 0.5f), W, 5, 52u, d1, d2, id);
            float line = 1 - smooth(0.0f, 0.12f, d2 - d1);
            Rgb deep = rgb(0.05f, 0.18f, 0.36f), shallow = rgb(0.14f, 0.38f, 0.58f);
            Rgb c = mix(deep, shallow, clamp01(swell * 0.8f + 0.3f * (n - 0.5f)));
            c = mix(c, rgb(0.55f, 0.78f, 0.92f), line * 0.35f * (0.4f + swell));
            if (swell > 0.86f) c = mix(c, rgb(0.75f, 0.90f, 0.98f), (swell - 0.86f) * 3);
            return solid(c);
        },
        pal, WATER_INKS, 4);
}

// ---- the sheep ----

// Height of the middle of the fleece; it leaves room for the legs below.
const float SHEEP_CY = 120;

struct Puff {
    float x, y, r, lift;
};

// Tufts of wool that make the sheep's outline and body, big enough to
// overlap; each is shaded like a small ball sitting on the body.
std::vector<Puff> sheep_puffs(void) {
    std::vector<Puff> puffs;
    const float cx = 128, cy = SHEEP_CY, rx = 98, ry = 82;
    // rim
    for (int i = 0; i < 16; i++) {
        float a = i * 2 * PI / 16 + 0.1f;
        float r = 28 + 6 * lattice(i, 0, 64, 61u);
        puffs.push_back({cx + std::cos(a) * rx, cy + std::sin(a) * ry, r, 0});
    }
    // body, in two rings and a centre
    for (int i = 0; i < 11; i++) {
        float a = i * 2 * PI / 11 + 0.3f;
        puffs.push_back({cx + std::cos(a) * rx * 0.62f, cy + std::sin(a) * ry * 0.62f, 33, 14});
    }
    for (int i = 0; i < 6; i++) {
        float a = i * 2 * PI / 6;
        puffs.push_back({cx + std::cos(a) * 28, cy + std::sin(a) * 26, 32, 24});
    }
    // a topknot on the forehead, drawn over the face
    puffs.push_back({112, SHEEP_CY - 66, 20, 60});
    puffs.push_back({144, SHEEP_CY - 66, 20, 60});
    puffs.push_back({128, SHEEP_CY - 76, 21, 64});
    return puffs;
}

// The highest tuft over a point, among the topknot's tufts or the others,
// with the normal of its surface there; false when no tuft covers it.
bool top_tuft(const std::vector<Puff> &puffs, bool topknot, float x, float y, float &nx, float &ny,
              float &nz) {
    float best = -1e9f;
    for (const Puff &p : puffs) {
        if ((p.lift >= 60) != topknot) continue;
        float dx = x - p.x, dy = y - p.y, d2 = dx * dx + dy * dy;
        if (d2 >= p.r * p.r) continue;
        float h = std::sqrt(p.r * p.r - d2);
        if (h + p.lift > best) {
            best = h + p.lift;
            nx = dx;
            ny = dy;
            nz = h;
        }
    }
    return best > -1e9f;
}

// Wool lit from its tuft's normal: grey in the shade, cream in the light.
Rgb wool(float nx, float ny, float nz) {
    float k = lit(nx, ny, nz * 1.3f);
    return mix(rgb(0.50f, 0.47f, 0.42f), rgb(1.0f, 0.99f, 0.94f), clamp01(0.25f + 0.85f * k));
}

// Two dark legs peek out below the fleece.
Sample sheep_legs(Sample s, float x, float y) {
    for (float lx : {96.0f, 160.0f}) {
        float d = sd_box(x, y, lx - 12, 190, lx + 12, 248) - 4;
        if (d < 0) {
            Rgb c = y > 236 ? rgb(0.06f, 0.05f, 0.05f) : rgb(0.22f, 0.20f, 0.19f);
            c = c * (0.8f + 0.5f * lit((x - lx) / 14, 0, 1));
            s = over(s, c, 1);
        }
    }
    return s;
}

// The fleece: the highest tuft over the point shows, with a little curl.
Sample sheep_fleece(Sample s, const std::vector<Puff> &puffs, float x, float y) {
    float nx = 0, ny = 0, nz = 1;
    if (top_tuft(puffs, false, x, y, nx, ny, nz)) {
        float curl = value_noise(x / 5, y / 5, 256, 62u);
        s = over(s, wool(nx, ny, nz) * (0.92f + 0.12f * curl), 1);
    }
    return s;
}

// Ears, out to the sides of the head, pink inside.
Sample sheep_ears(Sample s, float x, float y) {
    for (int side = -1; side <= 1; side += 2) {
        float ex = 128 + side * 62, ey = SHEEP_CY - 42;
        float ax = (x - ex) * std::cos(0.35f * side) + (y - ey) * std::sin(0.35f * side);
        float ay = -(x - ex) * std::sin(0.35f * side) + (y - ey) * std::cos(0.35f * side);
        float d = sd_ellipse(ax, ay, 0, 0, 26, 11);
        if (d < 0) {
            Rgb c = rgb(0.16f, 0.14f, 0.13f);
            if (sd_ellipse(ax, ay, side * 3, 1, 17, 5) < 0) c = rgb(0.78f, 0.45f, 0.47f);
            s = over(s, c, 1);
        }
    }
    return s;
}

// Eyes, nose and mouth over the face's colour c at a point of the face.
Rgb sheep_features(Rgb c, float x, float y) {
    for (int side = -1; side <= 1; side += 2) {
        float ex = 128 + side * 19, ey = SHEEP_CY - 24;
        float eye = sd_ellipse(x, y, ex, ey, 10, 9);
        if (eye < 0) {
            c = rgb(0.96f, 0.94f, 0.86f);
            if (sd_ellipse(x, y, ex + side * 1.5f, ey + 1, 6, 7) < 0) c = rgb(0.05f, 0.04f, 0.04f);
            if (sd_circle(x, y, ex - 2, ey - 3, 2.5f) < 0) c = rgb(1, 1, 1);
        } else if (eye < 2) {
            c = rgb(0.05f, 0.04f, 0.04f);
        }
    }
    // nose and nostrils
    if (sd_ellipse(x, y, 128, SHEEP_CY + 32, 15, 9) < 0) {
        c = rgb(0.55f, 0.36f, 0.36f);
        if (sd_ellipse(x, y, 121, SHEEP_CY + 31, 3.5f, 2.5f) < 0 ||
            sd_ellipse(x, y, 135, SHEEP_CY + 31, 3.5f, 2.5f) < 0)
            c = rgb(0.15f, 0.08f, 0.08f);
    }
    // a small mouth
    if (sd_segment(x, y, 121, SHEEP_CY + 44, 128, SHEEP_CY + 41) < 1.5f ||
        sd_segment(x, y, 128, SHEEP_CY + 41, 135, SHEEP_CY + 44) < 1.5f)
        c = rgb(0.05f, 0.04f, 0.04f);
    return c;
}

// The face: a dark moorland face, broad at the brow and narrowing to the
// muzzle.
Sample sheep_face(Sample s, float x, float y) {
    float fw = 40 - 12 * smooth(SHEEP_CY - 58, SHEEP_CY + 42, y);
    float face = sd_ellipse(x, y, 128, SHEEP_CY - 10, fw, 60);
    if (face < 0) {
        float nx = (x - 128) / fw, ny = (y - (SHEEP_CY - 10)) / 60;
        float nz = std::sqrt(std::max(0.05f, 1 - nx * nx - ny * ny));
        Rgb c = mix(rgb(0.10f, 0.09f, 0.09f), rgb(0.36f, 0.32f, 0.30f), lit(nx, ny, nz * 1.5f));
        s = over(s, sheep_features(c, x, y), 1);
    }
    return s;
}

// The topknot, over the brow.
Sample sheep_topknot(Sample s, const std::vector<Puff> &puffs, float x, float y) {
    float nx = 0, ny = 0, nz = 1;
    if (top_tuft(puffs, true, x, y, nx, ny, nz)) s = over(s, wool(nx, ny, nz), 1);
    return s;
}

// The sheep facing the viewer, drawn back to front.
Picture draw_sheep(const Palette &pal) {
    std::vector<Puff> puffs = sheep_puffs();
    return render(
        SIZE, SIZE,
        [&puffs](float x, float y) {
            Sample s = sheep_legs(empty(), x, y);
            s = sheep_fleece(s, puffs, x, y);
            s = sheep_ears(s, x, y);
            s = sheep_face(s, x, y);
            return sheep_topknot(s, puffs, x, y);
        },
        pal, SHEEP_INKS, 4);
}

// The game's icon: the sheep's face in its fleece, without the legs, on a
// transparent square of size x size pixels.
std::vector<uint8_t> draw_icon(int size) {
    std::vector<Puff> puffs = sheep_puffs();
    // the fleece spans about 250 texels of the sheep picture; a small margin
    // keeps its outline off the icon's edge
    const float span = 264, cx = 128, cy = SHEEP_CY;
    return render_rgba(
        size, size,
        [&puffs, size, span, cx, cy](float u, float v) {
            float x = cx + (u / size - 0.5f) * span, y = cy + (v / size - 0.5f) * span;
            Sample s = sheep_fleece(empty(), puffs, x, y);
            s = sheep_ears(s, x, y);
            s = sheep_face(s, x, y);
            return sheep_topknot(s, puffs, x, y);
        },
        8);
}

// ---- the blower ----

// A round fan in a painted housing on a short stand; the air passes
// between the blades, so the gaps are see-through.
Picture draw_blower(const Palette &pal) {
    return render(
        SIZE, SIZE,
        [](float x, float y) {
            const float cx = 128, cy = 120;
            float dx = x - cx, dy = y - cy, r = std::hypot(dx, dy), a = std::atan2(dy, dx);
            Sample s = empty();
            // stand
            float stand = sd_box(x, y, 104, 200, 152, 254);
            float foot = sd_box(x, y, 80, 238, 176, 254);
            if (std::min(stand, foot) < 0) {
                float k = foot < 0 ? 0.8f : 0.6f + 0.5f * lit((x - 128) / 24, 0, 1);
                s = over(s, rgb(0.40f, 0.43f, 0.48f) * k, 1);
                if (std::min(stand, foot) > -3) s = over(s, rgb(0.10f, 0.10f, 0.12f), 1);
            }
            const float inner = 92, outer = 118;
            if (r < outer && r >= inner) {
                // housing ring, rounded like a tube
                float t = (r - inner) / (outer - inner) * 2 - 1;
                float nz = std::sqrt(std::max(0.0f, 1 - t * t));
                float k = lit(dx / r * t, dy / r * t, nz);
                Rgb c = mix(rgb(0.30f, 0.07f, 0.04f), rgb(0.95f, 0.50f, 0.32f), clamp01(0.1f + 0.9f * k));
                if (std::fabs(t) > 0.85f) c = rgb(0.14f, 0.04f, 0.03f);
                // bolts
                for (int i = 0; i < 4; i++) {
                    float ba = PI / 4 + i * PI / 2, br = (inner + outer) / 2;
                    float bd = sd_circle(x, y, cx + std::cos(ba) * br, cy + std::sin(ba) * br, 6);
                    if (bd < 0)
                        c = rgb(0.55f, 0.58f, 0.62f) *
                            (0.6f + 0.6f * lit(x - cx - std::cos(ba) * br, y - cy - std::sin(ba) * br, 5));
                    else if (bd < 1.5f)
                        c = rgb(0.10f, 0.08f, 0.08f);
                }
                return over(s, c, 1);
            }
            if (r < inner) {
                // guard: two rings and four spokes of dark wire
                if (std::fabs(r - 58) < 2.5f || std::fabs(r - 88) < 2.5f ||
                    (r > 26 && (std::fabs(dx) < 2.5f || std::fabs(dy) < 2.5f)))
                    return over(s, rgb(0.16f, 0.17f, 0.19f), 1);
                // hub
                if (r < 24) {
                    float nz = std::sqrt(std::max(0.0f, 1 - (r / 24) * (r / 24)));
                    Rgb c =
                        mix(rgb(0.20f, 0.22f, 0.26f), rgb(0.90f, 0.93f, 0.97f), lit(dx / 24, dy / 24, nz));
                    if (r > 21.5f) c = rgb(0.10f, 0.10f, 0.12f);
                    return over(s, c, 1);
                }
                // five swept blades, each wider towards its tip
                const int blades = 5;
                float sweep = a - 0.012f * r;
                float sector = 2 * PI / blades;
                float ph = std::fmod(sweep + 20 * PI, sector) / sector;  // 0..1 across a sector
                float width = 0.30f + 0.22f * (r - 24) / (inner - 24);
                if (ph < width) {
                    float across = ph / width;  // 0 at the leading edge
                    float k = 0.55f + 0.55f * (1 - across) * lit(-std::sin(a), std::cos(a), 1.5f);
                    Rgb c = mix(rgb(0.30f, 0.34f, 0.40f), rgb(0.85f, 0.88f, 0.93f), clamp01(k * 0.9f));
                    if (across < 0.06f || across > 0.94f || r > inner - 5) c = rgb(0.16f, 0.17f, 0.20f);
                    return over(s, c, 1);
                }
                // between the blades: the dark inside of the duct at its rim
                if (r > inner - 4) return over(s, rgb(0.12f, 0.05f, 0.04f), 1);
            }
            return s;
        },
        pal, BLOWER_INKS, 4);
}

// ---- the pipeline previews ----

struct V3 {
    float x, y, z;
};

// The view of the previews: from in front, above and a little to the
// right, steep enough that a slope descending away still shows its top.
const float PREVIEW_YAW = 0.45f, PREVIEW_PITCH = 1.12f;

// Projects a point of the block (x right, y away from the viewer, z up,
// each 0..1) to the picture plane, before fitting.
void preview_project(V3 p, float &sx, float &sy) {
    const float yaw = PREVIEW_YAW, pitch = PREVIEW_PITCH;
    float x = p.x - 0.5f, y = p.y - 0.5f, z = p.z - 0.5f;
    float u = x * std::cos(yaw) + y * std::sin(yaw);
    float v =
        -x * std::sin(yaw) * std::sin(pitch) + y * std::cos(yaw) * std::sin(pitch) + z * std::cos(pitch);
    float depth =
        -x * std::sin(yaw) * std::cos(pitch) + y * std::cos(yaw) * std::cos(pitch) - z * std::sin(pitch);
    float persp = 1 / (1 + 0.15f * depth);
    sx = u * persp;
    sy = -v * persp;
}

// A preview block: `shape` 0 is a cube, else a slope descending 1 away
// from the viewer, 2 to the viewer's left, 3 towards the viewer. The sloped
// face darkens downhill so that its direction reads even when small.
Picture draw_preview(const Palette &pal, int shape) {
    auto height = [shape](float x, float y) {
        switch (shape) {
        case 1: return 1 - y;
        case 2: return x;
        case 3: return y;
        default: return 1.0f;
        }
    };
    // corner i has x = bit 0, y = bit 1, z = bit 2; a top corner sits at
    // the height of the top surface there
    auto corner = [&](int i, bool cube) {
        float x = (float)(i & 1), y = (float)((i >> 1) & 1), z = (float)((i >> 2) & 1);
        if (z > 0 && !cube) z = height(x, y);
        return V3{x, y, z};
    };
    // the six sides, each wound clockwise seen from outside
    static const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                    {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    const float yaw = PREVIEW_YAW, pitch = PREVIEW_PITCH;
    const V3 view{-std::sin(yaw) * std::cos(pitch), std::cos(yaw) * std::cos(pitch), -std::sin(pitch)};

    // one scale and place for every preview: the cube's outline fits the square
    float minx = 1e9f, maxx = -1e9f, miny = 1e9f, maxy = -1e9f;
    for (int i = 0; i < 8; i++) {
        float sx, sy;
        preview_project(corner(i, true), sx, sy);
        minx = std::min(minx, sx);
        maxx = std::max(maxx, sx);
        miny = std::min(miny, sy);
        maxy = std::max(maxy, sy);
    }
    const float margin = 16;
    float scale = (SIZE - 2 * margin) / std::max(maxx - minx, maxy - miny);
    float ox = SIZE / 2 - (minx + maxx) / 2 * scale, oy = SIZE / 2 - (miny + maxy) / 2 * scale;
    auto place = [&](V3 p, float &sx, float &sy) {
        preview_project(p, sx, sy);
        sx = ox + sx * scale;
        sy = oy + sy * scale;
    };

    struct Face {
        float pts[4][2];
        int n;
        float light;
        // downhill gradient on a slope: t = gx * x + gy * y + g0, 0 at the
        // high edge and 1 at the low edge; all zero on level and upright faces
        float gx, gy, g0;
    };
    std::vector<Face> faces;
    for (int f = 0; f < 6; f++) {
        V3 c[4];
        for (int k = 0; k < 4; k++) c[k] = corner(quads[f][k], false);
        // a slope's low end collapses some sides into triangles or lines
        V3 pts[4];
        int n = 0;
        for (int k = 0; k < 4; k++) {
            V3 p = c[k], q = c[(k + 3) % 4];
            if (std::fabs(p.x - q.x) + std::fabs(p.y - q.y) + std::fabs(p.z - q.z) > 1e-4f) pts[n++] = p;
        }
        if (n < 3) continue;
        V3 e1{pts[1].x - pts[0].x, pts[1].y - pts[0].y, pts[1].z - pts[0].z};
        V3 e2{pts[2].x - pts[0].x, pts[2].y - pts[0].y, pts[2].z - pts[0].z};
        // clockwise from outside, so the outward normal is e2 x e1
        V3 nrm{e2.y * e1.z - e2.z * e1.y, e2.z * e1.x - e2.x * e1.z, e2.x * e1.y - e2.y * e1.x};
        float len = std::sqrt(nrm.x * nrm.x + nrm.y * nrm.y + nrm.z * nrm.z);
        nrm = {nrm.x / len, nrm.y / len, nrm.z / len};
        if (nrm.x * view.x + nrm.y * view.y + nrm.z * view.z > -0.02f) continue;  // turned away
        Face face{};
        face.n = n;
        for (int k = 0; k < n; k++) place(pts[k], face.pts[k][0], face.pts[k][1]);
        // tops bright, the front in half light, the sides dark: the surface
        // a sheep rolls on must stand out at a glance
        face.light = nrm.z > 0.1f ? 1.0f : (nrm.y < -0.5f ? 0.45f : 0.25f);
        if (nrm.z > 0.1f && nrm.z < 0.9f) {
            float hx = 0, hy = 0, lx = 0, ly = 0;
            int nh = 0, nl = 0;
            for (int k = 0; k < n; k++) {
                if (pts[k].z > 0.5f) {
                    hx += face.pts[k][0];
                    hy += face.pts[k][1];
                    nh++;
                } else {
                    lx += face.pts[k][0];
                    ly += face.pts[k][1];
                    nl++;
                }
            }
            hx /= nh;
            hy /= nh;
            lx /= nl;
            ly /= nl;
            float dx = lx - hx, dy = ly - hy, d2 = dx * dx + dy * dy;
            face.gx = dx / d2;
            face.gy = dy / d2;
            face.g0 = -(hx * dx + hy * dy) / d2;
        }
        faces.push_back(face);
    }
    return render(
        SIZE, SIZE,
        [faces](float x, float y) {
            const Rgb ink = rgb(0.08f, 0.08f, 0.09f);
            float near_edge = 1e9f;
            const Face *in = nullptr;
            for (const Face &f : faces) {
                if (!in && sd_convex(x, y, f.pts, f.n) < 0) in = &f;
                for (int k = 0; k < f.n; k++) {
                    const float *a = f.pts[k], *b = f.pts[(k + 1) % f.n];
                    near_edge = std::min(near_edge, sd_segment(x, y, a[0], a[1], b[0], b[1]));
                }
            }
            if (!in) return near_edge < 7 ? solid(ink) : empty();
            if (near_edge < 4.5f) return solid(ink);
            float t = clamp01(in->gx * x + in->gy * y + in->g0);
            float k = in->light * (1.1f - 0.6f * t);
            Rgb c = stone(x * 0.6f, y * 0.6f) * (0.25f + k);
            // chamfer highlight just inside each edge
            if (near_edge < 11) c = c * 1.15f;
            return solid(c);
        },
        pal, PREVIEW_INKS, 4);
}

// ---- the data file ----

// An Allegro data file, unpacked: a magic word, the file type, the object
// count, then per object its properties, type, sizes and data; every word
// is big-endian.
const uint32_t NOPACK_MAGIC = 0x736C682Eu;  // "slh."
constexpr uint32_t id(char a, char b, char c, char d) {
    return (uint32_t)(uint8_t)a << 24 | (uint32_t)(uint8_t)b << 16 | (uint32_t)(uint8_t)c << 8 |
           (uint32_t)(uint8_t)d;
}
const uint32_t ID_ALL = id('A', 'L', 'L', '.');
const uint32_t ID_PROP = id('p', 'r', 'o', 'p');
const uint32_t ID_NAME = id('N', 'A', 'M', 'E');
const uint32_t ID_BITMAP = id('B', 'M', 'P', ' ');
const uint32_t ID_PALETTE = id('P', 'A', 'L', ' ');

struct Object {
    std::string name;
    uint32_t type;
    std::vector<uint8_t> data;
};

void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back((uint8_t)(v >> s));
}
void put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t)v);
}

Object bitmap_object(const std::string &name, const Picture &p) {
    Object o{name, ID_BITMAP, {}};
    put16(o.data, 8);  // bits per pixel
    put16(o.data, (uint16_t)p.w);
    put16(o.data, (uint16_t)p.h);
    o.data.insert(o.data.end(), p.px.begin(), p.px.end());
    return o;
}

Object palette_object(const std::string &name, const Palette &pal) {
    Object o{name, ID_PALETTE, {}};
    // stored as the library's RGB records: red, green, blue and a filler byte
    for (int i = 0; i < 256; i++) {
        for (int k = 0; k < 3; k++) o.data.push_back((uint8_t)pal.six(i, k));
        o.data.push_back(0);
    }
    return o;
}

std::vector<uint8_t> datafile_bytes(const std::vector<Object> &objects) {
    std::vector<uint8_t> out;
    put32(out, NOPACK_MAGIC);
    put32(out, ID_ALL);
    put32(out, (uint32_t)objects.size());
    for (const Object &o : objects) {
        put32(out, ID_PROP);
        put32(out, ID_NAME);
        put32(out, (uint32_t)o.name.size());
        out.insert(out.end(), o.name.begin(), o.name.end());
        put32(out, o.type);
        put32(out, (uint32_t)o.data.size());  // as stored
        put32(out, (uint32_t)o.data.size());  // unpacked
        out.insert(out.end(), o.data.begin(), o.data.end());
    }
    return out;
}

// Writes bytes to path whole or not at all (durable.h), so that a failed run
// never leaves a half-written file behind; false (with a message) on failure.
bool write_file(const char *path, const std::vector<uint8_t> &bytes) {
    char why[600];
    if (durable_save(path, bytes.data(), bytes.size(), 0666, 0, DURABLE_REPLACE, why, sizeof why))
        return true;
    fprintf(stderr, "%s\n", why);
    return false;
}

std::vector<uint8_t> make_datafile(void) {
    Palette pal = make_palette();
    std::vector<Object> objects(OBJ_COUNT);
    objects[OBJ_BLOWER] = bitmap_object("BLOWER", draw_blower(pal));
    objects[OBJ_BLOCK] = bitmap_object("BLOCK", draw_block(pal));
    objects[OBJ_GROUND] = bitmap_object("GROUND", draw_ground(pal));
    objects[OBJ_BASE] = bitmap_object("BASE", draw_base(pal));
    objects[OBJ_PREVIEW_AWAY] = bitmap_object("PREVIEW_AWAY", draw_preview(pal, 1));
    objects[OBJ_PREVIEW_CUBE] = bitmap_object("PREVIEW_CUBE", draw_preview(pal, 0));
    objects[OBJ_PREVIEW_LEFT] = bitmap_object("PREVIEW_LEFT", draw_preview(pal, 2));
    objects[OBJ_PREVIEW_TOWARDS] = bitmap_object("PREVIEW_TOWARDS", draw_preview(pal, 3));
    objects[OBJ_SHEEP] = bitmap_object("SHEEP", draw_sheep(pal));
    objects[OBJ_WATER] = bitmap_object("WATER", draw_water(pal));
    objects[OBJ_PALETTE] = palette_object("PALETTE", pal);
    return datafile_bytes(objects);
}

}  // namespace

int main(int argc, char **argv) {
    const char *usage = "usage: %s OUT\n       %s --icon SIZE OUT.png\n";
    if (argc == 2 && argv[1][0] != '-') return write_file(argv[1], make_datafile()) ? 0 : 1;
    if (argc == 4 && !strcmp(argv[1], "--icon")) {
        char *end;
        long size = strtol(argv[2], &end, 10);
        if (*end || size < 16 || size > 1024) {
            fprintf(stderr, "%s: the icon's size must be 16 to 1024 pixels, not '%s'\n", argv[0], argv[2]);
            return 1;
        }
        int n = (int)size;
        return write_file(argv[3], png::encode_rgba(n, n, draw_icon(n))) ? 0 : 1;
    }
    fprintf(stderr, usage, argv[0], argv[0]);
    return 1;
}
END_OF_MAIN()
