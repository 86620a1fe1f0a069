// The preview row and the status line kept from frame to frame: whatever
// changes between two frames, a frame drawn with a data file's artwork (which
// may reuse what the frame before drew) is the frame drawn from scratch.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "draw.h"
#include "support_draw.h"

namespace {

struct OverlayTest : DrawTest {
    void SetUp() override {
        open_frame(9, 6, 6, 2, 2, 0);
        free_draw_datafile();
        make_draw_datafile(true);  // pictures with detail, so a misplaced pixel shows
        stack(world, 3, 4, {KIND_BLOCK, KIND_BLOCK});
        stack(world, 1, 4, {KIND_SLOPE_AWAY});
    }
};

// Differing pixels of two bitmaps of one size, with the first one's place.
std::string differences(BITMAP *a, BITMAP *b) {
    int count = 0, fx = -1, fy = -1;
    for (int y = 0; y < a->h; y++)
        for (int x = 0; x < a->w; x++)
            if (a->line[y][x] != b->line[y][x] && count++ == 0) fx = x, fy = y;
    return count ? std::to_string(count) + " pixels, the first at " + std::to_string(fx) + "," + std::to_string(fy)
                 : "";
}

TEST_F(OverlayTest, AFrameAfterAnyChangeIsTheFrameDrawnFromScratch) {
    STATE &s = world->state;
    const ARTWORK kept = *draw_art();  // one serial for every frame below
    ARTWORK fresh = kept;
    fresh.serial = 0;  // never reuses anything
    BITMAP *big = create_bitmap(800, 600), *big_ref = create_bitmap(800, 600);
    BITMAP *small = target, *small_ref = create_bitmap(640, 480);
    BITMAP *into = small, *ref = small_ref;

    const struct Step {
        const char *what;
        std::function<void()> change;
    } steps[] = {
        {"the first frame", [] {}},
        {"nothing changed", [] {}},
        {"the next block pulses", [&] { s.bob_phase = 8; }},
        {"the pulse again", [&] { s.bob_phase = 9; }},
        {"other blocks coming",
         [&] {
             const uint8_t kinds[5] = {KIND_SLOPE_LEFT, KIND_BLOCK, KIND_SLOPE_TOWARDS, KIND_SLOPE_RIGHT,
                                       KIND_SLOPE_AWAY};
             memcpy(s.pipeline, kinds, 5);
         }},
        {"the cursor turned", [&] { s.player_dir = 1; }},
        {"a drop slides the row", [&] { s.pipeline_shift = 1.5f; }},
        {"the slide settling", [&] { s.pipeline_shift = 0.25f; }},
        {"the slide over", [&] { s.pipeline_shift = 0; }},
        {"a sheep released", [&] { s.sheep_left -= 1; }},
        {"a sheep saved", [&] { s.sheep_saved += 1; }},
        {"a sheep lost", [&] { s.sheep_lost += 1; }},
        {"the countdown bar",
         [&] {
             s.sheep_left = world->level.num_sheep;
             s.release_timer = 50;
         }},
        {"the bar shrinking", [&] { s.release_timer = 49; }},
        {"a larger window", [&] { into = big, ref = big_ref; }},
        {"the larger window again", [] {}},
        {"back to the smaller one", [&] { into = small, ref = small_ref; }},
        {"a clip rectangle within it",
         [&] {
             set_clip_rect(small, 0, 0, 599, 399);
             set_clip_rect(small_ref, 0, 0, 599, 399);
         }},
        {"the whole bitmap again",
         [&] {
             set_clip_rect(small, 0, 0, 639, 479);
             set_clip_rect(small_ref, 0, 0, 639, 479);
         }},
        {"nothing changed at the end", [] {}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Both start alike; what differs after is the drawing.
        clear_to_color(into, 5);
        clear_to_color(ref, 5);
        draw_level(into, &s, &kept);
        draw_level(ref, &s, &fresh);
        EXPECT_EQ(differences(into, ref), "");
    }
    destroy_bitmap(big);
    destroy_bitmap(big_ref);
    destroy_bitmap(small_ref);
}

}  // namespace
