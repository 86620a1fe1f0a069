// The level editor driven as a designer drives it, in its own X server with
// the mouse and the keys: a level built from nothing and saved passes the
// checker and plays itself to a pass in the simulator; leaving with unsaved
// changes asks first and never writes the file unasked; a test-play left
// with Esc comes back to the editor; a set the reader refuses is refused
// where the reader says, and left alone; the map's rulers and overview, and
// the larger text of a larger window, are what a designer sees.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <allegro.h>

#include "../tools/moor.h"
#include "edit.h"
#include "load.h"
#include "save.h"
#include "support.h"
#include "support_e2e.h"
#include "support_replay.h"
#include "view.h"

// Last: its macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>

using namespace e2e;

namespace {

const int WINDOW_W = 960, WINDOW_H = 600;  // the editor's default window

// A screen with room for a larger window than the default.
[[maybe_unused]] const bool LARGE_SCREEN = (set_screen_size(1400, 1100), true);

// The editor's layout and colours, as the editor itself computes them.
struct Layout {
    EDITOR_VIEW view{};
    std::vector<uint8_t> palette;  // 6-bit components
    explicit Layout(int level_w, int level_h, int window_w = WINDOW_W, int window_h = WINDOW_H) {
        // a larger window's letters are made with the game library
        start_allegro_headless();
        palette = read_datafile_palette(build_path("data/hurdlemoor.dat"));
        RGB pal[256] = {};
        for (int i = 0; i < 256 && palette.size() == 768; i++)
            pal[i] = RGB{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 0};
        init_editor_view(&view, window_w, window_h, pal);
        LEVEL shape{};
        shape.w = (uint8_t)level_w;
        shape.h = (uint8_t)level_h;
        fit_map(&view, &shape);
    }
    ~Layout() { free_editor_view(&view); }
    Layout(const Layout &) = delete;
    Layout &operator=(const Layout &) = delete;
    std::string cell(int x, int y) const {
        int px, py;
        map_cell_middle(&view, x, y, &px, &py);
        return std::to_string(px) + " " + std::to_string(py);
    }
    // The bar across the status area that asks a question.
    bool asks(const Image &image) const {
        int y = view.status_y + 2 * 10 + 4;
        return image.w == WINDOW_W &&
               shows_colour(palette, image.at(WINDOW_W - 10, y), view.colours.highlight);
    }
};

struct Editor {
    Game game;
    ~Editor() { kill_game(game); }
};

// Starts the editor on the named set in a fresh working folder (with the
// given files in it) and waits for its window.
void start_editor(Editor &ed, const std::string &set,
                  const std::vector<std::pair<std::string, std::string>> &files, bool wait_for_window = true,
                  const std::vector<std::string> &env = {}, int window_w = WINDOW_W, int window_h = WINDOW_H) {
    GameOptions options;
    options.env = env;
    options.program = build_path("hurdlemoor-edit");
    if (!set.empty()) options.args = {set};
    if (window_w != WINDOW_W || window_h != WINDOW_H)
        options.args.insert(options.args.end(),
                            {"--size", std::to_string(window_w) + "x" + std::to_string(window_h)});
    options.files = files;
    ed.game = start_game(options);
    if (!wait_for_window) return;
    if (!wait_window(ed.game, 20, "Hurdlemoor editor - " + (set.empty() ? "a new set" : set))) {
        ADD_FAILURE() << "the editor's window did not appear: " << read_stderr(ed.game);
        return;
    }
    // The window can be shown before it has the editor's size.
    double end = now() + 20;
    while (screenshot(ed.game).w != window_w && now() < end && !has_ended(ed.game)) sleep_seconds(0.05);
    if (screenshot(ed.game).w != window_w)
        ADD_FAILURE() << "the editor's window is not " << window_w << " wide";
}

void mouse(const std::string &actions) { on_display("xdotool " + actions); }

void click(const Editor &ed, const Layout &l, int x, int y, int button) {
    mouse("mousemove --window " + std::to_string(ed.game.window) + " " + l.cell(x, y) + " click " +
          std::to_string(button));
}

// A drag through the cells in order, the button held all the way.
void drag(const Editor &ed, const Layout &l, const std::vector<std::pair<int, int>> &cells, int button) {
    std::string w = std::to_string(ed.game.window);
    std::string actions = "mousemove --window " + w + " " + l.cell(cells[0].first, cells[0].second) +
                          " mousedown " + std::to_string(button);
    for (size_t i = 1; i < cells.size(); i++)
        actions += " mousemove --window " + w + " " + l.cell(cells[i].first, cells[i].second) + " sleep 0.05";
    mouse(actions + " mouseup " + std::to_string(button));
}

void type(Editor &ed, const std::vector<std::string> &keys) {
    for (const std::string &k : keys) send_key(ed.game, k);
}

// Types a file name into a prompt, character by character.
void type_text(Editor &ed, const std::string &text) {
    for (char c : text) {
        std::string key = c == '.' ? "period" : c == '/' ? "slash" : c == '-' ? "minus" : std::string(1, c);
        send_key(ed.game, key);
    }
}

// The status area shows the text (the line that tells what the last action
// did, or a question), in the editor's font.
bool status_says(const Layout &l, const Image &image, const std::string &text) {
    return image.w == WINDOW_W &&
           find_text(image, text, 1, 0, l.view.status_y - 2, WINDOW_W, WINDOW_H - l.view.status_y + 2);
}

// What a window manager sends when the window's close button is pressed.
bool press_close_button(const Editor &ed) {
    std::string name = ":" + std::to_string(display());
    Display *x = XOpenDisplay(name.c_str());
    if (!x) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = ed.game.window;
    ev.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(x, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(x, ed.game.window, False, NoEventMask, &ev);
    XCloseDisplay(x);
    return sent != 0;
}

bool wait_for_file(const std::string &path, double timeout) {
    double end = now() + timeout;
    while (now() < end) {
        if (FILE *f = fopen(path.c_str(), "r")) {
            fclose(f);
            return true;
        }
        sleep_seconds(0.05);
    }
    return false;
}

// With HM_SHOTS naming a folder, a screenshot is left there for a person to
// look at.
void keep_shot(const Image &image, const std::string &name) {
    if (const char *dir = getenv("HM_SHOTS")) save_png(image, std::string(dir) + "/" + name);
}

// The pixels of the rectangle that do not show what the editor's own
// drawing has there.
long unlike(const Image &image, const BITMAP *drawn, const std::vector<uint8_t> &palette, int x, int y, int w,
            int h) {
    long bad = 0;
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++)
            bad += image.w < x + w || image.h < y + h ||
                   !shows_colour(palette, image.at(i, j), drawn->line[j][i]);
    return bad;
}

}  // namespace

