// The progress record: what it keeps per level set, how it survives other
// sets, odd names and damaged files, and that it is replaced only whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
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
    for (const Name &s : sets) ASSERT_TRUE(write_progress(path.c_str(), s.file, s.title, passed++, nullptr));
    passed = 1;
    for (const Name &s : sets) {
        EXPECT_EQ(read_with_warnings(path, s.file, s.title, &warnings), passed++)
            << s.file << " / " << s.title;
        EXPECT_EQ(warnings, "");
    }

    // Never less than recorded: a game started further on records less.
    ASSERT_TRUE(write_progress(path.c_str(), "levels.hmr", "Moor", 7, nullptr));
    ASSERT_TRUE(write_progress(path.c_str(), "levels.hmr", "Moor", 3, nullptr));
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
        ASSERT_TRUE(write_progress(path.c_str(), "levels.hmr", "Moor", 6, nullptr));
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
    ASSERT_TRUE(write_progress(path.c_str(), "levels.hmr", "Moor", 2, nullptr));
    std::string before = read_file_text(path);

    // No folder to write the new file into.
    std::string nowhere = dir.path + "/missing/progress.txt";
    EXPECT_FALSE(write_progress(nowhere.c_str(), "levels.hmr", "Moor", 3, nullptr));

    // A folder where the record should be: it can be neither read nor
    // replaced, and nothing is left behind.
    std::string blocked = dir.path + "/blocked";
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    std::string warnings;
    EXPECT_EQ(read_with_warnings(blocked, "levels.hmr", "Moor", &warnings), 0);
    EXPECT_NE(warnings.find("Warning: cannot read"), std::string::npos) << warnings;
    EXPECT_FALSE(write_progress(blocked.c_str(), "levels.hmr", "Moor", 3, nullptr));
    EXPECT_EQ(folder_entries(dir.path),
              (std::vector<std::string>{"blocked", "blocked.lock", "progress.txt", "progress.txt.lock"}));
    EXPECT_EQ(read_file_text(path), before);
}
