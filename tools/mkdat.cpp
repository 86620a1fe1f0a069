// Draws the game's pictures and palette and writes them as the resource
// data file the game loads at start-up.
//
//   hurdlemoor-mkdat OUT
//
// The objects are found by position, so their order below is the contract
// with the drawing code: 0 blower, 1 block, 2 ground, 3 base, 4..7 pipeline
// previews, 8 sheep, 9 water, 10 palette.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "art_paint.h"

using namespace art;

namespace {

// ---- palette layout ----

// Entries the program draws with directly.
const int PAL_BLACK = 0, PAL_TEXT_BIG = 1, PAL_TEXT = 2, PAL_LAND = 3, PAL_SKY = 4;
// Ramps for the pictures (first entry, count), dark to light.
const int PINK = 5, PINK_N = 7;
const int STONE = 16, STONE_N = 32;
const int GRASS = 48, GRASS_N = 32;
const int EARTH = 80, EARTH_N = 24;
const int STRAW = 104, STRAW_N = 32;
const int WATER = 136, WATER_N = 32;
const int WOOL = 168, WOOL_N = 32;
const int FACE = 200, FACE_N = 16;
const int METAL = 216, METAL_N = 24;
const int RUST = 240, RUST_N = 16;
// Pictures use entries from here on, so that nothing in them is taken for
// the background or the transparent colour.
const int FIRST_ART = 5;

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
    ramp(p, 12, 4, {rgb(0.03f, 0.025f, 0.02f), rgb(0.14f, 0.11f, 0.08f)});
    ramp(p, STONE, STONE_N,
         {rgb(0.07f, 0.07f, 0.08f), rgb(0.30f, 0.29f, 0.29f), rgb(0.58f, 0.56f, 0.52f), rgb(0.88f, 0.86f, 0.80f)});
    ramp(p, GRASS, GRASS_N,
         {rgb(0.04f, 0.10f, 0.03f), rgb(0.16f, 0.34f, 0.08f), rgb(0.40f, 0.62f, 0.18f), rgb(0.74f, 0.86f, 0.40f)});
    ramp(p, EARTH, EARTH_N, {rgb(0.09f, 0.05f, 0.03f), rgb(0.33f, 0.21f, 0.12f), rgb(0.64f, 0.48f, 0.32f)});
    ramp(p, STRAW, STRAW_N,
         {rgb(0.14f, 0.09f, 0.03f), rgb(0.50f, 0.34f, 0.10f), rgb(0.84f, 0.68f, 0.30f), rgb(1.0f, 0.93f, 0.62f)});
    ramp(p, WATER, WATER_N,
         {rgb(0.02f, 0.07f, 0.16f), rgb(0.08f, 0.24f, 0.42f), rgb(0.24f, 0.52f, 0.70f), rgb(0.80f, 0.94f, 1.0f)});
    ramp(p, WOOL, WOOL_N, {rgb(0.30f, 0.28f, 0.25f), rgb(0.70f, 0.67f, 0.60f), rgb(1.0f, 1.0f, 0.96f)});
    ramp(p, FACE, FACE_N, {rgb(0.04f, 0.035f, 0.035f), rgb(0.22f, 0.19f, 0.18f), rgb(0.50f, 0.45f, 0.42f)});
    ramp(p, METAL, METAL_N,
         {rgb(0.06f, 0.07f, 0.09f), rgb(0.30f, 0.34f, 0.40f), rgb(0.62f, 0.67f, 0.74f), rgb(0.95f, 0.97f, 1.0f)});
    ramp(p, RUST, RUST_N, {rgb(0.16f, 0.03f, 0.02f), rgb(0.60f, 0.16f, 0.08f), rgb(0.95f, 0.55f, 0.34f)});
    return p;
}

// ---- pictures ----

const int SIZE = 256;

Picture draw_block(const Palette &pal) {
    return render(
        SIZE, SIZE,
        [](float x, float y) {
            float edge = -sd_box(x, y, 0, 0, SIZE, SIZE);
            float g = 0.55f - 0.3f * (edge < 12);
            return solid(rgb(g, g * 0.98f, g * 0.93f));
        },
        pal, FIRST_ART, 255, 1);
}

Picture draw_ground(const Palette &pal) {
    return render(
        SIZE, SIZE, [](float, float) { return solid(rgb(0.25f, 0.45f, 0.12f)); }, pal, FIRST_ART, 255, 1);
}

