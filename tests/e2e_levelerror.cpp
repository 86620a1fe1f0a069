// A level set the real game refuses: the player sees the usual message, and
// whoever made the set finds on standard error where and what the fault is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"
#include "support_e2e.h"

using namespace e2e;

namespace {

TEST(LevelError, TheGameTellsWhereTheSetIsWrong) {
    const struct {
        const char *what;
        std::string text;  // empty: no file at all
        std::string fault;
    } cases[] = {
        {"a number beyond 32 bits", tiny_with("Interval 200", "Interval 4294967347"),
         "set.hmr:14:63: level 1: number 4294967347 for the sheep interval does not fit in 32 bits\n"},
        {"a blower outside the level", tiny_with("(0, 1, 1) 1", "(3, 1, 1) 1"),
         "set.hmr:13:2: level 1: blower 1 x = 3 is outside the level's width 3\n"},
        {"no file", "", "set.hmr: cannot open: No such file or directory\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        GameOptions options;
        options.args = {"--nomusic", "--windowed", "set.hmr"};
        if (!c.text.empty()) options.files = {{"set.hmr", c.text}};
        Game game = start_game(options);
        ASSERT_TRUE(wait_exit(game, 30)) << "the game did not end by itself";
        EXPECT_EQ(game.status, 1);
        std::vector<std::string> said = messages(game);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0], "Error loading levels from set.hmr!\n");
        EXPECT_EQ(read_stderr(game), c.fault);
    }
}

}  // namespace
