// Writing level sets: the text comes back as the set it was written from,
// laid out as the shipped set is, and a save either replaces the file with
// one that reads back the same or leaves the old file alone.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tools/moor.h"
#include "alloc.h"
#include "edit.h"
#include "load.h"
#include "save.h"
#include "support.h"

namespace {

std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<std::string> folder_entries(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string format_text(const LEVELSET *set) {
    size_t size = 0;
    char *text = format_levelset(set, &size);
    if (!text) return "";
    std::string out(text, size);
    free(text);
    return out;
}

// Formats a set and reads the text back: empty when the result equals the
// set, else what went wrong.
std::string round_trip(const LEVELSET *set) {
    std::string text = format_text(set);
    LOAD_FAULT fault;
    LEVELSET *back = read_levelset(text.data(), text.size(), &fault);
    if (!back) return std::string("the reader refuses the text: ") + fault.what;
    int equal = levelsets_equal(back, set);
    unload_levelset(back);
    return equal ? "" : "the text reads back as a different set";
}

LEVELSET *read_text(const std::string &text) {
    LOAD_FAULT fault;
    LEVELSET *set = read_levelset(text.data(), text.size(), &fault);
    if (!set) ADD_FAILURE() << "the set does not load: " << fault.what;
    return set;
}

// ---- The writer -------------------------------------------------------------------

// The shipped set is written back byte for byte as it is, so every one of
// its levels loads identically after a save without changes.
TEST(Format, TheShippedSetComesBackByteForByte) {
    const std::string shipped = file_text(source_path("data/levels.hmr"));
    LEVELSET *set = read_text(shipped);
    ASSERT_NE(set, nullptr);
    ASSERT_GT(set->num_levels, 1);
    const std::string text = format_text(set);
    EXPECT_EQ(text, shipped);
    LEVELSET *back = read_text(text);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->num_levels, set->num_levels);
    for (int i = 0; i < set->num_levels; i++)
        EXPECT_TRUE(levels_equal(&back->levels[i], &set->levels[i])) << "level " << i + 1;
    EXPECT_TRUE(levelsets_equal(back, set));
    unload_levelset(back);
    unload_levelset(set);
}

TEST(Format, GeneratedMoorsComeBackAsTheyWere) {
    for (int n : {4, 17, 100, 255})
        for (unsigned long long seed : {1ull, 5ull}) {
            SCOPED_TRACE("moor " + std::to_string(n) + " seed " + std::to_string(seed));
            const std::string moor = moor::make_moor(n, seed);
            LEVELSET *set = read_text(moor);
            ASSERT_NE(set, nullptr);
            EXPECT_EQ(round_trip(set), "");
            EXPECT_EQ(format_text(set), moor);
            unload_levelset(set);
        }
}

TEST(Format, EveryCorpusSetTheReaderTakesComesBack) {
    const std::string dir = source_path("tests/fuzz_corpus");
    int accepted = 0;
    for (const std::string &name : folder_entries(dir)) {
        SCOPED_TRACE(name);
        const std::string text = file_text(dir + "/" + name);
        LEVELSET *set = read_levelset(text.data(), text.size(), nullptr);
        if (!set) continue;
        accepted++;
        EXPECT_EQ(round_trip(set), "");
        unload_levelset(set);
    }
    EXPECT_GE(accepted, 3);
}

// Every cell value a file can give, including those whose character is a
// zero byte, a line break or a blank inside a row, and titles holding a
// zero byte, which the game shows up to that byte.
TEST(Format, EveryValueAFileCanHoldComesBack) {
    std::string row0 = "X", row1 = "X";
    for (int c = 0; c < 128; c++) row0 += (char)c;
    for (int c = 128; c < 256; c++) row1 += (char)c;
    std::string tops;
    for (int x = 0; x < 129; x++) tops += "014567"[x % 6];
    // Every byte in the ground of one level and in the blocks of the other,
    // so that no column stacks past what the reader takes.
    const std::string none(129, '0');
    auto level = [&](const std::string &g0, const std::string &g1, const std::string &b0,
                     const std::string &b1) {
        return "Size (129, 2)\n" + g0 + "\n" + g1 + "\n" + b0 + "\n" + b1 + "\n" + tops + "\n" + tops + "\n" +
               row0 + "\n" + row1 + "\n" +
               "Blowers 2\n(128, 1, 255) 3\n(0, 0, 0) 0\n"
               "Sheep 2147483647 Sheep Needed 2147483647 Initial Sheep Delay 51 "
               "Sheep Interval 2147483647\nPlayer (128, 1) 3\n";
    };
    const std::string levels = level(row0, row1, none, none) + level(none, none, row1, row0);
    const std::string titles[] = {"Every byte", std::string("\0starts with a zero byte", 24),
                                  std::string("zero\0inside", 11), std::string(40, ' ') + "!"};
    for (const std::string &title : titles) {
        SCOPED_TRACE("title of " + std::to_string(title.size()) + " bytes");
        const std::string text = title + "\nLevels 2\n" + levels;
        LEVELSET *set = read_text(text);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(round_trip(set), "");
        if (title == titles[0]) {
            // The characters from ":" to "@" read as 3 to 9, and are written
            // as those digits.
            std::string expected = text;
            for (char &c : expected)
                if (c >= ':' && c <= '@') c = (char)(c - ':' + '3');
            EXPECT_EQ(format_text(set), expected);
        }
        unload_levelset(set);
    }
}

// ---- Saving -----------------------------------------------------------------------

TEST(Save, WritesTheSetBesideNothingElseAndKeepsTheOldPermissions) {
    const std::string dir = make_temp_dir(), path = dir + "/my levels.hmr";
    EDIT_SESSION *s = edit_new("Saved");
    ASSERT_NE(s, nullptr);
    char why[200] = "untouched";
    ASSERT_TRUE(save_levelset(path.c_str(), edit_set(s), why, sizeof why)) << why;
    EXPECT_STREQ(why, "");
    LEVELSET *back = load_levelset(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(levelsets_equal(back, edit_set(s)));
    unload_levelset(back);
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"my levels.hmr"});
    mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);

    // Over an old file: its permissions stay, its text is the new one.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(edit_add_level(s, 1).ok);
    ASSERT_TRUE(edit_set_number(s, 1, EDIT_SHEEP, 7).ok);
    ASSERT_TRUE(save_levelset(path.c_str(), edit_set(s), why, sizeof why)) << why;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(file_text(path), format_text(edit_set(s)));
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"my levels.hmr"});

    // A name without a folder is in the working folder.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    bool saved = save_levelset("plain.hmr", edit_set(s), why, sizeof why);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(saved) << why;
    EXPECT_EQ(file_text(dir + "/plain.hmr"), format_text(edit_set(s)));
    edit_close(s);
}

