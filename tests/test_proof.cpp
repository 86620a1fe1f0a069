// Proofs of a set's levels: NAME.solutions/NN.keys beside the set (the
// shipped levels.hmr's in solutions/), judged by
// replaying them on the level as it is now, kept from a passed attempt, and
// carried along when levels are renumbered.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "load.h"
#include "logic.h"
#include "proof.h"
#include "replay.h"
#include "support.h"
#include "support_crash.h"
#include "support_replay.h"

namespace {

std::string shipped_set(void) { return source_path("data/levels.hmr"); }

std::string verdict(const PROOF_CHECK &check) {
    char text[160];
    format_result(text, sizeof text, check.result, check.ticks);
    return text;
}

void write_text(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    fclose(f);
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// A set of n copies of the tiny level under a title, as text.
std::string tiny_levels(const std::string &title, int n) {
    const std::string level = TINY.substr(TINY.find("Size "));
    std::string text = title + "\nLevels " + std::to_string(n) + "\n";
    for (int i = 0; i < n; i++) text += level;
    return text;
}

// A test-play as the editor makes it: a fresh game deal, a fresh state, and the keys
// of a script held tick by tick into a recording (Esc as the player would
// press it).
RECORDING *play_script(LEVEL *level, const std::string &script_path, int32_t number) {
    KEY_SCRIPT script{nullptr, 0};
    char why[512];
    if (!read_key_script(script_path.c_str(), &script, why, sizeof why)) {
        ADD_FAILURE() << why;
        return nullptr;
    }
    RECORDING *rec = start_recording(number, 0);
    const DEAL deal = game_deal(0);
    STATE *state = init_state(level, &deal);
    INPUT held{};
    int64_t next = 0;
    for (int64_t t = 1; t <= PROOF_MAX_TICKS; t++) {
        if (next < script.count && script.steps[next].tick == t) {
            if (script.steps[next].esc) {
                record_esc(rec);
                break;
            }
            held = script.steps[next++].held;
        }
        record_tick(rec, held);
        if (update_logic(state, held)) break;
    }
    shut_down_state(state);
    free_key_script(&script);
    return rec;
}

TEST(Proof, ItsPathIsInAFolderBesideTheSetThatOnlyTheSetsNameLeadsTo) {
    const struct {
        const char *set;
        int32_t number;
        const char *path;
    } cases[] = {
        {"data/levels.hmr", 1, "data/solutions/01.keys"},
        {"levels.hmr", 12, "solutions/12.keys"},
        {"/a/b.c/set", 123, "/a/b.c/set.solutions/123.keys"},
        {"other.hmr", 1, "other.hmr.solutions/01.keys"},
        {"solutions", 2, "solutions.solutions/02.keys"},
        {"x/levels.hmr.bak", 3, "x/levels.hmr.bak.solutions/03.keys"},
    };
    for (const auto &c : cases) {
        char path[64];
        ASSERT_TRUE(proof_path(c.set, c.number, path, sizeof path));
        EXPECT_EQ(std::string(path), c.path);
    }
    char small[8], folder[64];
    EXPECT_FALSE(proof_path("levels.hmr", 1, small, sizeof small));
    EXPECT_FALSE(proof_path("levels.hmr", 0, small, sizeof small));
    EXPECT_FALSE(proof_path("dir/", 1, folder, sizeof folder));
    ASSERT_TRUE(proof_folder("a/b.hmr", folder, sizeof folder));
    EXPECT_EQ(std::string(folder), "a/b.hmr.solutions");
}

// Two sets in one folder: keeping a proof for the second never touches the
// shipped set's proof of the same number.
TEST(Proof, AnotherSetInTheFolderKeepsItsProofsApart) {
    ScratchDir dir;
    std::string shipped_copy = dir.path + "/levels.hmr", other = dir.path + "/other.hmr";
    write_text(shipped_copy, read_file_text(shipped_set()));
    write_text(other, read_file_text(shipped_set()));
    char shipped[4096], mine[4096], theirs[4096];
    ASSERT_TRUE(proof_path(shipped_set().c_str(), 3, shipped, sizeof shipped));
    ASSERT_TRUE(make_folder((dir.path + "/solutions").c_str()));
    ASSERT_TRUE(proof_path(shipped_copy.c_str(), 1, mine, sizeof mine));
    write_text(mine, "the shipped set's own proof\n");
    LEVELSET *set = load_levelset(other.c_str());
    ASSERT_NE(set, nullptr);
    RECORDING *rec = play_script(&set->levels[2], shipped, 3);
    ASSERT_NE(rec, nullptr);
    char why[1024] = "";
    // Level 3 played, kept as level 1 of the other set (as a set whose first
    // level it is would).
    ASSERT_EQ(keep_proof(other.c_str(), 1, &set->levels[2], rec, 0, nullptr, why, sizeof why), 1) << why;
    int32_t swap[] = {2, 1};
    write_text(other, tiny_levels("Other", 2));
    ASSERT_EQ(renumber_proofs(other.c_str(), swap, 2, 2, nullptr, why, sizeof why), 1) << why;
    free_recording(rec);
    unload_levelset(set);
    EXPECT_EQ(read_file_text(mine), "the shipped set's own proof\n");
    EXPECT_EQ(folder_entries(dir.path + "/solutions"), std::vector<std::string>{"01.keys"});
    ASSERT_TRUE(proof_path(other.c_str(), 2, theirs, sizeof theirs));
    EXPECT_EQ(access(theirs, F_OK), 0);
    EXPECT_EQ(folder_entries(dir.path + "/other.hmr.solutions"), std::vector<std::string>{"02.keys"});
}

TEST(Proof, EveryShippedProofPassesJustAsTheSimulatorSays) {
    LEVELSET *set = load_levelset(shipped_set().c_str());
    ASSERT_NE(set, nullptr);
    for (int n = 1; n <= set->num_levels; n++) {
        SCOPED_TRACE(n);
        PROOF_CHECK check;
        EXPECT_EQ(check_proof(shipped_set().c_str(), n, &set->levels[n - 1], &check), PROOF_PASSED)
            << check.why;
        char keys[4096];
        ASSERT_TRUE(proof_path(shipped_set().c_str(), n, keys, sizeof keys));
        SimRun sim = run_sim({shipped_set(), "--level", std::to_string(n), "--keys", keys});
        EXPECT_EQ(sim.status, 0);
        EXPECT_EQ(sim.last_line, "level " + std::to_string(n) + ": " + verdict(check));
    }
    unload_levelset(set);
}

// Level 3 of the shipped set needs the player; its shipped proof, played as
// a test-play, is kept in a copy of the set and judged after edits.
TEST(Proof, KeptFromAPassedAttemptAndJudgedAfterEdits) {
    ScratchDir dir;
    std::string set_path = dir.path + "/levels.hmr";
    write_text(set_path, read_file_text(shipped_set()));
    LEVELSET *set = load_levelset(set_path.c_str());
    ASSERT_NE(set, nullptr);
    LEVEL *level = &set->levels[2];
    char shipped[4096], kept[4096];
    ASSERT_TRUE(proof_path(shipped_set().c_str(), 3, shipped, sizeof shipped));
    ASSERT_TRUE(proof_path(set_path.c_str(), 3, kept, sizeof kept));

    PROOF_CHECK check;
    EXPECT_EQ(check_proof(set_path.c_str(), 3, level, &check), PROOF_MISSING);

    // Played as level 5 of some session, filed as level 3: the solutions
    // folder is made for it.
    RECORDING *rec = play_script(level, shipped, 5);
    ASSERT_NE(rec, nullptr);
    ATTEMPT_RESULT result{};
    char why[1024] = "";
    ASSERT_EQ(keep_proof(set_path.c_str(), 3, level, rec, 0, &result, why, sizeof why), 1) << why;
    EXPECT_GE(result.saved, result.needed);
    EXPECT_EQ(folder_entries(dir.path + "/solutions"), std::vector<std::string>{"03.keys"});
    std::string text = read_file_text(kept);
    EXPECT_EQ(script_comment(text, "replay"), "--level 3 --rand-skip 0");

    // The simulator, given the level number alone, agrees.
    EXPECT_EQ(check_proof(set_path.c_str(), 3, level, &check), PROOF_PASSED) << check.why;
    EXPECT_EQ(check.result.saved, result.saved);
    EXPECT_EQ(script_comment(text, "result"), verdict(check));
    SimRun sim = run_sim({set_path, "--level", "3", "--keys", kept});
    EXPECT_EQ(sim.last_line, "level 3: " + verdict(check));

    // An edit that takes the pens away breaks the proof.
    uint8_t **base = level->base;
    uint8_t **no_pens = malloc2(level->w, level->h);
    ASSERT_NE(no_pens, nullptr);
    for (int y = 0; y < level->h; y++)
        for (int x = 0; x < level->w; x++) no_pens[y][x] = 0;
    level->base = no_pens;
    EXPECT_EQ(check_proof(set_path.c_str(), 3, level, &check), PROOF_FAILED);
    EXPECT_EQ(check.result.saved, 0);
    EXPECT_EQ(check_recorded_proof(level, rec, &check), PROOF_FAILED);
    // Nor can it be kept now, and the earlier proof stays as it was.
    EXPECT_EQ(keep_proof(set_path.c_str(), 3, level, rec, 0, nullptr, why, sizeof why), 0);
    EXPECT_EQ(std::string(why), "the attempt does not pass level 3: it saves 0 sheep of the " +
                                    std::to_string(level->sheep_needed) + " needed");
    EXPECT_EQ(read_file_text(kept), text);
    EXPECT_EQ(folder_entries(dir.path + "/solutions"), std::vector<std::string>{"03.keys"});
    level->base = base;
    free2(no_pens, level->h);
    EXPECT_EQ(check_recorded_proof(level, rec, &check), PROOF_PASSED);

    // A recording dealt from later in the sequence is no proof.
    rec->rand_skip = 7;
    EXPECT_EQ(keep_proof(set_path.c_str(), 3, level, rec, 0, nullptr, why, sizeof why), 0);
    EXPECT_NE(std::string(why).find("after 7 draws"), std::string::npos) << why;
    free_recording(rec);

    // What is not a key script cannot be judged.
    write_text(kept, "# damaged\n1 L\nnonsense\n");
    EXPECT_EQ(check_proof(set_path.c_str(), 3, level, &check), PROOF_UNREADABLE);
    EXPECT_EQ(std::string(check.why), "3: want 'TICK KEYS', got 'nonsense'");
    unload_levelset(set);
}

// A link planted in the solutions folder under the name a proof was once
// written through is never written through: the proof is kept all the
// same, and the link's target stays as it was.
TEST(Proof, ALinkPlantedBesideTheProofIsNeverWrittenThrough) {
    ScratchDir dir;
    std::string set_path = dir.path + "/ledge.hmr";
    write_text(set_path, read_file_text(source_path("tests/fixtures/sim/ledge.hmr")));
    LEVELSET *set = load_levelset(set_path.c_str());
    ASSERT_NE(set, nullptr);
    ASSERT_TRUE(make_folder((dir.path + "/ledge.hmr.solutions").c_str()));
    const std::string victim = dir.path + "/victim";
    write_text(victim, "precious\n");
    char path[4096];
    ASSERT_TRUE(proof_path(set_path.c_str(), 1, path, sizeof path));
    ASSERT_EQ(symlink(victim.c_str(), (std::string(path) + ".part").c_str()), 0);
    // Left alone, the level's sheep is saved: no keys prove it.
    RECORDING *rec = start_recording(1, 0);
    char why[1024] = "";
    ASSERT_EQ(keep_proof(set_path.c_str(), 1, &set->levels[0], rec, 0, nullptr, why, sizeof why), 1) << why;
    free_recording(rec);
    EXPECT_EQ(read_file_text(victim), "precious\n");
    PROOF_CHECK check;
    EXPECT_EQ(check_proof(set_path.c_str(), 1, &set->levels[0], &check), PROOF_PASSED) << check.why;
    EXPECT_EQ(folder_entries(dir.path + "/ledge.hmr.solutions"),
              (std::vector<std::string>{"01.keys", "01.keys.part"}));

    // A read-only proof is not replaced by a new one.
    ASSERT_EQ(chmod(path, 0444), 0);
    const std::string kept = read_file_text(path);
    rec = start_recording(1, 0);
    EXPECT_EQ(keep_proof(set_path.c_str(), 1, &set->levels[0], rec, 1, nullptr, why, sizeof why), 0);
    EXPECT_NE(strstr(why, "read-only"), nullptr) << why;
    free_recording(rec);
    EXPECT_EQ(read_file_text(path), kept);
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    unload_levelset(set);
}

TEST(Proof, AnAttemptLeftWithEscAfterTheNeededSheepProvesTheLevel) {
    ScratchDir dir;
    std::string set_path = dir.path + "/ledge.hmr";
    write_text(set_path, read_file_text(source_path("tests/fixtures/sim/ledge.hmr")));
    LEVELSET *set = load_levelset(set_path.c_str());
    ASSERT_NE(set, nullptr);
    LEVEL *level = &set->levels[0];
    // Left alone the sheep is saved; find the tick, then leave right after it.
    PROOF_CHECK whole;
    RECORDING *none = start_recording(1, 0);
    ASSERT_EQ(check_recorded_proof(level, none, &whole), PROOF_PASSED);
    free_recording(none);
    int64_t saved_at = whole.ticks - 128;  // the level fades out for 128 ticks after the last sheep
    for (int64_t esc_at : {saved_at, saved_at + 1}) {
        SCOPED_TRACE(esc_at);
        std::string keys = write_temp_file("esc.keys", std::to_string(esc_at) + " esc\n");
        RECORDING *rec = play_script(level, keys, 1);
        ASSERT_NE(rec, nullptr);
        char why[1024] = "";
        int kept = keep_proof(set_path.c_str(), 1, level, rec, 0, nullptr, why, sizeof why);
        free_recording(rec);
        char path[4096];
        ASSERT_TRUE(proof_path(set_path.c_str(), 1, path, sizeof path));
        if (esc_at == saved_at) {
            EXPECT_EQ(kept, 0) << "left before the tick that saves the sheep";
            EXPECT_FALSE(exists(path));
            continue;
        }
        ASSERT_EQ(kept, 1) << why;
        PROOF_CHECK check;
        EXPECT_EQ(check_proof(set_path.c_str(), 1, level, &check), PROOF_PASSED);
        EXPECT_EQ(check.ticks, saved_at);
        EXPECT_EQ(run_sim({set_path, "--level", "1", "--keys", path}).last_line,
                  "level 1: " + verdict(check));
    }
    EXPECT_EQ(folder_entries(dir.path + "/ledge.hmr.solutions"), std::vector<std::string>{"01.keys"});
    unload_levelset(set);
}

// The proofs of a set of old_count levels, each file holding its old number,
// after renumbering: new number -> the old number its file holds.
struct Renumbering {
    const char *what;
    std::vector<int32_t> new_numbers;  // by old number from 1
    int32_t new_count;
    std::vector<int> proven;  // old levels that have a proof
    std::vector<int> strays;  // files at numbers no old level had, "old level 0"
    std::map<int, int> after;
};

const Renumbering RENUMBERINGS[] = {
    {"a swap", {2, 1, 3}, 3, {1, 2, 3}, {}, {{1, 2}, {2, 1}, {3, 3}}},
    {"a cycle of three", {2, 3, 1}, 3, {1, 2, 3}, {}, {{1, 3}, {2, 1}, {3, 2}}},
    {"a deletion", {1, -1, 2, 3}, 3, {1, 2, 3, 4}, {}, {{1, 1}, {2, 3}, {3, 4}}},
    {"the last deleted", {1, 2, -1}, 2, {1, 2, 3}, {}, {{1, 1}, {2, 2}}},
    {"an insertion before a level without a proof", {1, 3}, 3, {1}, {}, {{1, 1}}},
    {"an insertion, and the old last level's proof onto the new number",
     {1, 3},
     3,
     {1, 2},
     {},
     {{1, 1}, {3, 2}}},
    {"a swap beside a file that is not the set's", {2, 1}, 3, {1, 2}, {3}, {{1, 2}, {2, 1}, {3, 0}}},
    {"nothing moves", {1, 2}, 2, {1, 2}, {}, {{1, 1}, {2, 2}}},
};

// Writes the proofs a case starts from beside the set file.
void lay_out_proofs(const Renumbering &c, const std::string &set_path, const std::string &dir) {
    ASSERT_TRUE(make_folder((dir + "/set.hmr.solutions").c_str()));
    char path[4096];
    for (int n : c.proven) {
        proof_path(set_path.c_str(), n, path, sizeof path);
        write_text(path, "proof of old level " + std::to_string(n) + "\n");
    }
    for (int n : c.strays) {
        proof_path(set_path.c_str(), n, path, sizeof path);
        write_text(path, "proof of old level 0\n");
    }
}

// The proofs follow a set already saved with its new levels.
int renumber(const Renumbering &c, const std::string &set_path, char *why, size_t why_size) {
    return renumber_proofs(set_path.c_str(), c.new_numbers.data(), (int32_t)c.new_numbers.size(), c.new_count,
                           nullptr, why, why_size);
}

void lay_out_saved_set(const Renumbering &c, const std::string &set_path, const std::string &dir) {
    write_text(set_path, tiny_levels("After", c.new_count));
    lay_out_proofs(c, set_path, dir);
}

// The files of the solutions folder and what they hold; the hidden file a
// crash may leave half-written is no one's proof and is left out.
std::map<std::string, std::string> solutions_on_disk(const std::string &dir) {
    std::map<std::string, std::string> files;
    for (const std::string &name : visible_entries(dir + "/set.hmr.solutions"))
        files[name] = read_file_text(dir + "/set.hmr.solutions/" + name);
    return files;
}

TEST(Proof, RenumberingCarriesProofsThroughSwapsCyclesDeletionsAndInsertions) {
    for (const Renumbering &c : RENUMBERINGS) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::string set_path = dir.path + "/set.hmr";
        lay_out_saved_set(c, set_path, dir.path);
        char why[1024] = "";
        ASSERT_EQ(renumber(c, set_path, why, sizeof why), 1) << why;
        char path[4096];
        std::vector<std::string> want_files;
        for (const auto &[now, was] : c.after) {
            proof_path(set_path.c_str(), now, path, sizeof path);
            EXPECT_EQ(read_file_text(path), "proof of old level " + std::to_string(was) + "\n") << now;
            want_files.push_back(std::string(path).substr(dir.path.size() + 19));
        }
        EXPECT_EQ(folder_entries(dir.path + "/set.hmr.solutions"), want_files);
    }
}

// A crash after any step of a renumbering (the process stops dead there)
// loses no proof: once the set is opened again, every proof is where the
// whole renumbering puts it, or, when the crash came before its journal was
// on the disk, where it was before; nothing is left half-moved.
TEST(Proof, ACrashBetweenAnyTwoStepsOfRenumberingLosesNoProof) {
    for (const Renumbering &c : RENUMBERINGS) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> before, after;
        std::vector<std::string> steps;
        {
            ScratchDir whole;
            const std::string set_path = whole.path + "/set.hmr";
            lay_out_saved_set(c, set_path, whole.path);
            before = solutions_on_disk(whole.path);
            steps = steps_of([&] { renumber(c, set_path, nullptr, 0); });
            after = solutions_on_disk(whole.path);
        }
        // The journal is on the disk once it is published.
        size_t journaled = std::find(steps.begin(), steps.end(), "published") - steps.begin();
        if (before != after) {
            ASSERT_LT(journaled, steps.size());
        }
        for (size_t k = 1; k <= steps.size(); k++) {
            SCOPED_TRACE("a crash after step " + std::to_string(k) + ", " + steps[k - 1]);
            ScratchDir dir;
            const std::string set_path = dir.path + "/set.hmr";
            lay_out_saved_set(c, set_path, dir.path);
            ASSERT_TRUE(crash_at_step([&] { renumber(c, set_path, nullptr, 0); }, (int)k));
            char why[1024] = "";
            int recovered = 0;
            ASSERT_EQ(recover_renumbering(set_path.c_str(), &recovered, why, sizeof why), 1) << why;
            EXPECT_EQ(solutions_on_disk(dir.path), k - 1 >= journaled ? after : before);
            EXPECT_EQ(recovered, k - 1 >= journaled && k < steps.size());
        }
    }
}

