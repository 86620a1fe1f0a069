// The level sets the menu offers: the shipped one first, then the player's
// own in levels/ and in folders of their own there, sorted, each with its
// title, count and progress, and a refused one with the reader's reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "levelsets.h"
#include "support.h"

namespace fs = std::filesystem;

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
