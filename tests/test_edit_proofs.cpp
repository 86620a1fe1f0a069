// The level editor's proofs follow their levels: through moves, deletions
// and additions, through undo and redo of those, and onto the disk on save,
// each level's proof under the number the level has in the saved set. A
// level brought back by undo after its proof file went with a save has no
// proof rather than another level's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "durable.h"
#include "edit.h"
#include "load.h"
#include "logic.h"
#include "proof.h"
#include "proofs.h"
#include "record.h"
#include "save.h"
#include "support.h"
#include "support_crash.h"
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

namespace {

// The files of the three levels' proofs' folder and what they hold, each
// proof named by the shipped level it proves ("1" for shipped_proof(1)),
// anything else as it is.
std::map<std::string, std::string> proofs_on_disk(const ThreeLevels &t) {
    std::map<std::string, std::string> files;
    const std::string folder = t.dir.path + "/three.hmr.solutions/";
    for (const std::string &name : folder_entries(folder)) {
        if (name[0] == '.') continue;  // a crash's half-written file
        std::string text = read_file_text(folder + name);
        for (int n = 1; n <= 3; n++)
            if (text == shipped_proof(n)) text = std::to_string(n);
        files[name] = text;
    }
    return files;
}

}  // namespace

// A save whose proofs cannot be carried to the levels' new numbers (a file
// that is no proof of the set stands in the way) saves the set, but the
// levels go on following their proofs under the numbers they have on the
// disk, and the proofs count as unsaved: once the way is clear, the next
// save carries each to its level. A journal planted since the set was read
// that no save wrote is kept aside by the next save, which carries the
// proofs all the same.
TEST(EditProofs, ProofsASaveCouldNotCarryFollowTheirLevelsToTheNextSave) {
    using Files = std::map<std::string, std::string>;
    using W = std::vector<std::string>;
    {
        SCOPED_TRACE("a file in the way");
        ThreeLevels t;
        ASSERT_NE(t.p, nullptr);
        const std::string stray = t.dir.path + "/three.hmr.solutions/04.keys";
        write_text(stray, "# someone else's\n");
        ASSERT_TRUE(edit_add_level(t.s, 0).ok);
        proofs_insert(t.p, 0);
        proofs_step(t.p);
        bool saved = false;
        std::string why, note;
        EXPECT_FALSE(proofs_save_set(t.p, edit_set(t.s), &saved, &why, &note));
        EXPECT_TRUE(saved);
        EXPECT_NE(why.find("04.keys is in the way of the proof of level 3, now 4"), std::string::npos) << why;
        edit_mark_saved(t.s);
        EXPECT_TRUE(proofs_dirty(t.p));
        EXPECT_EQ(
            proofs_on_disk(t),
            (Files{{"01.keys", "1"}, {"02.keys", "2"}, {"03.keys", "3"}, {"04.keys", "# someone else's\n"}}));
        proofs_check_all(t.p, edit_set(t.s));
        EXPECT_EQ(words(t.p, 4), (W{"none", "passes", "passes", "passes"}));

        ASSERT_EQ(unlink(stray.c_str()), 0);
        EXPECT_TRUE(proofs_save_set(t.p, edit_set(t.s), &saved, &why, &note)) << why;
        EXPECT_FALSE(proofs_dirty(t.p));
        EXPECT_EQ(proofs_on_disk(t), (Files{{"02.keys", "1"}, {"03.keys", "2"}, {"04.keys", "3"}}));
        EXPECT_EQ(words(t.p, 4), (W{"none", "passes", "passes", "passes"}));
    }
    {
        SCOPED_TRACE("a journal no save wrote");
        ThreeLevels t;
        ASSERT_NE(t.p, nullptr);
        const std::string journal = t.dir.path + "/three.hmr.solutions/renumbering";
        write_text(journal, "hurdlemoor renumbering 1\n1 2\n");
        ASSERT_TRUE(edit_move_level(t.s, 0, 2).ok);
        proofs_move(t.p, 0, 2);
        proofs_step(t.p);
        bool saved = false;
        std::string why, note;
        EXPECT_TRUE(proofs_save_set(t.p, edit_set(t.s), &saved, &why, &note)) << why;
        EXPECT_NE(note.find("kept as " + journal + ".damaged"), std::string::npos) << note;
        EXPECT_FALSE(proofs_dirty(t.p));
        EXPECT_EQ(proofs_on_disk(t), (Files{{"01.keys", "2"},
                                            {"02.keys", "3"},
                                            {"03.keys", "1"},
                                            {"renumbering.damaged", "hurdlemoor renumbering 1\n1 2\n"}}));
        EXPECT_EQ(words(t.p, 3), (W{"passes", "passes", "passes"}));
    }
}