// From a file that does not exist: the starting level made 6 x 3, cleared
// by dragging, a row of ground drawn, a hole dug in it and marked as a pen,
// a blower placed and the starting one removed, the cursor placed; saved
// with Ctrl+S and left with Esc. The checker accepts the file, and the level
// passes by itself in the simulator.
TEST(Edit, BuildsAndSavesALevelFromNothing) {
    Editor ed;
    start_editor(ed, "moor.hmr", {});
    ASSERT_NE(ed.game.window, 0u);
    const std::string path = ed.game.workdir + "/moor.hmr";

    type(ed, {"ctrl+r", "BackSpace", "BackSpace", "BackSpace", "6", "x", "3", "Return"});
    Layout l(6, 3);
    const std::vector<std::pair<int, int>> everywhere = {{0, 0}, {5, 0}, {5, 1}, {0, 1}, {0, 2}, {5, 2}};
    send_key(ed.game, "g");
    drag(ed, l, everywhere, 3);
    send_key(ed.game, "p");
    drag(ed, l, everywhere, 3);
    send_key(ed.game, "g");
    drag(ed, l, {{0, 1}, {5, 1}}, 1);
    click(ed, l, 3, 1, 3);
    send_key(ed.game, "p");
    click(ed, l, 3, 1, 1);
    send_key(ed.game, "w");
    click(ed, l, 1, 1, 1);  // a new blower facing right...
    click(ed, l, 1, 2, 3);  // ...and the starting one gone
    send_key(ed.game, "c");
    click(ed, l, 0, 1, 1);
    send_key(ed.game, "ctrl+s");
    ASSERT_TRUE(wait_for_file(path, 10)) << read_stderr(ed.game);
    send_key(ed.game, "Escape");
    ASSERT_TRUE(wait_exit(ed.game, 10));
    EXPECT_EQ(ed.game.status, 0) << read_stderr(ed.game);

    LEVELSET *set = load_levelset(path.c_str());
    ASSERT_NE(set, nullptr) << read_file_text(path);
    ASSERT_EQ(set->num_levels, 1);
    const LEVEL &lv = set->levels[0];
    EXPECT_EQ(lv.w, 6);
    EXPECT_EQ(lv.h, 3);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 6; x++) {
            SCOPED_TRACE("cell " + std::to_string(x) + ", " + std::to_string(y));
            EXPECT_EQ(lv.ground[y][x], y == 1 && x != 3 ? 1 : 0);
            EXPECT_EQ(lv.blocks[y][x] + lv.top[y][x], 0);
            EXPECT_EQ(lv.base[y][x], y == 1 && x == 3 ? 1 : 0);
        }
    ASSERT_EQ(lv.num_blowers, 1);
    EXPECT_EQ(lv.blowers[0].x, 1);
    EXPECT_EQ(lv.blowers[0].y, 1);
    EXPECT_EQ(lv.blowers[0].z, 1);
    EXPECT_EQ(lv.blowers[0].dir, 1);
    EXPECT_EQ(lv.player_x, 0);
    EXPECT_EQ(lv.player_y, 1);
    unload_levelset(set);

    std::string check =
        capture("'" + build_path("hurdlemoor-check") + "' '" + path + "' 2>&1; echo status $?");
    EXPECT_NE(check.find("status 0"), std::string::npos) << check;
    SimRun sim = run_sim({path});
    EXPECT_EQ(sim.status, 0);
    EXPECT_EQ(sim.last_line.rfind("level 1: saved 1 lost 0 needed 1 ", 0), 0u) << sim.last_line;
    EXPECT_NE(sim.last_line.find(" passed"), std::string::npos) << sim.last_line;
}