Picture draw_base(const Palette &pal) {
    return render(
        SIZE, SIZE, [](float, float) { return solid(rgb(0.84f, 0.68f, 0.30f)); }, pal, FIRST_ART, 255, 1);
}

Picture draw_water(const Palette &pal) {
    const int W = 64;
    return render(
        W, W,
        [](float x, float y) {
            float v = 0.5f + 0.25f * std::sin(x * 2 * (float)M_PI / W) * std::sin(y * 4 * (float)M_PI / W);
            return solid(mix(rgb(0.05f, 0.2f, 0.4f), rgb(0.3f, 0.6f, 0.8f), v));
        },
        pal, FIRST_ART, 255, 1);
}

Picture draw_sheep(const Palette &pal) {
    return render(
        SIZE, SIZE,
        [](float x, float y) {
            if (sd_circle(x, y, 128, 96, 34) < 0) return solid(rgb(0.15f, 0.13f, 0.12f));
            if (sd_ellipse(x, y, 128, 140, 110, 100) < 0) return solid(rgb(0.95f, 0.95f, 0.9f));
            return empty();
        },
        pal, FIRST_ART, 255);
}

Picture draw_blower(const Palette &pal) {
    return render(
        SIZE, SIZE,
        [](float x, float y) {
            float r = std::hypot(x - 128, y - 128);
            if (r < 110 && r > 90) return solid(rgb(0.6f, 0.65f, 0.7f));
            float a = std::atan2(y - 128, x - 128);
            if (r < 90 && std::fmod(a + 10 * (float)M_PI, (float)M_PI / 2) < 0.6f) return solid(rgb(0.7f, 0.2f, 0.1f));
            return empty();
        },
        pal, FIRST_ART, 255);
}

// The pipeline previews: 0 cube, else a slope descending in direction d
// relative to the viewer (1 away, 2 left, 3 towards).
Picture draw_preview(const Palette &pal, int shape) {
    return render(
        SIZE, SIZE,
        [shape](float x, float y) {
            float top = 40, bottom = 216, left = 40, right = 216;
            if (x < left || x > right || y > bottom || y < top) return empty();
            float fx = (x - left) / (right - left), fy = (y - top) / (bottom - top);
            bool in = true;
            if (shape == 1) in = fy > 0.5f - 0.5f * fx * 0;  // away: low at the back
            if (shape == 2) in = fy > 1 - fx;                // left: low on the left
            if (shape == 3) in = fy > 0.3f;                   // towards
            if (!in) return empty();
            return solid(rgb(0.6f, 0.58f, 0.55f));
        },
        pal, FIRST_ART, 255);
}

// ---- the data file ----

// An Allegro data file, unpacked: a magic word, the file type, the object
// count, then per object its properties, type, sizes and data; every word
// is big-endian.
const uint32_t NOPACK_MAGIC = 0x736C682Eu;  // "slh."
constexpr uint32_t id(char a, char b, char c, char d) {
    return (uint32_t)(uint8_t)a << 24 | (uint32_t)(uint8_t)b << 16 | (uint32_t)(uint8_t)c << 8 | (uint32_t)(uint8_t)d;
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

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT\n", argv[0]);
        return 1;
    }
    Palette pal = make_palette();
    std::vector<Object> objects;
    objects.push_back(bitmap_object("BLOWER", draw_blower(pal)));
    objects.push_back(bitmap_object("BLOCK", draw_block(pal)));
    objects.push_back(bitmap_object("GROUND", draw_ground(pal)));
    objects.push_back(bitmap_object("BASE", draw_base(pal)));
    objects.push_back(bitmap_object("PREVIEW_AWAY", draw_preview(pal, 1)));
    objects.push_back(bitmap_object("PREVIEW_CUBE", draw_preview(pal, 0)));
    objects.push_back(bitmap_object("PREVIEW_LEFT", draw_preview(pal, 2)));
    objects.push_back(bitmap_object("PREVIEW_TOWARDS", draw_preview(pal, 3)));
    objects.push_back(bitmap_object("SHEEP", draw_sheep(pal)));
    objects.push_back(bitmap_object("WATER", draw_water(pal)));
    objects.push_back(palette_object("PALETTE", pal));

    std::vector<uint8_t> bytes = datafile_bytes(objects);
    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f) {
        perror(tmp.c_str());
        return 1;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), argv[1]) != 0) {
        perror(argv[1]);
        remove(tmp.c_str());
        return 1;
    }
    return 0;
}
