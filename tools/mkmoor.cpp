// hurdlemoor-mkmoor: writes a one-level set of a rolling moor of a given size,
// for measuring and comparing the game on levels far larger than the shipped
// ones. The same size and seed always give the same file.
//
//   hurdlemoor-mkmoor SIZE [SEED] > moor.hmr
//
// Ground rolls one to three high, with plain blocks and slopes scattered on
// it, a few pools and pens, one blower for every 16 cells of side and the
// cursor in the middle facing away.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A small generator of our own, so the moor does not depend on the C library.
struct Lcg {
    unsigned long long s;
    unsigned next(unsigned n) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return (unsigned)(s >> 33) % n;
    }
};

char digit(int v) { return (char)(v < 10 ? '0' + v : 'A' + v - 10); }

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fputs("usage: hurdlemoor-mkmoor SIZE [SEED]\n", stderr);
        return 1;
    }
    int n = atoi(argv[1]);
    if (n < 4 || n > 255) {
        fputs("hurdlemoor-mkmoor: SIZE must be 4 to 255\n", stderr);
        return 1;
    }
    Lcg rng{argc == 3 ? strtoull(argv[2], nullptr, 10) : 1};
    std::vector<int> ground(n * n), blocks(n * n), top(n * n), base(n * n);
    // Rolling ground: a few overlapping waves of period 8 to 24 cells.
    int px = 8 + (int)rng.next(9), py = 8 + (int)rng.next(9), pd = 12 + (int)rng.next(13);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            int wave = (x % px < px / 2) + (y % py < py / 2) + ((x + y) % pd < pd / 3);
            int g = 1 + wave * 2 / 3;
            if (g > 3) g = 3;
            int i = y * n + x;
            ground[i] = g;
            unsigned r = rng.next(100);
            if (r < 4) {
                ground[i] = 0;  // a pool, or a pen when it is marked
                if (rng.next(3) == 0) base[i] = 1;
            } else if (r < 14) {
                blocks[i] = 1 + (int)rng.next(2);
            } else if (r < 20) {
                top[i] = 4 + (int)rng.next(4);
            } else if (r < 24) {
                top[i] = 1;
            }
        }
    int cx = n / 2, cy = n / 2;
    int centre = cy * n + cx;
    ground[centre] = 2;
    blocks[centre] = 0;
    top[centre] = 0;
    base[centre] = 0;

    printf("Moor %d\nLevels 1\nSize (%d, %d)\n", n, n, n);
    const std::vector<int> *grids[] = {&ground, &blocks, &top, &base};
    for (const std::vector<int> *g : grids)
        for (int y = 0; y < n; y++) {
            for (int x = 0; x < n; x++) putchar(digit((*g)[y * n + x]));
            putchar('\n');
        }
    int blowers = n / 16 < 1 ? 1 : n / 16;
    printf("Blowers %d\n", blowers);
    for (int b = 0; b < blowers; b++) {
        int x = (int)rng.next(n), y = (int)rng.next(n);
        int i = y * n + x;
        int z = ground[i] + blocks[i] + (top[i] ? 1 : 0);
        printf("(%d, %d, %d) %d\n", x, y, z, (int)rng.next(4));
    }
    printf("Sheep %d Sheep Needed %d Initial Sheep Delay 100 Sheep Interval 60\n", blowers * 4,
           blowers);
    printf("Player (%d, %d) 0\n", cx, cy);
    return 0;
}