// Esc with a change unsaved asks; Esc answers cancel and the editor goes on;
// the window's close button asks again, and D discards. The file is never
// written.
TEST(Edit, LeavingWithUnsavedChangesAsksAndWritesNothingUnasked) {
    Editor ed;
    start_editor(ed, "tiny.hmr", {{"tiny.hmr", TINY}});
    ASSERT_NE(ed.game.window, 0u);
    Layout l(3, 2);
    click(ed, l, 0, 0, 1);  // the ground tool raises a cell
    send_key(ed.game, "Escape");
    Image asked = wait_for_screen(ed.game, 10, [&](const Image &i) { return l.asks(i); });
    ASSERT_TRUE(l.asks(asked)) << "no question";

    send_key(ed.game, "Escape");
    Image back = wait_for_screen(ed.game, 10, [&](const Image &i) { return !l.asks(i); });
    EXPECT_FALSE(l.asks(back));
    sleep_seconds(0.3);
    EXPECT_FALSE(has_ended(ed.game)) << "cancel left the editor";

    ASSERT_TRUE(press_close_button(ed));
    asked = wait_for_screen(ed.game, 10, [&](const Image &i) { return l.asks(i); });
    ASSERT_TRUE(l.asks(asked)) << "the close button did not ask";
    send_key(ed.game, "d");
    ASSERT_TRUE(wait_exit(ed.game, 10));
    EXPECT_EQ(ed.game.status, 0);
    EXPECT_EQ(read_work_file(ed.game, "tiny.hmr"), TINY);
}

// F5 plays the level in the game's own view over the editor; Esc leaves the
// attempt and the editor comes back as it was.
TEST(Edit, TestPlayLeftWithEscReturnsToTheEditor) {
    Editor ed;
    start_editor(ed, "tiny.hmr", {{"tiny.hmr", TINY}});
    ASSERT_NE(ed.game.window, 0u);
    Layout l(3, 2);
    const EDITOR_VIEW &v = l.view;
    // The panel's text right of the game's 640 x 480 view.
    auto panel = [&](const Image &i) {
        std::vector<uint8_t> out;
        for (int y = v.panel_y; y < v.panel_y + v.panel_h; y++)
            out.insert(out.end(), i.at(660, y), i.at(WINDOW_W - 1, y));
        return out;
    };
    auto blank = [](const std::vector<uint8_t> &px) {
        for (uint8_t c : px)
            if (c) return false;
        return true;
    };
    Image before = wait_for_screen(ed.game, 10, [&](const Image &i) { return !blank(panel(i)); });
    ASSERT_FALSE(blank(panel(before)));

    send_key(ed.game, "F5");
    // The screen is cleared before the attempt's first frame: wait for the
    // game's own frame, its sky in the game palette's sky colour.
    auto game_frame = [&](const Image &i) { return shows_colour(l.palette, i.at(100, 60), 4); };
    Image playing =
        wait_for_screen(ed.game, 10, [&](const Image &i) { return blank(panel(i)) && game_frame(i); });
    ASSERT_TRUE(blank(panel(playing))) << "no test-play";
    EXPECT_TRUE(game_frame(playing));

    send_key(ed.game, "Escape");
    Image after = wait_for_screen(ed.game, 10, [&](const Image &i) { return panel(i) == panel(before); });
    EXPECT_EQ(panel(after), panel(before));
    EXPECT_FALSE(has_ended(ed.game));
    send_key(ed.game, "Escape");  // nothing changed: no question
    ASSERT_TRUE(wait_exit(ed.game, 10));
    EXPECT_EQ(ed.game.status, 0);
}

// A set the game's reader refuses: the reader's FILE:LINE:COLUMN line on
// the standard error stream and in the window, which goes on with a new
// set; Ctrl+O opens a good set, and another refused one is reported and
// leaves the good one open. The broken file stays as it was.
TEST(Edit, RefusesABrokenSetWhereTheReaderDoesAndGoesOn) {
    const std::string broken = tiny_with("Blowers 1", "Blowers 0");
    Editor ed;
    start_editor(ed, "broken.hmr", {{"broken.hmr", broken}, {"tiny.hmr", TINY}}, false);
    ASSERT_NE(wait_window(ed.game, 20, "Hurdlemoor editor - a new set"), 0u) << read_stderr(ed.game);
    std::string err = read_stderr(ed.game);
    EXPECT_EQ(err.rfind("broken.hmr:12:", 0), 0u) << err;
    Layout l(5, 5);
    Image shown = wait_for_screen(
        ed.game, 10, [&](const Image &i) { return status_says(l, i, "! Not opened: broken.hmr:12:"); });
    EXPECT_TRUE(status_says(l, shown, "! Not opened: broken.hmr:12:"));

    send_key(ed.game, "ctrl+o");
    type_text(ed, "tiny.hmr");
    send_key(ed.game, "Return");
    EXPECT_NE(wait_window(ed.game, 10, "Hurdlemoor editor - tiny.hmr"), 0u) << read_stderr(ed.game);
    Image opened =
        wait_for_screen(ed.game, 10, [&](const Image &i) { return status_says(l, i, "Opened tiny.hmr"); });
    EXPECT_TRUE(status_says(l, opened, "Opened tiny.hmr"));

    send_key(ed.game, "ctrl+o");
    type_text(ed, "broken.hmr");
    send_key(ed.game, "Return");
    Image again = wait_for_screen(
        ed.game, 10, [&](const Image &i) { return status_says(l, i, "! Not opened: broken.hmr:12:"); });
    EXPECT_TRUE(status_says(l, again, "! Not opened: broken.hmr:12:"));
    EXPECT_NE(wait_window(ed.game, 2, "Hurdlemoor editor - tiny.hmr"), 0u);
    send_key(ed.game, "Escape");
    ASSERT_TRUE(wait_exit(ed.game, 10));
    EXPECT_EQ(ed.game.status, 0);
    EXPECT_EQ(read_work_file(ed.game, "broken.hmr"), broken);
}

