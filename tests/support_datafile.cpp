/*
 * Builds data files in memory from a list of objects, writes them to disk and reads a palette back
 * through the game's own loader. Small makers fill in a body, and one shared writer puts headers
 * and bodies into a string, for whole files and nested ones alike. Sizes and counts in the headers
 * can be set apart from the real ones, which lets a test describe a damaged file.
 */
#include "support_datafile.h"

#include <allegro.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support.h"

// Most significant byte first: 260 goes out as 0, 0, 1, 4.
static void put32(std::string &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xff);
}

static void put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v & 0xff));
}

DatObject dat_bitmap(int w, int h, uint8_t colour) {
    DatObject o;
    o.type = "BMP ";
    put16(o.body, 8);
    put16(o.body, uint16_t(w));
    put16(o.body, uint16_t(h));
    o.body.insert(o.body.end(), size_t(w) * h, colour);
    return o;
}

// Components past the end of rgb become 0, so a short or empty list still gives 256 entries of
// four bytes, 1024 in all.
DatObject dat_palette(const std::vector<uint8_t> &rgb) {
    DatObject o;
    o.type = "PAL ";
    for (int i = 0; i < 256; i++) {
        for (int c = 0; c < 3; c++) o.body.push_back(size_t(i * 3 + c) < rgb.size() ? rgb[i * 3 + c] : 0);
        o.body.push_back(0);
    }
    return o;
}

DatObject dat_object(const std::string &type, const std::vector<uint8_t> &body) {
    DatObject o;
    o.type = type;
    o.body = body;
    return o;
}

// The objects after the count, as a data file (nested or not) holds them.
static void put_objects(std::string &out, const std::vector<DatObject> &objects) {
    for (const DatObject &o : objects) {
        for (const DatProperty &p : o.properties) {
            out += "prop" + p.kind.substr(0, 4);
            put32(out, uint32_t(p.size >= 0 ? p.size : int64_t(p.text.size())));
            out += p.text;
        }
        out += o.type.substr(0, 4);
        // A size set by hand changes just the header; the body below is still written whole, so a
        // wrong size also moves where a reader looks for the next object.
        put32(out, uint32_t(o.stored >= 0 ? o.stored : int64_t(o.body.size())));
        put32(out, uint32_t(o.unpacked >= 0 ? o.unpacked : int64_t(o.body.size())));
        out.append(o.body.begin(), o.body.end());
    }
}

DatObject dat_nested(const std::vector<DatObject> &objects, int64_t count) {
    // Starts at the count, without the two magic words that open a file of its own.
    std::string body;
    put32(body, uint32_t(count >= 0 ? count : int64_t(objects.size())));
    put_objects(body, objects);
    return dat_object("FILE", std::vector<uint8_t>(body.begin(), body.end()));
}

std::string datafile_bytes(const std::vector<DatObject> &objects, int64_t count) {
    std::string out = "slh.ALL.";  // unpacked file, then the datafile magic
    put32(out, uint32_t(count >= 0 ? count : int64_t(objects.size())));
    put_objects(out, objects);
    return out;
}

void write_datafile(const std::string &path, const std::vector<DatObject> &objects) {
    std::ofstream out(path, std::ios::binary);
    out << datafile_bytes(objects);
}

std::vector<uint8_t> test_palette(void) {
    std::vector<uint8_t> p(768);
    // Index 255 gives 63, the top of the 6-bit range.
    for (int i = 0; i < 256; i++) p[i * 3] = p[i * 3 + 1] = p[i * 3 + 2] = uint8_t(i / 4);
    const uint8_t fixed[5][3] = {{0, 0, 0}, {63, 63, 63}, {63, 63, 0}, {0, 24, 0}, {20, 40, 63}};
    for (int i = 0; i < 5; i++)
        for (int c = 0; c < 3; c++) p[i * 3 + c] = fixed[i][c];
    return p;
}

std::vector<DatObject> valid_datafile_objects(void) {
    std::vector<DatObject> objects(OBJ_COUNT);
    for (int i = OBJ_BLOWER; i <= OBJ_SHEEP; i++) objects[i] = dat_bitmap(256, 256, uint8_t(100 + i));
    objects[OBJ_WATER] = dat_bitmap(64, 64, 120);
    objects[OBJ_PALETTE] = dat_palette(test_palette());
    return objects;
}

std::vector<uint8_t> read_datafile_palette(const std::string &path) {
    start_allegro_headless();
    std::vector<uint8_t> out;
    DATAFILE *d = load_game_datafile(path.c_str());
    if (!d) return out;
    const RGB *p = (const RGB *)d[OBJ_PALETTE].dat;
    for (int i = 0; i < 256; i++) {
        out.push_back(p[i].r);
        out.push_back(p[i].g);
        out.push_back(p[i].b);
    }
    unload_datafile(d);
    return out;
}

ScratchFile::ScratchFile(const std::string &bytes, const std::string &name) {
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/hurdlemoor-dat-XXXXXX";
    // mkdtemp writes the chosen name over the X's in tmpl itself.
    if (!mkdtemp(tmpl.data())) abort();
    dir = tmpl;
    path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

ScratchFile::~ScratchFile() {
    unlink(path.c_str());
    // rmdir works on an empty folder, so the file goes first, and anything else a test left there
    // keeps the folder.
    rmdir(dir.c_str());
}
