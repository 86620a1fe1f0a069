// The resource data file: the built file must match the conventions the
// game draws with, and the data-file module must take only files the game
// library's loader survives and the drawing can use, in the game and in
// the simulator alike.
#include <allegro.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "datafile.h"
#include "support.h"
#include "support_datafile.h"

namespace {

const int MASKED[] = {OBJ_BLOWER,       OBJ_PREVIEW_AWAY,    OBJ_PREVIEW_CUBE,
                      OBJ_PREVIEW_LEFT, OBJ_PREVIEW_TOWARDS, OBJ_SHEEP};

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
        for (int i = 0; i < OBJ_COUNT; i++) {
            ASSERT_NE(d[i].type, DAT_END) << "only " << i << " objects";
            ASSERT_EQ(d[i].type, i == OBJ_PALETTE ? DAT_PALETTE : DAT_BITMAP) << "object " << i;
            ASSERT_NE(d[i].dat, nullptr) << "object " << i;
        }
    }
    static BITMAP *bmp(int i) { return (BITMAP *)d[i].dat; }
    static RGB *pal() { return (RGB *)d[OBJ_PALETTE].dat; }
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
    EXPECT_EQ(d[OBJ_PALETTE].size, 256 * (long)sizeof(RGB));
}

TEST_F(DataFile, PicturesAreEightBitWithTheSizesTheDrawingAssumes) {
    for (int i = OBJ_BLOWER; i <= OBJ_SHEEP; i++) {
        EXPECT_EQ(bitmap_color_depth(bmp(i)), 8) << "object " << i;
        EXPECT_EQ(bmp(i)->w, 256) << "object " << i;
        EXPECT_EQ(bmp(i)->h, 256) << "object " << i;
    }
    EXPECT_EQ(bitmap_color_depth(bmp(OBJ_WATER)), 8);
    EXPECT_TRUE(power_of_two(bmp(OBJ_WATER)->w)) << bmp(OBJ_WATER)->w;
    EXPECT_TRUE(power_of_two(bmp(OBJ_WATER)->h)) << bmp(OBJ_WATER)->h;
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
    BITMAP *b = bmp(OBJ_SHEEP);
    long solid = 0;
    for (int y = 0; y < b->h; y++)
        for (int x = 0; x < b->w; x++) solid += getpixel(b, x, y) != 0;
    EXPECT_GE(solid, (long)b->w * b->h / 2);
}