// Saving a set with its proofs journals the renumbering before the set is
// published: a crash after any step leaves, once the set is opened again,
// the set file old or new whole and the proofs as they were for the old one
// or where the whole save puts them for the new one, never the one with the
// other's proofs.
TEST(Proof, ACrashAnywhereInASaveWithItsProofsLeavesThemMatchingTheSet) {
    for (const Renumbering &c : RENUMBERINGS) {
        SCOPED_TRACE(c.what);
        const int32_t old_count = (int32_t)c.new_numbers.size();
        const std::string old_text = tiny_levels("Before", old_count);
        const std::string new_text = tiny_levels("After", c.new_count);
        LOAD_FAULT fault;
        LEVELSET *set = read_levelset(new_text.data(), new_text.size(), &fault);
        ASSERT_NE(set, nullptr) << fault.what;
        auto save = [&](const std::string &set_path) {
            save_set_with_proofs(set_path.c_str(), set, c.new_numbers.data(), old_count, nullptr, nullptr,
                                 nullptr, 0);
        };
        std::map<std::string, std::string> before, after;
        std::vector<std::string> steps;
        {
            ScratchDir whole;
            const std::string set_path = whole.path + "/set.hmr";
            write_text(set_path, old_text);
            lay_out_proofs(c, set_path, whole.path);
            before = solutions_on_disk(whole.path);
            steps = steps_of([&] { save(set_path); });
            after = solutions_on_disk(whole.path);
            ASSERT_EQ(read_file_text(set_path), new_text);
        }
        for (size_t k = 1; k <= steps.size(); k++) {
            SCOPED_TRACE("a crash after step " + std::to_string(k) + ", " + steps[k - 1]);
            ScratchDir dir;
            const std::string set_path = dir.path + "/set.hmr";
            write_text(set_path, old_text);
            lay_out_proofs(c, set_path, dir.path);
            ASSERT_TRUE(crash_at_step([&] { save(set_path); }, (int)k));
            char why[1024] = "";
            ASSERT_EQ(recover_renumbering(set_path.c_str(), nullptr, why, sizeof why), 1) << why;
            const std::string on_disk = read_file_text(set_path);
            ASSERT_TRUE(on_disk == old_text || on_disk == new_text) << on_disk;
            EXPECT_EQ(solutions_on_disk(dir.path), on_disk == new_text ? after : before);
        }
        unload_levelset(set);
    }
}