// A rectangle marked with Ctrl and the mouse is copied and pasted at the
// cell under the pointer; the pasted cells stay marked, and Ctrl+Shift+F
// clears their blocks. The saved set is what the same operations make of
// the set in memory.
TEST(Edit, CopyPasteAndFillARectangle) {
    Editor ed;
    start_editor(ed, "tiny.hmr", {{"tiny.hmr", TINY}});
    ASSERT_NE(ed.game.window, 0u);
    Layout l(3, 2);
    const std::string w = std::to_string(ed.game.window);
    mouse("keydown --window " + w + " ctrl mousemove --window " + w + " " + l.cell(0, 0) +
          " mousedown 1 sleep 0.05 mousemove --window " + w + " " + l.cell(1, 1) +
          " sleep 0.05 mouseup 1 keyup --window " + w + " ctrl");
    send_key(ed.game, "ctrl+c");
    mouse("mousemove --window " + w + " " + l.cell(1, 0) + " sleep 0.1");
    send_key(ed.game, "ctrl+v");
    if (const char *dir = getenv("HM_SHOTS")) {
        sleep_seconds(0.3);
        save_png(screenshot(ed.game), std::string(dir) + "/editor-pasted.png");
    }
    type(ed, {"b", "ctrl+shift+f", "ctrl+s"});
    const std::string path = ed.game.workdir + "/tiny.hmr";
    double end = now() + 10;
    while (read_work_file(ed.game, "tiny.hmr") == TINY && now() < end) sleep_seconds(0.05);
    send_key(ed.game, "Escape");
    ASSERT_TRUE(wait_exit(ed.game, 10));
    EXPECT_EQ(ed.game.status, 0) << read_stderr(ed.game);

    LOAD_FAULT fault;
    EDIT_SESSION *s = edit_open(read_levelset(TINY.data(), TINY.size(), &fault));
    ASSERT_NE(s, nullptr);
    EDIT_REGION *r = edit_copy_region(s, 0, 0, 0, 1, 1);
    ASSERT_TRUE(edit_paste_region(s, 0, r, 1, 0).ok);
    ASSERT_TRUE(edit_fill(s, 0, EDIT_BLOCKS, 1, 0, 2, 1, 0).ok);
    size_t size = 0;
    char *text = format_levelset(edit_set(s), &size);
    EXPECT_EQ(read_work_file(ed.game, "tiny.hmr"), std::string(text, size));
    free(text);
    edit_free_region(r);
    edit_close(s);
}

// Tab held through a test-play runs four ticks in each tick's time (the
// frame log counts ticks against the attempt's seconds: at the plain pace
// there are never more than 100 a second), and the attempt kept as the
// proof replays in the simulator to the same pass in the same ticks. Played
// from another cell with Shift+F5, a pass is said to be no proof and
// nothing is asked.
TEST(Edit, TestPlayRunsFastWithTabAndFromTheSelectedCell) {
    Editor ed;
    start_editor(ed, "moor.hmr", {}, true, {"HURDLEMOOR_FRAME_LOG=1"});
    ASSERT_NE(ed.game.window, 0u);
    Layout l(5, 5);
    key_down(ed.game, "Tab");
    send_key(ed.game, "F5");
    Image asked = wait_for_screen(ed.game, 30, [&](const Image &i) { return l.asks(i); });
    key_up(ed.game, "Tab");
    ASSERT_TRUE(l.asks(asked)) << "the level did not pass: " << read_stderr(ed.game);
    type(ed, {"y", "ctrl+s"});
    const std::string proof = ed.game.workdir + "/moor.hmr.solutions/01.keys";
    ASSERT_TRUE(wait_for_file(proof, 10)) << read_stderr(ed.game);

    std::string log = read_stderr(ed.game);
    size_t at = log.find("frame log: attempt of ");
    ASSERT_NE(at, std::string::npos) << log;
    double seconds = atof(log.c_str() + at + 22);
    size_t for_at = log.find(" for ", at);
    ASSERT_NE(for_at, std::string::npos) << log;
    long ticks = atol(log.c_str() + for_at + 5);
    EXPECT_GT(ticks, 150 * seconds) << ticks << " ticks in " << seconds << " s";
    SimRun sim = run_sim({ed.game.workdir + "/moor.hmr", "--level", "1", "--keys", proof});
    EXPECT_NE(sim.last_line.find(" passed"), std::string::npos) << sim.last_line;
    EXPECT_NE(sim.last_line.find("ticks " + std::to_string(ticks) + " "), std::string::npos)
        << sim.last_line << " after " << ticks << " ticks";

    mouse("mousemove --window " + std::to_string(ed.game.window) + " " + l.cell(0, 0) + " sleep 0.1");
    key_down(ed.game, "Tab");
    send_key(ed.game, "shift+F5");
    const std::string said = "; not a proof: a proof starts from the cursor's start";
    Image passed = wait_for_screen(ed.game, 30, [&](const Image &i) { return status_says(l, i, said); });
    key_up(ed.game, "Tab");
    EXPECT_TRUE(status_says(l, passed, said));
    EXPECT_TRUE(status_says(l, passed, "Test-play from (0, 0): "));
    EXPECT_FALSE(l.asks(passed));
    send_key(ed.game, "Escape");
    ASSERT_TRUE(wait_exit(ed.game, 10));
    EXPECT_EQ(ed.game.status, 0);
}

