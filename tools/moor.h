// The rolling moor of hurdlemoor-mkmoor as level-set text, so that the tool
// and the benchmarks make the very same levels. The same size and seed always
// give the same text.
//
// Ground rolls one to three high, with plain blocks and slopes scattered on
// it, a few pools and pens, one blower for every 16 cells of side and the
// cursor in the middle facing away.
#pragma once

#include <string>
#include <vector>

namespace moor {

// A small generator of our own, so the moor does not depend on the C library.
struct Lcg {
    unsigned long long s;
    unsigned next(unsigned n) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return (unsigned)(s >> 33) % n;
    }
};

inline char digit(int v) { return (char)(v < 10 ? '0' + v : 'A' + v - 10); }

// A one-level set of n by n cells (n from 4 to 255).
inline std::string make_moor(int n, unsigned long long seed = 1) {
    Lcg rng{seed};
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

    std::string out;
    const auto line = [&out](const std::string &text) { out += text + "\n"; };
    const auto num = [](long v) { return std::to_string(v); };
    line("Moor " + num(n));
    line("Levels 1");
    line("Size (" + num(n) + ", " + num(n) + ")");
    const std::vector<int> *grids[] = {&ground, &blocks, &top, &base};
    for (const std::vector<int> *g : grids)
        for (int y = 0; y < n; y++) {
            for (int x = 0; x < n; x++) out += digit((*g)[y * n + x]);
            out += '\n';
        }
    int blowers = n / 16 < 1 ? 1 : n / 16;
    line("Blowers " + num(blowers));
    for (int b = 0; b < blowers; b++) {
        int x = (int)rng.next(n), y = (int)rng.next(n);
        int i = y * n + x;
        int z = ground[i] + blocks[i] + (top[i] ? 1 : 0);
        line("(" + num(x) + ", " + num(y) + ", " + num(z) + ") " + num((int)rng.next(4)));
    }
    line("Sheep " + num(blowers * 4) + " Sheep Needed " + num(blowers) +
         " Initial Sheep Delay 100 Sheep Interval 60");
    line("Player (" + num(cx) + ", " + num(cy) + ") 0");
    return out;
}

}  // namespace moor
