// hurdlemoor-mkmoor: writes a one-level set of a rolling moor of a given size,
// for measuring and comparing the game on levels far larger than the shipped
// ones. The same size and seed always give the same file.
//
//   hurdlemoor-mkmoor SIZE [SEED] > moor.hmr
//
// The moor itself is made in moor.h, which the benchmarks share.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "moor.h"

static const char USAGE[] = "usage: hurdlemoor-mkmoor SIZE [SEED]\n";

int main(int argc, char **argv) {
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (argc < 2 || argc > 3) {
        fputs(USAGE, stderr);
        return 1;
    }
    int n = atoi(argv[1]);
    if (n < 4 || n > 255) {
        fputs("hurdlemoor-mkmoor: SIZE must be 4 to 255\n", stderr);
        return 1;
    }
    std::string text = moor::make_moor(n, argc == 3 ? strtoull(argv[2], nullptr, 10) : 1);
    fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
