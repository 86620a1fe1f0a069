// The front end, as a player meets it in the real game under an X server:
// opened by the desktop entry's command, a game continued from where the
// player got to, levels chosen by their pictures, level sets listed (a
// damaged one with the reader's reason), settings kept in hurdlemoor.ini
// and used on the next start, and full screen filling the display.
#include <allegro.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "load.h"
#include "menu.h"
#include "support.h"
#include "support_e2e.h"
#include "support_install.h"
#include "support_replay.h"
#include "support_session.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

const char SET[] = "self_ending.hmr";  // two levels whose sheep find the pen alone
const char TITLE[] = "Sheep that find the pen alone";

// Waits until the text is on the game's screen within the rectangle.
::testing::AssertionResult shows_text(const Game &game, const std::string &text, int scale, int rx, int ry,
                                      int rw, int rh, double timeout = 10) {
    Image last = wait_for_screen(
        game, timeout, [&](const Image &image) { return find_text(image, text, scale, rx, ry, rw, rh); });
    if (find_text(last, text, scale, rx, ry, rw, rh)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "\"" << text << "\" is not on the screen (" << last.w << "x" << last.h << ")";
}

// The title screen's item shows this label (at the menu's text size).
::testing::AssertionResult shows_item(const Game &game, int item, const std::string &label, int w = 640,
                                      int h = 480) {
    MENU_RECT r = menu_item_rect(item, w, h);
    return shows_text(game, label, menu_text_scale(w, h), r.x, r.y, r.w, r.h);
}

std::string progress_line(int passed, const std::string &name, const std::string &title) {
    return "hurdlemoor progress 1\n" + std::to_string(passed) + "\t" + name + "\t" + title + "\n";
}

void write(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The menu of the build's game in its own folder on the fixture set.
void start_menu(Session &s, const std::string &workdir = "",
                const std::vector<std::pair<std::string, std::string>> &files = {}) {
    start_session(s, SET, {"--menu"}, workdir, true, files);
}

// From the menu of a new player, Continue and Enter on the level's first
// screen: the attempt of level 1 is under way.
void continue_into_level_1(Session &s) {
    start_menu(s);
    ASSERT_NE(s.game.window, 0u);
    ASSERT_TRUE(shows_item(s.game, ITEM_CONTINUE, "Continue - level 1"));
    send_key(s.game, "Return");
    ASSERT_TRUE(shows(s, welcome_lines(TITLE) + level_lines("PREPARE FOR", 1)));
    send_key(s.game, "Return");
}

}  // namespace

// A new player clicks the desktop menu's entry: the installed entry's command
// opens the menu with Continue on level 1, chosen; Enter shows the designed
// first screen, Esc there comes back to the menu, and Quit ends the game.
TEST(Menu, OpensFromTheDesktopEntry) {
    install::TempDir dir;
    std::string prefix = dir.path + "/prefix";
    ASSERT_TRUE(install::install_build(prefix));
    std::string entry = read_file(prefix + "/share/applications/hurdlemoor.desktop");
    size_t at = entry.find("\nExec=");
    ASSERT_NE(at, std::string::npos) << entry;
    std::string command = entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
    std::vector<std::string> words;
    for (size_t p = 0; p < command.size();) {
        size_t end = command.find(' ', p);
        if (end == std::string::npos) end = command.size();
        if (end > p) words.push_back(command.substr(p, end - p));
        p = end + 1;
    }
    ASSERT_EQ(words.size(), 2u) << command;
    EXPECT_EQ(words[0], "hurdlemoor");

    GameOptions options;
    options.program = prefix + "/games/" + words[0];
    options.args = {words.begin() + 1, words.end()};
    options.real_datafile = false;
    options.sound_to_file = true;
    Session s;
    s.game = start_game(options);
    Game &game = s.game;
    ASSERT_NE(wait_window(game, 20), 0u) << "no window; stderr: " << read_stderr(game);
    EXPECT_TRUE(shows_item(game, ITEM_CONTINUE, "Continue - level 1"));
    EXPECT_TRUE(shows_item(game, ITEM_QUIT, "Quit"));
    std::vector<uint8_t> palette = read_datafile_palette(prefix + "/share/hurdlemoor/hurdlemoor.dat");

    send_key(game, "Return");
    std::vector<TextLine> first = welcome_lines("Sheep of Hurdlemoor") + level_lines("PREPARE FOR", 1);
    std::vector<uint8_t> expected = compose_message_screen(first, 640, 480);
    Image shot = wait_for_screen(game, 15, [&](const Image &image) {
        return count_mismatches(image, expected, palette, 640, 480) == 0;
    });
    EXPECT_EQ(count_mismatches(shot, expected, palette, 640, 480), 0) << "no PREPARE FOR LEVEL 1 screen";
    send_key(game, "Escape");
    EXPECT_TRUE(shows_item(game, ITEM_CONTINUE, "Continue - level 1"));
    send_key(game, "Up");  // at the top already
    click(game, 320, menu_item_rect(ITEM_QUIT, 640, 480).y + 4);
    ASSERT_TRUE(wait_exit(game, 10)) << "Quit did not end the game";
    EXPECT_EQ(game.status, 0);
    EXPECT_TRUE(messages(game).empty());
    // The folder for the player's own sets is there to be found.
    EXPECT_TRUE(fs::is_directory(game.root + "/.local/share/hurdlemoor/levels"));
}

// Level 1 passed in a game from the menu is kept: back on the menu Continue
// names level 2, and so it does on the next start, where Enter opens level 2;
// the completed set comes back to the menu and earns the ending.
TEST(Menu, ContinueComesBackToTheLevelAfterThosePassed) {
    Session s;
    ASSERT_NO_FATAL_FAILURE(continue_into_level_1(s));
    ASSERT_TRUE(shows(s, result_lines(1, 1) + level_lines("PREPARE FOR", 2), 20));
    send_key(s.game, "Escape");
    EXPECT_TRUE(shows_item(s.game, ITEM_CONTINUE, "Continue - level 2"));
    send_key(s.game, "Escape");
    ASSERT_TRUE(wait_exit(s.game, 10));
    EXPECT_EQ(s.game.status, 0);
    EXPECT_EQ(read_work_file(s.game, "progress.txt").find("1\tlevels.hmr\t" + std::string(TITLE) + "\n") !=
                  std::string::npos,
              true)
        << read_work_file(s.game, "progress.txt");
    EXPECT_FALSE(work_file_exists(s.game, "recordings")) << "recorded without being asked";

    Session again;
    start_menu(again, s.game.workdir);
    ASSERT_NE(again.game.window, 0u);
    EXPECT_TRUE(shows_item(again.game, ITEM_CONTINUE, "Continue - level 2"));
    send_key(again.game, "Return");
    ASSERT_TRUE(shows(again, welcome_lines(TITLE) + level_lines("PREPARE FOR", 2)));
    // The set completed, leaving the last screen comes back to the menu; the
    // ending is earned, and its farewell comes when the menu is left.
    send_key(again.game, "Return");
    ASSERT_TRUE(shows(again, result_lines(1, 1) + completion_lines(), 20));
    send_key(again.game, "Return");
    EXPECT_TRUE(shows_item(again.game, ITEM_CONTINUE, "Continue - level 2"));
    EXPECT_TRUE(work_file_exists(again.game, "winners.txt"));
    EXPECT_TRUE(messages(again.game).empty());
    send_key(again.game, "Escape");
    ASSERT_TRUE(wait_exit(again.game, 10));
    EXPECT_EQ(again.game.status, 0);
    std::vector<std::string> shown = messages(again.game);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("Oh dear, I'm so sorry.", 0), 0u) << shown[0];
}

