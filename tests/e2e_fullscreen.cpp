// Full screen from the menu's settings on a 1920 x 1080 display: the menu
// and the game's screens are drawn at the display's own size and fill it,
// not a 640 x 480 picture in the middle of black. (A test program of its
// own: the display's size is set before its X server starts.)
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "menu.h"
#include "support.h"
#include "support_e2e.h"
#include "support_session.h"

using namespace e2e;

// Full screen on a 1920 x 1080 display: the menu and the designed screens
// are drawn at the display's size and fill it.
TEST(Menu, FullScreenFillsTheDisplay) {
    set_screen_size(1920, 1080);
    Session s;
    s.w = 1920;
    s.h = 1080;
    s.palette = read_datafile_palette(build_path("data/hurdlemoor.dat"));
    GameOptions options;
    options.args = {"--nomusic", "--menu"};
    options.files = {{"levels.hmr", read_file(fixture("self_ending.hmr"))},
                     {"hurdlemoor.ini", "[graphics]\ngfx_w = 640\ngfx_h = 480\n[menu]\nfullscreen = 1\n"}};
    s.game = start_game(options);
    // The library's full screen is a window of the display's size without a
    // name, over the named one, which stays unmapped.
    double end = now() + 20;
    while (!s.game.window && now() < end && !has_ended(s.game)) {
        std::string tree = on_display("xwininfo -root -children");
        size_t at = tree.find("(has no name): ()  1920x1080+0+0");
        if (at != std::string::npos) {
            size_t start = tree.rfind("0x", at);
            s.game.window = std::stoul(tree.substr(start, at - start), nullptr, 16);
        }
        sleep_seconds(0.1);
    }
    ASSERT_NE(s.game.window, 0u) << "no window filling the display; stderr: " << read_stderr(s.game);
    MENU_RECT item = menu_item_rect(ITEM_CONTINUE, 1920, 1080);
    int scale = menu_text_scale(1920, 1080);
    wait_for_screen(s.game, 10, [&](const Image &) {
        Image whole = screenshot_root();
        return find_text(whole, "Continue - level 1", scale, item.x, item.y, item.w, item.h);
    });
    Image whole = screenshot_root();
    ASSERT_EQ(whole.w, 1920);
    EXPECT_TRUE(find_text(whole, "Continue - level 1", scale, item.x, item.y, item.w, item.h));
    // The view of the moor reaches every corner (the renderer leaves its
    // outermost pixels black).
    for (auto corner : std::vector<std::pair<int, int>>{{8, 8}, {1911, 8}, {8, 1071}, {1911, 1071}})
        EXPECT_NE(palette_index(s.palette, whole.at(corner.first, corner.second)), 0)
            << corner.first << "," << corner.second;
    send_key(s.game, "Return");
    std::vector<uint8_t> expected = compose_message_screen(
        welcome_lines("Sheep that find the pen alone") + level_lines("PREPARE FOR", 1), 1920, 1080);
    end = now() + 15;
    long bad = -1;
    while (now() < end && bad != 0) {
        bad = count_mismatches(screenshot_root(), expected, s.palette, 1920, 1080);
        sleep_seconds(0.1);
    }
    EXPECT_EQ(bad, 0) << "the first screen does not fill the display";
}
