// The level editor's proofs follow their levels: through moves, deletions
// and additions, through undo and redo of those, and onto the disk on save,
// each level's proof under the number the level has in the saved set. A
// level brought back by undo after its proof file went with a save has no
// proof rather than another level's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "durable.h"
#include "edit.h"
#include "load.h"
#include "logic.h"
#include "proofs.h"
#include "record.h"
#include "save.h"
#include "support.h"
#include "support_replay.h"

namespace {

std::string shipped_proof(int n) {
    char name[32];
    snprintf(name, sizeof name, "data/solutions/%02d.keys", n);
    return read_file_text(source_path(name));
}

void write_text(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

std::vector<std::string> words(const PROOFS *p, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) out.push_back(proofs_status_word(p, i));
    return out;
}

// The first three shipped levels with their proofs, in a scratch folder.
struct ThreeLevels {
    ScratchDir dir;
    std::string path = dir.path + "/three.hmr";
    EDIT_SESSION *s = nullptr;
    PROOFS *p = nullptr;

    ThreeLevels() {
        LEVELSET *set = load_levelset(source_path("data/levels.hmr").c_str());
        if (!set) return;
        s = edit_open(set);
        while (edit_set(s)->num_levels > 3) edit_delete_level(s, 3);
        char why[200];
        if (!save_levelset(path.c_str(), edit_set(s), why, sizeof why)) ADD_FAILURE() << why;
        edit_mark_saved(s);
        mkdir((dir.path + "/three.hmr.solutions").c_str(), 0700);
        for (int n = 1; n <= 3; n++)
            write_text(dir.path + "/three.hmr.solutions/0" + std::to_string(n) + ".keys", shipped_proof(n));
        p = proofs_open(path.c_str(), edit_set(s), false);
    }
    ~ThreeLevels() {
        proofs_close(p);
        edit_close(s);
    }
    std::string file(int n) const {
        return read_file_text(dir.path + "/three.hmr.solutions/0" + std::to_string(n) + ".keys");
    }
    bool has_file(int n) const {
        return access((dir.path + "/three.hmr.solutions/0" + std::to_string(n) + ".keys").c_str(), F_OK) == 0;
    }
    int count() const { return edit_set(s)->num_levels; }
};

}  // namespace

TEST(EditProofs, FollowTheirLevelsThroughMovesUndoRedoAndSave) {
    ThreeLevels t;
    ASSERT_NE(t.p, nullptr);
    using W = std::vector<std::string>;
    EXPECT_EQ(words(t.p, 3), (W{"passes", "passes", "passes"}));

    // Level 1 to the end, then the (old) level 2 deleted: 3, 1 remain.
    ASSERT_TRUE(edit_move_level(t.s, 0, 2).ok);
    proofs_move(t.p, 0, 2);
    proofs_step(t.p);
    ASSERT_TRUE(edit_delete_level(t.s, 0).ok);
    proofs_remove(t.p, 0);
    proofs_step(t.p);
    proofs_check_all(t.p, edit_set(t.s));
    EXPECT_EQ(words(t.p, 2), (W{"passes", "passes"}));

    // Undo brings level 2 back with its proof; redo takes it away again.
    ASSERT_TRUE(edit_undo(t.s));
    proofs_undo(t.p, t.count());
    ASSERT_EQ(t.count(), 3);
    proofs_check_all(t.p, edit_set(t.s));
    EXPECT_EQ(words(t.p, 3), (W{"passes", "passes", "passes"}));
    ASSERT_TRUE(edit_redo(t.s));
    proofs_redo(t.p, t.count());
    ASSERT_EQ(t.count(), 2);

    // Saved: the proofs are filed under the levels' new numbers.
    char why[200];
    ASSERT_TRUE(save_levelset(t.path.c_str(), edit_set(t.s), why, sizeof why)) << why;
    std::string proof_why;
    ASSERT_TRUE(proofs_save(t.p, edit_set(t.s), &proof_why)) << proof_why;
    EXPECT_EQ(t.file(1), shipped_proof(3));
    EXPECT_EQ(t.file(2), shipped_proof(1));
    EXPECT_FALSE(t.has_file(3));
    for (int n = 1; n <= 2; n++) {
        SimRun sim = run_sim({t.path, "--level", std::to_string(n), "--keys",
                              t.dir.path + "/three.hmr.solutions/0" + std::to_string(n) + ".keys"});
        EXPECT_NE(sim.last_line.find(" passed"), std::string::npos) << n << ": " << sim.last_line;
    }

    // Undo after the save brings the deleted level back with its proof,
    // which the next save writes again: no proof is lost for good.
    ASSERT_TRUE(edit_undo(t.s));
    proofs_undo(t.p, t.count());
    proofs_check_all(t.p, edit_set(t.s));
    EXPECT_EQ(words(t.p, 3), (W{"passes", "passes", "passes"}));
    EXPECT_TRUE(proofs_dirty(t.p));
    ASSERT_TRUE(save_levelset(t.path.c_str(), edit_set(t.s), why, sizeof why)) << why;
    ASSERT_TRUE(proofs_save(t.p, edit_set(t.s), &proof_why)) << proof_why;
    EXPECT_FALSE(proofs_dirty(t.p));
    EXPECT_EQ(t.file(1), shipped_proof(2));
    EXPECT_EQ(t.file(2), shipped_proof(3));
    EXPECT_EQ(t.file(3), shipped_proof(1));
    EXPECT_EQ(words(t.p, 3), (W{"passes", "passes", "passes"}));
}

