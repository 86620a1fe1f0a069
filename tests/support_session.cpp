/*
 * Starts a game on a fixture level set and checks its message screens by composing the expected
 * picture from text lines and counting the pixels that differ. start_session has to come first,
 * since it fills in the palette and the game that the screen checks use. The line builders each
 * give one part of a screen, and operator+ joins parts before they are passed to shows or
 * is_message_screen.
 */
#include "support_session.h"

#include <filesystem>

#include "support.h"

namespace e2e {

// The game is ended before its folder is deleted, so that it is not still using the files. A
// session that was never given a folder has an empty root and nothing to delete.
Session::~Session() {
    kill_game(game);
    if (!game.root.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(game.root, ec);
    }
}

void start_session(Session &s, const std::string &set_fixture, const std::vector<std::string> &args,
                   const std::string &workdir, bool wait_for_window,
                   const std::vector<std::pair<std::string, std::string>> &files) {
    s.palette = read_datafile_palette(build_path("data/hurdlemoor.dat"));
    // EXPECT records the failure but lets the start go on, so the caller still gets a session.
    EXPECT_EQ(s.palette.size(), 768u) << "the game's data file has no palette";
    GameOptions options;
    options.args = {"--windowed", "--nomusic"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    // The size written to the ini file is the one the expected screens are composed for; if the
    // two differed, no comparison could be relied on.
    options.files = {{"levels.hmr", read_file(fixture(set_fixture))},
                     {"hurdlemoor.ini", "[graphics]\ngfx_w = " + std::to_string(s.w) +
                                            "\ngfx_h = " + std::to_string(s.h) + "\n"}};
    options.files.insert(options.files.end(), files.begin(), files.end());
    options.workdir = workdir;
    s.game = start_game(options);
    if (wait_for_window) {
        EXPECT_NE(wait_window(s.game, 20), 0u) << "no window; stderr: " << read_stderr(s.game);
    }
}

// These lines sit at 0 and 8, as the result lines do, while level and completion lines run from 16
// to 40. Either pair can therefore go in front of those without overlapping.
std::vector<TextLine> welcome_lines(const std::string &title) {
    return {{"Welcome to Hurdlemoor", 160, 0, 2}, {title, 160, 8, 2}};
}

std::vector<TextLine> result_lines(int saved, int needed) {
    return {{"You saved " + std::to_string(saved) + " sheep.", 160, 0, 2},
            {"You needed " + std::to_string(needed) + " sheep.", 160, 8, 2}};
}

std::vector<TextLine> level_lines(const char *headline, int number) {
    return {{headline, 80, 16, 1},
            {"LEVEL " + std::to_string(number), 80, 24, 1},
            {"Press Enter when ready", 160, 32, 2},
            {"or Esc to quit.", 160, 40, 2}};
}

std::vector<TextLine> completion_lines(void) {
    return {{"CONGRATULATIONS", 80, 16, 1},
            {"ALL LEVELS COMPLETED", 80, 24, 1},
            {"Press Enter to", 160, 32, 2},
            {"exit the game.", 160, 40, 2}};
}

std::vector<TextLine> operator+(std::vector<TextLine> a, const std::vector<TextLine> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool is_message_screen(const Session &s, const Image &image, const std::vector<TextLine> &lines) {
    return count_mismatches(image, compose_message_screen(lines, s.w, s.h), s.palette, s.w, s.h) == 0;
}

::testing::AssertionResult shows(Session &s, const std::vector<TextLine> &lines, double timeout) {
    // The expected picture does not change while waiting, so it is composed once and not for each
    // image.
    std::vector<uint8_t> expected = compose_message_screen(lines, s.w, s.h);
    Image last = wait_for_screen(s.game, timeout, [&](const Image &image) {
        return count_mismatches(image, expected, s.palette, s.w, s.h) == 0;
    });
    // The returned image is counted again, because the wait itself does not say whether it ended
    // in a match.
    long bad = count_mismatches(last, expected, s.palette, s.w, s.h);
    if (bad == 0) return ::testing::AssertionSuccess();
    std::string first = lines.empty() ? "" : lines[0].text;
    // On a joined screen the third and fourth lines are the headline and the level number, which
    // tell similar screens apart in the failure message.
    std::string third = lines.size() > 2 ? lines[2].text + " " + (lines.size() > 3 ? lines[3].text : "") : "";
    return ::testing::AssertionFailure()
           << "screen with \"" << first << "\" / \"" << third << "\" not shown: " << bad << " pixels differ";
}

}  // namespace e2e
