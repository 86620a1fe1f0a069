// Recordings of attempts: the key script they are kept in, the files they
// are saved to, and a round trip through the simulator, which must replay a
// recorded attempt to the result the recording states.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "block.h"
#include "load.h"
#include "logic.h"
#include "record.h"
#include "support.h"
#include "support_crash.h"
#include "support_replay.h"

namespace {

std::string script_text(const RECORDING *rec, ATTEMPT_RESULT result, const char *set = "set.hmr",
                        time_t when = 0) {
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    EXPECT_NE(write_key_script(out, rec, result, set, when), 0);
    fclose(out);
    std::string text(buf, size);
    free(buf);
    return text;
}

// The script without its comment lines.
std::string key_lines(const std::string &script) {
    std::string out;
    size_t at = 0;
    while (at < script.size()) {
        size_t end = script.find('\n', at);
        if (end == std::string::npos) end = script.size();
        std::string line = script.substr(at, end - at);
        if (line.empty() || line[0] != '#') out += line + "\n";
        at = end + 1;
    }
    return out;
}

INPUT keys(const char *letters) {
    INPUT in{};
    for (const char *p = letters; *p; p++) {
        switch (*p) {
        case 'L': in.left = 1; break;
        case 'R': in.right = 1; break;
        case 'A': in.forward = 1; break;
        case 'Z': in.backward = 1; break;
        case 'S': in.action = 1; break;
        case 'U': in.up = 1; break;
        case 'D': in.down = 1; break;
        }
    }
    return in;
}

}  // namespace

TEST(Record, ResultInTheSimulatorsWords) {
    struct Case {
        ATTEMPT_RESULT result;
        long long ticks;
        const char *text;
    } cases[] = {
        {{3, 2, 3}, 1200, "saved 3 lost 2 needed 3 ticks 1200 passed"},
        {{2, 3, 3}, 1, "saved 2 lost 3 needed 3 ticks 1 failed"},
        {{0, 0, 0}, 0, "saved 0 lost 0 needed 0 ticks 0 passed"},
        {{0, 0, 1}, 4000000000LL, "saved 0 lost 0 needed 1 ticks 4000000000 failed"},
    };
    for (const Case &c : cases) {
        char out[160];
        ASSERT_TRUE(format_result(out, sizeof out, c.result, c.ticks));
        EXPECT_STREQ(out, c.text);
    }
    char tiny[10];
    EXPECT_FALSE(format_result(tiny, sizeof tiny, {1, 1, 1}, 5));
}

// Only changes of the keys are written, from tick 1 on, each with the
// letters the simulator reads; Esc names the tick that did not run.
TEST(Record, ScriptHoldsTheKeysOfEveryTick) {
    RECORDING *rec = start_recording(4, 17);
    ASSERT_NE(rec, nullptr);
    const char *held[] = {"", "", "S", "S", "LRAZSUD", "LRAZSUD", "LRAZSUD", "R", "", "", ""};
    for (const char *k : held) record_tick(rec, keys(k));
    record_esc(rec);
    std::string text = script_text(rec, {1, 2, 3});
    EXPECT_EQ(script_comment(text, "replay"), "--level 4 --rand-skip 17");
    EXPECT_EQ(script_comment(text, "result"), "saved 1 lost 2 needed 3 ticks 11 failed");
    EXPECT_EQ(key_lines(text), "1 -\n3 S\n5 LRAZSUD\n8 R\n9 -\n12 esc\n");
    // Every line that is not a key line is a comment the simulator skips.
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    free_recording(rec);

    // An attempt that ended by itself has no Esc line; a file name with a
    // line feed cannot break out of its comment.
    rec = start_recording(1, 0);
    ASSERT_NE(rec, nullptr);
    record_tick(rec, keys("A"));
    text = script_text(rec, {1, 0, 1}, "two\nlines.hmr");
    EXPECT_EQ(key_lines(text), "1 A\n");
    EXPECT_EQ(script_comment(text, "result"), "saved 1 lost 0 needed 1 ticks 1 passed");
    EXPECT_NE(text.find("two?lines.hmr"), std::string::npos);
    free_recording(rec);

    // Null recordings are allowed everywhere a game without --record goes.
    record_tick(nullptr, keys("S"));
    record_esc(nullptr);
    free_recording(nullptr);
}