// Choose level shows each level's view from its cursor's start, pixel for
// pixel the simulator's shot of it at tick 0, the passed ones marked; a
// click on a picture opens that level.
TEST(Menu, ChooseLevelShowsTheSimulatorsPictures) {
    Session s;
    std::string shipped = read_file(source_path("data/levels.hmr"));
    start_session(
        s, SET, {"--menu"}, "", true,
        {{"levels.hmr", shipped}, {"progress.txt", progress_line(3, "levels.hmr", "Sheep of Hurdlemoor")}});
    ASSERT_NE(s.game.window, 0u);
    ASSERT_TRUE(shows_item(s.game, ITEM_CONTINUE, "Continue - level 4"));
    send_key(s.game, "Down");
    send_key(s.game, "Down");
    send_key(s.game, "Return");
    LEVEL_GRID grid = menu_level_grid(640, 480);
    int scale = menu_text_scale(640, 480);
    MENU_RECT last = menu_level_rect(grid.cols * grid.rows - 1, 640, 480);
    int page = grid.cols * grid.rows;
    ASSERT_TRUE(shows_text(s.game, "Level " + std::to_string(page), scale, last.x, last.y + last.h, last.w,
                           12 * scale));
    // Each picture shown is the simulator's shot of its level.
    auto pictures_match = [&](const Image &screen, int first_level, int count) {
        for (int slot = 0; slot < count; slot++) {
            int level = first_level + slot;
            SCOPED_TRACE("level " + std::to_string(level));
            MENU_RECT r = menu_level_rect(slot, 640, 480);
            std::string bmp = s.game.root + "/shot.bmp";
            std::string sim = capture(
                build_path("hurdlemoor-sim") + " " + s.game.workdir + "/levels.hmr --level " +
                std::to_string(level) + " --max-ticks 1 --shot 0:" + bmp + " --size " + std::to_string(r.w) +
                "x" + std::to_string(r.h) + " --data " + build_path("data/hurdlemoor.dat") + " 2>&1");
            start_allegro_headless();
            PALETTE pal;
            BITMAP *expected = load_bitmap(bmp.c_str(), pal);
            ASSERT_NE(expected, nullptr) << sim;
            ASSERT_EQ(expected->w, r.w);
            long bad = 0;
            for (int y = 0; y < r.h; y++)
                for (int x = 0; x < r.w; x++)
                    if (!shows_colour(s.palette, screen.at(r.x + x, r.y + y), getpixel(expected, x, y)))
                        bad++;
            destroy_bitmap(expected);
            EXPECT_EQ(bad, 0) << "pixels of the picture differ from the simulator's shot";
        }
    };
    Image screen = screenshot(s.game);
    pictures_match(screen, 1, page);
    for (int slot = 0; slot < page; slot++) {
        MENU_RECT r = menu_level_rect(slot, 640, 480);
        // Levels 1 to 3 are passed (their labels green), the others are not.
        const uint8_t *ink = nullptr;
        ASSERT_TRUE(find_text(screen, "Level " + std::to_string(slot + 1), scale, r.x, r.y + r.h, r.w,
                              12 * scale, &ink));
        EXPECT_EQ(palette_index(s.palette, ink) == 72, slot < 3);
    }
    // A click on the page's number turns the page; one on a picture plays it.
    click(s.game, 320, 475);
    MENU_RECT first = menu_level_rect(0, 640, 480);
    ASSERT_TRUE(shows_text(s.game, "Level " + std::to_string(page + 1), scale, first.x, first.y + first.h,
                           first.w, 12 * scale));
    // Its pictures are drawn as it is first shown.
    pictures_match(screenshot(s.game), page + 1, 22 - page);
    MENU_RECT fifth = menu_level_rect(4, 640, 480);
    click(s.game, fifth.x + fifth.w / 2, fifth.y + fifth.h / 2);
    EXPECT_TRUE(shows(s, welcome_lines("Sheep of Hurdlemoor") + level_lines("PREPARE FOR", page + 5)));
}

