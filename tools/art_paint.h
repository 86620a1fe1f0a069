// Small painting kit for the game's pictures: every picture is a function
// from a point to a colour and a coverage, sampled several times per texel,
// then matched against the game palette. Header-only so that any tool can
// draw with it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace art {

struct Rgb {
    float r, g, b;
};

inline Rgb rgb(float r, float g, float b) { return Rgb{r, g, b}; }
inline Rgb operator+(Rgb a, Rgb b) { return Rgb{a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Rgb operator*(Rgb a, float k) { return Rgb{a.r * k, a.g * k, a.b * k}; }
inline float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
inline Rgb clamp(Rgb a) { return Rgb{clamp01(a.r), clamp01(a.g), clamp01(a.b)}; }
inline float lerp(float a, float b, float t) { return a + (b - a) * t; }
inline Rgb mix(Rgb a, Rgb b, float t) { return Rgb{lerp(a.r, b.r, t), lerp(a.g, b.g, t), lerp(a.b, b.b, t)}; }
inline float smooth(float e0, float e1, float x) {
    float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// What a picture shows at one point: a colour and how much of the point it
// covers (0 is nothing, 1 is solid).
struct Sample {
    Rgb c;
    float a;
};
inline Sample solid(Rgb c) { return Sample{c, 1}; }
inline Sample empty() { return Sample{Rgb{0, 0, 0}, 0}; }
// c painted over s
inline Sample over(Sample s, Rgb c, float a) {
    a = clamp01(a);
    float out = a + s.a * (1 - a);
    if (out <= 0) return empty();
    Rgb col = (c * a + s.c * (s.a * (1 - a))) * (1 / out);
    return Sample{col, out};
}

// ---- noise that repeats: every lattice wraps at `period` cells ----

inline uint32_t hash3(int x, int y, uint32_t seed) {
    uint32_t h = seed * 0x9E3779B1u ^ (uint32_t)x * 0x85EBCA77u ^ (uint32_t)y * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}
inline int wrap(int v, int period) {
    v %= period;
    return v < 0 ? v + period : v;
}
// uniform in [0, 1) for a lattice point
inline float lattice(int x, int y, int period, uint32_t seed) {
    return (hash3(wrap(x, period), wrap(y, period), seed) & 0xFFFFFF) / 16777216.0f;
}
// smooth value noise in [0, 1); x and y in lattice cells, repeating every `period` cells
inline float value_noise(float x, float y, int period, uint32_t seed) {
    float fx = std::floor(x), fy = std::floor(y);
    int ix = (int)fx, iy = (int)fy;
    float tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    float a = lattice(ix, iy, period, seed), b = lattice(ix + 1, iy, period, seed);
    float c = lattice(ix, iy + 1, period, seed), d = lattice(ix + 1, iy + 1, period, seed);
    return lerp(lerp(a, b, tx), lerp(c, d, tx), ty);
}
// Fractal noise over a square of `size` units that tiles: the first octave
// has `cells` lattice cells across the square, each next one twice as many.
// Result roughly in [0, 1).
inline float fbm(float x, float y, float size, int cells, int octaves, uint32_t seed, float gain = 0.5f) {
    float sum = 0, amp = 1, norm = 0;
    for (int o = 0; o < octaves; o++) {
        float k = cells / size;
        sum += amp * value_noise(x * k, y * k, cells, seed + 101u * (uint32_t)o);
        norm += amp;
        amp *= gain;
        cells *= 2;
    }
    return sum / norm;
}

// Cellular pattern: distance to the nearest and second nearest of one
// jittered point per cell, on a grid of `cells` cells across `size` units
// that wraps. `id` gets a random value for the nearest point's cell.
inline void worley(float x, float y, float size, int cells, uint32_t seed, float &d1, float &d2, float &id) {
    float k = cells / size;
    float gx = x * k, gy = y * k;
    int ix = (int)std::floor(gx), iy = (int)std::floor(gy);
    d1 = d2 = 1e9f;
    id = 0;
    for (int j = -1; j <= 1; j++)
        for (int i = -1; i <= 1; i++) {
            int cx = ix + i, cy = iy + j;
            float px = cx + lattice(cx, cy, cells, seed);
            float py = cy + lattice(cx, cy, cells, seed + 7u);
            float d = std::hypot(px - gx, py - gy);
            if (d < d1) {
                d2 = d1;
                d1 = d;
                id = lattice(cx, cy, cells, seed + 13u);
            } else if (d < d2) {
                d2 = d;
            }
        }
}

// Short strokes (straw, grass blades) scattered over a square of `size`
// units that wraps: `grid` cells across, `per` strokes starting in each
// cell, each up to `len` long (no longer than a cell) and `width` wide,
// tapering to its ends, at an angle of `angle` +- `spread` radians. On a
// hit, the topmost stroke's random shade (0..1) and the position along it
// (0 at its start, 1 at its end) are returned.
inline bool stroke_at(float x, float y, float size, int grid, int per, uint32_t seed, float len, float width,
                      float angle, float spread, float &shade, float &along) {
    float cell = size / grid;
    int ix = (int)std::floor(x / cell), iy = (int)std::floor(y / cell);
    float best = -1;
    for (int j = -1; j <= 1; j++)
        for (int i = -1; i <= 1; i++) {
            int cx = ix + i, cy = iy + j;
            for (int k = 0; k < per; k++) {
                uint32_t s = seed + 1013u * (uint32_t)k;
                float ax = (cx + lattice(cx, cy, grid, s)) * cell;
                float ay = (cy + lattice(cx, cy, grid, s + 1)) * cell;
                float th = angle + (lattice(cx, cy, grid, s + 2) * 2 - 1) * spread;
                float l = len * (0.55f + 0.45f * lattice(cx, cy, grid, s + 3));
                float bx = ax + std::cos(th) * l, by = ay + std::sin(th) * l;
                float dx = bx - ax, dy = by - ay;
                float t = clamp01(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy));
                float d = std::hypot(x - ax - dx * t, y - ay - dy * t);
                float w = width * (0.35f + 0.65f * std::sin(t * 3.14159f));
                if (d > w) continue;
                float z = lattice(cx, cy, grid, s + 4);
                if (z > best) {
                    best = z;
                    shade = lattice(cx, cy, grid, s + 5);
                    along = t;
                }
            }
        }
    return best >= 0;
}

// ---- palette ----

struct Palette {
    Rgb c[256];  // components 0..1
    // 6-bit component as stored in the data file
    int six(int i, int k) const {
        float v = k == 0 ? c[i].r : (k == 1 ? c[i].g : c[i].b);
        return (int)std::lround(clamp01(v) * 63);
    }
    // colour as the screen will show it (after 6-bit rounding)
    Rgb shown(int i) const { return Rgb{six(i, 0) / 63.0f, six(i, 1) / 63.0f, six(i, 2) / 63.0f}; }
};

// Fills entries [first, first + count) with a ramp through the given stops
// (spread evenly from dark to light).
inline void ramp(Palette &p, int first, int count, std::initializer_list<Rgb> stops) {
    std::vector<Rgb> s(stops);
    for (int i = 0; i < count; i++) {
        float t = count == 1 ? 0 : (float)i / (count - 1) * (s.size() - 1);
        int k = std::min((int)t, (int)s.size() - 2);
        p.c[first + i] = mix(s[k], s[k + 1], t - k);
    }
}

// ---- pictures ----

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // palette indices, row by row
    uint8_t at(int x, int y) const { return px[(size_t)y * w + x]; }
};

using Shader = std::function<Sample(float x, float y)>;

// Colour distance as the eye weighs it, roughly.
inline float distance2(Rgb a, Rgb b) {
    float dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    float rm = (a.r + b.r) * 0.5f;
    return (2 + rm) * dr * dr + 4 * dg * dg + (3 - rm) * db * db;
}

// Palette entries a picture may use, as runs of (first, count).
using Inks = std::vector<std::pair<int, int>>;

// Samples `shade` on an ss x ss grid inside each texel (x, y in texels,
// 0..w), keeps texels whose coverage reaches a half and gives each the
// nearest palette entry among `inks`; the others get index 0.
inline Picture render(int w, int h, const Shader &shade, const Palette &pal, const Inks &inks, int ss = 4) {
    Picture p;
    p.w = w;
    p.h = h;
    p.px.assign((size_t)w * h, 0);
    std::vector<int> allowed;
    for (auto [first, count] : inks)
        for (int i = first; i < first + count; i++) allowed.push_back(i);
    std::vector<Rgb> shown(256);
    for (int i = 0; i < 256; i++) shown[i] = pal.shown(i);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            Rgb sum{0, 0, 0};
            float cover = 0;
            for (int j = 0; j < ss; j++)
                for (int i = 0; i < ss; i++) {
                    Sample s = shade(x + (i + 0.5f) / ss, y + (j + 0.5f) / ss);
                    float a = clamp01(s.a);
                    sum = sum + clamp(s.c) * a;
                    cover += a;
                }
            if (cover < 0.5f * ss * ss) continue;
            Rgb c = sum * (1 / cover);
            int best = allowed[0];
            float bd = 1e9f;
            for (int i : allowed) {
                float d = distance2(c, shown[i]);
                if (d < bd) {
                    bd = d;
                    best = i;
                }
            }
            p.px[(size_t)y * w + x] = (uint8_t)best;
        }
    return p;
}