// Attempts played here through the logic, tick by tick, are recorded, and
// the simulator replays each recording, with the options it names, to the
// result it states. The block pipeline has been drawn from beforehand, as
// earlier attempts would have, so the recorded skip matters: the first case
// drops a block whose kind depends on it.
TEST(Record, SimulatorReplaysARecordingToItsResult) {
    ScratchDir dir;
    const std::string set_path = source_path("tests/fixtures/e2e/recorded.hmr");
    LEVELSET *set = load_levelset(set_path.c_str());
    ASSERT_NE(set, nullptr);
    struct Case {
        const char *name;
        int level;
        int earlier_draws;
        long long esc_after;  // 0: until the level ends by itself
        std::vector<std::pair<long long, const char *>> changes;
    } cases[] = {
        {"a block in the way, to the end", 1, 3, 0, {{1, "S"}, {5, ""}, {60, "L"}, {62, ""}}},
        {"nothing, to the end", 2, 0, 0, {}},
        {"left with Esc", 2, 2, 333, {{10, "R"}, {90, "DU"}, {100, "A"}}},
    };
    // One deal runs on through the attempts, as in the game.
    DEAL deal = game_deal(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < c.earlier_draws; i++) new_pipeline_block(&deal);
        LEVEL *level = &set->levels[c.level - 1];
        RECORDING *rec = start_recording(c.level, deal.draws);
        ASSERT_NE(rec, nullptr);
        STATE *state = init_state(level, &deal);
        ASSERT_NE(state, nullptr);
        INPUT held{};
        size_t next = 0;
        for (long long t = 1; t < 100000; t++) {
            if (next < c.changes.size() && c.changes[next].first == t) held = keys(c.changes[next++].second);
            if (c.esc_after && t > c.esc_after) {
                record_esc(rec);
                break;
            }
            record_tick(rec, held);
            if (update_logic(state, held)) break;
        }
        ATTEMPT_RESULT result = {state->sheep_saved, state->sheep_lost, level->sheep_needed};
        char path[4096];
        ASSERT_TRUE(save_recording(dir.path.c_str(), rec, result, "recorded.hmr", 0, path, sizeof path));
        std::string script = read_file_text(path);
        std::vector<std::string> args = {set_path};
        for (const std::string &w : split_words(script_comment(script, "replay"))) args.push_back(w);
        args.push_back("--keys");
        args.push_back(path);
        SimRun run = run_sim(args);
        EXPECT_EQ(run.last_line,
                  "level " + std::to_string(c.level) + ": " + script_comment(script, "result"));
        EXPECT_EQ(run.status, state->sheep_saved >= level->sheep_needed ? 0 : 2);
        if (c.esc_after) {
            EXPECT_NE(script_comment(script, "result").find(" ticks 333 "), std::string::npos);
        }
        deal = state->deal;
        shut_down_state(state);
        free_recording(rec);
    }
    unload_levelset(set);
}

