// What the menu says when a setting cannot be kept, as a player meets it in
// the real game under an X server: a level set whose file name the settings
// file could not hold is listed but not made current, and settings that
// could not be written say so on the screen, with the reason, instead of
// passing for kept.
#include <allegro.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "menu.h"
#include "support.h"
#include "support_e2e.h"
#include "support_install.h"
#include "support_session.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

const char SET[] = "self_ending.hmr";
const int W = 640, H = 480;

// Waits until the text is on the game's screen, at the first of the sizes
// (from the menu's down) where it stands whole, within the rectangle.
::testing::AssertionResult shows_text(const Game &game, const std::string &text, int rx, int ry, int rw,
                                      int rh) {
    auto found = [&](const Image &image) {
        for (int scale = menu_text_scale(W, H); scale >= 1; scale--)
            if (find_text(image, text, scale, rx, ry, rw, rh)) return true;
        return false;
    };
    Image last = wait_for_screen(game, 10, found);
    if (found(last)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" is not on the screen";
}

// Chooses the title screen's item, from whichever is chosen now.
void go_to_item(Session &s, int item) {
    ASSERT_TRUE(shows_text(s.game, "Quit", 0, 0, W, H));
    for (int i = 0; i < ITEM_COUNT; i++) send_key(s.game, "Up");
    for (int i = 0; i < item; i++) send_key(s.game, "Down");
    send_key(s.game, "Return");
}

}  // namespace

// A set named so that its line in hurdlemoor.ini would carry a key of its
// own: chosen, it says why it cannot be, stays not current, and nothing of
// its name reaches the settings, then or when Options are left.
TEST(Settings, ASetWhoseNameTheFileCannotHoldIsNotChosen) {
    install::TempDir dir;
    const std::string work = dir.path + "/work";
    fs::create_directories(work + "/levels");
    std::ofstream(work + "/levels/a\nkey_left = Q\nb.hmr", std::ios::binary)
        << read_file(fixture("welcome.hmr"));

    Session s;
    start_session(s, SET, {"--menu"}, work);
    ASSERT_NE(s.game.window, 0u);
    ASSERT_NO_FATAL_FAILURE(go_to_item(s, ITEM_LEVEL_SETS));
    // Sorted: levels.hmr, then the other one.
    MENU_RECT row = menu_set_rect(1, W, H);
    ASSERT_TRUE(shows_text(s.game, "Moor of the Test Pens", row.x, row.y, row.w, row.h));
    send_key(s.game, "Down");
    send_key(s.game, "Return");
    EXPECT_TRUE(shows_text(s.game, "This set cannot be chosen: its file name holds a line break", 0,
                           row.y + row.h, W, H - row.y - row.h));
    send_key(s.game, "Escape");
    ASSERT_NO_FATAL_FAILURE(go_to_item(s, ITEM_OPTIONS));
    send_key(s.game, "Escape");  // leaves Options, writing the settings
    ASSERT_TRUE(shows_text(s.game, "Continue - level 1", 0, 0, W, H));
    send_key(s.game, "Escape");
    ASSERT_TRUE(wait_exit(s.game, 10));
    EXPECT_EQ(s.game.status, 0);
    std::string ini = read_file(work + "/hurdlemoor.ini");
    EXPECT_NE(ini.find("level_set = levels.hmr\n"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("key_left = Q"), std::string::npos) << ini;
}

// Options left over a read-only hurdlemoor.ini: the title screen says that
// the settings were not kept and why; the file is as it was.
TEST(Settings, SettingsNotKeptSaySoOnTheScreen) {
    install::TempDir dir;
    const std::string work = dir.path + "/work";
    Session s;
    start_session(s, SET, {"--menu"}, work);
    ASSERT_NE(s.game.window, 0u);
    const std::string ini = work + "/hurdlemoor.ini", before = read_file(ini);
    ASSERT_EQ(chmod(ini.c_str(), 0444), 0);
    ASSERT_NO_FATAL_FAILURE(go_to_item(s, ITEM_OPTIONS));
    MENU_RECT size = menu_option_rect(ROW_SIZE, W, H);
    ASSERT_TRUE(shows_text(s.game, "640 x 480", size.x, size.y, size.w, size.h));
    send_key(s.game, "Right");
    ASSERT_TRUE(shows_text(s.game, "800 x 600", size.x, size.y, size.w, size.h));
    send_key(s.game, "Escape");
    MENU_RECT last = menu_item_rect(ITEM_QUIT, W, H);
    int below = last.y + last.h;
    EXPECT_TRUE(shows_text(s.game, "The settings were not kept:", 0, below, W, H - below));
    EXPECT_TRUE(shows_text(s.game, "cannot replace hurdlemoor.ini: it is read-only", 0, below, W, H - below));
    send_key(s.game, "Escape");
    ASSERT_TRUE(wait_exit(s.game, 10));
    EXPECT_EQ(read_file(ini), before);
}