// A set opened through a link is saved into the file the link names, with
// that file's permissions; the link stays a link, to the same name.
TEST(Save, ThroughALinkWritesTheFileItNamesAndKeepsTheLink) {
    const std::string dir = make_temp_dir();
    ASSERT_EQ(mkdir((dir + "/sets").c_str(), 0755), 0);
    const std::string real = dir + "/sets/real.hmr", link = dir + "/link.hmr";
    write_file(real, "the old set\n");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink("sets/real.hmr", link.c_str()), 0);
    LEVELSET *set = read_text(TINY);
    ASSERT_NE(set, nullptr);
    char why[200] = "";
    ASSERT_TRUE(save_levelset(link.c_str(), set, why, sizeof why)) << why;

    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    char target[256] = "";
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "sets/real.hmr");
    EXPECT_EQ(file_text(real), format_text(set));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"link.hmr", "sets"}));
    EXPECT_EQ(folder_entries(dir + "/sets"), std::vector<std::string>{"real.hmr"});

    // A link to nothing names no file to save into: refused, and nothing is
    // made on either side of it.
    const std::string dangling = dir + "/dangling.hmr";
    ASSERT_EQ(symlink("sets/missing.hmr", dangling.c_str()), 0);
    EXPECT_FALSE(save_levelset(dangling.c_str(), set, why, sizeof why));
    EXPECT_NE(strstr(why, "cannot follow the link"), nullptr) << why;
    EXPECT_EQ(folder_entries(dir + "/sets"), std::vector<std::string>{"real.hmr"});
    unload_levelset(set);
}

// A set its owner made read-only is not saved over, even by the superuser,
// directly or through a link: the save says so and the file stays as it
// was. One saved over never keeps a set-user or set-group bit.
TEST(Save, NoReadOnlySetIsReplacedAndNoSetIdBitCarried) {
    const std::string OLD = "the old set\n";
    LEVELSET *set = read_text(TINY);
    ASSERT_NE(set, nullptr);
    const struct {
        mode_t old;
        bool through_link, saved;
        mode_t now;
    } cases[] = {
        {0444, false, false, 0444},
        {0444, true, false, 0444},
        {04755, false, true, 0755},
        {06664, true, true, 0664},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::oct << c.old << (c.through_link ? " through a link" : ""));
        const std::string dir = make_temp_dir(), path = dir + "/levels.hmr", link = dir + "/link.hmr";
        write_file(path, OLD);
        ASSERT_EQ(chmod(path.c_str(), c.old), 0);
        ASSERT_EQ(symlink("levels.hmr", link.c_str()), 0);
        char why[200] = "";
        errno = 0;
        EXPECT_EQ(save_levelset((c.through_link ? link : path).c_str(), set, why, sizeof why) != 0, c.saved)
            << why;
        if (!c.saved) {
            EXPECT_EQ(errno, EACCES);
            EXPECT_NE(strstr(why, "read-only"), nullptr) << why;
        }
        EXPECT_EQ(file_text(path), c.saved ? format_text(set) : OLD);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.now);
        EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"levels.hmr", "link.hmr"}));
    }
    unload_levelset(set);
}