// An edit that takes the pens away makes the proof fail; a passed attempt
// held for a new level is written under its number on save.
TEST(EditProofs, EditsAreJudgedAndHeldAttemptsWrittenOnSave) {
    ThreeLevels t;
    ASSERT_NE(t.p, nullptr);
    const LEVEL *lv = &edit_set(t.s)->levels[0];
    for (int y = 0; y < lv->h; y++)
        for (int x = 0; x < lv->w; x++) edit_set_cell(t.s, 0, EDIT_BASE, x, y, 0);
    proofs_step(t.p);
    proofs_check(t.p, edit_set(t.s), 0);
    EXPECT_STREQ(proofs_status_word(t.p, 0), "FAILS");
    EXPECT_TRUE(proofs_has(t.p, 0));

    // A new level after the first, played with no key held to its end.
    ASSERT_TRUE(edit_add_level(t.s, 1).ok);
    proofs_insert(t.p, 1);
    proofs_step(t.p);
    EXPECT_STREQ(proofs_status_word(t.p, 1), "none");
    EXPECT_FALSE(proofs_dirty(t.p));
    LEVEL *copy = copy_level(&edit_set(t.s)->levels[1]);
    ASSERT_NE(copy, nullptr);
    const DEAL deal = game_deal(0);
    STATE *state = init_state(copy, &deal);
    RECORDING *rec = start_recording(2, 0);
    ASSERT_TRUE(state && rec);
    for (int tick = 0; tick < 100000; tick++) {
        record_tick(rec, INPUT{});
        if (update_logic(state, INPUT{})) break;
    }
    ASSERT_GE(state->sheep_saved, copy->sheep_needed) << "the starting level passes by itself";
    shut_down_state(state);
    free_level_copy(copy);
    proofs_hold(t.p, 1, rec);
    EXPECT_TRUE(proofs_dirty(t.p));
    EXPECT_STREQ(proofs_status_word(t.p, 1), "passes");

    char why[200];
    ASSERT_TRUE(save_levelset(t.path.c_str(), edit_set(t.s), why, sizeof why)) << why;
    std::string proof_why;
    ASSERT_TRUE(proofs_save(t.p, edit_set(t.s), &proof_why)) << proof_why;
    EXPECT_FALSE(proofs_dirty(t.p));
    EXPECT_EQ(t.file(1), shipped_proof(1));  // kept though it fails now
    EXPECT_EQ(t.file(3), shipped_proof(2));
    EXPECT_EQ(t.file(4), shipped_proof(3));
    SimRun sim = run_sim({t.path, "--level", "2", "--keys", t.dir.path + "/three.hmr.solutions/02.keys"});
    EXPECT_NE(sim.last_line.find(" passed"), std::string::npos) << sim.last_line;
    EXPECT_EQ(words(t.p, 4), (std::vector<std::string>{"FAILS", "passes", "passes", "passes"}));
}