TEST_F(DataFile, PicturesKeepClearOfTheProgramsOwnColours) {
    // Entries 0..4 are the program's (background, text, sky, land): a
    // picture texel of one of them would change with them, and index 0 in
    // an opaque texture would look like a hole.
    for (int i = OBJ_BLOWER; i <= OBJ_WATER; i++) {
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
    BITMAP *b = bmp(OBJ_WATER);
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

// ---- The check of a loaded file ---------------------------------------------

namespace {

// An in-memory data file: owns its bitmaps and palette.
struct FakeDatafile {
    std::vector<DATAFILE> objects;
    std::vector<BITMAP *> bitmaps;
    PALETTE palette = {};

    void add_bitmap(int w, int h, int depth = 8) {
        BITMAP *b = create_bitmap_ex(depth, w, h);
        bitmaps.push_back(b);
        objects.push_back({b, DAT_BITMAP, 0, nullptr});
    }
    void add_palette(void) { objects.push_back({palette, DAT_PALETTE, sizeof(PALETTE), nullptr}); }
    // Puts a new bitmap in the place of object i.
    void replace_bitmap(int i, int w, int h, int depth = 8) {
        add_bitmap(w, h, depth);
        objects[i] = objects.back();
        objects.pop_back();
    }
    DATAFILE *get(void) {
        terminated = objects;
        terminated.push_back({nullptr, DAT_END, 0, nullptr});
        return terminated.data();
    }
    ~FakeDatafile() {
        for (BITMAP *b : bitmaps) destroy_bitmap(b);
    }

private:
    std::vector<DATAFILE> terminated;
};

// The eleven objects the game draws with, then whatever change a case makes.
void build_valid(FakeDatafile &d) {
    for (int i = OBJ_BLOWER; i <= OBJ_SHEEP; i++) d.add_bitmap(256, 256);
    d.add_bitmap(64, 64);
    d.add_palette();
}

}  // namespace

TEST(CheckDatafile, AcceptsTheElevenObjectsAndRefusesAnythingElse) {
    start_allegro_headless();
    struct Case {
        const char *what;
        std::function<void(FakeDatafile &)> change;
        int accepted;
    } cases[] = {
        {"the eleven objects", [](FakeDatafile &) {}, 1},
        {"water of 256 x 8", [](FakeDatafile &d) { d.replace_bitmap(OBJ_WATER, 256, 8); }, 1},
        {"water of 1 x 1", [](FakeDatafile &d) { d.replace_bitmap(OBJ_WATER, 1, 1); }, 1},
        {"an object more", [](FakeDatafile &d) { d.add_bitmap(3, 5); }, 1},
        {"ten objects", [](FakeDatafile &d) { d.objects.pop_back(); }, 0},
        {"no objects", [](FakeDatafile &d) { d.objects.clear(); }, 0},
        {"texture of 256 x 128", [](FakeDatafile &d) { d.replace_bitmap(OBJ_PREVIEW_AWAY, 256, 128); }, 0},
        {"textures of 100 x 100", [](FakeDatafile &d) { d.replace_bitmap(OBJ_BLOCK, 100, 100); }, 0},
        {"sheep of 512 x 256", [](FakeDatafile &d) { d.replace_bitmap(OBJ_SHEEP, 512, 256); }, 0},
        {"blower in 16 bits", [](FakeDatafile &d) { d.replace_bitmap(OBJ_BLOWER, 256, 256, 16); }, 0},
        {"water of 48 x 64", [](FakeDatafile &d) { d.replace_bitmap(OBJ_WATER, 48, 64); }, 0},
        {"water of 64 x 96", [](FakeDatafile &d) { d.replace_bitmap(OBJ_WATER, 64, 96); }, 0},
        {"water in 32 bits", [](FakeDatafile &d) { d.replace_bitmap(OBJ_WATER, 64, 64, 32); }, 0},
        {"a palette where the water goes",
         [](FakeDatafile &d) { d.objects[OBJ_WATER] = d.objects[OBJ_PALETTE]; }, 0},
        {"a bitmap where the palette goes",
         [](FakeDatafile &d) { d.objects[OBJ_PALETTE] = d.objects[OBJ_BLOCK]; }, 0},
        {"a sample where a texture goes", [](FakeDatafile &d) { d.objects[OBJ_GROUND].type = DAT_SAMPLE; },
         0},
        {"a palette without data", [](FakeDatafile &d) { d.objects[OBJ_PALETTE].dat = nullptr; }, 0},
        {"a bitmap without data", [](FakeDatafile &d) { d.objects[OBJ_PREVIEW_CUBE].dat = nullptr; }, 0},
    };
    for (const Case &c : cases) {
        FakeDatafile d;
        build_valid(d);
        c.change(d);
        EXPECT_EQ(check_datafile(d.get()), c.accepted) << c.what;
    }
    EXPECT_EQ(check_datafile(nullptr), 0);
}

// ---- The walk of the headers ------------------------------------------------

namespace {

int whole(const std::string &bytes) {
    ScratchFile file(bytes);
    return datafile_is_whole(file.path.c_str());
}

// Objects nested depth levels deep, a small picture at the bottom.
DatObject nested(int depth) {
    DatObject o = dat_nested({dat_bitmap(2, 2, 9)});
    for (int i = 1; i < depth; i++) o = dat_nested({o});
    return o;
}

// The same bytes written as a packed file ("slh!"), as the library writes it.
std::string packed(const std::string &unpacked) {
    ScratchFile file("");
    PACKFILE *f = pack_fopen(file.path.c_str(), F_WRITE_PACKED);
    if (!f) return "";
    pack_fwrite(unpacked.data() + 4, (long)unpacked.size() - 4, f);  // after "slh."
    pack_fclose(f);
    std::FILE *in = std::fopen(file.path.c_str(), "rb");
    std::string out;
    for (int c; in && (c = std::fgetc(in)) != EOF;) out += char(c);
    if (in) std::fclose(in);
    return out;
}

}  // namespace

// Every size in the headers must be below 2^31 and fit in what remains of
// the file (or of the nested file around it), every promised object must be
// there: otherwise the library's loader aborts, crashes or reads beyond what
// it allocated. What passes is read by that loader without harm.
TEST(WholeFile, EveryHeaderFitsInWhatTheFileHolds) {
    start_allegro_headless();
    DatObject named = dat_bitmap(2, 2, 7);
    named.properties = {{"NAME", "BLOWER"}};
    const std::vector<DatObject> small = {named, dat_bitmap(4, 2, 8), dat_palette(test_palette())};
    const std::string good = datafile_bytes(small);
    const int64_t palette_body = 1024;

    struct Case {
        std::string what;
        std::string bytes;
        int whole;
    };
    std::vector<Case> cases = {
        {"two pictures, a name and a palette", good, 1},
        // A crafted packed file can unpack differently from one opening to
        // the next, so only unpacked files can be vouched for.
        {"the same, packed", packed(good), 0},
        {"empty", "", 0},
        {"text", "This is not a data file at all.\n", 0},
        {"a count of 0", datafile_bytes(small, 0), 0},
        {"a count of one more than it holds", datafile_bytes(small, 4), 0},
        {"a count of 2^31", datafile_bytes(small, 0x80000000), 0},
        {"a count of 2^32 - 1", datafile_bytes(small, 0xFFFFFFFF), 0},
        {"an object kind that reads as the end of the list",
         datafile_bytes({dat_object("\xff\xff\xff\xff", {1})}), 0},
        {"a nested file", datafile_bytes({nested(1), named}), 1},
        {"files nested 16 deep", datafile_bytes({nested(16)}), 1},
        {"files nested 17 deep", datafile_bytes({nested(17)}), 0},
        {"a nested file promising one object more", datafile_bytes({dat_nested({named}, 2), named}), 0},
    };
    for (uint32_t size : {0xFFFFFF00u, 0xFFF00000u, 0xFFFFFFF0u, 0x80000000u}) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", size);
        std::vector<DatObject> o = small;
        o[0].stored = o[0].unpacked = size;
        cases.push_back({std::string("a picture of size ") + hex, datafile_bytes(o), 0});
        o = small;
        o[0].stored = size;
        cases.push_back({std::string("a picture stored in ") + hex, datafile_bytes(o), 0});
        o = small;
        o[0].unpacked = size;
        cases.push_back({std::string("a picture unpacked to ") + hex, datafile_bytes(o), 0});
        o = small;
        o[0].properties[0].size = size;
        cases.push_back({std::string("a name of size ") + hex, datafile_bytes(o), 0});
    }
    {
        std::vector<DatObject> o = small;
        o[2].stored = o[2].unpacked = palette_body + 1;
        cases.push_back({"the last object one byte larger than the rest of the file", datafile_bytes(o), 0});
        o = small;
        o[2].stored = palette_body + 1;
        cases.push_back({"the last object stored one byte larger", datafile_bytes(o), 0});
        o = small;
        o[2].unpacked = palette_body + 1;
        cases.push_back({"the last object unpacked one byte larger", datafile_bytes(o), 0});
        o = small;
        o[0].properties[0].size = int64_t(good.size()) - 12 - 12 + 1;
        cases.push_back({"a name running one byte past the end", datafile_bytes(o), 0});
        // The library frees memory twice on a picture ending in its header.
        for (int64_t size : {0, 1, 5}) {
            o = small;
            o[1].unpacked = size;
            cases.push_back(
                {"a picture ending after " + std::to_string(size) + " bytes", datafile_bytes(o), 0});
        }
        o = small;
        o[1].body.pop_back();
        cases.push_back({"a picture one pixel short", datafile_bytes(o), 0});
        o = small;
        o[1].body[1] = 16;
        cases.push_back({"a picture of 16 bits", datafile_bytes(o), 0});
        // The library never frees a property of the end marker's kind.
        o = small;
        o[1].properties = {{"\xff\xff\xff\xff", "it"}};
        cases.push_back({"a property of the end marker's kind", datafile_bytes(o), 0});
        o = small;
        o.push_back(dat_object("FONT", {0, 1, 2, 3}));
        cases.push_back({"a font after the palette", datafile_bytes(o), 0});
        o = small;
        o.push_back(dat_object("DATA", {0, 1, 2, 3}));
        cases.push_back({"plain data after the palette", datafile_bytes(o), 1});
        DatObject inner = dat_bitmap(2, 2, 9);
        inner.unpacked = 11;
        cases.push_back(
            {"a nested object larger than its nested file", datafile_bytes({dat_nested({inner}), named}), 0});
    }
    for (size_t cut : {size_t(4), size_t(11), size_t(12), size_t(30), size_t(36), good.size() - 1})
        cases.push_back({"cut at " + std::to_string(cut), good.substr(0, cut), 0});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty() && c.what != "empty") << "the case could not be made";
        EXPECT_EQ(whole(c.bytes), c.whole);
        if (c.whole) {
            ScratchFile file(c.bytes);
            DATAFILE *d = load_datafile(file.path.c_str());
            EXPECT_NE(d, nullptr);
            if (d) unload_datafile(d);
        }
    }
}