// The ways a save fails even for root: the name is a folder, the folder is
// missing, the file grows past what the process may write, or the set holds
// a value no text gives back. Each says why, leaves what was at the name as
// it was and leaves no temporary file.
TEST(Save, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
    const std::string OLD = "the old file, which must survive\n";
    LEVELSET *big = read_text(moor::make_moor(64, 2));
    ASSERT_NE(big, nullptr);
    LEVELSET *odd = read_text(TINY);
    ASSERT_NE(odd, nullptr);
    odd->levels[0].ground[1][2] = 250;  // its character would read as a digit

    {
        SCOPED_TRACE("the name is a folder");
        const std::string dir = make_temp_dir(), path = dir + "/levels.hmr";
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        write_file(path + "/inside", OLD);
        char why[200] = "";
        EXPECT_FALSE(save_levelset(path.c_str(), big, why, sizeof why));
        EXPECT_NE(strstr(why, "cannot replace"), nullptr) << why;
        EXPECT_EQ(file_text(path + "/inside"), OLD);
        EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"levels.hmr"});
        EXPECT_FALSE(save_levelset((dir + "/").c_str(), big, why, sizeof why));
        EXPECT_NE(strstr(why, "names a folder"), nullptr) << why;
        EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"levels.hmr"});
    }
    {
        SCOPED_TRACE("the folder is missing");
        const std::string dir = make_temp_dir(), path = dir + "/missing/levels.hmr";
        char why[200] = "";
        EXPECT_FALSE(save_levelset(path.c_str(), big, why, sizeof why));
        EXPECT_NE(strstr(why, strerror(ENOENT)), nullptr) << why;
        EXPECT_TRUE(folder_entries(dir).empty());
    }
    {
        SCOPED_TRACE("the file cannot grow");
        const std::string dir = make_temp_dir(), path = dir + "/levels.hmr";
        write_file(path, OLD);
        struct rlimit was;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
        struct rlimit small = was;
        small.rlim_cur = 4096;
        void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        char why[200] = "";
        int saved = save_levelset(path.c_str(), big, why, sizeof why);
        setrlimit(RLIMIT_FSIZE, &was);
        signal(SIGXFSZ, handler);
        EXPECT_FALSE(saved);
        EXPECT_NE(strstr(why, "cannot write"), nullptr) << why;
        EXPECT_EQ(file_text(path), OLD);
        EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"levels.hmr"});
    }
    {
        SCOPED_TRACE("a value no text gives back");
        const std::string dir = make_temp_dir(), path = dir + "/levels.hmr";
        write_file(path, OLD);
        char why[200] = "";
        EXPECT_FALSE(save_levelset(path.c_str(), odd, why, sizeof why));
        EXPECT_NE(strstr(why, "cannot be written as it is, level 1 reads back different"), nullptr) << why;
        EXPECT_EQ(file_text(path), OLD);
        EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"levels.hmr"});
    }
    unload_levelset(big);
    unload_levelset(odd);
}

// Memory running out at any point of a save: before the rename the old file
// stays; after it (reading back) the new file is whole and the failure says
// it was saved. No temporary file is left either way.
TEST(Save, MemoryRunningOutNeverCostsTheOldFile) {
    const std::string OLD = "the old file\n";
    const std::string dir = make_temp_dir(), path = dir + "/levels.hmr";
    LEVELSET *set = read_text(TINY);
    ASSERT_NE(set, nullptr);
    int failures = 0, after_rename = 0;
    for (long n = 1;; n++) {
        write_file(path, OLD);
        char why[200] = "";
        hm_alloc_arm(n);
        int saved = save_levelset(path.c_str(), set, why, sizeof why);
        hm_alloc_arm(0);
        EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"levels.hmr"});
        if (saved) break;
        failures++;
        EXPECT_NE(strstr(why, "out of memory"), nullptr) << why;
        after_rename += strncmp(why, "saved ", 6) == 0;
        const std::string expected = strncmp(why, "saved ", 6) == 0 ? format_text(set) : OLD;
        EXPECT_EQ(file_text(path), expected) << "failing allocation " << n << ": " << why;
        ASSERT_LT(n, 1000);
    }
    EXPECT_GT(failures, 3);
    EXPECT_GT(after_rename, 0);
    EXPECT_EQ(file_text(path), format_text(set));
    unload_levelset(set);
}

}  // namespace