// The set changed on the disk since it was read (by a second editor, say):
// saving asks. Esc saves nothing; R reads the set again, dropping the
// edit; O writes over a change made to it and its proofs.
TEST(Edit, SavingOverAChangeOnTheDiskAsksFirst) {
    Editor ed;
    start_editor(ed, "tiny.hmr", {{"tiny.hmr", TINY}});
    ASSERT_NE(ed.game.window, 0u);
    Layout l(3, 2);
    auto write_work = [&](const std::string &name, const std::string &text) {
        std::filesystem::create_directories(ed.game.workdir + "/" + name.substr(0, name.rfind('/') + 1));
        std::ofstream(ed.game.workdir + "/" + name, std::ios::binary) << text;
    };
    auto save_asks = [&] {
        send_key(ed.game, "ctrl+s");
        return l.asks(wait_for_screen(ed.game, 10, [&](const Image &i) { return l.asks(i); }));
    };
    auto answered = [&] { wait_for_screen(ed.game, 10, [&](const Image &i) { return !l.asks(i); }); };

    const std::string six = tiny_with("Sheep 5", "Sheep 6");
    click(ed, l, 0, 0, 1);
    sleep_seconds(1.1);  // a file system whose times are in seconds still tells the versions apart
    write_work("tiny.hmr", six);
    ASSERT_TRUE(save_asks());
    send_key(ed.game, "Escape");
    answered();
    EXPECT_EQ(read_work_file(ed.game, "tiny.hmr"), six);

    ASSERT_TRUE(save_asks());
    send_key(ed.game, "r");  // the click's change is dropped for the set on the disk
    answered();
    click(ed, l, 1, 0, 1);
    send_key(ed.game, "ctrl+s");  // nothing changed since the reload: no question
    const std::string reloaded = tiny_with("Sheep 5", "Sheep 6").replace(TINY.find("111"), 3, "121");
    double end = now() + 10;
    while (read_work_file(ed.game, "tiny.hmr") != reloaded && now() < end) sleep_seconds(0.05);
    EXPECT_EQ(read_work_file(ed.game, "tiny.hmr"), reloaded);

    sleep_seconds(1.1);
    write_work("tiny.hmr.solutions/07.keys", "# someone else's\n");
    click(ed, l, 2, 0, 1);
    ASSERT_TRUE(save_asks());
    send_key(ed.game, "o");
    const std::string overwritten = tiny_with("Sheep 5", "Sheep 6").replace(TINY.find("111"), 3, "122");
    end = now() + 10;
    while (read_work_file(ed.game, "tiny.hmr") != overwritten && now() < end) sleep_seconds(0.05);
    EXPECT_EQ(read_work_file(ed.game, "tiny.hmr"), overwritten);
    send_key(ed.game, "Escape");
    ASSERT_TRUE(wait_exit(ed.game, 10));
    EXPECT_EQ(ed.game.status, 0);
}

// As the desktop entry starts it with no file: a new set, and the question
// which set to open, in the player's own folder of sets; Esc goes on with
// the new set.
TEST(Edit, StartedWithoutASetAsksForOne) {
    Editor ed;
    start_editor(ed, "", {});
    ASSERT_NE(ed.game.window, 0u);
    Layout l(5, 5);
    Image asked = wait_for_screen(ed.game, 10, [&](const Image &i) { return l.asks(i); });
    EXPECT_TRUE(l.asks(asked));
    EXPECT_TRUE(status_says(l, asked, "Open level set: _"));
    send_key(ed.game, "Escape");
    wait_for_screen(ed.game, 10, [&](const Image &i) { return !l.asks(i); });
    send_key(ed.game, "Escape");
    ASSERT_TRUE(wait_exit(ed.game, 10));
    EXPECT_EQ(ed.game.status, 0);
}