// The whole-file walk comes before the library's loader, the object check
// after it; a file is loaded only when it passes both.
TEST(LoadGameDatafile, OnlyAWholeFileOfTheRightObjects) {
    start_allegro_headless();
    std::vector<DatObject> valid = valid_datafile_objects();
    std::vector<DatObject> ten = valid;
    ten.pop_back();
    std::vector<DatObject> small_block = valid;
    small_block[OBJ_BLOCK] = dat_bitmap(100, 100, 5);
    std::vector<DatObject> huge_name = valid;
    huge_name[OBJ_SHEEP].properties = {{"NAME", "SHEEP", 0xFFFFFF00}};
    struct Case {
        const char *what;
        std::string bytes;
        bool loads;
    } cases[] = {
        {"the eleven objects", datafile_bytes(valid), true},
        {"ten objects", datafile_bytes(ten), false},
        {"a texture of 100 x 100", datafile_bytes(small_block), false},
        {"a name of size 0xFFFFFF00", datafile_bytes(huge_name), false},
    };
    for (const Case &c : cases) {
        ScratchFile file(c.bytes);
        DATAFILE *d = load_game_datafile(file.path.c_str());
        EXPECT_EQ(d != nullptr, c.loads) << c.what;
        if (d) {
            EXPECT_EQ(((RGB *)d[OBJ_PALETTE].dat)[4].b, 63) << "the palette's sky blue";
            unload_datafile(d);
        }
    }
    EXPECT_EQ(load_game_datafile("no-such-file.dat"), nullptr);
}

