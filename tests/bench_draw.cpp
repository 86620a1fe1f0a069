// Cost of one frame of play at 640 x 480.
#include <benchmark/benchmark.h>

#include "draw.h"
#include "support.h"
#include "support_draw.h"

// A 12 x 12 level of mixed columns, blowers and sheep, seen from the middle.
static World *busy_world(void) {
    World *w = make_world(12, 12, 6, 10, 0);
    for (int cy = 0; cy < 12; cy++)
        for (int cx = 0; cx < 12; cx++) {
            // Heights run from 0 to 3: cell (2, 1) gives 17 % 4 = 1, and as 2 + 1 divides by 3 its
            // one block becomes slope kind KIND_SLOPE_AWAY + 2.
            int height = (cx * 7 + cy * 3) % 4;
            std::vector<int> kinds(height, KIND_GROUND);
            // Height is tested first because back() needs a non-empty vector.
            if (height && (cx + cy) % 3 == 0) kinds.back() = KIND_SLOPE_AWAY + (cx % 4);
            stack(w, cx, cy, kinds);
            if (!height) w->level.base[cy][cx] = (cx + cy) % 2;
        }
    for (int i = 0; i < 4; i++) add_blower(w, i * 3, 2, 3, i);
    // The last sheep stands at x 10.3, still inside the 12 cells.
    for (int i = 0; i < 10; i++) add_sheep(w, 1.3f + i, 4.5f + (i % 3) * 0.5f, 3.25f);
    w->state.player_z = 3;
    return w;
}

static void BM_DrawLevel(benchmark::State &st) {
    start_allegro_headless();
    make_draw_datafile(true);
    World *w = busy_world();
    BITMAP *b = create_bitmap(640, 480);
    for (auto _ : st) {
        draw_level(b, &w->state, draw_art());
        // The phase wraps from 63 to 0, so successive frames differ although no logic runs.
        w->state.bob_phase = (uint8_t)((w->state.bob_phase + 1) & 63);
        w->state.tick++;
    }
    destroy_bitmap(b);
    free_world(w);
    free_draw_datafile();
}
BENCHMARK(BM_DrawLevel)->Unit(benchmark::kMicrosecond);