// What the level checker says of a set, standard error included, and how
// it ends.
std::string run_check(const std::string &set_path, int *status) {
    std::string command = "'" + build_path("hurdlemoor-check") + "' '" + set_path + "' 2>&1";
    FILE *out = popen(command.c_str(), "r");
    if (!out) return "cannot run " + command;
    std::string said;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, out)) said += buffer;
    *status = pclose(out);
    return said;
}

// The level checker completes a renumbering a crash cut short, as the editor
// does when it opens the set; a journal it did not write it keeps aside
// untouched, with a warning, and moves no proof for it.
TEST(Proof, TheLevelCheckerCompletesACutShortRenumberingAndTrustsNoOtherJournal) {
    const Renumbering &c = RENUMBERINGS[1];
    ScratchDir dir;
    const std::string set_path = dir.path + "/set.hmr";
    lay_out_saved_set(c, set_path, dir.path);
    std::string levels;
    for (int n = 1; n <= 3; n++)
        levels += set_path + ": level " + std::to_string(n) + ": 3 x 2, 1 blower, 5 sheep, 3 needed\n";
    // Stopped once the journal is written and the first proof has stepped
    // aside.
    ASSERT_TRUE(crash_at_step([&] { renumber(c, set_path, nullptr, 0); }, 4));
    ASSERT_NE(solutions_on_disk(dir.path).count("renumbering"), 0u);
    int status = -1;
    std::string said = run_check(set_path, &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, set_path + ": finished renumbering the proofs, cut short before\n" + levels);
    std::map<std::string, std::string> want;
    for (const auto &[now, was] : c.after)
        want["0" + std::to_string(now) + ".keys"] = "proof of old level " + std::to_string(was) + "\n";
    EXPECT_EQ(solutions_on_disk(dir.path), want);

    // A line that takes a proof away, in no journal this game writes.
    const std::string folder = dir.path + "/set.hmr.solutions/";
    const std::string forged = "hurdlemoor renumbering 1\n3 -1\n";
    write_text(folder + "renumbering", forged);
    said = run_check(set_path, &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, set_path +
                        ": the proofs' renumbering journal is not as written here (line 2 is not the set's "
                        "size and hash): kept as " +
                        folder + "renumbering.damaged, and no proof moved\n" + levels);
    want["renumbering.damaged"] = forged;
    EXPECT_EQ(solutions_on_disk(dir.path), want);
}

