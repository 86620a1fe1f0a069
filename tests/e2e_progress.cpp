// Choosing where to start, in the real game: --level opens the set at a
// level of the player's choice (and a level the set does not have is
// refused), --continue opens it where the player's passes have got to, and
// the ending comes only to a game that has passed every level. A game
// without these flags remembers nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"
#include "support_e2e.h"
#include "support_replay.h"
#include "support_session.h"

using namespace e2e;

namespace {

// Two levels whose sheep find the pen by themselves.
const char SET[] = "self_ending.hmr";
const char TITLE[] = "Sheep that find the pen alone";

const char WINNERS[] =
    "Here are the ending celebrations, as promised:\n\n"
    "https://hurdlemoor.example/ending/celebration-1.html\n"
    "https://hurdlemoor.example/ending/celebration-2.html\n";

// Plays the level on the screen to its pass and waits for the next screen.
::testing::AssertionResult pass_level(Session &s, int number, int levels) {
    send_key(s.game, "Return");
    if (number < levels) return shows(s, result_lines(1, 1) + level_lines("PREPARE FOR", number + 1), 20);
    return shows(s, result_lines(1, 1) + completion_lines(), 20);
}

}  // namespace

// --level 2 opens on level 2; completing the set from there earns no ending.
TEST(StartLevel, OpensOnTheLevelGivenWithoutEarningTheEnding) {
    Session s;
    start_session(s, SET, {"--level", "2"});
    ASSERT_NE(s.game.window, 0u);
    ASSERT_TRUE(shows(s, welcome_lines(TITLE) + level_lines("PREPARE FOR", 2)));
    ASSERT_TRUE(pass_level(s, 2, 2));
    send_key(s.game, "Return");
    ASSERT_TRUE(wait_exit(s.game, 10));
    EXPECT_EQ(s.game.status, 0);
    EXPECT_FALSE(work_file_exists(s.game, "winners.txt"));
    EXPECT_TRUE(messages(s.game).empty());
    // Level 1 was never passed, so there is no progress to remember.
    EXPECT_FALSE(work_file_exists(s.game, "progress.txt"));
}

// A level the set does not have ends the game at once with status 1, saying
// how many levels the set has, on the message box and the error stream.
TEST(StartLevel, RefusesALevelTheSetDoesNotHave) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--level", "3"}, "Cannot start at level 3: levels.hmr has 2 levels.\n"},
        {{"--level", "0"}, "Cannot start at level 0: levels.hmr has 2 levels.\n"},
        {{"--level", "two"}, "Cannot start at level two: levels.hmr has 2 levels.\n"},
        {{"--level", "1x"}, "Cannot start at level 1x: levels.hmr has 2 levels.\n"},
        {{"--level"}, "--level needs a level number: levels.hmr has 2 levels.\n"},
        {{"--level", "--continue"}, "--level needs a level number: levels.hmr has 2 levels.\n"},
        // The recordings' folder is not made for a game that does not start.
        {{"--record", "a/b/c", "--level", "9"}, "Cannot start at level 9: levels.hmr has 2 levels.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        Session s;
        start_session(s, SET, c.args, "", false);
        ASSERT_TRUE(wait_exit(s.game, 30));
        EXPECT_EQ(s.game.status, 1);
        EXPECT_EQ(messages(s.game), std::vector<std::string>{c.message});
        EXPECT_NE(read_stderr(s.game).find(c.message), std::string::npos) << read_stderr(s.game);
        EXPECT_FALSE(work_file_exists(s.game, "progress.txt"));
        EXPECT_FALSE(work_file_exists(s.game, "a"));
    }
}

// Without a flag nothing is remembered. With --continue, a set never played
// starts at level 1; after level 1 is passed and the game left, the next
// --continue opens on level 2, and completing the set from there earns the
// ending, for the record shows level 1 passed.
TEST(Continue, ResumesAfterTheLevelsPassedAndEarnsTheEnding) {
    ScratchDir work;
    {
        Session s;
        start_session(s, SET, {}, work.path);
        ASSERT_NE(s.game.window, 0u);
        ASSERT_TRUE(shows(s, welcome_lines(TITLE) + level_lines("PREPARE FOR", 1)));
        ASSERT_TRUE(pass_level(s, 1, 2));
        send_key(s.game, "Escape");
        ASSERT_TRUE(wait_exit(s.game, 10));
        EXPECT_EQ(s.game.status, 0);
        EXPECT_EQ(folder_entries(work.path),
                  (std::vector<std::string>{"hurdlemoor.dat", "hurdlemoor.ini", "levels.hmr"}));
    }
    {
        Session s;
        start_session(s, SET, {"--continue"}, work.path);
        ASSERT_NE(s.game.window, 0u);
        ASSERT_TRUE(shows(s, welcome_lines(TITLE) + level_lines("PREPARE FOR", 1)));
        ASSERT_TRUE(pass_level(s, 1, 2));
        send_key(s.game, "Escape");
        ASSERT_TRUE(wait_exit(s.game, 10));
        EXPECT_EQ(s.game.status, 0);
        EXPECT_EQ(read_stderr(s.game), "");
    }
    std::string record = read_file_text(work.path + "/progress.txt");
    EXPECT_NE(record.find("\n1\tlevels.hmr\t" + std::string(TITLE) + "\n"), std::string::npos) << record;
    {
        Session s;
        start_session(s, SET, {"--continue"}, work.path);
        ASSERT_NE(s.game.window, 0u);
        ASSERT_TRUE(shows(s, welcome_lines(TITLE) + level_lines("PREPARE FOR", 2)));
        ASSERT_TRUE(pass_level(s, 2, 2));
        send_key(s.game, "Return");
        ASSERT_TRUE(wait_exit(s.game, 10));
        EXPECT_EQ(s.game.status, 0);
        EXPECT_EQ(read_work_file(s.game, "winners.txt"), WINNERS);
        std::vector<std::string> said = messages(s.game);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].rfind("Oh dear, I'm so sorry.", 0), 0u);
    }
    record = read_file_text(work.path + "/progress.txt");
    EXPECT_NE(record.find("\n2\tlevels.hmr\t" + std::string(TITLE) + "\n"), std::string::npos) << record;
}

// A progress file the game cannot read as one is passed over with a warning,
// and the game goes on from level 1.
TEST(Continue, DamagedProgressIsIgnoredWithAWarning) {
    Session s;
    start_session(s, SET, {"--continue"}, "", true,
                  {{"progress.txt", std::string("\x7f"
                                                "ELF\0\x01\x02 junk\n",
                                                11)}});
    ASSERT_NE(s.game.window, 0u);
    ASSERT_TRUE(shows(s, welcome_lines(TITLE) + level_lines("PREPARE FOR", 1)));
    send_key(s.game, "Escape");
    ASSERT_TRUE(wait_exit(s.game, 10));
    EXPECT_EQ(s.game.status, 0);
    EXPECT_EQ(read_stderr(s.game), "Warning: ignoring progress.txt: it is not a progress record.\n");
    EXPECT_TRUE(messages(s.game).empty());
}