// Save As writes the set under the new name with its proofs in that name's
// folder, and the editor goes on with the copy; onto a name that is taken
// it asks first, but not onto the copy itself spelt otherwise. A new set asks nothing when nothing is unsaved, and asks
// before dropping changes.
TEST(Edit, SaveAsTakesTheProofsAlongAndNewStartsAfresh) {
    const std::string proof = "# a proof of tiny's level 1, as far as this test cares\n";
    Editor ed;
    start_editor(ed, "tiny.hmr",
                 {{"tiny.hmr", TINY}, {"tiny.hmr.solutions/01.keys", proof}, {"taken.hmr", TINY}});
    ASSERT_NE(ed.game.window, 0u);
    Layout l(3, 2);
    send_key(ed.game, "ctrl+shift+s");
    type(ed, std::vector<std::string>(8, "BackSpace"));
    type_text(ed, "copy.hmr");
    send_key(ed.game, "Return");
    EXPECT_NE(wait_window(ed.game, 10, "Hurdlemoor editor - copy.hmr"), 0u) << read_stderr(ed.game);
    EXPECT_EQ(read_work_file(ed.game, "copy.hmr"), TINY);
    EXPECT_EQ(read_work_file(ed.game, "copy.hmr.solutions/01.keys"), proof);
    EXPECT_EQ(read_work_file(ed.game, "tiny.hmr.solutions/01.keys"), proof);

    click(ed, l, 0, 0, 1);  // a change, then onto a name that is taken
    send_key(ed.game, "ctrl+shift+s");
    type(ed, std::vector<std::string>(8, "BackSpace"));
    type_text(ed, "taken.hmr");
    send_key(ed.game, "Return");
    Image asked = wait_for_screen(ed.game, 10, [&](const Image &i) { return l.asks(i); });
    ASSERT_TRUE(l.asks(asked)) << "no question before replacing taken.hmr";
    send_key(ed.game, "Escape");
    wait_for_screen(ed.game, 10, [&](const Image &i) { return !l.asks(i); });
    EXPECT_EQ(read_work_file(ed.game, "taken.hmr"), TINY);

    // The set itself under another spelling is saved as itself, with no
    // question, and its proof stays with it.
    send_key(ed.game, "ctrl+shift+s");
    type(ed, std::vector<std::string>(8, "BackSpace"));
    type_text(ed, "./copy.hmr");
    send_key(ed.game, "Return");
    double end = now() + 10;
    while (read_work_file(ed.game, "copy.hmr") == TINY && now() < end) sleep_seconds(0.05);
    const std::string saved = read_work_file(ed.game, "copy.hmr");
    EXPECT_NE(saved, TINY) << "./copy.hmr not saved as copy.hmr";
    EXPECT_FALSE(l.asks(screenshot(ed.game)));
    EXPECT_EQ(read_work_file(ed.game, "copy.hmr.solutions/01.keys"), proof);
    EXPECT_NE(wait_window(ed.game, 10, "Hurdlemoor editor - copy.hmr"), 0u);
    click(ed, l, 0, 0, 1);  // another change, for New to ask about

    send_key(ed.game, "ctrl+shift+n");
    asked = wait_for_screen(ed.game, 10, [&](const Image &i) { return l.asks(i); });
    ASSERT_TRUE(l.asks(asked)) << "no question before dropping the change";
    send_key(ed.game, "d");
    EXPECT_NE(wait_window(ed.game, 10, "Hurdlemoor editor - a new set"), 0u);
    send_key(ed.game, "Escape");  // nothing changed in the new set: no question
    ASSERT_TRUE(wait_exit(ed.game, 10));
    EXPECT_EQ(ed.game.status, 0);
    EXPECT_EQ(read_work_file(ed.game, "copy.hmr"), saved);
}

// F1 lays every key and mouse action over the editor, from the one table of
// keys; any key takes it away again. The palette shows the tool in use and
// picks another with a click. With HM_SHOTS naming a folder, screenshots
// of both are left there for a person to look at.
TEST(Edit, F1ShowsEveryKeyAndThePalettePicksTools) {
    Editor ed;
    start_editor(ed, "moor.hmr", {});
    ASSERT_NE(ed.game.window, 0u);
    Layout l(5, 5);
    // The overlay's frame, down its right edge over the first-person view.
    const int fx = WINDOW_W - 5, fy = l.view.map_y + 100;
    auto framed = [&](const Image &image) {
        return image.w == WINDOW_W && shows_colour(l.palette, image.at(fx, fy), l.view.colours.highlight);
    };
    send_key(ed.game, "F1");
    Image shown = wait_for_screen(ed.game, 10, framed);
    EXPECT_TRUE(framed(shown)) << read_stderr(ed.game);
    keep_shot(shown, "editor-help.png");
    send_key(ed.game, "x");
    Image closed = wait_for_screen(ed.game, 10,
                                   [&](const Image &image) { return image.w == WINDOW_W && !framed(image); });
    EXPECT_FALSE(framed(closed));

    // The palette: the tool in use highlighted, and a click picks another.
    const int bw = l.view.tools_w / 3;
    auto box_lit = [&](const Image &image, int tool) {
        int x = l.view.tools_x + (tool % 3) * bw + bw - 6, y = l.view.tools_y + (tool / 3) * 14 + 8;
        return image.w == WINDOW_W && shows_colour(l.palette, image.at(x, y), l.view.colours.highlight);
    };
    EXPECT_TRUE(box_lit(closed, 0));
    EXPECT_FALSE(box_lit(closed, 4));
    mouse("mousemove --window " + std::to_string(ed.game.window) + " " +
          std::to_string(l.view.tools_x + bw + 20) + " " + std::to_string(l.view.tools_y + 14 + 6) +
          " click 1");
    Image picked = wait_for_screen(ed.game, 10, [&](const Image &image) { return box_lit(image, 4); });
    EXPECT_TRUE(box_lit(picked, 4));
    EXPECT_FALSE(box_lit(picked, 0));
    keep_shot(picked, "editor-palette.png");
    send_key(ed.game, "Escape");
    EXPECT_TRUE(wait_exit(ed.game, 10));
    EXPECT_EQ(ed.game.status, 0);
}

