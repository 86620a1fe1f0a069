// Data files written by hand for the tests, object by object, so that every
// header sits where the test says: "slh." (unpacked) "ALL." and the object
// count, then per object its properties ("prop", kind, size, text) and its
// kind, stored size, unpacked size and body. The objects the game needs are
// placed by the data-file module's names (OBJ_BLOWER ... OBJ_PALETTE).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datafile.h"

// A property written before its object, such as its "NAME".
struct DatProperty {
    std::string kind;  // four characters
    std::string text;
    int64_t size = -1;  // the size written; -1 for the text's length
};

// One object as it is stored on disk.
struct DatObject {
    std::string type;           // four characters, "BMP ", "PAL ", "FILE"...
    std::vector<uint8_t> body;  // the object's bytes
    std::vector<DatProperty> properties;
    // The header's sizes as written; -1 for the body's size.
    int64_t stored = -1, unpacked = -1;
};

// An 8-bit bitmap of w x h pixels, every pixel of value colour.
DatObject dat_bitmap(int w, int h, uint8_t colour);
// A palette from 256 entries of 6-bit red, green and blue.
DatObject dat_palette(const std::vector<uint8_t> &rgb);
// Any other object with the given type and bytes.
DatObject dat_object(const std::string &type, const std::vector<uint8_t> &body);
// A nested data file holding the objects (its body: count, then objects).
DatObject dat_nested(const std::vector<DatObject> &objects, int64_t count = -1);

// The bytes of an unpacked data file holding the objects in order; count
// is the object count written (-1 for the number of objects).
std::string datafile_bytes(const std::vector<DatObject> &objects, int64_t count = -1);
// Writes datafile_bytes(objects) to path.
void write_datafile(const std::string &path, const std::vector<DatObject> &objects);

// The objects the game needs, all valid: 256x256 pictures, a 64x64 water
// picture and a palette (see test_palette), each at its OBJ_ position.
std::vector<DatObject> valid_datafile_objects(void);
// The palette of valid_datafile_objects: 0 black, 1 white, 2 yellow,
// 3 dark green, 4 sky blue, the rest a grey ramp.
std::vector<uint8_t> test_palette(void);

// The 256-entry palette (6-bit components, 768 bytes) of a data file, read
// with the game library; empty when the file cannot be loaded.
std::vector<uint8_t> read_datafile_palette(const std::string &path);

// A file in a fresh private folder under TMPDIR (or /tmp), removed with its
// folder when this goes out of scope, also when a test fails half-way.
struct ScratchFile {
    std::string dir, path;
    explicit ScratchFile(const std::string &bytes, const std::string &name = "scratch.dat");
    ~ScratchFile();
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
};