// Save As takes every proof along to the new name's folder under the
// levels' numbers there, the one of a level deleted before it too (for
// undo); a file there of a level that brings none goes; the old set's
// proofs stay as they were.
TEST(EditProofs, SaveAsTakesTheProofsToTheNewName) {
    ThreeLevels t;
    ASSERT_NE(t.p, nullptr);
    ASSERT_TRUE(edit_delete_level(t.s, 0).ok);
    proofs_remove(t.p, 0);
    proofs_step(t.p);
    ASSERT_TRUE(edit_add_level(t.s, 2).ok);
    proofs_insert(t.p, 2);
    proofs_step(t.p);
    const std::string copy = t.dir.path + "/copy.hmr", folder = copy + ".solutions/";
    mkdir(folder.c_str(), 0700);
    write_text(folder + "03.keys", "# not a proof of the new level 3\n");

    char why[200];
    ASSERT_TRUE(save_levelset(copy.c_str(), edit_set(t.s), why, sizeof why)) << why;
    std::string proof_why;
    ASSERT_TRUE(proofs_save_as(t.p, copy.c_str(), edit_set(t.s), &proof_why)) << proof_why;
    EXPECT_EQ(read_file_text(folder + "01.keys"), shipped_proof(2));
    EXPECT_EQ(read_file_text(folder + "02.keys"), shipped_proof(3));
    EXPECT_NE(access((folder + "03.keys").c_str(), F_OK), 0);
    for (int n = 1; n <= 3; n++) EXPECT_EQ(t.file(n), shipped_proof(n)) << n;
    EXPECT_EQ(words(t.p, 3), (std::vector<std::string>{"passes", "passes", "none"}));

    // Undo brings level 1 back with its proof; saved, under the new name.
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(edit_undo(t.s));
        proofs_undo(t.p, t.count());
    }
    ASSERT_TRUE(save_levelset(copy.c_str(), edit_set(t.s), why, sizeof why)) << why;
    ASSERT_TRUE(proofs_save(t.p, edit_set(t.s), &proof_why)) << proof_why;
    for (int n = 1; n <= 3; n++)
        EXPECT_EQ(read_file_text(folder + "0" + std::to_string(n) + ".keys"), shipped_proof(n)) << n;
    EXPECT_EQ(words(t.p, 3), (std::vector<std::string>{"passes", "passes", "passes"}));
}

// The panel's list fits the lines it is given and always shows the level on
// show, however many levels the set has.
TEST(EditProofs, TheListFitsItsLinesAndShowsTheCurrentLevel) {
    EDIT_SESSION *s = edit_new("Many");
    ASSERT_NE(s, nullptr);
    while (edit_set(s)->num_levels < 42) ASSERT_TRUE(edit_add_level(s, 0).ok);
    PROOFS *p = proofs_open("/nonexistent/many.hmr", edit_set(s), true);
    ASSERT_NE(p, nullptr);
    const struct {
        int current, max_lines;
        std::vector<std::string> want;
    } cases[] = {
        {41,
         4,
         {" 34 none    35 none    36 none   ", " 37 none    38 none    39 none   ",
          " 40 none    41 none   >42 none   ", " levels 34 to 42 of 42"}},
        {0,
         3,
         {"> 1 none     2 none     3 none   ", "  4 none     5 none     6 none   ", " levels 1 to 6 of 42"}},
        {19,
         4,
         {" 16 none    17 none    18 none   ", " 19 none   >20 none    21 none   ",
          " 22 none    23 none    24 none   ", " levels 16 to 24 of 42"}},
        {5, 1, {"  4 none     5 none   > 6 none   "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.current);
        EXPECT_EQ(proofs_lines(p, 42, c.current, c.max_lines), c.want);
    }
    EXPECT_EQ(proofs_lines(p, 42, 0, 14).size(), 14u);
    EXPECT_EQ(proofs_lines(p, 4, 3, 14),
              (std::vector<std::string>{"  1 none     2 none     3 none   ", "> 4 none   "}));
    proofs_close(p);
    edit_close(s);
}

// A save notices a proof written, added or removed by someone else since
// the set was read, and nothing but that.
TEST(EditProofs, TheDiskMarkChangesWithAnyProofFile) {
    ThreeLevels t;
    ASSERT_NE(t.p, nullptr);
    const std::string read = proofs_disk_mark(t.path.c_str());
    EXPECT_EQ(proofs_disk_mark(t.path.c_str()), read);
    // Beside the set, not among its proofs: no change.
    write_text(t.dir.path + "/other.hmr", "x");
    EXPECT_EQ(proofs_disk_mark(t.path.c_str()), read);
    char why[512] = "";
    const std::string one = t.file(1);
    ASSERT_TRUE(durable_save((t.dir.path + "/three.hmr.solutions/01.keys").c_str(), one.data(), one.size(),
                             0666, 0, DURABLE_REPLACE, why, sizeof why))
        << why;
    const std::string rewritten = proofs_disk_mark(t.path.c_str());
    EXPECT_NE(rewritten, read) << "the same proof written again";
    ASSERT_EQ(unlink((t.dir.path + "/three.hmr.solutions/02.keys").c_str()), 0);
    EXPECT_NE(proofs_disk_mark(t.path.c_str()), rewritten);
    EXPECT_EQ(proofs_disk_mark((t.dir.path + "/none.hmr").c_str()), "none");
}