// The 255 x 255 moor zoomed in, then Tab: the map with its rulers, and then
// the overview with its marks, are what the editor's own drawing makes of
// the level, pixel for pixel; in the overview every blower is marked beyond
// its cell, and a click on one goes back to the zoomed map with the blower
// in its middle.
TEST(Edit, RulersAndTheOverviewOfTheLargestMoor) {
    const std::string text = moor::make_moor(255);
    Editor ed;
    start_editor(ed, "moor.hmr", {{"moor.hmr", text}});
    ASSERT_NE(ed.game.window, 0u);
    Layout l(255, 255);
    EDITOR_VIEW &v = l.view;
    LEVELSET *set = load_levelset_text(text);
    ASSERT_NE(set, nullptr);
    const LEVEL *level = &set->levels[0];
    BITMAP *drawn = create_bitmap(WINDOW_W, WINDOW_H);
    const std::string window = std::to_string(ed.game.window);
    const int map_x = v.map_x - v.ruler_w, map_y = v.map_y - v.ruler_h;
    const int map_w = v.map_w + v.ruler_w, map_h = v.map_h + v.ruler_h;

    // The pointer over a cell far from the blowers, where it stays: the
    // cell under it is the selection, on the zoomed map and in the overview.
    int ptr_x, ptr_y;
    map_cell_middle(&v, 1, 253, &ptr_x, &ptr_y);
    mouse("mousemove --window " + window + " " + l.cell(1, 253));
    for (int i = 0; i < 4; i++) {
        send_key(ed.game, "equal");
        zoom_map(&v, level, 1, v.map_x + v.map_w / 2, v.map_y + v.map_h / 2);
    }
    ASSERT_TRUE(map_cell_at(&v, level, ptr_x, ptr_y, &v.sel_x, &v.sel_y));
    auto shows_drawn = [&](const Image &i) {
        return unlike(i, drawn, l.palette, map_x, map_y, map_w, map_h) == 0;
    };
    draw_editor_map(drawn, &v, level);
    Image zoomed = wait_for_screen(ed.game, 10, shows_drawn);
    EXPECT_EQ(unlike(zoomed, drawn, l.palette, map_x, map_y, map_w, map_h), 0) << "the zoomed map";
    int labels = 0;
    for (int y = map_y; y < v.map_y; y++)
        for (int x = v.map_x; x < v.map_x + v.map_w; x++) labels += drawn->line[y][x] == v.colours.dim;
    EXPECT_GT(labels, 100) << "no coordinates along the top";
    keep_shot(zoomed, "editor-rulers.png");

    send_key(ed.game, "Tab");
    set_overview(&v, level, true);
    ASSERT_TRUE(map_cell_at(&v, level, ptr_x, ptr_y, &v.sel_x, &v.sel_y));
    draw_editor_map(drawn, &v, level);
    Image overview = wait_for_screen(ed.game, 10, shows_drawn);
    EXPECT_EQ(unlike(overview, drawn, l.palette, map_x, map_y, map_w, map_h), 0) << "the overview";
    const int c = map_cell_size(&v);
    for (int i = 0; i < level->num_blowers; i++) {
        const BLOWER &b = level->blowers[i];
        int bx, by;
        map_cell_middle(&v, b.x, b.y, &bx, &by);
        SCOPED_TRACE("blower " + std::to_string(i + 1));
        // beyond its cell, two pixels out on each side
        EXPECT_TRUE(shows_colour(l.palette, overview.at(bx - c / 2 - 2, by - c / 2 - 2), v.colours.blower));
        EXPECT_TRUE(shows_colour(l.palette, overview.at(bx + c / 2 + 1, by + c / 2 + 1), v.colours.blower));
    }
    keep_shot(overview, "editor-overview.png");

    // A click on a blower: the zoomed map, the blower in its middle.
    const BLOWER &b = level->blowers[level->num_blowers / 2];
    int bx, by;
    map_cell_middle(&v, b.x, b.y, &bx, &by);
    mouse("mousemove --window " + window + " " + std::to_string(bx) + " " + std::to_string(by) + " click 1");
    set_overview(&v, level, false);
    const int z = map_cell_size(&v);
    v.scroll_x = b.x * z + z / 2 - v.map_w / 2;
    v.scroll_y = b.y * z + z / 2 - v.map_h / 2;
    clamp_map_scroll(&v, level);
    ASSERT_TRUE(map_cell_at(&v, level, bx, by, &v.sel_x, &v.sel_y));
    draw_editor_map(drawn, &v, level);
    Image back = wait_for_screen(ed.game, 10, shows_drawn);
    EXPECT_EQ(unlike(back, drawn, l.palette, map_x, map_y, map_w, map_h), 0) << "the map about the blower";
    int cx = -1, cy = -1;
    EXPECT_TRUE(map_cell_at(&v, level, v.map_x + v.map_w / 2, v.map_y + v.map_h / 2, &cx, &cy));
    EXPECT_LE(abs(cx - b.x) + abs(cy - b.y), 2) << "the blower is not in the middle";
    unload_levelset(set);
    destroy_bitmap(drawn);
    send_key(ed.game, "Escape");
    EXPECT_TRUE(wait_exit(ed.game, 10));
}

