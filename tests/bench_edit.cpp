// What the level editor's redraw costs on the largest level, a 255 x 255
// moor (tools/moor.h), in the editor's default 960 x 600 window drawn into a
// memory bitmap with the real data file: the map with the first-person view
// and the text, whole, and after one edit of a cell (the operation, the
// view's patch of that column and the redraw). A frame of a 60 Hz display is
// 16.7 ms.
#include <allegro.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "../tools/moor.h"
#include "datafile.h"
#include "edit.h"
#include "load.h"
#include "support.h"
#include "view.h"

namespace {

const int W = 960, H = 600;
const int N = 255;

BITMAP *canvas;
EDIT_SESSION *session;
EDITOR_VIEW view;

const LEVEL *level0(void) { return &edit_set(session)->levels[0]; }

void fill_text(void) {
    view.panel.assign(20, std::string(48, 'x'));
    view.status = {"Cell (127, 127): ground 2, blocks 0, slope falling left", "Saved moor.hmr"};
}

// zoom: index into MAP_ZOOMS; 0 shows every cell of the level at once.
void full_redraw(benchmark::State &st, int zoom) {
    view.zoom = zoom;
    view.scroll_x = view.scroll_y = 1 << 20;  // the far corner: clamped
    clamp_map_scroll(&view, level0());
    for (auto _ : st) draw_editor(canvas, &view, level0());
    st.counters["cell_px"] = MAP_ZOOMS[zoom];
}

void edit_and_redraw(benchmark::State &st, int zoom) {
    view.zoom = zoom;
    clamp_map_scroll(&view, level0());
    int i = 0;
    for (auto _ : st) {
        // Cells in and out of the view, up and back down, one step each.
        int x = (i * 37) % N, y = (i * 91) % N;
        int delta = (i / (N * N)) % 2 ? -1 : 1;
        i++;
        if (!edit_raise(session, 0, EDIT_BLOCKS, x, y, delta).ok)
            edit_raise(session, 0, EDIT_BLOCKS, x, y, -delta);
        scene_patch_cell(&view, level0(), x, y);
        draw_editor(canvas, &view, level0());
    }
    st.counters["cell_px"] = MAP_ZOOMS[zoom];
}

// The two parts alone: the map of every cell, and the game's view.
void map_only(benchmark::State &st) {
    view.zoom = 0;
    clamp_map_scroll(&view, level0());
    for (auto _ : st) draw_editor_map(canvas, &view, level0());
}

void scene_only(benchmark::State &st) {
    for (auto _ : st) draw_editor_scene(canvas, &view);
}

// What an undo, a redo, a resize or a fill of many cells asks of the view:
// its state brought up to date with the level (scene_rebuild), timed alone
// in processor time, the edit itself not counted. Each round makes a change and takes it back.
enum Change { FILL_UNDO_REDO, RESIZE_AND_UNDO };

// The thread's own processor time, as the machine is shared.
double cpu_seconds(void) {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double rebuild_seconds(void) {
    double t0 = cpu_seconds();
    scene_rebuild(&view, level0());
    return cpu_seconds() - t0;
}

void state_follows(benchmark::State &st, Change change) {
    if (change == FILL_UNDO_REDO) {
        // One step raising a 64 x 64 square, as a drag of the raise tool.
        edit_begin(session);
        for (int y = 96; y < 160; y++)
            for (int x = 96; x < 160; x++) edit_raise(session, 0, EDIT_BLOCKS, x, y, 1);
        edit_end(session);
        scene_rebuild(&view, level0());
    }
    for (auto _ : st) {
        double t = 0;
        if (change == FILL_UNDO_REDO) {
            edit_undo(session);
            t += rebuild_seconds();
            edit_redo(session);
            t += rebuild_seconds();
        } else {
            edit_resize(session, 0, N - 1, N - 2);
            t += rebuild_seconds();
            edit_undo(session);
            t += rebuild_seconds();
        }
        st.SetIterationTime(t / 2);
    }
    if (change == FILL_UNDO_REDO) {
        edit_undo(session);
        scene_rebuild(&view, level0());
    }
}

// An undo, a resize or a level change brings the view's state up to date.
void rebuild_and_redraw(benchmark::State &st) {
    view.zoom = 0;
    clamp_map_scroll(&view, level0());
    for (auto _ : st) {
        scene_rebuild(&view, level0());
        draw_editor(canvas, &view, level0());
    }
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    start_allegro_headless();
    std::string dat_path = build_path("data/hurdlemoor.dat");
    dat = load_datafile(dat_path.c_str());
    if (!check_datafile(dat)) {
        fprintf(stderr, "bench_edit: %s is missing or not the game's data file\n", dat_path.c_str());
        return 1;
    }
    set_palette(game_palette());
    canvas = create_bitmap_ex(8, W, H);
    std::string text = moor::make_moor(N);
    LEVELSET *set = read_levelset(text.data(), text.size(), nullptr);
    session = set ? edit_open(set) : nullptr;
    if (!canvas || !session) {
        fprintf(stderr, "bench_edit: the moor of %d cells could not be built\n", N);
        return 1;
    }
    init_editor_view(&view, W, H, game_palette());
    fill_text();
    scene_rebuild(&view, level0());

    benchmark::RegisterBenchmark("full redraw, whole level on the map", full_redraw, 0)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("full redraw, zoomed in", full_redraw, 6)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("edit + redraw, whole level on the map", edit_and_redraw, 0)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("edit + redraw, zoomed in", edit_and_redraw, 6)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("map alone, whole level", map_only)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("first-person view alone", scene_only)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("rebuild of the view, nothing changed, + redraw", rebuild_and_redraw)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("view's state after an undo or redo of a 64 x 64 fill", state_follows,
                                 FILL_UNDO_REDO)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("view's state after a resize or its undo", state_follows, RESIZE_AND_UNDO)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    free_editor_view(&view);
    edit_close(session);
    destroy_bitmap(canvas);
    unload_datafile(dat);
    dat = nullptr;
    return 0;
}
