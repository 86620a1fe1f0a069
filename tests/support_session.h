// A running game in the end-to-end harness together with what its screens
// are checked against, and the message screens it must show. The game's
// private folder goes with the session.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support_e2e.h"

namespace e2e {

struct Session {
    Game game;
    int w = 640, h = 480;
    std::vector<uint8_t> palette;  // of the game's data file
    Session() = default;
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
};

// Starts the game windowed and silent in 640 x 480 on the fixture set (as
// levels.hmr) with further arguments; in workdir when one is given. Waits
// for the window unless the game is expected to end at once.
void start_session(Session &s, const std::string &set_fixture, const std::vector<std::string> &args,
                   const std::string &workdir = "", bool wait_for_window = true,
                   const std::vector<std::pair<std::string, std::string>> &files = {});

// The lines of the message screens.
std::vector<TextLine> welcome_lines(const std::string &title);
std::vector<TextLine> result_lines(int saved, int needed);
std::vector<TextLine> level_lines(const char *headline, int number);
std::vector<TextLine> completion_lines(void);
std::vector<TextLine> operator+(std::vector<TextLine> a, const std::vector<TextLine> &b);

// Waits until the window shows exactly the message screen of these lines.
::testing::AssertionResult shows(Session &s, const std::vector<TextLine> &lines, double timeout = 10);
bool is_message_screen(const Session &s, const Image &image, const std::vector<TextLine> &lines);

}  // namespace e2e