// The proofs' folder of set.hmr, every file in it with what it holds,
// hidden ones too but for a crash's half-written ".part".
std::map<std::string, std::string> everything_on_disk(const std::string &dir) {
    std::map<std::string, std::string> files;
    for (const std::string &name : folder_entries(dir + "/set.hmr.solutions")) {
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) continue;
        files[name] = read_file_text(dir + "/set.hmr.solutions/" + name);
    }
    return files;
}

// The journal a save of set.hmr writes when levels 1 and 2 swap: "set" as
// the set's own line, then "1 2", "2 1".
std::string real_journal(void) {
    ScratchDir dir;
    const std::string set_path = dir.path + "/set.hmr";
    const Renumbering swap = RENUMBERINGS[0];
    lay_out_saved_set(swap, set_path, dir.path);
    std::vector<std::string> steps = steps_of([&] { renumber(swap, set_path, nullptr, 0); });
    size_t journaled = std::find(steps.begin(), steps.end(), "journal") - steps.begin() + 1;
    ScratchDir again;
    lay_out_saved_set(swap, again.path + "/set.hmr", again.path);
    if (!crash_at_step([&] { renumber(swap, again.path + "/set.hmr", nullptr, 0); }, (int)journaled))
        return "";
    return read_file_text(again.path + "/set.hmr.solutions/renumbering");
}

