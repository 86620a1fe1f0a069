// Cost of the logic tick, of rewinding an attempt, and of loading the
// shipped level set.
#include <allegro.h>
#include <benchmark/benchmark.h>

#include "load.h"
#include "logic.h"
#include "support.h"

// Ticks of the largest shipped level with its sheep in play and the cursor
// walking about, so that falling blocks, sheep and the cursor all cost.
static void BM_UpdateLogic(benchmark::State &st) {
    start_allegro_headless();
    LEVELSET *set = load_levelset(source_path("data/levels.hmr").c_str());
    if (!set || set->num_levels == 0) {
        st.SkipWithError("shipped level set did not load");
        return;
    }
    LEVEL *biggest = &set->levels[0];
    for (int i = 1; i < set->num_levels; i++)
        if (set->levels[i].w * set->levels[i].h > biggest->w * biggest->h) biggest = &set->levels[i];
    DEAL deal = game_deal(0);
    STATE *state = init_state(biggest, &deal);
    long ticks = 0;
    for (auto _ : st) {
        INPUT held;
        held.right = (ticks % 500) < 10;
        held.forward = (ticks / 200) % 2;
        if (update_logic(state, held)) {
            deal = state->deal;
            shut_down_state(state);
            state = init_state(biggest, &deal);
        }
        ticks++;
    }
    st.SetItemsProcessed(ticks);
    shut_down_state(state);
    unload_levelset(set);
}
BENCHMARK(BM_UpdateLogic);

// What a search does again and again: rewind an attempt of the largest
// shipped level to a point with sheep out (copying into its own storage),
// then try one tick from there.
static void BM_RewindAndTick(benchmark::State &st) {
    start_allegro_headless();
    LEVELSET *set = load_levelset(source_path("data/levels.hmr").c_str());
    if (!set || set->num_levels == 0) {
        st.SkipWithError("shipped level set did not load");
        return;
    }
    LEVEL *biggest = &set->levels[0];
    for (int i = 1; i < set->num_levels; i++)
        if (set->levels[i].w * set->levels[i].h > biggest->w * biggest->h) biggest = &set->levels[i];
    const DEAL deal = game_deal(0);
    STATE *point = init_state(biggest, &deal);
    while (!point->sheep) update_logic(point, INPUT{});
    STATE *attempt = copy_state(nullptr, point);
    INPUT held;
    held.forward = 1;
    for (auto _ : st) {
        copy_state(attempt, point);
        update_logic(attempt, held);
    }
    st.SetItemsProcessed(st.iterations());
    shut_down_state(attempt);
    shut_down_state(point);
    unload_levelset(set);
}
BENCHMARK(BM_RewindAndTick);

static void BM_LoadLevelset(benchmark::State &st) {
    std::string path = source_path("data/levels.hmr");
    for (auto _ : st) {
        LEVELSET *set = load_levelset(path.c_str());
        benchmark::DoNotOptimize(set);
        unload_levelset(set);
    }
}
BENCHMARK(BM_LoadLevelset)->Unit(benchmark::kMicrosecond);