// Saved files never replace one another nor anything else in the folder,
// and only whole files are left behind.
TEST(Record, SavesUnderFreshNamesOnly) {
    ScratchDir dir;
    RECORDING *rec = start_recording(7, 42);
    ASSERT_NE(rec, nullptr);
    record_tick(rec, keys("S"));
    const time_t when = 86400 * 365;
    char first[4096], second[4096], third[4096];
    ASSERT_TRUE(save_recording(dir.path.c_str(), rec, {0, 1, 1}, "s.hmr", when, first, sizeof first));
    ASSERT_TRUE(save_recording(dir.path.c_str(), rec, {0, 1, 1}, "s.hmr", when, second, sizeof second));
    EXPECT_STRNE(first, second);
    std::string name = std::string(first).substr(dir.path.size() + 1);
    EXPECT_NE(name.find("-level07-"), std::string::npos) << name;

    // A file of someone else's under the next name is left alone.
    std::string next_name = std::string(second);
    next_name.replace(next_name.size() - 7, 7, "-3.keys");
    FILE *f = fopen(next_name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("mine\n", f);
    fclose(f);
    ASSERT_TRUE(save_recording(dir.path.c_str(), rec, {0, 1, 1}, "s.hmr", when, third, sizeof third));
    EXPECT_EQ(read_file_text(next_name), "mine\n");
    EXPECT_EQ(std::string(third).substr(std::string(third).size() - 7), "-4.keys");

    std::string expected = script_text(rec, {0, 1, 1}, "s.hmr");
    EXPECT_EQ(read_file_text(first), read_file_text(second));
    EXPECT_EQ(key_lines(read_file_text(third)), key_lines(expected));
    EXPECT_EQ(script_comment(read_file_text(third), "replay"), script_comment(expected, "replay"));
    EXPECT_EQ(folder_entries(dir.path).size(), 4u) << "a part-written file was left";

    // A folder that is not there: nothing is written, and errno says why.
    std::string missing = dir.path + "/missing";
    errno = 0;
    EXPECT_FALSE(save_recording(missing.c_str(), rec, {0, 1, 1}, "s.hmr", when, first, sizeof first));
    EXPECT_EQ(errno, ENOENT);
    free_recording(rec);
}

// The name of the first recording of level 7 made at `when`.
static std::string first_name(const std::string &dir, time_t when) {
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", localtime(&when));
    return dir + "/" + stamp + "-level07-1.keys";
}

// Links planted in a shared recordings folder, under the names a recording
// would take or once wrote through: none is ever written through, and the
// recording is saved all the same.
TEST(Record, LinksPlantedUnderItsNamesAreNeverWrittenThrough) {
    ScratchDir dir;
    RECORDING *rec = start_recording(7, 0);
    ASSERT_NE(rec, nullptr);
    record_tick(rec, keys("S"));
    const time_t when = 86400 * 365;
    const std::string victim = dir.path + "/victim", first = first_name(dir.path, when);
    FILE *f = fopen(victim.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("precious\n", f);
    fclose(f);
    ASSERT_EQ(symlink(victim.c_str(), (first + ".part").c_str()), 0);
    char path[4096];
    ASSERT_TRUE(save_recording(dir.path.c_str(), rec, {0, 1, 1}, "s.hmr", when, path, sizeof path));
    EXPECT_EQ(read_file_text(victim), "precious\n");
    EXPECT_EQ(std::string(path), first);
    EXPECT_EQ(read_file_text(path), script_text(rec, {0, 1, 1}, "s.hmr", when));
    struct stat st;
    ASSERT_EQ(lstat((first + ".part").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A link under the final name itself, even one to nowhere, is a name
    // taken: the recording takes the next, and no file appears at the end
    // of the link.
    const std::string second = first.substr(0, first.size() - 7) + "-2.keys";
    const std::string nowhere = dir.path + "/nowhere";
    ASSERT_EQ(symlink(nowhere.c_str(), second.c_str()), 0);
    ASSERT_TRUE(save_recording(dir.path.c_str(), rec, {0, 1, 1}, "s.hmr", when, path, sizeof path));
    EXPECT_EQ(std::string(path).substr(std::string(path).size() - 7), "-3.keys");
    EXPECT_NE(access(nowhere.c_str(), F_OK), 0);
    free_recording(rec);
}

// A crash at any point of saving a recording leaves nothing under a
// recording's name: the name is taken only by the whole, flushed file.
TEST(Record, ACrashBeforeItIsWholeLeavesNoRecordingBehind) {
    ScratchDir dir;
    RECORDING *rec = start_recording(7, 0);
    ASSERT_NE(rec, nullptr);
    for (int t = 0; t < 500; t++) record_tick(rec, keys(t % 3 ? "S" : "L"));
    const time_t when = 86400 * 365;
    const auto save = [&] {
        char path[4096];
        save_recording(dir.path.c_str(), rec, {0, 1, 1}, "s.hmr", when, path, sizeof path);
    };
    std::vector<std::string> steps = steps_of(save);
    ASSERT_EQ(steps, (std::vector<std::string>{"sealed", "published"}));
    ASSERT_EQ(visible_entries(dir.path).size(), 1u);
    ASSERT_EQ(unlink(first_name(dir.path, when).c_str()), 0);

    // Written and flushed, not yet published: there is no recording.
    ASSERT_TRUE(crash_at_step(save, 1));
    EXPECT_TRUE(visible_entries(dir.path).empty());
    // Published: it is whole.
    ASSERT_TRUE(crash_at_step(save, 2));
    EXPECT_EQ(visible_entries(dir.path),
              std::vector<std::string>{first_name(dir.path, when).substr(dir.path.size() + 1)});
    EXPECT_EQ(read_file_text(first_name(dir.path, when)), script_text(rec, {0, 1, 1}, "s.hmr", when));
    free_recording(rec);
}

TEST(Record, MakesTheFolderAndThoseAboveIt) {
    ScratchDir dir;
    std::string nested = dir.path + "/a/b//c/";
    ASSERT_TRUE(make_folder(nested.c_str()));
    struct stat st;
    ASSERT_EQ(stat((dir.path + "/a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(make_folder(nested.c_str())) << "an existing folder is fine";

    std::string file = dir.path + "/a/file";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    errno = 0;
    EXPECT_FALSE(make_folder(file.c_str()));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(make_folder((file + "/below").c_str()));
}
