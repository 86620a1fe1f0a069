// The level sequence of the real game as the player sees it: message
// screens compared pixel for pixel with what they must show, the keys that
// move between them, retries, completion and the ending.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"
#include "support_e2e.h"
#include "support_session.h"

using namespace e2e;

namespace {

const char WINNERS[] =
    "Here are the ending celebrations, as promised:\n\n"
    "https://hurdlemoor.example/ending/celebration-1.html\n"
    "https://hurdlemoor.example/ending/celebration-2.html\n";

const char ENDING[] =
    "Oh dear, I'm so sorry. I know I let you down terribly with\n"
    "that anticlimax. I'm sure you're wondering whether it was\n"
    "really worth the effort to complete this game. If only people\n"
    "would devote more time to designing their game endings, the\n"
    "world would be a so much more fulfilling place. Sadly this\n"
    "author didn't get his priorities straight this time.\n"
    "\n"
    "We can be thankful; the ending celebrations were contributed\n"
    "by an anonymous (and oblivious) artist. They can be viewed at:\n"
    "\n"
    "https://hurdlemoor.example/ending/celebration-1.html\n"
    "https://hurdlemoor.example/ending/celebration-2.html\n"
    "\n"
    "These links have been written to winners.txt for your\n"
    "convenience. Thank you for playing!\n";

// A running game together with what is needed to check its screens.
struct ScreenSession {
    Game game;
    int w, h;
    std::vector<uint8_t> palette;
};

ScreenSession start(const std::string &set_fixture, int w = 640, int h = 480,
                    const std::string &workdir = "") {
    ScreenSession s;
    s.w = w;
    s.h = h;
    s.palette = read_datafile_palette(build_path("data/hurdlemoor.dat"));
    EXPECT_EQ(s.palette.size(), 768u) << "the game's data file has no palette";
    GameOptions options;
    options.args = {"--windowed", "--nomusic"};
    options.files = {{"levels.hmr", read_file(fixture(set_fixture))},
                     {"hurdlemoor.ini",
                      "[graphics]\ngfx_w = " + std::to_string(w) + "\ngfx_h = " + std::to_string(h) + "\n"}};
    options.workdir = workdir;
    s.game = start_game(options);
    EXPECT_NE(wait_window(s.game, 20), 0u) << "no window; stderr: " << read_stderr(s.game);
    return s;
}

// Waits until the window shows exactly the message screen of these lines.
::testing::AssertionResult shows(ScreenSession &s, const std::vector<TextLine> &lines, double timeout = 10) {
    std::vector<uint8_t> expected = compose_message_screen(lines, s.w, s.h);
    Image last = wait_for_screen(s.game, timeout, [&](const Image &image) {
        return count_mismatches(image, expected, s.palette, s.w, s.h) == 0;
    });
    long bad = count_mismatches(last, expected, s.palette, s.w, s.h);
    if (bad == 0) return ::testing::AssertionSuccess();
    std::string path = make_temp_dir() + "/screen.png";
    save_png(last, path);
    std::string first = lines.empty() ? "" : lines[0].text;
    return ::testing::AssertionFailure() << "screen with \"" << first << "\"... not shown: " << bad
                                         << " pixels differ; last screenshot in " << path;
}

bool is_message_screen(ScreenSession &s, const Image &image, const std::vector<TextLine> &lines) {
    return count_mismatches(image, compose_message_screen(lines, s.w, s.h), s.palette, s.w, s.h) == 0;
}

}  // namespace

