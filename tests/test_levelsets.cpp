// The level sets the menu offers: the shipped one first, then the player's
// own in levels/ and in folders of their own there, sorted, each with its
// title, count and progress, and a refused one with the reader's reason.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "levelsets.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// The sets listed in the folder dir, as the menu lists them from there.
std::vector<SET_ENTRY> list_in(const std::string &dir) {
    char here[4096];
    EXPECT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(chdir(dir.c_str()), 0);
    std::vector<SET_ENTRY> sets = list_level_sets("progress.txt");
    EXPECT_EQ(chdir(here), 0);
    return sets;
}

void put(const std::string &path, const std::string &text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_of(const std::vector<SET_ENTRY> &sets) {
    std::vector<std::string> names;
    for (const SET_ENTRY &e : sets) names.push_back(e.name);
    return names;
}

}  // namespace

TEST(LevelSets, ListsTheShippedSetAndThePlayersOwn) {
    std::string dir = make_temp_dir();
    auto put = [&](const std::string &name, const std::string &text) {
        fs::create_directories(fs::path(dir + "/" + name).parent_path());
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    };
    std::string shipped = TINY;
    put("levels.hmr", shipped);
    put("levels/b.hmr", tiny_with(TINY.substr(0, TINY.find('\n')), "Second"));
    put("levels/a/own.hmr", tiny_with(TINY.substr(0, TINY.find('\n')), "Third"));
    put("levels/broken.hmr", tiny_with("Levels 1", "Levels one"));
    put("levels/notes.txt", "not a set");
    put("levels/a/deeper/too.hmr", TINY);  // one folder down only
    std::string title = TINY.substr(0, TINY.find('\n'));
    put("progress.txt", "hurdlemoor progress 1\n1\tlevels/b.hmr\tSecond\n5\tlevels.hmr\t" + title + "\n");

    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::vector<SET_ENTRY> sets = list_level_sets("progress.txt");
    ASSERT_EQ(chdir(here), 0);

    ASSERT_EQ(sets.size(), 4u);
    EXPECT_EQ(sets[0].name, "levels.hmr");
    EXPECT_EQ(sets[1].name, "levels/a/own.hmr");
    EXPECT_EQ(sets[2].name, "levels/b.hmr");
    EXPECT_EQ(sets[3].name, "levels/broken.hmr");
    EXPECT_TRUE(sets[0].readable);
    EXPECT_EQ(sets[0].title, title);
    EXPECT_EQ(sets[0].levels, 1);
    EXPECT_EQ(sets[0].passed, 1) << "more passed than the set has";
    EXPECT_EQ(sets[1].title, "Third");
    EXPECT_EQ(sets[1].passed, 0);
    EXPECT_EQ(sets[2].passed, 1);
    EXPECT_FALSE(sets[3].readable);
    // The reader's words, as the game and the checker print them.
    EXPECT_EQ(sets[3].reason.rfind("levels/broken.hmr:2:", 0), 0u) << sets[3].reason;
    EXPECT_EQ(sets[3].reason.find('\n'), std::string::npos);
}

// However many sets there are, the progress record is read once for the
// list (it may hold thousands of lines); a file reached by two names is
// listed once; and what the list reads of one set is bounded.
TEST(LevelSets, ReadsTheRecordOnceAndEachFileOnceWithinABound) {
    std::string dir = make_temp_dir();
    std::string title = TINY.substr(0, TINY.find('\n'));
    put(dir + "/levels.hmr", TINY);
    std::string record = "hurdlemoor progress 1\n";
    for (const char *name : {"a", "b", "c", "d", "e", "f"}) {
        put(dir + "/levels/" + name + ".hmr", tiny_with(title, name));
        record += "1\tlevels/" + std::string(name) + ".hmr\t" + name + "\n";
    }
    put(dir + "/progress.txt", record);
    // levels/here leads back into levels/, and levels/b2.hmr is another
    // name of a.hmr: neither adds a set.
    ASSERT_EQ(symlink(".", (dir + "/levels/here").c_str()), 0);
    ASSERT_EQ(link((dir + "/levels/a.hmr").c_str(), (dir + "/levels/b2.hmr").c_str()), 0);
    // A file far beyond any set is refused by its size, unread.
    put(dir + "/levels/huge.hmr", "");
    ASSERT_EQ(truncate((dir + "/levels/huge.hmr").c_str(), (off_t)LISTED_SET_LIMIT + 1), 0);

    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Closes are watched too, since identical events in a row count as one.
    ASSERT_GE(inotify_add_watch(watch, (dir + "/progress.txt").c_str(), IN_OPEN | IN_CLOSE), 0);
    ASSERT_GE(inotify_add_watch(watch, (dir + "/levels/huge.hmr").c_str(), IN_OPEN | IN_CLOSE), 0);
    std::vector<SET_ENTRY> sets = list_in(dir);
    int opened_record = 0, opened_huge = 0;
    alignas(struct inotify_event) char events[65536];
    ssize_t n;
    while ((n = read(watch, events, sizeof events)) > 0)
        for (char *p = events; p < events + n;
             p += sizeof(struct inotify_event) + ((struct inotify_event *)p)->len) {
            const struct inotify_event *e = (const struct inotify_event *)p;
            if (e->mask & IN_OPEN) (e->wd == 1 ? opened_record : opened_huge)++;
        }
    close(watch);

    EXPECT_EQ(opened_record, 1);
    EXPECT_EQ(opened_huge, 0);
    EXPECT_EQ(names_of(sets),
              (std::vector<std::string>{"levels.hmr", "levels/a.hmr", "levels/b.hmr", "levels/c.hmr",
                                        "levels/d.hmr", "levels/e.hmr", "levels/f.hmr", "levels/huge.hmr"}));
    for (size_t i = 1; i + 1 < sets.size(); i++) EXPECT_EQ(sets[i].passed, 1) << sets[i].name;
    EXPECT_FALSE(sets.back().readable);
    EXPECT_EQ(sets.back().reason, "levels/huge.hmr: larger than 64 MiB");
}