// The default window writes in 8-pixel letters; a window of 1280 x 1000
// writes in letters twice as tall: the panel's first line, the palette's
// names in boxes as tall as they need, and the help.
TEST(Edit, ALargerWindowWritesLarger) {
    const struct {
        int w, h, least, most;  // the letters' height in pixels
        int help_least;         // the help's: the whole key table must fit
        const char *shot;
    } cases[] = {
        {WINDOW_W, WINDOW_H, 6, 8, 6, nullptr},
        {1280, 1000, 12, 16, 6, "editor-large"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Editor ed;
        start_editor(ed, "tiny.hmr", {{"tiny.hmr", TINY}}, true, {}, c.w, c.h);
        ASSERT_NE(ed.game.window, 0u);
        Layout l(3, 2, c.w, c.h);
        const EDITOR_VIEW &v = l.view;
        // The height of what shows the colour in a band of the window.
        auto ink_height = [&](const Image &i, int x0, int y0, int w, int h, int colour) {
            int top = -1, bottom = -1;
            for (int y = y0; y < y0 + h && i.w == c.w; y++)
                for (int x = x0; x < x0 + w; x++)
                    if (shows_colour(l.palette, i.at(x, y), colour)) {
                        if (top < 0) top = y;
                        bottom = y;
                    }
            return top < 0 ? 0 : bottom - top + 1;
        };
        auto title = [&](const Image &i) {
            return ink_height(i, v.panel_x, v.panel_y, v.panel_w, v.line_h, v.colours.text);
        };
        Image shown = wait_for_screen(ed.game, 10, [&](const Image &i) { return title(i) > 0; });
        EXPECT_GE(title(shown), c.least);
        EXPECT_LE(title(shown), c.most);
        // the ground tool's box, lit to its foot
        const int bw = v.tools_w / 3, box_h = (v.tools_h - 2) / 2;
        EXPECT_TRUE(shows_colour(l.palette, shown.at(v.tools_x + bw - 6, v.tools_y + box_h - 4),
                                 v.colours.highlight));
        EXPECT_GE(ink_height(shown, v.tools_x, v.tools_y, bw - 4, box_h - 3, v.colours.arrow), c.least);
        if (c.shot) keep_shot(shown, std::string(c.shot) + ".png");

        send_key(ed.game, "F1");
        auto help_title = [&](const Image &i) {
            return ink_height(i, 8, 8, c.w / 2, v.line_h, v.colours.highlight);
        };
        Image help = wait_for_screen(ed.game, 10, [&](const Image &i) { return help_title(i) >= c.help_least; });
        EXPECT_GE(help_title(help), c.help_least);
        EXPECT_LE(help_title(help), c.most);
        if (c.shot) keep_shot(help, std::string(c.shot) + "-help.png");
        send_key(ed.game, "Escape");  // closes the help
        send_key(ed.game, "Escape");  // leaves: nothing changed
        EXPECT_TRUE(wait_exit(ed.game, 10));
    }
}

// F7 solves in the background: the window keeps drawing the search's
// progress, and Esc stops the search rather than the editor. On level 3 of
// the shipped set, which the solver passes in a moment, the plan is offered
// as the level's proof; kept and saved, the simulator passes the level with
// it.
TEST(Edit, F7SolvesInTheBackgroundAndOffersThePlanAsTheProof) {
    const std::string shipped = read_file_text(source_path("data/levels.hmr"));
    Editor ed;
    start_editor(ed, "levels.hmr", {{"levels.hmr", shipped}});
    ASSERT_NE(ed.game.window, 0u);
    Layout l(7, 3);
    auto status = [&](const Image &i) {
        std::vector<uint8_t> out;
        if (i.w != WINDOW_W) return out;
        for (int y = l.view.status_y; y < l.view.status_y + 20; y++) out.insert(out.end(), i.at(0, y), i.at(WINDOW_W - 1, y));
        return out;
    };
    // The last level keeps the solver busy for longer than this takes.
    for (int i = 0; i < 21; i++) send_key(ed.game, "Next");
    Image before = wait_for_screen(ed.game, 10, [&](const Image &i) { return i.w == WINDOW_W; });
    send_key(ed.game, "F7");
    Image solving = wait_for_screen(ed.game, 10, [&](const Image &i) { return status(i) != status(before); });
    Image later = wait_for_screen(ed.game, 10, [&](const Image &i) { return status(i) != status(solving); });
    EXPECT_NE(status(later), status(solving)) << "the progress is not drawn as the search goes";
    send_key(ed.game, "Escape");
    sleep_seconds(1.5);
    EXPECT_FALSE(has_ended(ed.game)) << "Esc left the editor instead of stopping the search";
    EXPECT_FALSE(l.asks(screenshot(ed.game)));

    for (int i = 0; i < 19; i++) send_key(ed.game, "Prior");
    send_key(ed.game, "F7");
    Image offered = wait_for_screen(ed.game, 60, [&](const Image &i) { return l.asks(i); });
    ASSERT_TRUE(l.asks(offered)) << "no plan offered for level 3";
    if (const char *dir = getenv("HM_SHOTS")) save_png(offered, std::string(dir) + "/editor-solved.png");
    send_key(ed.game, "y");
    send_key(ed.game, "ctrl+s");
    const std::string proof = ed.game.workdir + "/solutions/03.keys";
    ASSERT_TRUE(wait_for_file(proof, 20)) << read_stderr(ed.game);
    send_key(ed.game, "Escape");
    ASSERT_TRUE(wait_exit(ed.game, 10));
    EXPECT_EQ(ed.game.status, 0) << read_stderr(ed.game);
    SimRun sim = run_sim({ed.game.workdir + "/levels.hmr", "--level", "3", "--keys", proof});
    EXPECT_EQ(sim.status, 0);
    EXPECT_EQ(sim.last_line.rfind("level 3: saved ", 0), 0u) << sim.last_line;
    EXPECT_NE(sim.last_line.find(" passed"), std::string::npos) << sim.last_line;
}
