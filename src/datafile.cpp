#include "datafile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "durable.h"
#include "reason.h"

DATAFILE *dat;

namespace {

// Nesting the library's reader follows: each level of nesting passes every
// byte through one more chunk reader, so a file of nested files costs
// quadratic time to load (a hundred thousand levels, 1.6 MB, takes minutes).
// The game's own file nests nothing.
const int MAX_NESTING = 16;

// Sizes are stored as 32 bits; the library reads them into an int, so from
// 2^31 on they turn negative (and an object's unpacked size below zero asks
// for decompression of whatever follows).
const uint32_t MAX_SIZE = 0x7fffffffu;

// The game's own file is well under a megabyte; the library's reader would
// hold all of a far larger one in memory.
const size_t FILE_LIMIT = (size_t)256 << 20;

// Whether the file is one the library's reader may open: a regular file of
// at most FILE_LIMIT bytes (it would block for ever on a pipe, and never
// finish reading a device). The refusal's words in why.
bool is_regular(const char *name, char *why, size_t why_size) {
    int fault;
    int fd = file_open_regular(name, FILE_LIMIT, &fault);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    char words[64];
    fail_with(why, why_size, "%s", file_read_words(fault, FILE_LIMIT, errno, words, sizeof words));
    return false;
}

// The unpacked stream of a data file, read forwards. Every size is checked
// against the bytes known to remain before anything is skipped.
struct Stream {
    PACKFILE *f;
    uint64_t pos;  // bytes read so far
};

// Bytes after the file's packing magic, as the library's reader delivers
// them; -1 when the file cannot be opened as a packed file.
int64_t stream_length(const char *name) {
    PACKFILE *f = pack_fopen(name, F_READ_PACKED);
    if (!f) return -1;
    char scratch[16384];
    int64_t total = 0;
    long got;
    while ((got = pack_fread(scratch, sizeof scratch, f)) > 0) total += got;
    pack_fclose(f);
    return total;
}

bool read32(Stream &s, uint64_t end, uint32_t *value) {
    if (end - s.pos < 4) return false;
    long v = pack_mgetl(s.f);
    if (pack_feof(s.f) && v == EOF) return false;
    s.pos += 4;
    *value = (uint32_t)v;
    return true;
}

bool skip(Stream &s, uint64_t end, uint32_t size) {
    if (size > MAX_SIZE || size > end - s.pos) return false;
    if (size > 0 && pack_fseek(s.f, (int)size) != 0) return false;
    s.pos += size;
    return true;
}

// Kinds the library's loader decodes itself, none of which the game reads:
// a damaged one would be decoded all the same, for nothing.
bool decoded_by_library(uint32_t type) {
    static const uint32_t kinds[] = {DAT_FONT, DAT_SAMPLE,     DAT_MIDI,     DAT_PATCH,
                                     DAT_FLI,  DAT_RLE_SPRITE, DAT_C_SPRITE, DAT_XC_SPRITE};
    for (uint32_t k : kinds)
        if (type == k) return true;
    return false;
}

uint16_t get16(const unsigned char *b) { return (uint16_t)(b[0] << 8 | b[1]); }

// A picture's body: depth, width and height, then its pixels. The library
// frees memory twice when the body ends inside those three words; the game
// draws 8-bit pictures only, and every pixel must be there.
bool picture_fits(Stream &s, uint32_t size) {
    unsigned char head[6];
    if (size < sizeof head || pack_fread(head, sizeof head, s.f) != (long)sizeof head) return false;
    s.pos += sizeof head;
    uint32_t depth = get16(head), w = get16(head + 2), h = get16(head + 4);
    if (depth != 8 || w == 0 || h == 0 || (uint64_t)w * h > size - sizeof head) return false;
    return skip(s, s.pos + (size - sizeof head), size - (uint32_t)sizeof head);
}

// Walks count objects (and the properties before each) as the library's
// loader will read them, ending by end.
bool walk_objects(Stream &s, uint64_t end, uint32_t count, int depth) {
    for (uint32_t c = 0; c < count;) {
        uint32_t type;
        if (!read32(s, end, &type) || type == (uint32_t)DAT_END) return false;
        if (type == (uint32_t)DAT_PROPERTY) {
            // A property of the end marker's kind ends the object's list of
            // properties early: the library never frees it, nor those after.
            uint32_t kind, size;
            if (!read32(s, end, &kind) || kind == (uint32_t)DAT_END || !read32(s, end, &size) ||
                !skip(s, end, size))
                return false;
            continue;
        }
        // The stored size is what a packed object takes up in the file; the
        // loader reads the unpacked one, so both must fit.
        uint32_t stored, unpacked;
        if (!read32(s, end, &stored) || !read32(s, end, &unpacked)) return false;
        if (stored > MAX_SIZE || unpacked > MAX_SIZE || stored > end - s.pos) return false;
        if (type == (uint32_t)DAT_FILE) {
            uint64_t inner_end = s.pos + unpacked;
            uint32_t inner_count;
            if (depth >= MAX_NESTING || unpacked > end - s.pos || !read32(s, inner_end, &inner_count) ||
                inner_count > MAX_SIZE || !walk_objects(s, inner_end, inner_count, depth + 1) ||
                !skip(s, inner_end, (uint32_t)(inner_end - s.pos)))
                return false;
        } else if (type == (uint32_t)DAT_BITMAP) {
            if (unpacked > end - s.pos || !picture_fits(s, unpacked)) return false;
        } else if (decoded_by_library(type) || !skip(s, end, unpacked)) {
            return false;
        }
        c++;
    }
    return true;
}

bool is_power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

const BITMAP *eight_bit_bitmap(const DATAFILE *object) {
    if (object->type != DAT_BITMAP || !object->dat) return nullptr;
    const BITMAP *b = (const BITMAP *)object->dat;
    return bitmap_color_depth((BITMAP *)b) == 8 ? b : nullptr;
}

}  // namespace