// A journal is acted on only when it is exactly what a renumbering writes
// and the proofs on the disk agree with it. Any other is kept aside under
// its name and ".damaged", with a warning, and no proof is removed, moved
// or hidden for it; the set's next renumbering goes as if it never was.
TEST(Proof, AJournalNotAsWrittenIsKeptAsideAndNoProofMoves) {
    const std::string real = real_journal();
    ASSERT_EQ(real.find("hurdlemoor renumbering 1\nset "), 0u) << real;
    const size_t moves_at = real.find('\n', real.find("set ")) + 1;
    ASSERT_EQ(real.substr(moves_at), "1 2\n2 1\n");
    const std::string head = real.substr(0, moves_at);  // header and set line
    const std::string set_line = real.substr(real.find("set "), moves_at - real.find("set "));
    std::string upper = set_line;
    for (char &ch : upper) ch = (char)toupper((unsigned char)ch);
    const std::string header = "hurdlemoor renumbering 1\n";
    const struct {
        const char *what;
        std::string name, text;
        std::vector<std::string> extra;  // more files in the folder, each holding its name
        const char *wrong;
    } cases[] = {
        {"another header",
         "renumbering",
         "hurdlemoor renumbering 2\n" + real.substr(header.size()),
         {},
         "it does not begin with \"hurdlemoor renumbering 1\""},
        {"no set line", "renumbering", header + "3 -1\n", {}, "line 2 is not the set's size and hash"},
        {"the set line spelt otherwise",
         "renumbering",
         header + "set  " + set_line.substr(4) + "1 2\n2 1\n",
         {},
         "line 2 is not the set's size and hash"},
        {"the set line in capitals",
         "renumbering",
         header + "set " + upper.substr(4) + "1 2\n2 1\n",
         {},
         "line 2 is not the set's size and hash"},
        {"a header only", "renumbering", header, {}, "it names no set"},
        {"empty", "renumbering", "", {}, "it is empty"},
        {"no moves", "renumbering", head, {}, "it moves no proof"},
        {"the moves out of order",
         "renumbering",
         head + "2 1\n1 2\n",
         {},
         "line 4 moves level 1 out of order or twice"},
        {"a level moved twice",
         "renumbering",
         head + "1 2\n1 3\n",
         {},
         "line 4 moves level 1 out of order or twice"},
        {"two proofs onto one number", "renumbering", head + "1 3\n2 3\n", {}, "two proofs move to level 3"},
        {"a level onto itself", "renumbering", head + "1 1\n", {}, "line 3 moves level 1 onto itself"},
        {"a negative number", "renumbering", head + "1 -2\n", {}, "line 3 is not a move \"OLD NEW\""},
        {"a negative old number", "renumbering", head + "-1 2\n", {}, "line 3 is not a move \"OLD NEW\""},
        {"level zero", "renumbering", head + "0 1\n", {}, "line 3 names a number no level has"},
        {"onto level zero", "renumbering", head + "1 0\n", {}, "line 3 names a number no level has"},
        {"a number beyond 32 bits",
         "renumbering",
         head + "1 4294967298\n",
         {},
         "line 3 names a number no level has"},
        {"a number beyond 64 bits",
         "renumbering",
         head + "1 99999999999999999999999\n",
         {},
         "line 3 is not a move \"OLD NEW\""},
        {"a leading zero", "renumbering", head + "01 2\n2 1\n", {}, "line 3 is not a move \"OLD NEW\""},
        {"a plus sign", "renumbering", head + "1 +2\n2 1\n", {}, "line 3 is not a move \"OLD NEW\""},
        {"a space too many", "renumbering", head + "1  2\n2 1\n", {}, "line 3 is not a move \"OLD NEW\""},
        {"trailing garbage on a line",
         "renumbering",
         head + "1 2 3\n2 1\n",
         {},
         "line 3 is not a move \"OLD NEW\""},
        {"a last line cut short",
         "renumbering",
         head + "1 2\n2 1",
         {},
         "line 4 is cut short or holds a zero byte"},
        {"a zero byte",
         "renumbering",
         head + "1 2\n2 1" + std::string(1, '\0') + "x\n",
         {},
         "line 4 is cut short or holds a zero byte"},
        {"trailing garbage", "renumbering", real + "garbage\n", {}, "line 5 is not a move \"OLD NEW\""},
        {"beyond the set's levels",
         "renumbering",
         head + "1 4\n",
         {},
         "it moves level 1 to 4, beyond the set's 3 levels"},
        {"a level without a proof",
         "renumbering",
         head + "3 1\n",
         {"03.keys"},
         "level 3 has no proof to move"},
        {"a proof that does not move in the way",
         "renumbering",
         head + "1 3\n",
         {},
         "/03.keys is in the way of the proof of level 1"},
        {"a proof both in place and aside",
         "renumbering",
         real,
         {"01.keys.renumber"},
         "the proof of level 1 is both in place and set aside"},
        {"ready, but a proof neither aside nor arrived",
         "renumbering.ready",
         head + "1 3\n",
         {"03.keys"},
         "the proof of level 1 is neither set aside nor at 3"},
        {"ready, and a proof aside with its place taken",
         "renumbering.ready",
         real,
         {"01.keys.renumber"},
         "/02.keys is in the way of the proof of level 1"},
        {"under both names", "renumbering", real, {"renumbering.ready"}, "it is there under both its names"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string set_path = dir.path + "/set.hmr";
        const std::string folder = dir.path + "/set.hmr.solutions/";
        write_text(set_path, tiny_levels("After", 3));
        ASSERT_TRUE(make_folder(folder.c_str()));
        for (int n = 1; n <= 3; n++)
            write_text(folder + "0" + std::to_string(n) + ".keys", "proof " + std::to_string(n));
        for (const std::string &name : c.extra) {
            if (name.find(".keys") != std::string::npos && name.find(".renumber") == std::string::npos)
                ASSERT_EQ(unlink((folder + name).c_str()), 0);  // a proof that is not there
            else
                write_text(folder + name, name);
        }
        {
            FILE *f = fopen((folder + c.name).c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fwrite(c.text.data(), 1, c.text.size(), f);
            fclose(f);
        }
        std::map<std::string, std::string> before = everything_on_disk(dir.path);
        char why[2048] = "";
        int recovered = -1;
        if (recover_renumbering(set_path.c_str(), &recovered, why, sizeof why) != 1) {
            ADD_FAILURE() << why;
            continue;
        }
        EXPECT_EQ(recovered, RECOVERY_KEPT_ASIDE);
        std::map<std::string, std::string> want = before;
        std::string kept;
        for (const char *name : {"renumbering", "renumbering.ready"}) {
            if (!want.count(name)) continue;
            want[std::string(name) + ".damaged"] = want[name];
            want.erase(name);
            kept += (kept.empty() ? "" : " and ") + folder + name + ".damaged";
        }
        EXPECT_EQ(everything_on_disk(dir.path), want);
        const std::string said = why;
        EXPECT_EQ(said.find("the proofs' renumbering journal is not as written here ("), 0u) << said;
        EXPECT_NE(said.find(std::string(c.wrong) + "): "), std::string::npos) << said;
        EXPECT_NE(said.find("kept as " + kept + ", and no proof moved"), std::string::npos) << said;
        EXPECT_EQ(said.find(".renumber stay so") != std::string::npos, want.count("01.keys.renumber") != 0)
            << said;

        // Once kept aside, it is no more looked at, and the next
        // renumbering goes ahead: levels 2 and 3 swap.
        recovered = -1;
        ASSERT_EQ(recover_renumbering(set_path.c_str(), &recovered, why, sizeof why), 1) << why;
        EXPECT_EQ(recovered, RECOVERY_NONE);
        const int32_t swap[] = {1, 3, 2};
        ASSERT_EQ(renumber_proofs(set_path.c_str(), swap, 3, 3, nullptr, why, sizeof why), 1) << why;
        std::swap(want["02.keys"], want["03.keys"]);
        if (want["02.keys"].empty()) want.erase("02.keys");
        if (want["03.keys"].empty()) want.erase("03.keys");
        EXPECT_EQ(everything_on_disk(dir.path), want);
    }
}

// A journal that is a pipe is never opened for reading (that would wait
// for a writer for ever): it is kept aside like any other damaged one.
TEST(Proof, AJournalThatIsNoFileHoldsNothingUp) {
    ScratchDir dir;
    const std::string set_path = dir.path + "/set.hmr";
    const std::string folder = dir.path + "/set.hmr.solutions/";
    write_text(set_path, tiny_levels("After", 3));
    ASSERT_TRUE(make_folder(folder.c_str()));
    write_text(folder + "01.keys", "proof 1");
    ASSERT_EQ(mkfifo((folder + "renumbering").c_str(), 0600), 0);
    alarm(60);  // a read that waits ends the test as a failure
    char why[2048] = "";
    int recovered = -1;
    ASSERT_EQ(recover_renumbering(set_path.c_str(), &recovered, why, sizeof why), 1) << why;
    alarm(0);
    EXPECT_EQ(recovered, RECOVERY_KEPT_ASIDE);
    EXPECT_NE(std::string(why).find("(it cannot be read: not a regular file)"), std::string::npos) << why;
    struct stat st;
    EXPECT_EQ(lstat((folder + "renumbering.damaged").c_str(), &st), 0);
    EXPECT_FALSE(exists(folder + "renumbering"));
    EXPECT_TRUE(exists(folder + "01.keys"));
}

// A journal of a save whose set file then holds another text, with the
// proofs as the journal's stage leaves them, is not damaged: the save never
// reached the disk, or the set was changed by hand after it, which counts
// as not saved. The journal goes, and no proof moves or is hidden.
TEST(Proof, AJournalOfAnotherTextOfTheSetMovesNoProof) {
    const std::string real = real_journal();
    const size_t moves_at = real.find('\n', real.find("set ")) + 1;
    const std::string header = "hurdlemoor renumbering 1\n";
    const std::string set_line = real.substr(header.size(), moves_at - header.size());
    const std::string size = set_line.substr(4, set_line.find(' ', 4) - 4);
    const std::string hash =
        set_line.substr(set_line.find(' ', 4) + 1, set_line.size() - set_line.find(' ', 4) - 2);
    const std::string other_size = std::to_string(std::stoull(size) + 1);
    const std::string other_hash =
        hash.back() == '0' ? hash.substr(0, hash.size() - 1) + "1" : hash.substr(0, hash.size() - 1) + "0";
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"another size", header + "set " + other_size + " " + hash + "\n3 -1\n"},
        {"another hash", header + "set " + size + " " + other_hash + "\n3 -1\n"},
        {"another hash, a swap", header + "set " + size + " " + other_hash + "\n1 2\n2 1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string set_path = dir.path + "/set.hmr";
        const std::string folder = dir.path + "/set.hmr.solutions/";
        write_text(set_path, tiny_levels("After", 3));
        ASSERT_TRUE(make_folder(folder.c_str()));
        for (int n = 1; n <= 3; n++)
            write_text(folder + "0" + std::to_string(n) + ".keys", "proof " + std::to_string(n));
        std::map<std::string, std::string> before = everything_on_disk(dir.path);
        write_text(folder + "renumbering", c.text);
        char why[2048] = "";
        int recovered = -1;
        ASSERT_EQ(recover_renumbering(set_path.c_str(), &recovered, why, sizeof why), 1) << why;
        EXPECT_EQ(recovered, RECOVERY_NONE);
        EXPECT_EQ(everything_on_disk(dir.path), before);
    }
}

// A crash after the journal of a save, then the set changed by hand before
// it is opened again: that counts as not saved, at whatever step the crash
// came. The proofs go back to the numbers they had (but for a deleted
// level's, once a crash came after it was removed), also when another crash
// cuts that short; nothing is left aside.
TEST(Proof, ASetChangedByHandAfterACrashKeepsItsProofsWhereTheyWere) {
    for (const Renumbering &c : RENUMBERINGS) {
        SCOPED_TRACE(c.what);
        const int32_t old_count = (int32_t)c.new_numbers.size();
        const std::string old_text = tiny_levels("Before", old_count);
        const std::string new_text = tiny_levels("After", c.new_count);
        LOAD_FAULT fault;
        LEVELSET *set = read_levelset(new_text.data(), new_text.size(), &fault);
        ASSERT_NE(set, nullptr) << fault.what;
        auto save = [&](const std::string &set_path) {
            save_set_with_proofs(set_path.c_str(), set, c.new_numbers.data(), old_count, nullptr, nullptr,
                                 nullptr, 0);
        };
        std::map<std::string, std::string> before;
        std::vector<std::string> steps;
        {
            ScratchDir whole;
            const std::string set_path = whole.path + "/set.hmr";
            write_text(set_path, old_text);
            lay_out_proofs(c, set_path, whole.path);
            before = everything_on_disk(whole.path);
            steps = steps_of([&] { save(set_path); });
        }
        // Where a crash comes, then the hand's change to the set.
        auto crashed = [&](ScratchDir &dir, size_t k) {
            const std::string set_path = dir.path + "/set.hmr";
            write_text(set_path, old_text);
            lay_out_proofs(c, set_path, dir.path);
            if (!crash_at_step([&] { save(set_path); }, (int)k)) ADD_FAILURE() << "no crash";
            const std::string text = read_file_text(set_path);
            write_text(set_path, "Changed by hand" + text.substr(text.find('\n')));
        };
        for (size_t k = 1; k <= steps.size(); k++) {
            SCOPED_TRACE("a crash after step " + std::to_string(k) + ", " + steps[k - 1]);
            std::map<std::string, std::string> want = before;
            ScratchDir dir;
            crashed(dir, k);
            const std::string set_path = dir.path + "/set.hmr";
            const std::map<std::string, std::string> at_crash = everything_on_disk(dir.path);
            const bool ready = at_crash.count("renumbering.ready") != 0;
            if (!ready && at_crash.count("renumbering") == 0) continue;  // no journal: nothing to open
            // A deleted level's proof already removed stays gone.
            for (size_t i = 0; i < k; i++)
                if (steps[i] == "removed")
                    for (size_t old = 1; old <= c.new_numbers.size(); old++)
                        if (c.new_numbers[old - 1] == -1) want.erase("0" + std::to_string(old) + ".keys");
            char why[1024] = "";
            int recovered = -1, done = 0;
            const std::vector<std::string> undo =
                steps_of([&] { done = recover_renumbering(set_path.c_str(), &recovered, why, sizeof why); });
            ASSERT_EQ(done, 1) << why;
            EXPECT_EQ(everything_on_disk(dir.path), want);
            EXPECT_EQ(recovered, ready ? RECOVERY_UNDONE : RECOVERY_NONE);
            if (ready) {
                EXPECT_EQ(std::string(why),
                          "the set changed after a save of it that a crash cut short, which "
                          "counts as not saved: its proofs keep the numbers they had");
            }
            // A second crash while the proofs go back, once every one that
            // moves has arrived.
            const bool all_arrived =
                steps[k - 1] == "arrived" && (k == steps.size() || steps[k] != "arrived");
            for (size_t j = 1; all_arrived && j <= undo.size(); j++) {
                SCOPED_TRACE("and another after step " + std::to_string(j) + " of going back, " +
                             undo[j - 1]);
                ScratchDir again;
                crashed(again, k);
                const std::string again_path = again.path + "/set.hmr";
                ASSERT_TRUE(crash_at_step(
                    [&] { recover_renumbering(again_path.c_str(), nullptr, nullptr, 0); }, (int)j));
                ASSERT_EQ(recover_renumbering(again_path.c_str(), nullptr, why, sizeof why), 1) << why;
                EXPECT_EQ(everything_on_disk(again.path), want);
            }
        }
        unload_levelset(set);
    }
}

TEST(Proof, ARefusedRenumberingTouchesNothing) {
    ScratchDir dir;
    std::string set_path = dir.path + "/set.hmr";
    ASSERT_TRUE(make_folder((dir.path + "/set.hmr.solutions").c_str()));
    char path[4096];
    for (int n = 1; n <= 4; n++) {
        proof_path(set_path.c_str(), n, path, sizeof path);
        write_text(path, std::to_string(n));
    }
    const struct {
        std::vector<int32_t> new_numbers;
        int32_t new_count;
        const char *why;
    } cases[] = {
        {{2, 2, 1}, 3, "levels 1 and 2 cannot both become level 2"},
        {{1, 2, 4}, 3, "level 3 cannot become level 4 of 3"},
        {{0, 1, 2}, 3, "level 1 cannot become level 0 of 3"},
        {{1, 2, 4},
         4,
         "/set.hmr.solutions/04.keys is in the way of the proof of level 3, now 4: it is no proof of the "
         "set's 3 levels, so it is left alone and no proof is moved"},
    };
    for (const auto &c : cases) {
        char why[1024] = "";
        EXPECT_EQ(
            renumber_proofs(set_path.c_str(), c.new_numbers.data(), 3, c.new_count, nullptr, why, sizeof why),
            0);
        // A file's name in the message begins with the set's folder.
        EXPECT_EQ(std::string(why), (c.why[0] == '/' ? dir.path : "") + c.why);
        EXPECT_EQ(folder_entries(dir.path + "/set.hmr.solutions"),
                  (std::vector<std::string>{"01.keys", "02.keys", "03.keys", "04.keys"}));
        proof_path(set_path.c_str(), 1, path, sizeof path);
        EXPECT_EQ(read_file_text(path), "1");
    }
}

}  // namespace
