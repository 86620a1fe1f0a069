// Recorded attempts and the pause, in the real game: every attempt played
// with --record replays in the simulator to the result the game showed, and
// a pause stops the clock and the view without changing a single tick.
//
// The fixture's sheep rolls off its blower's cell into the pen beside it by
// itself; the cursor stands in the water facing that pen, and a block
// dropped there at once carries the sheep over the pen and into the water.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "support.h"
#include "support_e2e.h"
#include "support_replay.h"
#include "support_session.h"

using namespace e2e;

namespace {

const char SET[] = "recorded.hmr";
const char TITLE[] = "A block in the way";

// The recordings in the folder, oldest first (their names begin with the
// time, and a counter parts those of one second).
std::vector<std::string> recordings(const std::string &dir) {
    std::vector<std::string> paths;
    for (const std::string &name : folder_entries(dir)) paths.push_back(dir + "/" + name);
    return paths;
}

// What the simulator says of a recording replayed with the options it names.
std::string replay(const std::string &path) {
    std::string script = read_file_text(path);
    std::vector<std::string> args = {fixture(SET)};
    for (const std::string &w : split_words(script_comment(script, "replay"))) args.push_back(w);
    args.push_back("--keys");
    args.push_back(path);
    return run_sim(args).last_line;
}

// The key lines of a script, comments left out.
std::vector<std::string> key_lines(const std::string &script) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < script.size()) {
        size_t end = script.find('\n', at);
        if (end == std::string::npos) end = script.size();
        std::string line = script.substr(at, end - at);
        if (!line.empty() && line[0] != '#') lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

void write_text_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace

// Three attempts: a block dropped in the sheep's way (lost), nothing (saved),
// and the next level left with Esc. Each recording replays to its result, the
// result is what the game's screen said, and the replay options skip the
// blocks the earlier attempts drew: five for each state, one for the drop.
TEST(Record, EveryAttemptReplaysToWhatTheGameShowed) {
    ScratchDir work;
    Session s;
    start_session(s, SET, {"--record", "recordings/moor"}, work.path);
    ASSERT_NE(s.game.window, 0u);
    ASSERT_TRUE(shows(s, welcome_lines(TITLE) + level_lines("PREPARE FOR", 1)));

    send_key(s.game, "Return");
    sleep_seconds(0.3);
    key_down(s.game, "space");
    sleep_seconds(0.25);
    key_up(s.game, "space");
    ASSERT_TRUE(shows(s, result_lines(0, 1) + level_lines("RETRYING", 1), 30));

    send_key(s.game, "Return");
    ASSERT_TRUE(shows(s, result_lines(1, 1) + level_lines("PREPARE FOR", 2), 30));

    send_key(s.game, "Return");
    sleep_seconds(1.5);
    send_key(s.game, "Escape");
    ASSERT_TRUE(shows(s, result_lines(0, 1) + level_lines("RETRYING", 2)));
    send_key(s.game, "Escape");
    ASSERT_TRUE(wait_exit(s.game, 10));
    EXPECT_EQ(s.game.status, 0);

    std::vector<std::string> files = recordings(work.path + "/recordings/moor");
    ASSERT_EQ(files.size(), 3u);
    struct Expect {
        const char *replay;
        const char *saved;  // the start of the result: what the screen said
        bool esc;
    } expect[] = {
        {"--level 1 --rand-skip 0", "saved 0 lost 1 needed 1 ", false},
        {"--level 1 --rand-skip 6", "saved 1 lost 0 needed 1 ", false},
        {"--level 2 --rand-skip 11", "saved 0 lost 0 needed 1 ", true},
    };
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(files[i]);
        std::string script = read_file_text(files[i]);
        EXPECT_EQ(script_comment(script, "replay"), expect[i].replay);
        std::string result = script_comment(script, "result");
        EXPECT_EQ(result.rfind(expect[i].saved, 0), 0u) << result;
        EXPECT_EQ(replay(files[i]), "level " + std::string(expect[i].replay).substr(8, 1) + ": " + result);
        std::vector<std::string> keys = key_lines(script);
        ASSERT_FALSE(keys.empty());
        EXPECT_EQ(keys.back().size() > 4 && keys.back().substr(keys.back().size() - 4) == " esc",
                  expect[i].esc)
            << keys.back();
    }
    // The first attempt held Space for a moment; the second held nothing.
    EXPECT_EQ(key_lines(read_file_text(files[1])), std::vector<std::string>{"1 -"});
    std::vector<std::string> first = key_lines(read_file_text(files[0]));
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(split_words(first[1]).back(), "S");
}