// The first screen, keys that must do nothing there, the play view, Esc out
// of play and Esc out of the game.
TEST(Screens, WelcomePlayAndQuit) {
    ScreenSession s = start("welcome.hmr");
    ASSERT_NE(s.game.window, 0u);
    auto first = welcome_lines("Moor of the Test Pens") + level_lines("PREPARE FOR", 1);
    ASSERT_TRUE(shows(s, first));

    // Only Enter and Esc count on a message screen: not letters, Space, the
    // arrows, nor the keypad's Enter.
    for (const char *key : {"a", "space", "Left", "KP_Enter", "BackSpace"}) send_key(s.game, key);
    sleep_seconds(0.5);
    ASSERT_TRUE(shows(s, first, 1));

    send_key(s.game, "Return");
    // The play view: the message screen is gone and the view is framed by
    // its border of colour 0, with the sky (colour 4) above.
    Image view =
        wait_for_screen(s.game, 5, [&](const Image &image) { return !is_message_screen(s, image, first); });
    ASSERT_FALSE(is_message_screen(s, view, first));
    sleep_seconds(0.3);
    view = screenshot(s.game);
    ASSERT_EQ(view.w, s.w);
    long border_bad = 0, sky = 0;
    for (int x = 0; x < s.w; x++) {
        border_bad +=
            !shows_colour(s.palette, view.at(x, 0), 0) + !shows_colour(s.palette, view.at(x, s.h - 1), 0);
        sky += shows_colour(s.palette, view.at(x, 2), 4);
    }
    for (int y = 0; y < s.h; y++)
        border_bad +=
            !shows_colour(s.palette, view.at(0, y), 0) + !shows_colour(s.palette, view.at(s.w - 1, y), 0);
    EXPECT_EQ(border_bad, 0);
    EXPECT_GT(sky, 0) << "no sky in the top rows of the play view";

    // Esc leaves the level at once; nothing was saved, so it comes again.
    send_key(s.game, "Escape");
    ASSERT_TRUE(shows(s, result_lines(0, 3) + level_lines("RETRYING", 1)));
    send_key(s.game, "Escape");
    ASSERT_TRUE(wait_exit(s.game, 10));
    EXPECT_EQ(s.game.status, 0);
    EXPECT_TRUE(messages(s.game).empty());
    EXPECT_FALSE(work_file_exists(s.game, "winners.txt"));
}

// A level whose only sheep drops into an empty cell with no pen saves none
// of the one needed: the same level is offered again. The bands follow the
// screen size, here one whose halvings round.
TEST(Screens, TooFewSavedRetriesTheLevel) {
    ScreenSession s = start("too_few.hmr", 500, 350);
    ASSERT_NE(s.game.window, 0u);
    ASSERT_TRUE(shows(s, welcome_lines("A pen that is not there") + level_lines("PREPARE FOR", 1)));
    send_key(s.game, "Return");
    ASSERT_TRUE(shows(s, result_lines(0, 1) + level_lines("RETRYING", 1), 20));
    send_key(s.game, "Escape");
    ASSERT_TRUE(wait_exit(s.game, 10));
    EXPECT_EQ(s.game.status, 0);
    EXPECT_TRUE(messages(s.game).empty());
}

// Two levels whose sheep find the pen by themselves: the set is completed,
// winners.txt is written and the ending is shown once the screen is back in
// text mode. Completing it again leaves the file alone and shows nothing.
TEST(Screens, CompletionWritesWinnersOnce) {
    std::string workdir = make_temp_dir();
    {
        ScreenSession s = start("self_ending.hmr", 640, 480, workdir);
        ASSERT_NE(s.game.window, 0u);
        ASSERT_TRUE(shows(s, welcome_lines("Sheep that find the pen alone") + level_lines("PREPARE FOR", 1)));
        send_key(s.game, "Return");
        ASSERT_TRUE(shows(s, result_lines(1, 1) + level_lines("PREPARE FOR", 2), 20));
        send_key(s.game, "Return");
        ASSERT_TRUE(shows(s, result_lines(1, 1) + completion_lines(), 20));
        EXPECT_FALSE(work_file_exists(s.game, "winners.txt"));
        send_key(s.game, "x");
        sleep_seconds(0.3);
        ASSERT_TRUE(shows(s, result_lines(1, 1) + completion_lines(), 1));
        send_key(s.game, "Return");
        ASSERT_TRUE(wait_exit(s.game, 10));
        EXPECT_EQ(s.game.status, 0);
        EXPECT_EQ(read_work_file(s.game, "winners.txt"), WINNERS);
        std::vector<std::string> said = messages(s.game);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0], ENDING);
    }
    {
        // A file of the player's own under that name is kept as it is.
        FILE *f = fopen((workdir + "/winners.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("mine\n", f);
        fclose(f);
        ScreenSession s = start("self_ending.hmr", 640, 480, workdir);
        ASSERT_NE(s.game.window, 0u);
        send_key(s.game, "Return");
        ASSERT_TRUE(shows(s, result_lines(1, 1) + level_lines("PREPARE FOR", 2), 20));
        send_key(s.game, "Return");
        ASSERT_TRUE(shows(s, result_lines(1, 1) + completion_lines(), 20));
        // Esc dismisses the completion screen just as Enter does.
        send_key(s.game, "Escape");
        ASSERT_TRUE(wait_exit(s.game, 10));
        EXPECT_EQ(s.game.status, 0);
        EXPECT_EQ(read_work_file(s.game, "winners.txt"), "mine\n");
        EXPECT_TRUE(messages(s.game).empty());
    }
}

// A set without levels is complete from the start: the welcome lines stand
// above the completion screen. Its title is shown as written, per cent signs
// and all.
TEST(Screens, EmptySetIsCompleteAtOnce) {
    ScreenSession s = start("empty.hmr");
    ASSERT_NE(s.game.window, 0u);
    ASSERT_TRUE(shows(s, welcome_lines("Nothing to do here: 100%s %d done") + completion_lines()));
    send_key(s.game, "Return");
    ASSERT_TRUE(wait_exit(s.game, 10));
    EXPECT_EQ(s.game.status, 0);
    EXPECT_EQ(read_work_file(s.game, "winners.txt"), WINNERS);
    std::vector<std::string> said = messages(s.game);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], ENDING);
}

