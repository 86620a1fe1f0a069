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
    ASSERT_EQ(renumber_proofs(other.c_str(), swap, 2, 2, why, sizeof why), 1) << why;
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

int renumber(const Renumbering &c, const std::string &set_path, char *why, size_t why_size) {
    return renumber_proofs(set_path.c_str(), c.new_numbers.data(), (int32_t)c.new_numbers.size(), c.new_count,
                           why, why_size);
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
        lay_out_proofs(c, set_path, dir.path);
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
            lay_out_proofs(c, set_path, whole.path);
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
            lay_out_proofs(c, set_path, dir.path);
            ASSERT_TRUE(crash_at_step([&] { renumber(c, set_path, nullptr, 0); }, (int)k));
            char why[1024] = "";
            int recovered = 0;
            ASSERT_EQ(recover_renumbering(set_path.c_str(), &recovered, why, sizeof why), 1) << why;
            EXPECT_EQ(solutions_on_disk(dir.path), k - 1 >= journaled ? after : before);
            EXPECT_EQ(recovered, k - 1 >= journaled && k < steps.size());
        }
    }
}

// A set of n copies of the tiny level under a title, as text.
std::string tiny_levels(const std::string &title, int n) {
    const std::string level = TINY.substr(TINY.find("Size "));
    std::string text = title + "\nLevels " + std::to_string(n) + "\n";
    for (int i = 0; i < n; i++) text += level;
    return text;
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
            save_set_with_proofs(set_path.c_str(), set, c.new_numbers.data(), old_count, nullptr, nullptr, 0);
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

// The level checker completes a renumbering a crash cut short, as the editor
// does when it opens the set.
TEST(Proof, TheLevelCheckerCompletesACutShortRenumbering) {
    const Renumbering &c = RENUMBERINGS[1];
    ScratchDir dir;
    const std::string set_path = dir.path + "/set.hmr";
    write_text(set_path, TINY);
    lay_out_proofs(c, set_path, dir.path);
    // Stopped once the journal is written and the first proof has stepped
    // aside.
    ASSERT_TRUE(crash_at_step([&] { renumber(c, set_path, nullptr, 0); }, 4));
    ASSERT_NE(solutions_on_disk(dir.path).count("renumbering"), 0u);
    std::string command = "'" + build_path("hurdlemoor-check") + "' '" + set_path + "' 2>&1";
    FILE *out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string said;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, out)) said += buffer;
    EXPECT_EQ(pclose(out), 0) << said;
    EXPECT_EQ(said, set_path + ": finished renumbering the proofs, cut short before\n" + set_path +
                        ": level 1: 3 x 2, 1 blower, 5 sheep, 3 needed\n");
    std::map<std::string, std::string> want;
    for (const auto &[now, was] : c.after)
        want["0" + std::to_string(now) + ".keys"] = "proof of old level " + std::to_string(was) + "\n";
    EXPECT_EQ(solutions_on_disk(dir.path), want);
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
        EXPECT_EQ(renumber_proofs(set_path.c_str(), c.new_numbers.data(), 3, c.new_count, why, sizeof why),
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