// Whatever it is spelt as, the set's own name leads to the set.
TEST(EditProofs, TheSameSetIsKnownByTheFileNotTheName) {
    ScratchDir dir;
    write_text(dir.path + "/s.hmr", TINY);
    write_text(dir.path + "/other.hmr", TINY);
    ASSERT_EQ(mkdir((dir.path + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink("s.hmr", (dir.path + "/link.hmr").c_str()), 0);
    ASSERT_EQ(link((dir.path + "/s.hmr").c_str(), (dir.path + "/hard.hmr").c_str()), 0);
    const std::string s = dir.path + "/s.hmr";
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {s, s, true},
        {dir.path + "/./s.hmr", s, true},
        {dir.path + "/sub/../s.hmr", s, true},
        {dir.path + "//s.hmr", s, true},
        {dir.path + "/link.hmr", s, true},
        {dir.path + "/hard.hmr", s, false},  // a name of its own, and proofs of its own
        {dir.path + "/other.hmr", s, false},
        {dir.path + "/sub/../new.hmr", dir.path + "/new.hmr", true},
        {dir.path + "/sub/new.hmr", dir.path + "/new.hmr", false},
        {"", s, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(proofs_same_set(c.a.c_str(), c.b.c_str()), c.same) << c.a << " " << c.b;
}

// Save As onto the set being edited under another spelling, ./three.hmr
// for three.hmr, is that set's save: journaled with its proofs, so that a
// crash after any step leaves them matching the set the next open finds,
// and with no proof of a deleted level left behind.
TEST(EditProofs, SaveAsOntoTheSameSetSpeltOtherwiseIsItsJournaledSave) {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    using Files = std::map<std::string, std::string>;
    const Files before{{"01.keys", "1"}, {"02.keys", "2"}, {"03.keys", "3"}};
    const Files after{{"01.keys", "2"}, {"02.keys", "3"}};
    // Level 1 deleted, then saved as ./three.hmr from the set's folder.
    auto save_as = [](ThreeLevels &t) {
        bool saved = false;
        std::string why;
        return proofs_save_set_as(t.p, "./three.hmr", edit_set(t.s), &saved, &why);
    };
    auto edited = [](ThreeLevels &t) {
        ASSERT_NE(t.p, nullptr);
        ASSERT_EQ(chdir(t.dir.path.c_str()), 0);
        ASSERT_TRUE(edit_delete_level(t.s, 0).ok);
        proofs_remove(t.p, 0);
        proofs_step(t.p);
    };
    std::string old_text, new_text;
    std::vector<std::string> steps;
    {
        ThreeLevels t;
        edited(t);
        old_text = read_file_text(t.path);
        steps = steps_of([&] { EXPECT_TRUE(save_as(t)); });
        new_text = read_file_text(t.path);
        EXPECT_EQ(proofs_on_disk(t), after);
        EXPECT_EQ(words(t.p, 2), (std::vector<std::string>{"passes", "passes"}));
        EXPECT_FALSE(proofs_dirty(t.p));
    }
    ASSERT_NE(std::find(steps.begin(), steps.end(), "journal"), steps.end());
    for (size_t k = 1; k <= steps.size(); k++) {
        SCOPED_TRACE("a crash after step " + std::to_string(k) + ", " + steps[k - 1]);
        ThreeLevels t;
        edited(t);
        ASSERT_TRUE(crash_at_step([&] { save_as(t); }, (int)k));
        char why[1024] = "";
        ASSERT_EQ(recover_renumbering(t.path.c_str(), nullptr, why, sizeof why), 1) << why;
        const std::string on_disk = read_file_text(t.path);
        ASSERT_TRUE(on_disk == old_text || on_disk == new_text);
        EXPECT_EQ(proofs_on_disk(t), on_disk == new_text ? after : before);
    }
    ASSERT_EQ(chdir(here), 0);
}