// A shared recordings folder with links planted under the names the game
// once wrote a recording through (NAME.keys.part) for every second of the
// next minute: the game's recording is saved all the same, and the links'
// target stays as it was.
TEST(Record, LinksPlantedInTheFolderAreNeverWrittenThrough) {
    ScratchDir work;
    const std::string dir = work.path + "/recordings", victim = work.path + "/victim";
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    write_text_file(victim, "precious\n");
    const time_t start = time(nullptr);
    for (time_t t = start; t < start + 60; t++)
        for (struct tm *(*clock)(const time_t *) : {localtime, gmtime}) {
            char stamp[32];
            strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", clock(&t));
            std::string part = dir + "/" + stamp + "-level01-1.keys.part";
            // the two clocks may agree
            int made = symlink(victim.c_str(), part.c_str());
            ASSERT_TRUE(made == 0 || errno == EEXIST) << part;
        }
    const size_t planted = folder_entries(dir).size();
    Session s;
    start_session(s, SET, {"--record", "recordings"}, work.path);
    ASSERT_NE(s.game.window, 0u);
    ASSERT_TRUE(shows(s, welcome_lines(TITLE) + level_lines("PREPARE FOR", 1)));
    send_key(s.game, "Return");
    ASSERT_TRUE(shows(s, result_lines(1, 1) + level_lines("PREPARE FOR", 2), 30));
    send_key(s.game, "Escape");
    ASSERT_TRUE(wait_exit(s.game, 10));
    EXPECT_EQ(s.game.status, 0);

    EXPECT_EQ(read_file_text(victim), "precious\n");
    std::vector<std::string> kept;
    for (const std::string &name : folder_entries(dir))
        if (name.size() > 5 && name.substr(name.size() - 5) == ".keys") kept.push_back(dir + "/" + name);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(folder_entries(dir).size(), planted + 1) << "a link was replaced or a file left behind";
    EXPECT_EQ(replay(kept[0]), "level 1: " + script_comment(read_file_text(kept[0]), "result"));
}

// P stops the logic and the view; P again goes on where it stopped, so the
// level ends later by the time spent paused, after exactly the ticks it
// takes unpaused. Esc still leaves a paused level.
TEST(Pause, StopsTheClockAndTheViewButNoTick) {
    SimRun alone = run_sim({fixture(SET), "--level", "1"});
    size_t at = alone.last_line.find(" ticks ");
    ASSERT_NE(at, std::string::npos) << alone.last_line;
    const long ticks = atol(alone.last_line.c_str() + at + 7);
    const double expected = ticks / 100.0;

    ScratchDir work;
    Session s;
    start_session(s, SET, {"--record", "rec"}, work.path);
    ASSERT_NE(s.game.window, 0u);
    auto first = welcome_lines(TITLE) + level_lines("PREPARE FOR", 1);
    ASSERT_TRUE(shows(s, first));

    double start = now();
    send_key(s.game, "Return");
    Image view =
        wait_for_screen(s.game, 5, [&](const Image &image) { return !is_message_screen(s, image, first); });
    ASSERT_FALSE(is_message_screen(s, view, first));
    sleep_seconds(start + 1.5 - now());
    // Playing, the view moves from frame to frame (the camera bobs).
    Image a = screenshot(s.game);
    sleep_seconds(0.3);
    Image b = screenshot(s.game);
    ASSERT_EQ(a.w, s.w);
    EXPECT_NE(a.rgb, b.rgb) << "the view stood still without a pause";

    send_key(s.game, "p");
    double paused_at = now();
    sleep_seconds(0.5);
    Image p1 = screenshot(s.game);
    sleep_seconds(2.0);
    Image p2 = screenshot(s.game);
    ASSERT_EQ(p1.w, s.w);
    EXPECT_EQ(p1.rgb, p2.rgb) << "the view moved during the pause";
    // The label: white letters on a black box in the middle of the view.
    long black = 0, white = 0, other = 0;
    for (int y = s.h / 2 - 8; y < s.h / 2 + 8; y++)
        for (int x = s.w / 2 - 40; x < s.w / 2 + 40; x++) {
            if (shows_colour(s.palette, p1.at(x, y), 0))
                black++;
            else if (shows_colour(s.palette, p1.at(x, y), 1))
                white++;
            else
                other++;
        }
    EXPECT_GT(white, 100);
    EXPECT_GT(black, white);
    EXPECT_EQ(other, 0);

    sleep_seconds(paused_at + 4.0 - now());
    send_key(s.game, "p");
    double paused = now() - paused_at;
    ASSERT_TRUE(shows(s, result_lines(1, 1) + level_lines("PREPARE FOR", 2), 30));
    double played = now() - start - paused;
    // A burst of ticks making up for the pause would end the level about
    // four seconds early; a loaded machine only ever makes it later.
    EXPECT_NEAR(played, expected, 0.2 * expected) << ticks << " ticks, paused " << paused << " s";

    // Esc while paused leaves the level.
    send_key(s.game, "Return");
    sleep_seconds(0.8);
    send_key(s.game, "p");
    sleep_seconds(0.5);
    send_key(s.game, "Escape");
    ASSERT_TRUE(shows(s, result_lines(0, 1) + level_lines("RETRYING", 2)));
    send_key(s.game, "Escape");
    ASSERT_TRUE(wait_exit(s.game, 10));
    EXPECT_EQ(s.game.status, 0);

    // Not a tick of the pause is in the recordings.
    std::vector<std::string> files = recordings(work.path + "/rec");
    ASSERT_EQ(files.size(), 2u);
    std::string paused_level = read_file_text(files[0]);
    EXPECT_EQ(script_comment(paused_level, "result"), alone.last_line.substr(9));
    EXPECT_EQ(key_lines(paused_level), std::vector<std::string>{"1 -"});
    EXPECT_EQ(replay(files[0]), alone.last_line);
    std::string left = read_file_text(files[1]);
    EXPECT_EQ(replay(files[1]), "level 2: " + script_comment(left, "result"));
    EXPECT_EQ(split_words(key_lines(left).back()).back(), "esc");
}