// The player's own folder holds a set the reader refuses and one in a
// folder of its own: both are listed, the refused one with the reader's own
// reason; the good one can be chosen, is played, and is remembered.
TEST(Menu, LevelSetsListsADamagedSetWithItsReason) {
    install::TempDir dir;
    std::string work = dir.path + "/work";
    std::string broken = read_file(fixture(SET));
    broken.replace(broken.find("Levels 2"), 8, "Levels two");
    write(work + "/levels/broken.hmr", broken);
    write(work + "/levels/mine/own.hmr", read_file(fixture("welcome.hmr")));
    LOAD_FAULT fault;
    ASSERT_EQ(load_levelset_fault((work + "/levels/broken.hmr").c_str(), &fault), nullptr);
    char reason[1024];
    FILE *f = fmemopen(reason, sizeof reason, "w");
    print_load_fault(f, "levels/broken.hmr", &fault);
    fclose(f);
    std::string why = std::string(reason).substr(0, std::string(reason).find('\n'));
    ASSERT_EQ(why.rfind("levels/broken.hmr:2:", 0), 0u) << why;

    Session s;
    start_menu(s, work);
    ASSERT_NE(s.game.window, 0u);
    for (int i = 0; i < ITEM_LEVEL_SETS; i++) send_key(s.game, "Down");
    send_key(s.game, "Return");
    int scale = menu_text_scale(640, 480);
    MENU_RECT row1 =
        menu_set_rect(1, 640, 480);  // sorted: levels.hmr, levels/broken.hmr, levels/mine/own.hmr
    bool found = false;
    for (int rs = scale; rs >= 1 && !found; rs--) {
        Image shot = wait_for_screen(s.game, 5, [&](const Image &image) {
            return find_text(image, why, rs, row1.x, row1.y, row1.w, row1.h);
        });
        found = find_text(shot, why, rs, row1.x, row1.y, row1.w, row1.h);
    }
    EXPECT_TRUE(found) << "the reason \"" << why << "\" is not shown";
    MENU_RECT row2 = menu_set_rect(2, 640, 480);
    EXPECT_TRUE(shows_text(s.game, "Moor of the Test Pens", scale, row2.x, row2.y, row2.w, row2.h));
    EXPECT_TRUE(shows_text(s.game, "levels/mine/own.hmr", scale, row2.x, row2.y, row2.w, row2.h));
    EXPECT_TRUE(shows_text(s.game, "2 levels, 0 passed", scale, row2.x, row2.y, row2.w, row2.h));
    // The damaged set cannot be chosen; the other one can.
    send_key(s.game, "Down");
    send_key(s.game, "Return");
    send_key(s.game, "Down");
    send_key(s.game, "Return");
    EXPECT_TRUE(shows_item(s.game, ITEM_CONTINUE, "Continue - level 1"));
    send_key(s.game, "Return");
    EXPECT_TRUE(shows(s, welcome_lines("Moor of the Test Pens") + level_lines("PREPARE FOR", 1)));
    send_key(s.game, "Escape");
    send_key(s.game, "Escape");
    ASSERT_TRUE(wait_exit(s.game, 10));
    EXPECT_EQ(s.game.status, 0);
    EXPECT_NE(read_file(work + "/hurdlemoor.ini").find("level_set = levels/mine/own.hmr\n"),
              std::string::npos)
        << read_file(work + "/hurdlemoor.ini");
}