// ---- The simulator and damaged copies of the game's own file -----------------

namespace {

struct SimRun {
    bool exited;  // by itself, not killed by a signal
    int status;
    std::string err;
};

// Draws the first frame of the shipped first level with the data file given.
SimRun draw_with(const ScratchFile &data) {
    std::string sim = build_path("hurdlemoor-sim"), levels = source_path("data/levels.hmr");
    std::string shot = "0:" + data.dir + "/shot.bmp", err_path = data.dir + "/err";
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen("/dev/null", "w", stdout) || !freopen(err_path.c_str(), "w", stderr)) _exit(126);
        execl(sim.c_str(), sim.c_str(), levels.c_str(), "--max-ticks", "1", "--shot", shot.c_str(), "--data",
              data.path.c_str(), (char *)nullptr);
        _exit(127);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    SimRun r{WIFEXITED(ws), WIFEXITED(ws) ? WEXITSTATUS(ws) : -1, ""};
    std::FILE *in = std::fopen(err_path.c_str(), "rb");
    for (int c; in && (c = std::fgetc(in)) != EOF;) r.err += char(c);
    if (in) std::fclose(in);
    unlink(err_path.c_str());
    unlink((data.dir + "/shot.bmp").c_str());
    return r;
}

std::string read_bytes(const std::string &path) {
    std::string out;
    std::FILE *in = std::fopen(path.c_str(), "rb");
    for (int c; in && (c = std::fgetc(in)) != EOF;) out += char(c);
    if (in) std::fclose(in);
    return out;
}

uint32_t get32(const std::string &s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint32_t(uint8_t(s[at + 3]));
}

void set32(std::string &s, size_t at, uint32_t v) {
    for (int b = 0; b < 4; b++) s[at + b] = char(v >> (24 - 8 * b));
}

