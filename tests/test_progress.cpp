// The progress record: what it keeps per level set, how it survives other
// sets, odd names and damaged files, and that it is replaced only whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "progress.h"
#include "support_replay.h"

namespace {

void write_text(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// read_progress with its warnings caught.
int read_with_warnings(const std::string &path, const char *name, const char *title, std::string *warnings) {
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    int passed = read_progress(path.c_str(), name, title, out);
    fclose(out);
    *warnings = std::string(buf, size);
    free(buf);
    return passed;
}

const std::string HEADER = "hurdlemoor progress 1\n";

}  // namespace

// Each set is known by its file name as given and its title; the record of
// one never disturbs another, and never goes back.
TEST(Progress, KeepsTheLevelsPassedPerSet) {
    ScratchDir dir;
    std::string path = dir.path + "/progress.txt";
    std::string warnings;
    EXPECT_EQ(read_with_warnings(path, "levels.hmr", "Moor", &warnings), 0);
    EXPECT_EQ(warnings, "") << "a missing file is no progress yet, not a fault";

    struct Name {
        const char *file, *title;
    } sets[] = {
        {"levels.hmr", "Moor"},
        {"levels.hmr", "Another moor"},               // same file, another set
        {"./levels.hmr", "Moor"},                     // named differently
        {"we\tird\n%41 name.hmr", "100% \x01 sure"},  // bytes the format must escape
        {"other.hmr", ""},
    };
    int passed = 1;
    for (const Name &s : sets) ASSERT_TRUE(write_progress(path.c_str(), s.file, s.title, passed++));
    passed = 1;
    for (const Name &s : sets) {
        EXPECT_EQ(read_with_warnings(path, s.file, s.title, &warnings), passed++)
            << s.file << " / " << s.title;
        EXPECT_EQ(warnings, "");
    }

    // Never less than recorded: a game started further on records less.
    ASSERT_TRUE(write_progress(path.c_str(), "levels.hmr", "Moor", 7));
    ASSERT_TRUE(write_progress(path.c_str(), "levels.hmr", "Moor", 3));
    EXPECT_EQ(read_progress(path.c_str(), "levels.hmr", "Moor", nullptr), 7);
    EXPECT_EQ(read_progress(path.c_str(), "levels.hmr", "Another moor", nullptr), 2);

    // Only the file itself and its lock are in the folder: the temporary
    // one became the file.
    EXPECT_EQ(folder_entries(dir.path), (std::vector<std::string>{"progress.txt", "progress.txt.lock"}));
    std::string text = read_file_text(path);
    EXPECT_EQ(text.rfind(HEADER, 0), 0u);
    EXPECT_NE(text.find("7\tlevels.hmr\tMoor\n"), std::string::npos);
    EXPECT_NE(text.find("4\twe%09ird%0A%2541 name.hmr\t100%25 %01 sure\n"), std::string::npos) << text;
}

// A file that is not a record, or lines in it that cannot be read, are
// passed over with a warning; good lines still count, and the next record
// written is sound again.
TEST(Progress, DamagedOrForeignFilesAreIgnoredWithAWarning) {
    ScratchDir dir;
    std::string path = dir.path + "/progress.txt";
    struct Case {
        const char *name;
        std::string contents;
        int passed;           // what read_progress finds for levels.hmr / Moor
        const char *warning;  // a part of the warning
        int other_kept;       // what other.hmr / Other keeps after a write, -1: no entry
    } cases[] = {
        {"foreign", "my shopping list\n5\tlevels.hmr\tMoor\n", 0, "progress.txt: it is not a progress record",
         0},
        {"empty", "", 0, "it is not a progress record", 0},
        {"binary header", std::string("hurdlemoor progress 1\0\n", 23), 0, "not a progress record", 0},
        {"bad number", HEADER + "x5\tlevels.hmr\tMoor\n2\tother.hmr\tOther\n", 0,
         "the number of levels passed is not a number", 2},
        {"missing title", HEADER + "5\tlevels.hmr\n2\tother.hmr\tOther\n", 0, "line 2 of", 2},
        {"too large", HEADER + "99999999999\tlevels.hmr\tMoor\n", 0, "too large", -1},
        {"zero byte", HEADER + std::string("5\tlevels.h\0mr\tMoor\n", 19) + "2\tother.hmr\tOther\n", 0,
         "not text", 2},
        {"overlong line", HEADER + std::string(20000, 'x') + "\n3\tlevels.hmr\tMoor\n", 3, "line 2 of", -1},
        {"raw control byte", HEADER + "5\tlevels.hmr\tMo\x02or\n", 0, "bad characters", -1},
        {"bad escape", HEADER + "5\tlevels.hmr\tMoor%4\n", 0, "bad characters", -1},
        {"sound, with comments, blank lines and CRLF",
         HEADER + "# note\r\n\r\n4\tlevels.hmr\tMoor\r\n2\tother.hmr\tOther\n", 4, "", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_text(path, c.contents);
        std::string warnings;
        EXPECT_EQ(read_with_warnings(path, "levels.hmr", "Moor", &warnings), c.passed);
        if (*c.warning) {
            EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
            EXPECT_EQ(warnings.rfind("Warning: ", 0), 0u) << warnings;
        } else {
            EXPECT_EQ(warnings, "");
        }
        ASSERT_TRUE(write_progress(path.c_str(), "levels.hmr", "Moor", 6));
        EXPECT_EQ(read_with_warnings(path, "levels.hmr", "Moor", &warnings), 6);
        EXPECT_EQ(warnings, "") << "the rewritten file is sound";
        EXPECT_EQ(read_progress(path.c_str(), "other.hmr", "Other", nullptr),
                  c.other_kept < 0 ? 0 : c.other_kept);
    }
}

// A record that cannot be replaced stays as it was, and a write that fails
// says so instead of pretending.
TEST(Progress, FailedWriteKeepsTheEarlierRecord) {
    ScratchDir dir;
    std::string path = dir.path + "/progress.txt";
    ASSERT_TRUE(write_progress(path.c_str(), "levels.hmr", "Moor", 2));
    std::string before = read_file_text(path);

    // No folder to write the new file into.
    std::string nowhere = dir.path + "/missing/progress.txt";
    EXPECT_FALSE(write_progress(nowhere.c_str(), "levels.hmr", "Moor", 3));

    // A folder where the record should be: it can be neither read nor
    // replaced, and nothing is left behind.
    std::string blocked = dir.path + "/blocked";
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    std::string warnings;
    EXPECT_EQ(read_with_warnings(blocked, "levels.hmr", "Moor", &warnings), 0);
    EXPECT_NE(warnings.find("Warning: cannot read " + blocked + " (not a regular file)"), std::string::npos)
        << warnings;
    errno = 0;
    EXPECT_FALSE(write_progress(blocked.c_str(), "levels.hmr", "Moor", 3));
    EXPECT_EQ(errno, EINVAL) << strerror(errno);
    EXPECT_EQ(folder_entries(dir.path),
              (std::vector<std::string>{"blocked", "blocked.lock", "progress.txt", "progress.txt.lock"}));
    EXPECT_EQ(read_file_text(path), before);
}

// One damaged byte in the header hides every line of a record: the next pass
// keeps the file aside, whole, says where, and never replaces a file kept
// earlier.
TEST(Progress, ARecordTheGameCannotReadIsKeptAsideNotReplaced) {
    ScratchDir dir;
    std::string path = dir.path + "/progress.txt";
    const std::string sound = HEADER + "5\tother.hmr\tOther\n3\tlevels.hmr\tMoor\n";
    std::string header_hit = sound;
    header_hit[3] ^= 0x20;
    const std::string line_hit = HEADER + "5\tother.hmr\tOther\n3\tlevels.hmr\tMo\x02or\n";
    const struct {
        std::string contents;
        const char *kept_as;
    } cases[] = {
        {header_hit, "progress.txt.damaged"},
        {line_hit, "progress.txt.damaged-2"},
        {header_hit + "\n", "progress.txt.damaged-3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kept_as);
        write_text(path, c.contents);
        char *buf = nullptr;
        size_t size = 0;
        FILE *warnings = open_memstream(&buf, &size);
        ASSERT_TRUE(write_progress(path.c_str(), "levels.hmr", "Moor", 4, warnings));
        fclose(warnings);
        std::string said(buf, size);
        free(buf);
        EXPECT_EQ(said, "Warning: " + path + " is kept as " + dir.path + "/" + c.kept_as +
                            ": the game could not read all of it.\n");
        EXPECT_EQ(read_file_text(dir.path + "/" + c.kept_as), c.contents);
        EXPECT_EQ(read_progress(path.c_str(), "levels.hmr", "Moor", nullptr), 4);
    }
    // The record kept first is still as it was.
    EXPECT_EQ(read_file_text(dir.path + "/progress.txt.damaged"), header_hit);
    // A sound line of a record with damaged ones is carried over as well.
    write_text(path, line_hit);
    ASSERT_TRUE(write_progress(path.c_str(), "levels.hmr", "Moor", 4));
    EXPECT_EQ(read_progress(path.c_str(), "other.hmr", "Other", nullptr), 5);

    // A sound record that is read-only is not replaced.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const std::string kept = read_file_text(path);
    EXPECT_FALSE(write_progress(path.c_str(), "levels.hmr", "Moor", 5));
    EXPECT_EQ(read_file_text(path), kept);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// Games passing levels of different sets at the same time each update the
// record many times over: no update is lost, and no reader ever sees a
// set's record go down.
TEST(Progress, WritersAtTheSameTimeLoseNothing) {
    ScratchDir dir;
    const std::string path = dir.path + "/progress.txt";
    const int PASSES = 120;
    const char *const SETS[] = {"a.hmr", "b.hmr", "c.hmr"};
    std::map<pid_t, int> running;
    for (const char *set : SETS) {
        pid_t child = fork();
        if (child == 0) {
            int ok = 1;
            for (int n = 1; n <= PASSES; n++) ok &= write_progress(path.c_str(), set, "Moor", n);
            _exit(ok ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        running[child] = -1;
    }
    std::map<std::string, int> seen;
    int went_down = 0;
    for (size_t done = 0; done < running.size();) {
        for (const char *set : SETS) {
            int now = read_progress(path.c_str(), set, "Moor", nullptr);
            if (now < seen[set]) went_down++;
            seen[set] = now;
        }
        for (auto &[child, status] : running) {
            int raw;
            if (status < 0 && waitpid(child, &raw, WNOHANG) == child) {
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
                done++;
            }
        }
    }
    for (const auto &[child, status] : running) EXPECT_EQ(status, 0) << "a writer failed";
    EXPECT_EQ(went_down, 0);
    for (const char *set : SETS) EXPECT_EQ(read_progress(path.c_str(), set, "Moor", nullptr), PASSES) << set;
}

// Levels passed with help are listed beside the count, set by set: the
// count reads as before (to an older game the list is a comment), every
// later write keeps the list, and the file stays one the game reads
// without a warning.
TEST(Progress, LevelsPassedWithHelpAreAnAdditionTheCountReadsThrough) {
    ScratchDir dir;
    std::string path = dir.path + "/progress.txt";
    ASSERT_TRUE(write_progress(path.c_str(), "levels.hmr", "Moor", 4));
    ASSERT_TRUE(write_progress(path.c_str(), "other.hmr", "Other", 2));
    for (int level : {3, 1, 3, 12}) ASSERT_TRUE(write_progress_help(path.c_str(), "levels.hmr", "Moor", level));
    ASSERT_TRUE(write_progress_help(path.c_str(), "other.hmr", "Other", 2));
    // Later writes of the count, by this set and another, keep the lists.
    ASSERT_TRUE(write_progress(path.c_str(), "levels.hmr", "Moor", 5));
    ASSERT_TRUE(write_progress(path.c_str(), "third.hmr", "Third", 1));
    EXPECT_EQ(read_file_text(path), HEADER +
                                        "# Levels passed in a row from the first, the level set's file name and its\n"
                                        "# title, separated by tabs. Written by the game.\n"
                                        "2\tother.hmr\tOther\n#help\t2\tother.hmr\tOther\n"
                                        "5\tlevels.hmr\tMoor\n#help\t1,3,12\tlevels.hmr\tMoor\n"
                                        "1\tthird.hmr\tThird\n");
    std::string warnings;
    EXPECT_EQ(read_with_warnings(path, "levels.hmr", "Moor", &warnings), 5);
    EXPECT_EQ(warnings, "");
    const struct {
        const char *name, *title;
        int level, helped;
    } cases[] = {
        {"levels.hmr", "Moor", 1, 1}, {"levels.hmr", "Moor", 3, 1},  {"levels.hmr", "Moor", 12, 1},
        {"levels.hmr", "Moor", 2, 0}, {"levels.hmr", "Moor", 5, 0},  {"other.hmr", "Other", 2, 1},
        {"other.hmr", "Other", 3, 0}, {"third.hmr", "Third", 1, 0}, {"levels.hmr", "Another", 3, 0},
    };
    // The record read once for a whole screen says the same of each.
    PROGRESS_RECORD record;
    read_progress_record(path.c_str(), &record, nullptr);
    EXPECT_EQ(progress_marks(&record, "levels.hmr", "Moor").passed, 5);
    EXPECT_EQ(progress_marks(&record, "other.hmr", "Other").passed, 2);
    EXPECT_EQ(progress_marks(&record, "levels.hmr", "Another").passed, 0);
    for (const auto &c : cases) {
        EXPECT_EQ(read_progress_help(path.c_str(), c.name, c.title, c.level), c.helped)
            << c.name << " " << c.title << " level " << c.level;
        PROGRESS_MARKS marks = progress_marks(&record, c.name, c.title);
        EXPECT_EQ(progress_helped(&marks, c.level), c.helped == 1)
            << c.name << " " << c.title << " level " << c.level;
    }
    // A comment that only looks like a list is a comment, as before.
    write_text(path, HEADER + "3\tlevels.hmr\tMoor\n#help me\tlevels.hmr\tMoor\n#help\t2\tlevels.hmr\n");
    EXPECT_EQ(read_with_warnings(path, "levels.hmr", "Moor", &warnings), 3);
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(read_progress_help(path.c_str(), "levels.hmr", "Moor", 2), 0);
    EXPECT_FALSE(write_progress_help(path.c_str(), "levels.hmr", "Moor", 0));
}

// A set's list of levels passed with help given twice (a line added by
// hand) loses none of them: reading merges the lines, and the next write
// keeps them all on one line.
TEST(Progress, ASetsHelpListGivenTwiceKeepsEveryLevel) {
    ScratchDir dir;
    std::string path = dir.path + "/progress.txt";
    write_text(path,
               HEADER +
                   "4\tlevels.hmr\tMoor\n#help\t3\tlevels.hmr\tMoor\n2\tother.hmr\tOther\n"
                   "#help\t5,1\tlevels.hmr\tMoor\n#help\t2\tother.hmr\tOther\n#help\t1\tother.hmr\tOther\n");
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        PROGRESS_RECORD record;
        read_progress_record(path.c_str(), &record, nullptr);
        const struct {
            const char *name, *title;
            int level, helped;
        } cases[] = {
            {"levels.hmr", "Moor", 1, 1}, {"levels.hmr", "Moor", 3, 1}, {"levels.hmr", "Moor", 5, 1},
            {"levels.hmr", "Moor", 2, 0}, {"other.hmr", "Other", 1, 1}, {"other.hmr", "Other", 2, 1},
            {"other.hmr", "Other", 3, 0},
        };
        for (const auto &c : cases) {
            EXPECT_EQ(read_progress_help(path.c_str(), c.name, c.title, c.level), c.helped)
                << c.name << " level " << c.level;
            PROGRESS_MARKS marks = progress_marks(&record, c.name, c.title);
            EXPECT_EQ(progress_helped(&marks, c.level), c.helped == 1) << c.name << " level " << c.level;
        }
    };
    check("as written by hand");
    ASSERT_TRUE(write_progress_help(path.c_str(), "levels.hmr", "Moor", 4));
    check("after a write");
    std::string text = read_file_text(path);
    EXPECT_NE(text.find("\n#help\t1,3,4,5\tlevels.hmr\tMoor\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("#help\t3\tlevels.hmr"), std::string::npos) << text;
}