// Files that are not regular ones in the player's folder hold nothing up:
// the set the settings name is a named pipe with no writer, the progress
// record a link to a device that never ends, and another pipe sits in
// levels/. The menu opens on the shipped set at once, lists the sets, and
// Esc leaves it.
TEST(Menu, PipesAndDevicesInThePlayersFolderHoldNothingUp) {
    install::TempDir dir;
    std::string work = dir.path + "/work";
    fs::create_directories(work + "/levels");
    ASSERT_EQ(mkfifo((work + "/levels/pipe.hmr").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((work + "/levels/other.hmr").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (work + "/progress.txt").c_str()), 0);
    Session s;
    std::string ini = "[graphics]\ngfx_w = 640\ngfx_h = 480\n[menu]\nlevel_set = levels/pipe.hmr\n";
    start_session(s, SET, {"--menu"}, work, true, {{"hurdlemoor.ini", ini}});
    ASSERT_NE(s.game.window, 0u) << read_stderr(s.game);
    ASSERT_TRUE(shows_item(s.game, ITEM_CONTINUE, "Continue - level 1"));
    for (int i = 0; i < ITEM_LEVEL_SETS; i++) send_key(s.game, "Down");
    send_key(s.game, "Return");
    int scale = menu_text_scale(640, 480);
    MENU_RECT row0 = menu_set_rect(0, 640, 480);
    EXPECT_TRUE(shows_text(s.game, "2 levels, 0 passed", scale, row0.x, row0.y, row0.w, row0.h))
        << "the shipped set alone";
    send_key(s.game, "Escape");
    ASSERT_TRUE(shows_item(s.game, ITEM_CONTINUE, "Continue - level 1"));
    send_key(s.game, "Escape");
    ASSERT_TRUE(wait_exit(s.game, 10));
    EXPECT_EQ(s.game.status, 0);
}

// A larger window and Step forward on W, set in Options: both are in
// hurdlemoor.ini after leaving, with the file's other lines kept, and on the
// next start the window has the new size and W walks (as a recording of the
// attempt, which the player asked for, shows).
TEST(Menu, OptionsAreKeptAndTakeEffectOnTheNextStart) {
    install::TempDir dir;
    std::string work = dir.path + "/work";
    const std::string ini =
        "# the player's own note\n[graphics]\ngfx_w = 640\ngfx_h = 480\n[sound]\nquality = 2\n";
    {
        Session s;
        start_menu(s, work, {{"hurdlemoor.ini", ini}});
        ASSERT_NE(s.game.window, 0u);
        for (int i = 0; i < ITEM_OPTIONS; i++) send_key(s.game, "Down");
        send_key(s.game, "Return");
        int scale = menu_text_scale(640, 480);
        MENU_RECT size = menu_option_rect(ROW_SIZE, 640, 480);
        ASSERT_TRUE(shows_text(s.game, "640 x 480", scale, size.x, size.y, size.w, size.h));
        send_key(s.game, "Right");
        ASSERT_TRUE(shows_text(s.game, "800 x 600", scale, size.x, size.y, size.w, size.h));
        for (int i = 0; i < ROW_RECORD; i++) send_key(s.game, "Down");
        send_key(s.game, "Return");  // record my attempts: on
        for (int i = ROW_RECORD; i < ROW_FIRST_KEY + 2; i++) send_key(s.game, "Down");
        send_key(s.game, "Return");
        MENU_RECT forward = menu_option_rect(ROW_FIRST_KEY + 2, 640, 480);
        ASSERT_TRUE(shows_text(s.game, "press a key...", scale, forward.x, forward.y, forward.w, forward.h));
        send_key(s.game, "w");
        ASSERT_TRUE(
            shows_text(s.game, "Step forward        W", scale, forward.x, forward.y, forward.w, forward.h));
        send_key(s.game, "Escape");
        ASSERT_TRUE(shows_item(s.game, ITEM_CONTINUE, "Continue - level 1"));
        send_key(s.game, "Escape");
        ASSERT_TRUE(wait_exit(s.game, 10));
        EXPECT_EQ(s.game.status, 0);
    }
    std::string written = read_file(work + "/hurdlemoor.ini");
    for (const char *line : {"# the player's own note\n", "gfx_w = 800\n", "gfx_h = 600\n",
                             "[sound]\nquality = 2\n", "key_forward = W\n", "key_back = Z\n", "record = 1\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line << " is not in:\n" << written;
    for (const auto &e : fs::directory_iterator(work))
        EXPECT_EQ(e.path().filename().string().find("hurdlemoor.ini."), std::string::npos)
            << "left behind: " << e.path();

    Session s;
    s.w = 800;
    s.h = 600;
    GameOptions options;
    options.args = {"--windowed", "--nomusic", "--menu"};
    options.files = {{"levels.hmr", read_file(fixture("rate.hmr"))}};
    options.workdir = work;
    s.palette = read_datafile_palette(build_path("data/hurdlemoor.dat"));
    s.game = start_game(options);
    ASSERT_NE(wait_window(s.game, 20), 0u);
    EXPECT_TRUE(shows_item(s.game, ITEM_NEW_GAME, "New game", 800, 600));
    EXPECT_EQ(screenshot(s.game).w, 800);
    send_key(s.game, "Down");
    send_key(s.game, "Return");  // New game
    // W must reach the attempt, not a screen before it, however busy the
    // machine: Enter leaves the level's first screen only once it shows.
    ASSERT_TRUE(shows(s, welcome_lines("One sheep on the clock") + level_lines("PREPARE FOR", 1)));
    send_key(s.game, "Return");
    sleep_seconds(0.5);
    key_down(s.game, "w");
    sleep_seconds(0.4);
    key_up(s.game, "w");
    sleep_seconds(0.2);
    send_key(s.game, "Escape");
    sleep_seconds(0.5);
    send_key(s.game, "Escape");
    send_key(s.game, "Escape");
    ASSERT_TRUE(wait_exit(s.game, 10));
    std::string path;
    for (const auto &e : fs::directory_iterator(work + "/recordings")) path = e.path();
    std::string recording = read_file(path);
    // The scripts' letter for the forward key is the designed one, A.
    EXPECT_NE(recording.find(" A\n"), std::string::npos) << recording;
    // The recording replays to the result the game had, though the menu drew
    // its pictures from deals of their own before the attempt.
    std::vector<std::string> args = {work + "/levels.hmr"};
    for (const std::string &w : split_words(script_comment(recording, "replay"))) args.push_back(w);
    args.push_back("--keys");
    args.push_back(path);
    EXPECT_EQ(run_sim(args).last_line, "level 1: " + script_comment(recording, "result")) << recording;
}

// H in a game from the menu asks for a hint: "Thinking" while the solver
// searches from that moment, then the next action (here, on a level whose
// sheep find the pen alone, that nothing more is needed). The level passed
// counts as passed, the progress record notes that it was with help, and
// the level choice shows it.
TEST(Menu, HintShowsTheNextActionAndMarksTheLevelPassedWithHelp) {
    Session s;
    ASSERT_NO_FATAL_FAILURE(continue_into_level_1(s));
    sleep_seconds(0.5);
    send_key(s.game, "h");
    EXPECT_TRUE(shows_text(s.game, "the sheep find their way now", 2, 0, 0, 640, 480));
    if (const char *dir = getenv("HM_SHOTS")) save_png(screenshot(s.game), std::string(dir) + "/hint.png");
    ASSERT_TRUE(shows(s, result_lines(1, 1) + level_lines("PREPARE FOR", 2), 20));
    send_key(s.game, "Escape");
    EXPECT_TRUE(shows_item(s.game, ITEM_CONTINUE, "Continue - level 2"));
    // The level choice marks it: amber where a level passed alone is green.
    for (int i = 0; i < ITEM_CHOOSE_LEVEL; i++) send_key(s.game, "Down");
    send_key(s.game, "Return");
    MENU_RECT first = menu_level_rect(0, 640, 480);
    int scale = menu_text_scale(640, 480);
    ASSERT_TRUE(shows_text(s.game, "Level 1", scale, first.x, first.y + first.h, first.w, 12 * scale));
    const uint8_t *ink = nullptr;
    ASSERT_TRUE(find_text(screenshot(s.game), "Level 1", scale, first.x, first.y + first.h, first.w, 12 * scale,
                          &ink));
    EXPECT_EQ(palette_index(s.palette, ink), 2);
    send_key(s.game, "Escape");
    send_key(s.game, "Escape");
    ASSERT_TRUE(wait_exit(s.game, 10));
    EXPECT_EQ(s.game.status, 0);
    const std::string entry = std::string("levels.hmr\t") + TITLE + "\n";
    EXPECT_NE(read_work_file(s.game, "progress.txt").find("1\t" + entry + "#help\t1\t" + entry), std::string::npos)
        << read_work_file(s.game, "progress.txt");
}