// The game library's loader trusts the file's headers: it calls through a
// null pointer when the file ends where an object's kind should be (a file
// cut short, or a count promising more objects than it holds), and aborts or
// crashes on a size of 2^31 or more. So the headers are walked first, the
// way the loader will read them.
int datafile_is_whole(const char *name) {
    if (!is_regular(name, nullptr, 0)) return 0;
    // Packed files are refused: a crafted packed file does not always unpack
    // to the same bytes (after other loads in the same process the library's
    // loader read counts and sizes this walk never saw, and crashed), so no
    // walk can vouch for what the loader will read. The game's own file is
    // unpacked.
    PACKFILE *raw = pack_fopen(name, F_READ);
    if (!raw) return 0;
    long packing = pack_mgetl(raw);
    pack_fclose(raw);
    if (packing != F_NOPACK_MAGIC) return 0;
    int64_t length = stream_length(name);
    if (length < 0 || length > (int64_t)MAX_SIZE) return 0;
    PACKFILE *f = pack_fopen(name, F_READ_PACKED);
    if (!f) return 0;
    Stream s = {f, 0};
    const uint64_t end = (uint64_t)length;
    uint32_t magic, count;
    bool ok = read32(s, end, &magic) && magic == (uint32_t)DAT_MAGIC && read32(s, end, &count) &&
              count >= 1 && count <= MAX_SIZE && walk_objects(s, end, count, 0);
    pack_fclose(f);
    return ok;
}

int check_datafile(const DATAFILE *d) {
    if (!d) return 0;
    for (int i = 0; i < OBJ_COUNT; i++) {
        if (d[i].type == DAT_END) return 0;
    }
    for (int i = OBJ_BLOWER; i <= OBJ_SHEEP; i++) {
        const BITMAP *b = eight_bit_bitmap(&d[i]);
        if (!b || b->w != 256 || b->h != 256) return 0;
    }
    const BITMAP *water = eight_bit_bitmap(&d[OBJ_WATER]);
    if (!water || !is_power_of_two(water->w) || !is_power_of_two(water->h)) return 0;
    if (d[OBJ_PALETTE].type != DAT_PALETTE || !d[OBJ_PALETTE].dat) return 0;
    return 1;
}

ARTWORK datafile_artwork(const DATAFILE *d) {
    ARTWORK art;
    for (int i = 0; i < OBJ_PALETTE; i++) art.pictures[i] = (BITMAP *)d[i].dat;
    art.palette = (const RGB *)d[OBJ_PALETTE].dat;
    static unsigned serials;
    art.serial = ++serials ? serials : ++serials;
    return art;
}

DATAFILE *load_game_datafile(const char *name, char *why, size_t why_size) {
    fail_with(why, why_size, "%s", "");
    char words[64];
    if (!is_regular(name, words, sizeof words)) {
        if (errno != ENOENT) fail_with(why, why_size, "%s: %s", name, words);
        return nullptr;
    }
    if (!datafile_is_whole(name)) return nullptr;
    DATAFILE *d = load_datafile(name);
    if (!check_datafile(d)) {
        if (d) unload_datafile(d);
        return nullptr;
    }
    return d;
}