// Samples `shade` like render, but keeps full colour and partial coverage:
// RGBA bytes, rows top to bottom, colour not premultiplied. For pictures
// shown outside the game (an icon), where no palette applies.
inline std::vector<uint8_t> render_rgba(int w, int h, const Shader &shade, int ss = 4) {
    std::vector<uint8_t> out((size_t)w * h * 4, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            Rgb sum{0, 0, 0};
            float cover = 0;
            for (int j = 0; j < ss; j++)
                for (int i = 0; i < ss; i++) {
                    Sample s = shade(x + (i + 0.5f) / ss, y + (j + 0.5f) / ss);
                    float a = clamp01(s.a);
                    sum = sum + clamp(s.c) * a;
                    cover += a;
                }
            if (cover <= 0) continue;
            Rgb c = sum * (1 / cover);
            uint8_t *px = &out[((size_t)y * w + x) * 4];
            px[0] = (uint8_t)std::lround(c.r * 255);
            px[1] = (uint8_t)std::lround(c.g * 255);
            px[2] = (uint8_t)std::lround(c.b * 255);
            px[3] = (uint8_t)std::lround(cover / (ss * ss) * 255);
        }
    return out;
}

// ---- shapes, as signed distances in texels (negative inside) ----

inline float sd_circle(float x, float y, float cx, float cy, float r) {
    return std::hypot(x - cx, y - cy) - r;
}
inline float sd_ellipse(float x, float y, float cx, float cy, float rx, float ry) {
    // good enough near the outline for soft edges
    float nx = (x - cx) / rx, ny = (y - cy) / ry;
    float k = std::sqrt(nx * nx + ny * ny);
    return (k - 1) * std::min(rx, ry);
}
inline float sd_box(float x, float y, float x0, float y0, float x1, float y1) {
    float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    float dx = std::fabs(x - cx) - (x1 - x0) / 2, dy = std::fabs(y - cy) - (y1 - y0) / 2;
    float ox = std::max(dx, 0.0f), oy = std::max(dy, 0.0f);
    return std::hypot(ox, oy) + std::min(std::max(dx, dy), 0.0f);
}
// distance to the segment a-b
inline float sd_segment(float x, float y, float ax, float ay, float bx, float by) {
    float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
    float t = clamp01((px * dx + py * dy) / (dx * dx + dy * dy));
    return std::hypot(px - dx * t, py - dy * t);
}
// Inside test for a convex polygon given anticlockwise or clockwise; returns
// a signed distance (negative inside).
inline float sd_convex(float x, float y, const float (*pts)[2], int n) {
    float area = 0;
    for (int i = 0; i < n; i++) {
        int k = (i + 1) % n;
        area += pts[i][0] * pts[k][1] - pts[k][0] * pts[i][1];
    }
    float sign = area > 0 ? 1.0f : -1.0f;
    float inside = -1e9f;
    for (int i = 0; i < n; i++) {
        int k = (i + 1) % n;
        float ex = pts[k][0] - pts[i][0], ey = pts[k][1] - pts[i][1];
        float len = std::hypot(ex, ey);
        // outward distance from edge i
        float d = sign * ((x - pts[i][0]) * ey - (y - pts[i][1]) * ex) / len;
        inside = std::max(inside, d);
    }
    return inside;
}

}  // namespace art
