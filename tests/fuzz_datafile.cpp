// libFuzzer target for the data file, built with -DHM_FUZZ=ON and run by
// scripts/fuzz.sh.
//
// Every input is written to a temporary file (the game library loads data
// files by name only) and loaded as the game loads hurdlemoor.dat: the walk
// of the headers, the library's loader and the check of the objects. A file
// that is taken has every pixel of its pictures and every palette entry read, so
// that the sanitizers see any picture smaller than it claims; then it is
// freed, so that leak checking sees what the loader keeps.
#include <allegro.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "datafile.h"

// The input file: created and unlinked at once, written through its
// descriptor and opened by the library through /proc, so that nothing is
// left in the temporary folder whichever way the run ends.
static int input_fd = -1;
static std::string input_path;

static void fail(const char *what) {
    fprintf(stderr, "fuzz_datafile: %s\n", what);
    abort();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) fail("no game library");
    set_color_depth(8);
    const char *tmp = getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/hm-fuzz-dat-XXXXXX";
    input_fd = mkstemp(name.data());
    if (input_fd < 0) fail("no temporary file");
    unlink(name.c_str());
    input_path = "/proc/self/fd/" + std::to_string(input_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (ftruncate(input_fd, 0) != 0 || (size && pwrite(input_fd, data, size, 0) != (ssize_t)size))
        fail("cannot write the input");

    DATAFILE *d = load_game_datafile(input_path.c_str());
    if (d) {
        if (!check_datafile(d)) fail("a file was taken that its own check refuses");
        unsigned sum = 0;
        for (int i = OBJ_BLOWER; i <= OBJ_WATER; i++) {
            BITMAP *b = (BITMAP *)d[i].dat;
            for (int y = 0; y < b->h; y++)
                for (int x = 0; x < b->w; x++) sum += b->line[y][x];
        }
        const RGB *p = (const RGB *)d[OBJ_PALETTE].dat;
        for (int i = 0; i < PAL_SIZE; i++) sum += p[i].r + p[i].g + p[i].b;
        volatile unsigned keep = sum;
        (void)keep;
        unload_datafile(d);
    }
    return 0;
}
