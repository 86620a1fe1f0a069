// The level editor driven as a designer drives it, in its own X server with
// the mouse and the keys: a level built from nothing and saved passes the
// checker and plays itself to a pass in the simulator; leaving with unsaved
// changes asks first and never writes the file unasked; a test-play left
// with Esc comes back to the editor; a set the reader refuses is refused
// where the reader says, and left alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "load.h"
#include "support.h"
#include "support_e2e.h"
#include "support_replay.h"
#include "view.h"

// Last: its macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>

using namespace e2e;

namespace {

const int WINDOW_W = 960, WINDOW_H = 600;  // the editor's default window

// The editor's layout and colours, as the editor itself computes them.
struct Layout {
    EDITOR_VIEW view{};
    std::vector<uint8_t> palette;  // 6-bit components
    explicit Layout(int level_w, int level_h) {
        palette = read_datafile_palette(build_path("data/hurdlemoor.dat"));
        RGB pal[256] = {};
        for (int i = 0; i < 256 && palette.size() == 768; i++)
            pal[i] = RGB{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 0};
        init_editor_view(&view, WINDOW_W, WINDOW_H, pal);
        LEVEL shape{};
        shape.w = (uint8_t)level_w;
        shape.h = (uint8_t)level_h;
        fit_map(&view, &shape);
    }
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
                  const std::vector<std::pair<std::string, std::string>> &files,
                  bool wait_for_window = true) {
    GameOptions options;
    options.program = build_path("hurdlemoor-edit");
    options.args = {set};
    options.files = files;
    ed.game = start_game(options);
    if (!wait_for_window) return;
    if (!wait_window(ed.game, 20, "Hurdlemoor editor - " + set)) {
        ADD_FAILURE() << "the editor's window did not appear: " << read_stderr(ed.game);
        return;
    }
    // The window can be shown before it has the editor's size.
    double end = now() + 20;
    while (screenshot(ed.game).w != WINDOW_W && now() < end && !has_ended(ed.game)) sleep_seconds(0.05);
    if (screenshot(ed.game).w != WINDOW_W)
        ADD_FAILURE() << "the editor's window is not " << WINDOW_W << " wide";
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

// A set the game's reader refuses: the reader's FILE:LINE:COLUMN line, status
// 1, no window, and the file as it was.
TEST(Edit, RefusesABrokenSetWhereTheReaderDoes) {
    const std::string broken = tiny_with("Blowers 1", "Blowers 0");
    Editor ed;
    start_editor(ed, "broken.hmr", {{"broken.hmr", broken}}, false);
    ASSERT_TRUE(wait_exit(ed.game, 20));
    EXPECT_EQ(ed.game.status, 1);
    std::string err = read_stderr(ed.game);
    EXPECT_EQ(err.rfind("broken.hmr:12:", 0), 0u) << err;
    EXPECT_EQ(read_work_file(ed.game, "broken.hmr"), broken);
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
    if (const char *dir = getenv("HM_SHOTS")) save_png(shown, std::string(dir) + "/editor-help.png");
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
    if (const char *dir = getenv("HM_SHOTS")) save_png(picked, std::string(dir) + "/editor-palette.png");
    send_key(ed.game, "Escape");
    EXPECT_TRUE(wait_exit(ed.game, 10));
    EXPECT_EQ(ed.game.status, 0);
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
