// The editor's first-person view keeps a state of the level being edited and
// brings it up to date after each edit by building only what changed. Such
// a state must be exactly the one built afresh from the edited level, after
// any mix of edits, undos, redos and resizes, and also when memory runs out
// on the way.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "alloc.h"
#include "deal.h"
#include "edit.h"
#include "logic.h"
#include "view.h"

namespace {

// Everything of a state the view builds or a tick would start from.
void expect_same_state(const STATE *got, const STATE *want, const char *after) {
    SCOPED_TRACE(after);
    ASSERT_EQ(got->w, want->w);
    ASSERT_EQ(got->h, want->h);
    EXPECT_EQ(got->level, want->level);
    EXPECT_EQ(got->sheep_left, want->sheep_left);
    EXPECT_EQ(got->release_timer, want->release_timer);
    EXPECT_EQ(got->end_timer, want->end_timer);
    EXPECT_EQ(got->player_x, want->player_x);
    EXPECT_EQ(got->player_y, want->player_y);
    EXPECT_EQ(got->player_z, want->player_z);
    EXPECT_EQ(got->player_dir, want->player_dir);
    EXPECT_EQ(memcmp(got->pipeline, want->pipeline, sizeof got->pipeline), 0);
    EXPECT_EQ(memcmp(got->deal.table, want->deal.table, sizeof got->deal.table), 0);
    EXPECT_EQ(got->deal.front, want->deal.front);
    EXPECT_EQ(got->deal.rear, want->deal.rear);
    EXPECT_EQ(got->deal.draws, want->deal.draws);
    EXPECT_EQ(got->sheep, nullptr);
    ASSERT_NE(got->unsettled, nullptr);
    int words = (got->w + 63) / 64;
    EXPECT_EQ(memcmp(got->unsettled, want->unsettled, sizeof(uint64_t) * words * got->h), 0);
    for (int y = 0; y < got->h; y++)
        for (int x = 0; x < got->w; x++) {
            const BLOCK *a = got->columns[y][x], *b = want->columns[y][x];
            for (; a && b; a = a->next, b = b->next)
                ASSERT_TRUE(a->kind == b->kind && a->z == b->z && a->vz == b->vz)
                    << "column " << x << "," << y;
            ASSERT_TRUE(!a && !b) << "column " << x << "," << y << " of another height";
            const BLOWER_LIST *p = got->blower_cells[y][x], *q = want->blower_cells[y][x];
            for (; p && q; p = p->next, q = q->next) ASSERT_EQ(p->blower, q->blower) << x << "," << y;
            ASSERT_TRUE(!p && !q) << "blowers listed in " << x << "," << y;
        }
}

// The view's scene against a state built afresh from the level it shows,
// looking the same way.
void expect_fresh(const EDITOR_VIEW &v, const LEVEL *level, const char *after) {
    ASSERT_NE(v.scene, nullptr) << after;
    const DEAL deal = game_deal(0);
    STATE *fresh = init_state(const_cast<LEVEL *>(level), &deal);
    ASSERT_NE(fresh, nullptr);
    place_cursor(fresh, v.eye_x, v.eye_y, v.eye_dir);
    expect_same_state(v.scene, fresh, after);
    shut_down_state(fresh);
}

struct View {
    EDITOR_VIEW v{};
    RGB palette[256]{};
    View() { init_editor_view(&v, 960, 600, palette); }
    ~View() { free_editor_view(&v); }
};

const LEVEL *level0(EDIT_SESSION *s) { return &edit_set(s)->levels[0]; }

}  // namespace

// Random edits as the editor makes them (one cell patched, anything else
// rebuilt), with undos, redos, resizes and blowers added and taken away.
TEST(EditView, SceneAfterRandomEditsIsTheFreshOne) {
    for (unsigned seed = 1; seed <= 6; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
        EDIT_SESSION *s = edit_new("view");
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(edit_resize(s, 0, 20, 17).ok);
        View view;
        ASSERT_TRUE(scene_rebuild(&view.v, level0(s)));
        expect_fresh(view.v, level0(s), "the first build");
        const char *names[] = {"one cell",       "a group of cells", "undo",         "redo", "a resize",
                               "a blower added", "a blower removed", "the eye moved"};
        for (int step = 0; step < 120 && !testing::Test::HasFatalFailure(); step++) {
            const LEVEL *lv = level0(s);
            int op = pick(8);
            int cell_x = -1, cell_y = -1;
            if (op == 0) {
                cell_x = pick(lv->w), cell_y = pick(lv->h);
                int grid = pick(3);
                static const int tops[] = {0, 1, 4, 5, 6, 7};
                edit_set_cell(s, 0, grid, cell_x, cell_y, grid == EDIT_TOP ? tops[pick(6)] : pick(6));
            } else if (op == 1) {
                edit_begin(s);
                for (int i = 0; i < 12; i++)
                    edit_raise(s, 0, pick(2) ? EDIT_GROUND : EDIT_BLOCKS, pick(lv->w), pick(lv->h),
                               pick(2) ? 1 : -1);
                edit_end(s);
            } else if (op == 2) {
                edit_undo(s);
            } else if (op == 3) {
                edit_redo(s);
            } else if (op == 4) {
                edit_resize(s, 0, 1 + pick(24), 1 + pick(24));
            } else if (op == 5) {
                edit_add_blower(s, 0,
                                BLOWER{(uint8_t)pick(lv->w), (uint8_t)pick(lv->h), 3, (uint8_t)pick(4)});
            } else if (op == 6) {
                edit_remove_blower(s, 0, pick(lv->num_blowers));
            } else {
                scene_look_from(&view.v, pick(lv->w), pick(lv->h), pick(4));
            }
            lv = level0(s);
            if (cell_x >= 0)
                ASSERT_TRUE(scene_patch_cell(&view.v, lv, cell_x, cell_y));
            else
                ASSERT_TRUE(scene_rebuild(&view.v, lv));
            expect_fresh(view.v, lv, names[op]);
        }
        edit_close(s);
    }
}

// Memory running out at any allocation of an update (shrinking, growing or
// the cells alone) still leaves the fresh scene, built whole in the end.
TEST(EditView, SceneIsWholeWhenMemoryRunsOut) {
    struct Case {
        const char *what;
        int w, h;
    } cases[] = {{"shrinking", 9, 5}, {"growing", 14, 13}, {"the same size", 12, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        long points = 0;
        for (long n = 1; !HasFatalFailure(); n++) {
            EDIT_SESSION *s = edit_new("view");
            ASSERT_NE(s, nullptr);
            ASSERT_TRUE(edit_resize(s, 0, 12, 10).ok);
            ASSERT_TRUE(edit_add_blower(s, 0, BLOWER{3, 4, 1, 2}).ok);
            View view;
            ASSERT_TRUE(scene_rebuild(&view.v, level0(s)));
            ASSERT_TRUE(edit_resize(s, 0, c.w, c.h).ok);
            ASSERT_TRUE(edit_set_cell(s, 0, EDIT_GROUND, 1, 2, 4).ok);
            hm_alloc_arm(n);
            bool ok = scene_rebuild(&view.v, level0(s));
            points = hm_alloc_points();
            hm_alloc_arm(0);
            // The one failing allocation is met once; the fallback builds
            // the whole scene afresh.
            EXPECT_TRUE(ok) << "allocation " << n;
            expect_fresh(view.v, level0(s), "an update short of memory");
            edit_close(s);
            if (n > points) break;
        }
        EXPECT_GT(points, 0) << "the update allocates";
    }
}