// Where the size fields of an unpacked file's top-level headers are.
std::vector<size_t> size_fields(const std::string &s) {
    std::vector<size_t> at;
    size_t pos = 12;
    for (uint32_t c = 0, count = get32(s, 8); c < count && pos + 12 <= s.size();) {
        bool property = s.compare(pos, 4, "prop") == 0;
        at.push_back(pos + 8);
        if (!property) at.push_back(pos + 4);
        pos += 12 + get32(s, pos + 8);
        c += !property;
    }
    return at;
}

}  // namespace

// Copies of the shipped file cut short, with bytes changed, or with a size
// field overwritten: each is loaded by the game's check or refused by it, and
// the simulator agrees, refusing with a message or drawing; neither crashes.
TEST(MutatedDataFiles, RefusedCleanlyOrUsedAlikeByTheGameAndTheSimulator) {
    start_allegro_headless();
    const std::string own = read_bytes(build_path("data/hurdlemoor.dat"));
    ASSERT_GT(own.size(), 100000u);
    const std::vector<size_t> fields = size_fields(own);
    ASSERT_EQ(fields.size(), 33u) << "eleven objects with a name each";
    const uint32_t sizes[] = {0, 1, 6, 1024, 65541, 0x7FFFFFFF, 0x80000000, 0xFFFFFF00, 0xFFFFFFFF};

    std::mt19937 rng(13);
    std::vector<std::pair<std::string, std::string>> copies;
    for (int i = 0; i < 50; i++) {
        size_t cut = rng() % own.size();
        copies.push_back({"cut at " + std::to_string(cut), own.substr(0, cut)});
    }
    for (int i = 0; i < 50; i++) {
        std::string bytes = own;
        std::string what = "changed at";
        for (int k = 0; k < 1 + i % 4; k++) {
            // Half the changes fall in the headers, where they matter most.
            size_t at = i % 2 ? rng() % own.size() : fields[rng() % fields.size()] - 8 + rng() % 12;
            bytes[at] = char(bytes[at] ^ (1 + rng() % 255));
            what += " " + std::to_string(at);
        }
        copies.push_back({what, bytes});
    }
    for (int i = 0; i < 50; i++) {
        std::string bytes = own;
        size_t at = fields[rng() % fields.size()];
        uint32_t size = i < 27 ? sizes[i % 9] : get32(own, at) + (uint32_t)(rng() % 64) - 32;
        set32(bytes, at, size);
        copies.push_back({"size at " + std::to_string(at) + " set to " + std::to_string(size), bytes});
    }

    int loaded = 0, refused = 0;
    for (const auto &[what, bytes] : copies) {
        SCOPED_TRACE(what);
        ScratchFile file(bytes);
        DATAFILE *d = load_game_datafile(file.path.c_str());
        if (d) unload_datafile(d);
        (d ? loaded : refused)++;
        SimRun r = draw_with(file);
        if (!r.exited) {
            ADD_FAILURE() << "the simulator was killed by a signal";
            continue;
        }
        if (d) {
            EXPECT_EQ(r.status, 2) << "one tick of the first level is not enough to pass it; " << r.err;
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("cannot load the data file"), std::string::npos) << r.err;
        }
    }
    // Both verdicts occur, or the batch would not test the check.
    EXPECT_GT(loaded, 10);
    EXPECT_GT(refused, 10);
}

// The simulator takes exactly what the game takes: pictures smaller than the
// drawing addresses are refused before anything is drawn.
TEST(MutatedDataFiles, SimulatorRefusesTexturesOfTheWrongSize) {
    start_allegro_headless();
    std::vector<DatObject> small = valid_datafile_objects();
    for (int i = OBJ_BLOWER; i <= OBJ_SHEEP; i++) small[i] = dat_bitmap(100, 100, uint8_t(100 + i));
    struct Case {
        const char *what;
        std::vector<DatObject> objects;
        int status;
    } cases[] = {
        {"the eleven objects", valid_datafile_objects(), 2},
        {"textures of 100 x 100", small, 1},
    };
    for (const Case &c : cases) {
        ScratchFile file(datafile_bytes(c.objects));
        SimRun r = draw_with(file);
        EXPECT_TRUE(r.exited) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    }
}