// A level too large for the memory left: the state cannot be built, and the
// game says so after leaving graphics mode, with status 1.
TEST(Screens, StateThatCannotBeBuiltEndsWithOutOfMemory) {
    // 255 x 255 cells of 71 ground and 71 plain blocks each: some nine
    // million blocks, far more than the 64 MB the game is left with.
    std::string row(255, '~'), zeros(255, '0');
    std::string set = "Too many blocks\nLevels 1\nSize (255, 255)\n";
    for (const std::string *grid : {&row, &row, &zeros, &zeros})
        for (int y = 0; y < 255; y++) set += *grid + "\n";
    set +=
        "Blowers 1\n(0, 0, 142) 1\nSheep 1 Sheep Needed 0 Initial Sheep Delay 60 Sheep Interval 60\n"
        "Player (0, 0) 0\n";
    GameOptions options;
    options.args = {"--windowed", "--nomusic", "huge.hmr"};
    options.files = {{"huge.hmr", set}};
    Game game = start_game(options);
    ASSERT_NE(wait_window(game, 20), 0u)
        << read_stderr(game) << (messages(game).empty() ? "" : messages(game)[0]);
    sleep_seconds(0.3);
    ASSERT_TRUE(limit_memory(game, 64L << 20));
    send_key(game, "Return");
    ASSERT_TRUE(wait_exit(game, 30));
    EXPECT_EQ(game.status, 1);
    std::vector<std::string> said = messages(game);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "Out of memory!\n");
}

// The smallest mode the game takes still shows every line of the screen.
TEST(Screens, SmallestModeShowsTheWholeMessage) {
    ScreenSession s = start("welcome.hmr", 320, 48);
    ASSERT_NE(s.game.window, 0u);
    ASSERT_TRUE(shows(s, welcome_lines("Moor of the Test Pens") + level_lines("PREPARE FOR", 1)));
    send_key(s.game, "Escape");
    ASSERT_TRUE(wait_exit(s.game, 10));
    EXPECT_EQ(s.game.status, 0);
}

// Esc in the middle of a level is judged by the sheep saved so far: here the
// first sheep is home after about 1.4 seconds and the second would come out
// only after 30, so leaving at 3 seconds passes the level.
TEST(Screens, EscAfterEnoughSavedPassesTheLevel) {
    ScreenSession s = start("esc_after_save.hmr");
    ASSERT_NE(s.game.window, 0u);
    ASSERT_TRUE(shows(s, welcome_lines("Leave once the pen holds one") + level_lines("PREPARE FOR", 1)));
    send_key(s.game, "Return");
    sleep_seconds(3);
    send_key(s.game, "Escape");
    ASSERT_TRUE(shows(s, result_lines(1, 1) + level_lines("PREPARE FOR", 2)));
    send_key(s.game, "Escape");
    ASSERT_TRUE(wait_exit(s.game, 10));
    EXPECT_EQ(s.game.status, 0);
}
