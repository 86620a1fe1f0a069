// The built resource data file: the game finds its pictures by position and
// draws them with fixed conventions, so the file must match them.
#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>

#include "support.h"

namespace {

const int BLOWER = 0, PREVIEW_AWAY = 4, PREVIEW_CUBE = 5, PREVIEW_LEFT = 6, PREVIEW_TOWARDS = 7, SHEEP = 8,
          WATER = 9, PAL = 10;
const int MASKED[] = {BLOWER, PREVIEW_AWAY, PREVIEW_CUBE, PREVIEW_LEFT, PREVIEW_TOWARDS, SHEEP};

class DataFile : public ::testing::Test {
protected:
    static DATAFILE *d;
    static void SetUpTestSuite() {
        start_allegro_headless();
        d = load_datafile(build_path("data/hurdlemoor.dat").c_str());
    }
    static void TearDownTestSuite() {
        if (d) unload_datafile(d);
        d = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(d, nullptr) << "build/data/hurdlemoor.dat did not load";
        // the other checks read objects 0..10 as what they should be
        for (int i = 0; i <= PAL; i++) {
            ASSERT_NE(d[i].type, DAT_END) << "only " << i << " objects";
            ASSERT_EQ(d[i].type, i == PAL ? DAT_PALETTE : DAT_BITMAP) << "object " << i;
            ASSERT_NE(d[i].dat, nullptr) << "object " << i;
        }
    }
    static BITMAP *bmp(int i) { return (BITMAP *)d[i].dat; }
    static RGB *pal() { return (RGB *)d[PAL].dat; }
};
DATAFILE *DataFile::d = nullptr;

bool power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }

// Perceived brightness of a palette entry, 0..63.
double luma(const RGB &c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

TEST_F(DataFile, HoldsElevenObjectsAndAFullPalette) {
    // kinds and order are checked for every test in SetUp
    int n = 0;
    while (d[n].type != DAT_END) n++;
    EXPECT_EQ(n, 11) << "nothing after the palette";
    EXPECT_EQ(d[PAL].size, 256 * (long)sizeof(RGB));
}

TEST_F(DataFile, PicturesAreEightBitWithTheSizesTheDrawingAssumes) {
    for (int i = 0; i <= SHEEP; i++) {
        EXPECT_EQ(bitmap_color_depth(bmp(i)), 8) << "object " << i;
        EXPECT_EQ(bmp(i)->w, 256) << "object " << i;
        EXPECT_EQ(bmp(i)->h, 256) << "object " << i;
    }
    EXPECT_EQ(bitmap_color_depth(bmp(WATER)), 8);
    EXPECT_TRUE(power_of_two(bmp(WATER)->w)) << bmp(WATER)->w;
    EXPECT_TRUE(power_of_two(bmp(WATER)->h)) << bmp(WATER)->h;
}

TEST_F(DataFile, PaletteHoldsSixBitComponents) {
    // The library's palette components are 6-bit; a larger value would
    // show the wrong colour.
    for (int i = 0; i < 256; i++) {
        EXPECT_LE(pal()[i].r, 63) << "entry " << i;
        EXPECT_LE(pal()[i].g, 63) << "entry " << i;
        EXPECT_LE(pal()[i].b, 63) << "entry " << i;
    }
}

TEST_F(DataFile, MessageAndStatusColoursAreReadable) {
    const RGB *p = pal();
    EXPECT_LE(luma(p[0]), 6) << "background should be black or nearly";
    EXPECT_GE(luma(p[1]) - luma(p[0]), 35) << "big lines against the background";
    EXPECT_GE(luma(p[2]) - luma(p[0]), 25) << "other lines against the background";
    int diff = std::abs(p[1].r - p[2].r) + std::abs(p[1].g - p[2].g) + std::abs(p[1].b - p[2].b);
    EXPECT_GE(diff, 20) << "the two text colours should be told apart";
    // the upper background is sky, brighter and bluer than the land below
    EXPECT_GT(p[4].b, p[4].r);
    EXPECT_GT(luma(p[4]), luma(p[3]));
}

TEST_F(DataFile, MaskedPicturesStandOnATransparentBackground) {
    for (int i : MASKED) {
        BITMAP *b = bmp(i);
        SCOPED_TRACE("object " + std::to_string(i));
        EXPECT_EQ(getpixel(b, 0, 0), 0);
        EXPECT_EQ(getpixel(b, b->w - 1, 0), 0);
        EXPECT_EQ(getpixel(b, 0, b->h - 1), 0);
        EXPECT_EQ(getpixel(b, b->w - 1, b->h - 1), 0);
        long solid = 0;
        for (int y = 0; y < b->h; y++)
            for (int x = 0; x < b->w; x++) solid += getpixel(b, x, y) != 0;
        // something must show, and enough of the square for a small preview
        EXPECT_GE(solid, (long)b->w * b->h / 5);
        EXPECT_LT(solid, (long)b->w * b->h);
    }
}

TEST_F(DataFile, SheepFillsMostOfItsSquare) {
    // the billboard is only half a cell wide; a small sheep would be lost
    BITMAP *b = bmp(SHEEP);
    long solid = 0;
    for (int y = 0; y < b->h; y++)
        for (int x = 0; x < b->w; x++) solid += getpixel(b, x, y) != 0;
    EXPECT_GE(solid, (long)b->w * b->h / 2);
}

TEST_F(DataFile, PicturesKeepClearOfTheProgramsOwnColours) {
    // Entries 0..4 are the program's (background, text, sky, land): a
    // picture texel of one of them would change with them, and index 0 in
    // an opaque texture would look like a hole.
    for (int i = 0; i <= WATER; i++) {
        bool masked = std::find(std::begin(MASKED), std::end(MASKED), i) != std::end(MASKED);
        BITMAP *b = bmp(i);
        long reserved = 0;
        for (int y = 0; y < b->h; y++)
            for (int x = 0; x < b->w; x++) {
                int c = getpixel(b, x, y);
                reserved += c <= 4 && !(masked && c == 0);
            }
        EXPECT_EQ(reserved, 0) << "object " << i;
    }
}

// Colour difference between two palette entries.
double colour_step(const RGB *p, int a, int b) {
    double dr = p[a].r - p[b].r, dg = p[a].g - p[b].g, db = p[a].b - p[b].b;
    return std::sqrt(dr * dr + dg * dg + db * db);
}

// Mean colour step between column a and column b of a picture (or rows,
// when `rows` is set).
double line_step(BITMAP *b, const RGB *p, int a, int c, bool rows) {
    int n = rows ? b->w : b->h;
    double sum = 0;
    for (int i = 0; i < n; i++)
        sum += rows ? colour_step(p, getpixel(b, i, a), getpixel(b, i, c))
                    : colour_step(p, getpixel(b, a, i), getpixel(b, c, i));
    return sum / n;
}

TEST_F(DataFile, WaterTilesWithoutASeam) {
    // Across the wrap (last column to first, last row to first) the picture
    // may change no more than it does between the most different pair of
    // neighbouring columns (rows) inside.
    BITMAP *b = bmp(WATER);
    const RGB *p = pal();
    for (bool rows : {false, true}) {
        SCOPED_TRACE(rows ? "rows" : "columns");
        int n = rows ? b->h : b->w;
        double inside = 0;
        for (int i = 0; i + 1 < n; i++) inside = std::max(inside, line_step(b, p, i, i + 1, rows));
        EXPECT_GT(inside, 0) << "water should not be flat";
        EXPECT_LE(line_step(b, p, n - 1, 0, rows), inside * 1.1);
    }
}

}  // namespace
