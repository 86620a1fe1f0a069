// Cost of reading the largest level the format allows (255 by 255 cells),
// with the game's reader and, for comparison, with the first loader
// (formatted input) that the tests keep as their oracle.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "load.h"
#include "support.h"
#include "support_oracle_load.h"

static std::string biggest_set(void) {
    std::string t = "The biggest moor\nLevels 1\nSize (255, 255)\n";
    const char cells[4][7] = {"123ABZ", "000017", "014567", "000001"};
    for (int grid = 0; grid < 4; grid++)
        for (int y = 0; y < 255; y++) {
            for (int x = 0; x < 255; x++) t += cells[grid][(x * 7 + y * 3) % 6];
            t += '\n';
        }
    t += "Blowers 2\n(0, 0, 1) 1\n(254, 254, 1) 3\n";
    t += "Sheep 10 Sheep Needed 5 Initial Sheep Delay 100 Sheep Interval 100\n";
    t += "Player (128, 128) 0\n";
    return t;
}

template <LEVELSET *(*load)(const char *)>
static void load_biggest(benchmark::State &st) {
    std::string path = write_temp_file("biggest.hmr", biggest_set());
    for (auto _ : st) {
        LEVELSET *set = load(path.c_str());
        if (!set) {
            st.SkipWithError("the set did not load");
            break;
        }
        benchmark::DoNotOptimize(set);
        unload_levelset(set);
    }
    unlink(path.c_str());
}

static void BM_LoadBiggestLevel(benchmark::State &st) { load_biggest<load_levelset>(st); }
BENCHMARK(BM_LoadBiggestLevel)->Unit(benchmark::kMicrosecond);

static void BM_LoadBiggestLevelFirstLoader(benchmark::State &st) { load_biggest<oracle_load_levelset>(st); }
BENCHMARK(BM_LoadBiggestLevelFirstLoader)->Unit(benchmark::kMicrosecond);
