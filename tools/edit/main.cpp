// hurdlemoor-edit: a level editor on the game's own modules. A top-down map
// to draw on, the game's own first-person view beside it, test-play in the
// game's own loop, proofs kept beside the set, and saving that re-reads what
// it wrote before it says so.
#include <allegro.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datafile.h"
#include "durable.h"
#include "edit.h"
#include "keys.h"
#include "load.h"
#include "logic.h"
#include "main.h"
#include "play.h"
#include "proof.h"
#include "proofs.h"
#include "record.h"
#include "save.h"
#include "solving.h"
#include "view.h"

namespace {

const char USAGE[] = "usage: hurdlemoor-edit [LEVELSET] [--data FILE] [--size WxH]\n";

enum Tool { TOOL_GROUND, TOOL_BLOCKS, TOOL_TOP, TOOL_PEN, TOOL_BLOWER, TOOL_CURSOR, TOOL_COUNT };
const char *const TOOL_NAMES[] = {"Ground", "Blocks", "Top piece", "Pen", "Blower", "Cursor start"};
const char *const DIR_NAMES[] = {"away", "right", "towards", "left"};
// The top pieces in the order the top-piece tool steps through them.
const int PIECES[] = {KIND_BLOCK, KIND_SLOPE_AWAY, KIND_SLOPE_RIGHT, KIND_SLOPE_TOWARDS, KIND_SLOPE_LEFT};
const char *const PIECE_NAMES[] = {"block", "slope falling away", "slope falling right",
                                   "slope falling towards", "slope falling left"};

// What the keyboard is answering, when not editing.
enum Mode {
    MODE_EDIT,
    MODE_PROMPT,
    MODE_ASK_QUIT,
    MODE_ASK_PROOF,
    MODE_ASK_CHANGED,
    MODE_ASK_DISCARD,  // unsaved changes before opening another set or a new one
    MODE_ASK_REPLACE,  // Save As onto a set (or proofs) already there
};
enum Field {
    FIELD_SHEEP,
    FIELD_NEEDED,
    FIELD_DELAY,
    FIELD_INTERVAL,
    FIELD_TITLE,
    FIELD_SIZE,
    FIELD_FILL,
    FIELD_OPEN,
    FIELD_SAVE_AS
};
const char *const FIELD_LABELS[] = {"Sheep",  "Sheep needed",         "Initial sheep delay", "Sheep interval",
                                    "Title",  "Size (width x depth)", "Fill with height",    "Open level set",
                                    "Save as"};

volatile int close_asked = 0;
void close_button(void) { close_asked = 1; }
END_OF_FUNCTION(close_button)

// The modifiers held when each key was pressed, in the order of the key
// buffer: by the time a key is read from the buffer, a quick Ctrl+S has been
// released. Written by the keyboard's callback, read by the main loop.
// Keys and mouse notes carry one count between them, so that they are
// handled in the order they happened: a key that picks a tool takes effect
// between the clicks before and after it, however late the editor looks.
volatile unsigned input_count = 0;

struct PRESS {
    int scancode, shifts;
    unsigned order;
};
PRESS presses[256];
volatile unsigned press_in = 0, press_out = 0;

int note_press(int key, int *scancode) {
    presses[press_in & 255] = PRESS{*scancode, key_shifts, input_count};
    input_count = input_count + 1;
    press_in = press_in + 1;
    return key;
}
END_OF_FUNCTION(note_press)

// The modifiers that went with a key read from the buffer (the ones held
// now when the notes fell out of step, as after a full buffer).
int shifts_of(int scancode) {
    while (press_out != press_in) {
        PRESS p = presses[press_out & 255];
        press_out = press_out + 1;
        if (p.scancode == scancode) return p.shifts;
    }
    return key_shifts;
}

// The order of the next key in the buffer, or null when unknown.
const unsigned *next_press_order(void) {
    static unsigned order;
    if (press_out == press_in) return nullptr;
    order = presses[press_out & 255].order;
    return &order;
}

double seconds(void) {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Editor {
    std::string path;  // empty: a new set not yet named
    EDIT_SESSION *session = nullptr;
    PROOFS *proofs = nullptr;
    int level = 0;  // index of the level on the map
    // The set file and its proofs as last read or saved: a save that finds
    // either changed on the disk asks first.
    FILE_MARK set_mark{};
    std::string proofs_mark;
    bool quit_after_save = false;
    // What waits for the answer to MODE_ASK_DISCARD ('o' opening
    // pending_path, 'n' a new set) or MODE_ASK_REPLACE (saving as
    // pending_path).
    int pending = 0;
    std::string pending_path;

    EDITOR_VIEW view{};
    BITMAP *buffer = nullptr;
    int game_w = 640, game_h = 480;  // the game's buffer, for test-play

    Tool tool = TOOL_GROUND;
    int piece = 0;       // index into PIECES
    int blower_dir = 1;  // new blowers face this way

    Mode mode = MODE_EDIT;
    Field field = FIELD_SHEEP;
    std::string typed;
    std::string message;  // the last result: a refusal's why, "Saved FILE"...
    bool message_is_fault = false;

    // A drag: the painted value, the last cell reached, whether a step began.
    int drag_button = 0;  // 1 left, 2 right, 3 middle (scrolling)
    int drag_value = 0;
    int drag_way = 1;  // a height stroke raises (1) or lowers (-1)
    int drag_x = -1, drag_y = -1;
    bool drag_changed = false;
    int pan_mouse_x = 0, pan_mouse_y = 0, pan_scroll_x = 0, pan_scroll_y = 0;

    // A marked rectangle of cells, from (mark_x, mark_y) to (mark_to_x,
    // mark_to_y), or none when mark_x is -1.
    int mark_x = -1, mark_y = -1, mark_to_x = -1, mark_to_y = -1;
    bool marking = false;           // a Ctrl+drag is under way
    EDIT_REGION *copied = nullptr;  // what Ctrl+C copied, for Ctrl+V

    int hover_x = -1, hover_y = -1;
    bool keys_moved = false;  // the selection left the pointer's cell by the keys
    double recheck_at = 0;    // when to re-check the level's proof (0: no need)
    bool quit = false;
    bool help = false;  // the overlay of every key is up
    bool redraw = true;
    bool redraw_scene = true;  // the first-person view too
};

const LEVELSET *set_of(const Editor &e) { return edit_set(e.session); }
const LEVEL *level_of(const Editor &e) { return &set_of(e)->levels[e.level]; }

void say(Editor &e, const std::string &text, bool fault = false) {
    e.message = text;
    e.message_is_fault = fault;
    e.redraw = true;
}

// ---- After a change ---------------------------------------------------------

// The level on show may have moved in memory or changed shape: the view
// follows. cell_x >= 0 names the one cell that changed.
void changed(Editor &e, int cell_x = -1, int cell_y = -1) {
    const LEVELSET *set = set_of(e);
    if (e.level >= set->num_levels) e.level = set->num_levels - 1;
    if (e.level < 0) e.level = 0;
    const LEVEL *lv = level_of(e);
    if (cell_x >= 0)
        scene_patch_cell(&e.view, lv, cell_x, cell_y);
    else
        scene_rebuild(&e.view, lv);
    clamp_map_scroll(&e.view, lv);
    if (e.view.sel_x >= lv->w || e.view.sel_y >= lv->h) {
        e.view.sel_x = lv->w - 1;
        e.view.sel_y = lv->h - 1;
    }
    if (proofs_has(e.proofs, e.level)) {
        proofs_changed(e.proofs, e.level);
        e.recheck_at = seconds() + 0.6;
    }
    e.redraw = e.redraw_scene = true;
}

void show_level(Editor &e, int index) {
    bool other = index != e.level;
    if (other) e.mark_x = e.mark_y = -1;
    e.level = index;
    e.view.eye_is_start = 1;
    changed(e);
    if (other) fit_map(&e.view, level_of(e));
}

// Reports an operation's result; true when it was made.
bool result(Editor &e, const EDIT_RESULT &r) {
    if (!r.ok) say(e, r.why, true);
    return r.ok != 0;
}

// ---- Cell tools ---------------------------------------------------------------

int grid_of(Tool tool) {
    switch (tool) {
    case TOOL_GROUND: return EDIT_GROUND;
    case TOOL_BLOCKS: return EDIT_BLOCKS;
    case TOOL_TOP: return EDIT_TOP;
    default: return EDIT_BASE;
    }
}

int cell_value(const LEVEL *lv, int grid, int x, int y) {
    uint8_t **g = grid == EDIT_GROUND   ? lv->ground
                  : grid == EDIT_BLOCKS ? lv->blocks
                  : grid == EDIT_TOP    ? lv->top
                                        : lv->base;
    return g[y][x];
}

// The value a press of the button paints with the cell tools: one up or
// down from the cell pressed for the heights, the chosen piece or none for
// the top, a pen or none.
int paint_value(const Editor &e, int button, int x, int y) {
    const LEVEL *lv = level_of(e);
    int grid = grid_of(e.tool);
    int now = cell_value(lv, grid, x, y);
    switch (e.tool) {
    case TOOL_GROUND:
    case TOOL_BLOCKS:
        if (button == 1) return now + 1;
        return now > 0 ? now - 1 : 0;
    case TOOL_TOP: return button == 1 ? PIECES[e.piece] : 0;
    default: return button == 1 ? 1 : 0;
    }
}

// Paints one cell; the operation is made only when it changes the cell, so
// that every operation made is one step of the history. A height stroke
// only goes its own way: raising never lowers a taller cell it passes, nor
// lowering raise a deeper one.
void paint_cell(Editor &e, int x, int y) {
    int grid = grid_of(e.tool);
    int now = cell_value(level_of(e), grid, x, y);
    if (now == e.drag_value) return;
    bool height = grid == EDIT_GROUND || grid == EDIT_BLOCKS;
    int way = e.drag_way;
    if (height && (way > 0 ? now > e.drag_value : now < e.drag_value)) return;
    if (!e.drag_changed) {
        edit_begin(e.session);
        e.drag_changed = true;
    }
    EDIT_RESULT r = height ? edit_paint_height(e.session, e.level, grid, x, y, e.drag_value, way)
                           : edit_set_cell(e.session, e.level, grid, x, y, e.drag_value);
    if (result(e, r)) changed(e, x, y);
}

// Every cell on the straight line from the last cell of the drag to this
// one, so that a quick stroke leaves no gaps.
void paint_line(Editor &e, int x, int y) {
    int x0 = e.drag_x, y0 = e.drag_y;
    if (x0 < 0) {
        paint_cell(e, x, y);
    } else {
        int dx = abs(x - x0), dy = -abs(y - y0), sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1, err = dx + dy;
        for (;;) {
            if (x0 != e.drag_x || y0 != e.drag_y) paint_cell(e, x0, y0);
            if (x0 == x && y0 == y) break;
            int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }
    e.drag_x = x;
    e.drag_y = y;
}

void end_drag(Editor &e) {
    if (e.drag_changed) {
        edit_end(e.session);
        proofs_step(e.proofs);
    }
    e.drag_button = 0;
    e.drag_changed = false;
    e.drag_x = e.drag_y = -1;
}

// One whole operation outside a drag: a step of its own when it was made.
bool single(Editor &e, const EDIT_RESULT &r) {
    if (!result(e, r)) return false;
    proofs_step(e.proofs);
    return true;
}

// ---- Blowers and the cursor ------------------------------------------------------

void blower_click(Editor &e, int button, int x, int y) {
    const LEVEL *lv = level_of(e);
    int i = edit_blower_at(e.session, e.level, x, y);
    if (button == 2) {
        if (i >= 0 && single(e, edit_remove_blower(e.session, e.level, i))) changed(e);
        return;
    }
    if (i >= 0) {
        BLOWER b = lv->blowers[i];
        b.dir = (uint8_t)((b.dir + 1) & 3);
        e.blower_dir = b.dir;
        if (single(e, edit_change_blower(e.session, e.level, i, b))) changed(e);
    } else {
        BLOWER b{(uint8_t)x, (uint8_t)y, (uint8_t)cell_surface(lv, x, y), (uint8_t)e.blower_dir};
        if (single(e, edit_add_blower(e.session, e.level, b))) changed(e);
    }
}

void blower_height(Editor &e, int delta) {
    if (e.view.sel_x < 0) return;
    int i = edit_blower_at(e.session, e.level, e.view.sel_x, e.view.sel_y);
    if (i < 0) {
        say(e, "No blower in the selected cell", true);
        return;
    }
    BLOWER b = level_of(e)->blowers[i];
    int z = b.z + delta;
    if (z < 0 || z > 255) {
        say(e, "A blower stands at height 0 to 255", true);
        return;
    }
    b.z = (uint8_t)z;
    if (single(e, edit_change_blower(e.session, e.level, i, b))) changed(e);
}

void turn_start(Editor &e, int by) {
    const LEVEL *lv = level_of(e);
    if (single(e, edit_set_player(e.session, e.level, lv->player_x, lv->player_y, (lv->player_dir + by) & 3)))
        changed(e);
}

void cursor_click(Editor &e, int button, int x, int y) {
    const LEVEL *lv = level_of(e);
    if (lv->player_x == x && lv->player_y == y) {
        turn_start(e, button == 1 ? 1 : 3);
    } else if (button == 1) {
        if (single(e, edit_set_player(e.session, e.level, x, y, lv->player_dir))) changed(e);
    }
}

// R: turns what the tool works on in the selected cell.
void turn_selected(Editor &e, int by) {
    int x = e.view.sel_x, y = e.view.sel_y;
    if (x < 0) return;
    const LEVEL *lv = level_of(e);
    if (e.tool == TOOL_CURSOR) {
        turn_start(e, by);
    } else if (e.tool == TOOL_BLOWER) {
        int i = edit_blower_at(e.session, e.level, x, y);
        e.blower_dir = (e.blower_dir + by) & 3;
        if (i >= 0) {
            BLOWER b = lv->blowers[i];
            b.dir = (uint8_t)((b.dir + by) & 3);
            e.blower_dir = b.dir;
            if (single(e, edit_change_blower(e.session, e.level, i, b))) changed(e);
        }
        e.redraw = true;
    } else if (e.tool == TOOL_TOP) {
        int t = lv->top[y][x];
        if (t > 3) {
            int turned = 4 | ((t + by) & 3);
            if (single(e, edit_set_cell(e.session, e.level, EDIT_TOP, x, y, turned))) changed(e, x, y);
            e.piece = 1 + (turned & 3);
        } else {
            e.piece = e.piece == 0 ? 1 : 1 + ((e.piece - 1 + by) & 3);
            e.redraw = true;
        }
    }
}

// A press of a button on a cell, or Space / Delete on the selected cell;
// clear paints the heights down to nothing.
void press_cell(Editor &e, int button, int x, int y, bool clear = false) {
    switch (e.tool) {
    case TOOL_BLOWER: blower_click(e, button, x, y); break;
    case TOOL_CURSOR: cursor_click(e, button, x, y); break;
    default:
        e.drag_value = clear ? 0 : paint_value(e, button, x, y);
        e.drag_way = button == 1 ? 1 : -1;
        e.drag_changed = false;
        e.drag_x = e.drag_y = -1;
        paint_line(e, x, y);
        break;
    }
}

// ---- Levels -------------------------------------------------------------------

// Adds, duplicates, deletes or moves the level on show; its proof (and the
// others') follows, and the history notes the order after the change.
void level_op(Editor &e, int op) {
    int n = set_of(e)->num_levels, i = e.level, show = i;
    switch (op) {
    case 'n':
        if (!result(e, edit_add_level(e.session, i + 1))) return;
        proofs_insert(e.proofs, i + 1);
        show = i + 1;
        say(e, "Level added");
        break;
    case 'd':
        if (!result(e, edit_duplicate_level(e.session, i))) return;
        proofs_insert(e.proofs, i + 1);
        show = i + 1;
        say(e, "Level duplicated");
        break;
    case 'x':
        if (!result(e, edit_delete_level(e.session, i))) return;
        proofs_remove(e.proofs, i);
        show = i < n - 1 ? i : i - 1;
        say(e, "Level deleted (Ctrl+Z brings it back)");
        break;
    default: {
        int to = op == 'u' ? i - 1 : i + 1;
        if (to < 0 || to >= n) return;
        if (!result(e, edit_move_level(e.session, i, to))) return;
        proofs_move(e.proofs, i, to);
        show = to;
        say(e, "Level moved");
        break;
    }
    }
    proofs_step(e.proofs);
    show_level(e, show);
}

void undo_redo(Editor &e, bool redo) {
    char what[120];
    edit_describe_step(e.session, redo, what, sizeof what);
    int done = redo ? edit_redo(e.session) : edit_undo(e.session);
    if (!done) {
        say(e, redo ? "Nothing to redo" : "Nothing to undo");
        return;
    }
    if (redo)
        proofs_redo(e.proofs, set_of(e)->num_levels);
    else
        proofs_undo(e.proofs, set_of(e)->num_levels);
    int at = edit_last_level(e.session);
    if (at >= 0 && at < set_of(e)->num_levels && at != e.level)
        show_level(e, at);
    else
        changed(e);
    say(e, std::string(redo ? "Redone: " : "Undone: ") + what);
}

// ---- Prompts ----------------------------------------------------------------------

std::string players_levels_folder(void);
void fill_with(Editor &e, int value);
void open_set(Editor &e, const std::string &path);
bool save_as(Editor &e, const std::string &path, bool replace);

void start_prompt(Editor &e, Field f) {
    e.mode = MODE_PROMPT;
    e.field = f;
    const LEVEL *lv = level_of(e);
    switch (f) {
    case FIELD_SHEEP: e.typed = std::to_string(lv->num_sheep); break;
    case FIELD_NEEDED: e.typed = std::to_string(lv->sheep_needed); break;
    case FIELD_DELAY: e.typed = std::to_string(lv->sheep_delay); break;
    case FIELD_INTERVAL: e.typed = std::to_string(lv->sheep_interval); break;
    case FIELD_TITLE: e.typed = set_of(e)->title; break;
    case FIELD_SIZE: e.typed = std::to_string(lv->w) + "x" + std::to_string(lv->h); break;
    case FIELD_FILL:
        e.typed = e.view.sel_x >= 0
                      ? std::to_string(cell_value(lv, grid_of(e.tool), e.view.sel_x, e.view.sel_y))
                      : "0";
        break;
    case FIELD_OPEN:
        e.typed = e.path.empty() ? players_levels_folder() : e.path.substr(0, e.path.rfind('/') + 1);
        break;
    case FIELD_SAVE_AS: e.typed = e.path.empty() ? players_levels_folder() : e.path; break;
    }
    e.redraw = true;
}

// A whole number typed, or false.
bool parse_number(const std::string &text, long long *out) {
    if (text.empty() || text.size() > 12) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    *out = text[0] == '-' ? -v : v;
    return true;
}

void accept_prompt(Editor &e) {
    e.mode = MODE_EDIT;
    e.redraw = true;
    if (e.field == FIELD_OPEN) {
        if (e.typed.empty() || e.typed.back() == '/')
            say(e, "Not opened: type the set's file name", true);
        else
            open_set(e, e.typed);
        return;
    }
    if (e.field == FIELD_SAVE_AS) {
        save_as(e, e.typed, false);
        return;
    }
    if (e.field == FIELD_TITLE) {
        if (e.typed == set_of(e)->title) return;
        if (single(e, edit_set_title(e.session, e.typed.c_str()))) say(e, "Title set");
        return;
    }
    if (e.field == FIELD_SIZE) {
        size_t at = e.typed.find_first_of("xX");
        long long w, h;
        if (at == std::string::npos || !parse_number(e.typed.substr(0, at), &w) ||
            !parse_number(e.typed.substr(at + 1), &h)) {
            say(e, "A size is written WIDTHxDEPTH, e.g. 12x8", true);
            return;
        }
        if (w < 1 || h < 1 || w > LEVEL_MAX_SIDE || h > LEVEL_MAX_SIDE) {
            say(e, "A level is 1 to 255 cells each way", true);
            return;
        }
        const LEVEL *lv = level_of(e);
        if (w == lv->w && h == lv->h) return;
        if (single(e, edit_resize(e.session, e.level, (int)w, (int)h))) {
            changed(e);
            fit_map(&e.view, level_of(e));
            say(e, "Resized to " + e.typed);
        }
        return;
    }
    long long v;
    if (!parse_number(e.typed, &v)) {
        say(e, "Type a whole number", true);
        return;
    }
    if (e.field == FIELD_FILL) {
        if (v < 0 || v > LEVEL_MAX_HEIGHT) {
            say(e, "A cell holds 0 to " + std::to_string(LEVEL_MAX_HEIGHT), true);
            return;
        }
        fill_with(e, (int)v);
        return;
    }
    static const int WHICH[] = {EDIT_SHEEP, EDIT_NEEDED, EDIT_DELAY, EDIT_INTERVAL};
    const LEVEL *lv = level_of(e);
    const int32_t now[] = {lv->num_sheep, lv->sheep_needed, lv->sheep_delay, lv->sheep_interval};
    if (v == now[e.field]) return;
    if (single(e, edit_set_number(e.session, e.level, WHICH[e.field], v))) {
        changed(e);
        say(e, std::string(FIELD_LABELS[e.field]) + " set");
    }
}

void prompt_key(Editor &e, int k) {
    int scancode = k >> 8, ascii = k & 0xff;
    if (scancode == KEY_ESC) {
        e.mode = MODE_EDIT;
        say(e, "Cancelled");
    } else if (scancode == KEY_ENTER || scancode == KEY_ENTER_PAD) {
        accept_prompt(e);
    } else if (scancode == KEY_BACKSPACE) {
        if (!e.typed.empty()) e.typed.pop_back();
    } else if (ascii >= 32 && ascii < 127 && e.typed.size() < (e.field >= FIELD_OPEN ? 1000u : 60u)) {
        e.typed += (char)ascii;
    }
    e.redraw = true;
}

// ---- Saving, test-play, leaving -----------------------------------------------------

void mark_disk(Editor &e) {
    if (e.path.empty()) return;
    file_mark(e.path.c_str(), &e.set_mark);
    e.proofs_mark = proofs_disk_mark(e.path.c_str());
}

bool changed_on_disk(const Editor &e) {
    if (e.path.empty()) return false;
    FILE_MARK now;
    file_mark(e.path.c_str(), &now);
    return !file_mark_same(&now, &e.set_mark) || proofs_disk_mark(e.path.c_str()) != e.proofs_mark;
}

std::string shown_name(const Editor &e) { return e.path.empty() ? std::string("a new set") : e.path; }

void name_window(const Editor &e) {
    std::string title = "Hurdlemoor editor - " + shown_name(e);
    set_window_title(title.c_str());
}

// What the reader said of a set it refused, in one line: the file, line
// and column, and what is wrong there.
std::string refusal(const char *path, const LOAD_FAULT &fault) {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    std::string line = std::string(path) + ": cannot be read";
    if (f) {
        print_load_fault(f, path, &fault);
        fclose(f);
        if (text && size) line.assign(text, size);
    }
    free(text);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// The editor takes up a set: the session and its proofs replace the ones it
// had, and the view starts at the first level.
void adopt(Editor &e, EDIT_SESSION *session, PROOFS *proofs, const std::string &path) {
    edit_close(e.session);
    proofs_close(e.proofs);
    e.session = session;
    e.proofs = proofs;
    e.path = path;
    mark_disk(e);
    e.level = -1;
    show_level(e, 0);
    fit_map(&e.view, level_of(e));
    name_window(e);
}

// Reads the set at path as the reader does: null when it refuses it, with
// its line in *why (also on standard error, where the editor was started).
EDIT_SESSION *read_set(const std::string &path, std::string *why) {
    LOAD_FAULT fault;
    LEVELSET *set = load_levelset_fault(path.c_str(), &fault);
    if (!set) {
        *why = refusal(path.c_str(), fault);
        fprintf(stderr, "%s\n", why->c_str());
        return nullptr;
    }
    EDIT_SESSION *session = edit_open(set);
    if (!session) {
        unload_levelset(set);
        *why = "out of memory";
    }
    return session;
}

// What the panel says of a set just opened: cells a designer could not
// have typed, an unfinished renumbering of its proofs, a file the editor
// cannot save over. Empty when there is nothing to say; fault when it is a
// warning.
std::string opening_note(const Editor &e, const std::string &proofs_note, bool *fault) {
    *fault = false;
    char tall[300];
    int64_t tall_cells = edit_find_tall_cells(set_of(e), tall, sizeof tall);
    if (tall_cells > 0) {
        // The reader took the set, but not as its designer meant it, most
        // likely: say so here and where the editor was started.
        std::string note =
            std::to_string(tall_cells) + " cell" + (tall_cells > 1 ? "s" : "") + " too tall, first " + tall;
        fprintf(stderr, "hurdlemoor-edit: %s: %s\n", e.path.c_str(), note.c_str());
        *fault = true;
        return note;
    }
    if (!proofs_note.empty()) {
        // Any note but that of a renumbering completed is a warning.
        *fault = proofs_note.rfind("finished renumbering", 0) != 0;
        return proofs_note;
    }
    // An installed set, say: the designer learns now, not at the first save.
    std::string folder = e.path.substr(0, e.path.rfind('/') + 1);
    if (access(e.path.c_str(), W_OK) != 0 || access(folder.empty() ? "." : folder.c_str(), W_OK) != 0)
        return "read-only here: Ctrl+Shift+S saves a copy under another name";
    return "";
}

// Opens the set at path in place of the one being edited; a set the reader
// refuses is reported and the editor goes on with what it had.
void open_set(Editor &e, const std::string &path) {
    std::string why;
    EDIT_SESSION *session = read_set(path, &why);
    if (!session) {
        say(e, "Not opened: " + why, true);
        return;
    }
    std::string proofs_note;
    PROOFS *proofs = proofs_open(path.c_str(), edit_set(session), false, &proofs_note);
    adopt(e, session, proofs, path);
    bool fault;
    std::string note = opening_note(e, proofs_note, &fault);
    say(e, "Opened " + path + (note.empty() ? "" : "; " + note), fault);
}

// A new set, named when it is first saved.
void new_set(Editor &e) {
    EDIT_SESSION *session = edit_new("New levels");
    if (!session) {
        say(e, "Out of memory: no new set", true);
        return;
    }
    adopt(e, session, proofs_open("", edit_set(session), true), "");
    say(e, "New level set (Ctrl+S asks for its name)");
}

// Reads the set and its proofs again as they are on the disk, dropping what
// was done here since the last save.
void reload(Editor &e) {
    std::string why;
    EDIT_SESSION *session = read_set(e.path, &why);
    if (!session) {
        say(e, "Not reloaded: " + why, true);
        return;
    }
    std::string note;
    PROOFS *proofs = proofs_open(e.path.c_str(), edit_set(session), false, &note);
    adopt(e, session, proofs, e.path);
    say(e, "Reloaded " + e.path + (note.empty() ? "" : "; " + note));
}

bool save(Editor &e, bool overwrite = false) {
    if (e.path.empty()) {
        start_prompt(e, FIELD_SAVE_AS);
        return false;
    }
    if (!overwrite && changed_on_disk(e)) {
        e.mode = MODE_ASK_CHANGED;
        e.redraw = true;
        return false;
    }
    // The set and its proofs in one journaled change.
    bool written = false;
    std::string why, note;
    bool all_saved = proofs_save_set(e.proofs, set_of(e), &written, &why, &note);
    if (!written) {
        say(e, "Not saved: " + why, true);
        return false;
    }
    edit_mark_saved(e.session);
    mark_disk(e);
    if (!all_saved) {
        // A failure after the rename says itself that the file was written.
        say(e,
            why.rfind("saved ", 0) == 0 ? "S" + why.substr(1)
                                        : "Saved " + e.path + ", but the proofs were not: " + why,
            true);
        return false;
    }
    // A journal an earlier save left, completed, undone or kept aside.
    say(e, "Saved " + e.path + (note.empty() ? "" : "; " + note),
        !note.empty() && note.rfind("finished renumbering", 0) != 0);
    return true;
}

bool dirty(const Editor &e) { return edit_dirty(e.session) || proofs_dirty(e.proofs); }

// Saves the set under a new name, and its proofs along with it into that
// name's proofs' folder; the set under the old name and its proofs stay as
// they were. A file or proofs already under the new name are replaced only
// when replace says the designer was asked.
bool save_as(Editor &e, const std::string &path, bool replace) {
    if (path.empty() || path.back() == '/') {
        say(e, "Not saved: type the set's file name, e.g. mine.hmr", true);
        return false;
    }
    // The set being edited, however it is spelt (./s.hmr, a link to it), is
    // saved as itself: its proofs journaled with it, none left behind.
    if (path == e.path || proofs_same_set(path.c_str(), e.path.c_str())) return save(e);
    char folder[4096];
    if (!proof_folder(path.c_str(), folder, sizeof folder)) {
        say(e, "Not saved: the name is too long", true);
        return false;
    }
    struct stat st;
    if (!replace && (lstat(path.c_str(), &st) == 0 || lstat(folder, &st) == 0)) {
        e.pending_path = path;
        e.mode = MODE_ASK_REPLACE;
        e.redraw = true;
        return false;
    }
    bool written = false;
    std::string why;
    bool proofs_saved = proofs_save_set_as(e.proofs, path.c_str(), set_of(e), &written, &why);
    if (!written) {
        say(e, why.rfind("saved ", 0) == 0 ? "S" + why.substr(1) : "Not saved: " + why, true);
        return false;
    }
    edit_mark_saved(e.session);
    e.path = path;
    mark_disk(e);
    name_window(e);
    if (!proofs_saved) {
        say(e, "Saved " + path + ", but the proofs were not: " + why, true);
        return false;
    }
    say(e, "Saved as " + path + ", the proofs in " + folder);
    return true;
}

// The folder the game's menu lists a player's own sets from, when there is
// one: where a designer started from the desktop most likely keeps them.
std::string players_levels_folder(void) {
    const char *xdg = getenv("XDG_DATA_HOME"), *home = getenv("HOME");
    std::string base = xdg && xdg[0] == '/'     ? xdg
                       : home && home[0] == '/' ? std::string(home) + "/.local/share"
                                                : "";
    if (base.empty()) return "";
    std::string folder = base + "/hurdlemoor/levels/";
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? folder : "";
}

// Open or New, once the designer has said what becomes of unsaved changes.
void go_on(Editor &e, int what) {
    if (what == 'n') {
        new_set(e);
    } else {
        start_prompt(e, FIELD_OPEN);
    }
}

// Ctrl+O and Ctrl+Shift+N: unsaved changes are asked about first.
void ask_discard(Editor &e, int what) {
    if (!dirty(e)) {
        go_on(e, what);
        return;
    }
    e.pending = what;
    e.mode = MODE_ASK_DISCARD;
    e.redraw = true;
}

void answer_discard(Editor &e, int k) {
    int scancode = k >> 8;
    if (scancode == KEY_D) {
        e.mode = MODE_EDIT;
        go_on(e, e.pending);
    } else if (scancode == KEY_ESC || scancode == KEY_C) {
        e.mode = MODE_EDIT;
        say(e, "Still editing " + shown_name(e));
    }
    e.redraw = true;
}

void answer_replace(Editor &e, int k) {
    int scancode = k >> 8;
    if (scancode == KEY_O) {
        e.mode = MODE_EDIT;
        save_as(e, e.pending_path, true);
    } else if (scancode == KEY_ESC || scancode == KEY_C) {
        e.mode = MODE_EDIT;
        say(e, "Not saved: " + e.pending_path + " is left as it is");
    }
    e.redraw = true;
}

// The recording of a passed attempt, until kept or dropped.
RECORDING *passed_rec = nullptr;

// F5 plays the level as it stands; Shift+F5 (from_cell) with the cursor
// starting in the selected cell, which is no proof of the level.
void test_play(Editor &e, bool from_cell = false) {
    if (from_cell && e.view.sel_x < 0) {
        say(e, "Select the cell to start from first", true);
        return;
    }
    LEVEL *copy = copy_level(level_of(e));
    if (copy && from_cell) {
        copy->player_x = (uint8_t)e.view.sel_x;
        copy->player_y = (uint8_t)e.view.sel_y;
    }
    BITMAP *game = create_bitmap(e.game_w, e.game_h);
    STATE *state = nullptr;
    RECORDING *rec = nullptr;
    if (copy && game) {
        // The blocks a player gets, as a proof replays them.
        DEAL deal = game_deal(0);
        state = init_state(copy, &deal);
        rec = start_recording(e.level + 1, 0);
    }
    if (!state || !rec) {
        say(e, "Out of memory: cannot play the level", true);
    } else {
        clear_to_color(screen, 0);
        clear_keybuf();
        ARTWORK art = datafile_artwork(dat);
        set_fast_key(KEY_TAB);
        int ended = play_attempt(state, game, &art, rec, nullptr);
        set_palette(game_palette());
        clear_keybuf();
        press_out = press_in;
        ATTEMPT_RESULT r{state->sheep_saved, state->sheep_lost, copy->sheep_needed};
        char line[120];
        format_result(line, sizeof line, r, rec->ticks);
        if (from_cell) {
            std::string from =
                " from (" + std::to_string(copy->player_x) + ", " + std::to_string(copy->player_y) + ")";
            say(e, std::string("Test-play") + from + ": " + line +
                       (ended != 1            ? " (left with Esc)"
                        : r.saved >= r.needed ? "; not a proof: a proof starts from the cursor's start"
                                              : ""));
        } else if (ended == 1 && r.saved >= r.needed && !rec->incomplete) {
            passed_rec = rec;
            rec = nullptr;
            e.mode = MODE_ASK_PROOF;
            say(e, std::string("Test-play: ") + line);
        } else {
            say(e, std::string("Test-play: ") + line + (ended == 1 ? "" : " (left with Esc)"));
        }
    }
    free_recording(rec);
    shut_down_state(state);
    destroy_bitmap(game);
    free_level_copy(copy);
    e.redraw = e.redraw_scene = true;
}

// The offer to keep is of the solver's plan rather than of a test-play.
bool offer_is_plan = false;

// F7: starts solving the level on show, or stops the search.
void solve_key(Editor &e) {
    if (solving_active()) {
        solving_stop();
    } else if (solving_start(level_of(e), e.level)) {
        say(e, solving_progress());
    } else {
        say(e, "Out of memory: cannot solve the level", true);
    }
}

// While a search runs: its progress in the status line, a stop when the
// level it works on is changed, and the plan found offered as the level's
// proof once no other question is open.
void solving_step(Editor &e) {
    static double shown_at = 0;
    if (!solving_active()) return;
    RECORDING *rec = nullptr;
    std::string said;
    int index = solving_index();
    if (!solving_level_unchanged(set_of(e))) {
        solving_stop();
        solving_collect(true, &rec, &said);
        free_recording(rec);
        say(e, "Solving level " + std::to_string(index + 1) + " stopped: the level was changed", true);
    } else if (e.mode == MODE_EDIT && solving_collect(false, &rec, &said)) {
        if (rec) {
            if (index != e.level) show_level(e, index);
            passed_rec = rec;
            offer_is_plan = true;
            e.mode = MODE_ASK_PROOF;
        }
        say(e, said, !rec && said.find("stopped") == std::string::npos);
    } else if (seconds() - shown_at >= 0.25) {
        shown_at = seconds();
        say(e, solving_progress());
    }
}

void answer_proof(Editor &e, bool keep) {
    e.mode = MODE_EDIT;
    offer_is_plan = false;
    if (keep) {
        proofs_hold(e.proofs, e.level, passed_rec);
        say(e, "Kept as level " + std::to_string(e.level + 1) + "'s proof (written on save)");
    } else {
        free_recording(passed_rec);
        say(e, "Attempt not kept");
    }
    passed_rec = nullptr;
}

void ask_quit(Editor &e) {
    if (!dirty(e)) {
        e.quit = true;
        return;
    }
    e.mode = MODE_ASK_QUIT;
    e.redraw = true;
}

void answer_quit(Editor &e, int k) {
    int scancode = k >> 8;
    if (scancode == KEY_S) {
        e.mode = MODE_EDIT;
        if (save(e)) e.quit = true;
        // asked about changes on the disk first: quit once saved
        e.quit_after_save = e.mode == MODE_ASK_CHANGED;
    } else if (scancode == KEY_D) {
        e.quit = true;
    } else if (scancode == KEY_ESC || scancode == KEY_C) {
        e.mode = MODE_EDIT;
        say(e, "Still editing");
    }
    e.redraw = true;
}

// The set or its proofs changed on the disk since they were read: O writes
// over them, R reads them again, Esc leaves both as they are.
void answer_changed(Editor &e, int k) {
    int scancode = k >> 8;
    bool quit_after = e.quit_after_save;
    if (scancode == KEY_O) {
        e.mode = MODE_EDIT;
        e.quit_after_save = false;
        if (save(e, true) && quit_after) e.quit = true;
    } else if (scancode == KEY_R) {
        e.mode = MODE_EDIT;
        e.quit_after_save = false;
        reload(e);
    } else if (scancode == KEY_ESC || scancode == KEY_C) {
        e.mode = MODE_EDIT;
        e.quit_after_save = false;
        say(e, "Not saved: the file on the disk is left as it is");
    }
    e.redraw = true;
}

// ---- Keys ---------------------------------------------------------------------------

// ---- Rectangles ----------------------------------------------------------------------

// The marked rectangle's corners, or the selected cell alone; false when
// there is neither.
bool marked_rectangle(const Editor &e, int *x0, int *y0, int *x1, int *y1) {
    bool marked = e.mark_x >= 0;
    *x0 = marked ? e.mark_x : e.view.sel_x;
    *y0 = marked ? e.mark_y : e.view.sel_y;
    *x1 = marked ? e.mark_to_x : e.view.sel_x;
    *y1 = marked ? e.mark_to_y : e.view.sel_y;
    const LEVEL *lv = level_of(e);
    return *x0 >= 0 && *x1 >= 0 && *x0 < lv->w && *y0 < lv->h && *x1 < lv->w && *y1 < lv->h;
}

void drop_mark(Editor &e) {
    if (e.mark_x >= 0) e.redraw = true;
    e.mark_x = e.mark_y = -1;
    e.marking = false;
}

// Ctrl+F with a value (from the tool, or typed for a height), Ctrl+Shift+F
// with 0.
void fill_with(Editor &e, int value) {
    int x0, y0, x1, y1;
    if (!marked_rectangle(e, &x0, &y0, &x1, &y1)) return;
    if (single(e, edit_fill(e.session, e.level, grid_of(e.tool), x0, y0, x1, y1, value))) {
        changed(e);
        say(e, std::string("Filled ") + std::to_string((abs(x1 - x0) + 1) * (abs(y1 - y0) + 1)) + " cells");
    }
}

void fill(Editor &e, bool clear) {
    if (e.tool > TOOL_PEN) {
        say(e, "Fill with the ground, blocks, top piece or pen tool", true);
        return;
    }
    if (clear) {
        fill_with(e, 0);
    } else if (e.tool == TOOL_GROUND || e.tool == TOOL_BLOCKS) {
        start_prompt(e, FIELD_FILL);
    } else {
        fill_with(e, e.tool == TOOL_TOP ? PIECES[e.piece] : 1);
    }
}

void copy_cells(Editor &e) {
    int x0, y0, x1, y1;
    if (!marked_rectangle(e, &x0, &y0, &x1, &y1)) return;
    EDIT_REGION *r = edit_copy_region(e.session, e.level, x0, y0, x1, y1);
    if (!r) {
        say(e, "Out of memory: nothing copied", true);
        return;
    }
    edit_free_region(e.copied);
    e.copied = r;
    say(e, "Copied " + std::to_string(r->w) + " x " + std::to_string(r->h) + " cells and " +
               std::to_string(r->num_blowers) + " blower" + (r->num_blowers == 1 ? "" : "s"));
}

void paste_cells(Editor &e) {
    if (!e.copied) {
        say(e, "Nothing copied yet: mark cells and press Ctrl+C", true);
        return;
    }
    if (e.view.sel_x < 0) return;
    if (single(e, edit_paste_region(e.session, e.level, e.copied, e.view.sel_x, e.view.sel_y))) {
        changed(e);
        // the pasted cells, marked
        e.mark_x = e.view.sel_x;
        e.mark_y = e.view.sel_y;
        e.mark_to_x = e.mark_x + e.copied->w - 1;
        e.mark_to_y = e.mark_y + e.copied->h - 1;
        say(e, "Pasted " + std::to_string(e.copied->w) + " x " + std::to_string(e.copied->h) + " cells");
    }
}

// The marked rectangle's outline over the map.
void draw_mark(BITMAP *bmp, const Editor &e) {
    int x0, y0, x1, y1;
    if (e.mark_x < 0 || !marked_rectangle(e, &x0, &y0, &x1, &y1)) return;
    int c = map_cell_size(&e.view), ax, ay, bx, by;
    map_cell_middle(&e.view, x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, &ax, &ay);
    map_cell_middle(&e.view, x0 > x1 ? x0 : x1, y0 > y1 ? y0 : y1, &bx, &by);
    set_clip_rect(bmp, e.view.map_x, e.view.map_y, e.view.map_x + e.view.map_w - 1,
                  e.view.map_y + e.view.map_h - 1);
    int l = ax - c / 2, t = ay - c / 2, r = bx - c / 2 + c - 1, b = by - c / 2 + c - 1;
    rect(bmp, l, t, r, b, e.view.colours.highlight);
    rect(bmp, l + 1, t + 1, r - 1, b - 1, e.view.colours.background);
    set_clip_rect(bmp, 0, 0, bmp->w - 1, bmp->h - 1);
}

// Shift+arrows: the first one marks from the selected cell.
void mark_by_keys(Editor &e, int dx, int dy);

void move_selection(Editor &e, int dx, int dy) {
    const LEVEL *lv = level_of(e);
    int x = e.view.sel_x < 0 ? lv->player_x : e.view.sel_x + dx;
    int y = e.view.sel_y < 0 ? lv->player_y : e.view.sel_y + dy;
    e.view.sel_x = x < 0 ? 0 : x >= lv->w ? lv->w - 1 : x;
    e.view.sel_y = y < 0 ? 0 : y >= lv->h ? lv->h - 1 : y;
    e.keys_moved = true;
    show_map_cell(&e.view, lv, e.view.sel_x, e.view.sel_y);
    e.redraw = true;
}

void mark_by_keys(Editor &e, int dx, int dy) {
    if (e.mark_x < 0 && e.view.sel_x >= 0) {
        e.mark_x = e.view.sel_x;
        e.mark_y = e.view.sel_y;
    }
    move_selection(e, dx, dy);
    if (e.mark_x < 0) {  // nothing was selected: the move picked the cell
        e.mark_x = e.view.sel_x;
        e.mark_y = e.view.sel_y;
    }
    e.mark_to_x = e.view.sel_x;
    e.mark_to_y = e.view.sel_y;
}

void edit_key(Editor &e, int k, int shifts) {
    int scancode = k >> 8;
    // The status line tells what the last action did, not an older one.
    say(e, "");
    if (e.help) {
        e.help = false;
        e.redraw_scene = true;
        return;
    }
    const LEVEL *lv = level_of(e);
    int cx = e.view.map_x + e.view.map_w / 2, cy = e.view.map_y + e.view.map_h / 2;
    switch (key_action(scancode, shifts)) {
    case KA_UNDO: undo_redo(e, false); return;
    case KA_REDO: undo_redo(e, true); return;
    case KA_SAVE: save(e); return;
    case KA_SAVE_AS: start_prompt(e, FIELD_SAVE_AS); return;
    case KA_OPEN: ask_discard(e, 'o'); return;
    case KA_NEW_SET: ask_discard(e, 'n'); return;
    case KA_QUIT: ask_quit(e); return;
    case KA_ADD_LEVEL: level_op(e, 'n'); return;
    case KA_DUPLICATE_LEVEL: level_op(e, 'd'); return;
    case KA_DELETE_LEVEL: level_op(e, 'x'); return;
    case KA_LEVEL_EARLIER: level_op(e, 'u'); return;
    case KA_LEVEL_LATER: level_op(e, 'w'); return;
    case KA_SIZE: start_prompt(e, FIELD_SIZE); return;
    case KA_TITLE: start_prompt(e, FIELD_TITLE); return;
    case KA_TOOL_GROUND: e.tool = TOOL_GROUND; break;
    case KA_TOOL_BLOCKS: e.tool = TOOL_BLOCKS; break;
    case KA_TOOL_TOP:
        // again: the next piece
        if (e.tool == TOOL_TOP) e.piece = (e.piece + 1) % 5;
        e.tool = TOOL_TOP;
        break;
    case KA_TOOL_PEN: e.tool = TOOL_PEN; break;
    case KA_TOOL_BLOWER: e.tool = TOOL_BLOWER; break;
    case KA_TOOL_CURSOR: e.tool = TOOL_CURSOR; break;
    case KA_TURN: turn_selected(e, 1); break;
    case KA_TURN_BACK: turn_selected(e, 3); break;
    case KA_BLOWER_DOWN: blower_height(e, -1); break;
    case KA_BLOWER_UP: blower_height(e, 1); break;
    case KA_SHEEP: start_prompt(e, FIELD_SHEEP); break;
    case KA_NEEDED: start_prompt(e, FIELD_NEEDED); break;
    case KA_DELAY: start_prompt(e, FIELD_DELAY); break;
    case KA_INTERVAL: start_prompt(e, FIELD_INTERVAL); break;
    case KA_PREVIOUS_LEVEL:
        if (e.level > 0) show_level(e, e.level - 1);
        break;
    case KA_NEXT_LEVEL:
        if (e.level + 1 < set_of(e)->num_levels) show_level(e, e.level + 1);
        break;
    case KA_LEFT: drop_mark(e), move_selection(e, -1, 0); break;
    case KA_RIGHT: drop_mark(e), move_selection(e, 1, 0); break;
    case KA_UP: drop_mark(e), move_selection(e, 0, -1); break;
    case KA_DOWN: drop_mark(e), move_selection(e, 0, 1); break;
    case KA_MARK_LEFT: mark_by_keys(e, -1, 0); break;
    case KA_MARK_RIGHT: mark_by_keys(e, 1, 0); break;
    case KA_MARK_UP: mark_by_keys(e, 0, -1); break;
    case KA_MARK_DOWN: mark_by_keys(e, 0, 1); break;
    case KA_FILL: fill(e, false); break;
    case KA_CLEAR_FILL: fill(e, true); break;
    case KA_COPY: copy_cells(e); break;
    case KA_PASTE: paste_cells(e); break;
    case KA_APPLY:
    case KA_UNAPPLY:
        if (e.view.sel_x >= 0) {
            press_cell(e, scancode == KEY_SPACE ? 1 : 2, e.view.sel_x, e.view.sel_y);
            end_drag(e);
        }
        break;
    case KA_ZOOM_IN: zoom_map(&e.view, lv, 1, cx, cy); break;
    case KA_ZOOM_OUT: zoom_map(&e.view, lv, -1, cx, cy); break;
    case KA_FIT: fit_map(&e.view, lv); break;
    case KA_OVERVIEW: set_overview(&e.view, lv, !e.view.overview); break;
    case KA_LOOK_FROM:
        if (e.view.sel_x >= 0) scene_look_from(&e.view, e.view.sel_x, e.view.sel_y, e.view.eye_dir);
        e.redraw_scene = true;
        break;
    case KA_LOOK_FROM_START:
        scene_look_from_start(&e.view);
        e.redraw_scene = true;
        break;
    case KA_VIEW_LEFT:
        scene_look_from(&e.view, e.view.eye_x, e.view.eye_y, e.view.eye_dir + 3);
        e.redraw_scene = true;
        break;
    case KA_VIEW_RIGHT:
        scene_look_from(&e.view, e.view.eye_x, e.view.eye_y, e.view.eye_dir + 1);
        e.redraw_scene = true;
        break;
    case KA_TEST_PLAY: test_play(e); break;
    case KA_TEST_FROM_CELL: test_play(e, true); break;
    case KA_SOLVE: solve_key(e); break;
    case KA_CHECK_PROOFS:
        proofs_check_all(e.proofs, set_of(e));
        e.recheck_at = 0;
        say(e, "Proofs checked");
        break;
    case KA_HELP: e.help = true; break;
    default: return;
    }
    e.redraw = true;
}

// Every key and mouse action, from the one table of keys, over the map and
// the view; any key closes it.
void draw_help(BITMAP *bmp, const Editor &e) {
    std::vector<HELP_ROW> rows;
    for (int i = 0; i < KEY_ROW_COUNT; i++) rows.push_back({KEY_ROWS[i].keys, KEY_ROWS[i].effect});
    rows.push_back({"", ""});
    rows.push_back({"left button", "apply the tool to the cell; a drag paints the cells it passes"});
    rows.push_back({"right button", "the opposite; with Shift, clear ground or blocks outright"});
    rows.push_back({"middle, wheel", "move the map, zoom about the pointer"});
    draw_help(bmp, &e.view, help_layout(&e.view, bmp->w, rows), "Keys and the mouse (any key closes this)");
}

// ---- The mouse ------------------------------------------------------------------------

// Every move and button change of the mouse, noted as it happens: a click
// may come and go between two looks at the buttons. Written by the mouse's
// callback, read by the main loop.
struct MOUSE_NOTE {
    int x, y, buttons, z;
    unsigned order;
};
MOUSE_NOTE mouse_notes[1024];
volatile unsigned mouse_in = 0, mouse_out = 0;

void note_mouse(int flags) {
    (void)flags;
    mouse_notes[mouse_in & 1023] = MOUSE_NOTE{mouse_x, mouse_y, mouse_b, mouse_z, input_count};
    input_count = input_count + 1;
    mouse_in = mouse_in + 1;
}
END_OF_FUNCTION(note_mouse)

int last_buttons = 0, last_wheel = 0;

// One state of the mouse, in order.
void mouse_step(Editor &e, int mx, int my, int buttons, int wheel) {
    const LEVEL *lv = level_of(e);
    int cx = -1, cy = -1;
    bool on_cell = map_cell_at(&e.view, lv, mx, my, &cx, &cy);
    if (!on_cell) cx = cy = -1;
    if (cx != e.hover_x || cy != e.hover_y) {
        e.hover_x = cx;
        e.hover_y = cy;
        if (on_cell) {
            e.view.sel_x = cx;
            e.view.sel_y = cy;
            e.keys_moved = false;
        }
        e.redraw = true;
    }
    if (wheel != last_wheel) {
        zoom_map(&e.view, lv, wheel - last_wheel, mx, my);
        last_wheel = wheel;
        e.redraw = true;
    }
    int pressed = buttons & ~last_buttons, released = last_buttons & ~buttons;
    last_buttons = buttons;
    if (e.mode != MODE_EDIT) return;

    if (e.drag_button == 3) {
        e.view.scroll_x = e.pan_scroll_x - (mx - e.pan_mouse_x);
        e.view.scroll_y = e.pan_scroll_y - (my - e.pan_mouse_y);
        clamp_map_scroll(&e.view, lv);
        e.redraw = true;
        if (released & 4) e.drag_button = 0;
        return;
    }
    if (e.marking) {
        if (on_cell && (cx != e.mark_to_x || cy != e.mark_to_y)) {
            e.mark_to_x = cx;
            e.mark_to_y = cy;
            e.redraw = true;
        }
        if (released & 1) e.marking = false;
        return;
    }
    if (e.drag_button) {
        int bit = e.drag_button == 1 ? 1 : 2;
        if (on_cell && e.tool <= TOOL_PEN) paint_line(e, cx, cy);
        if (released & bit) end_drag(e);
        return;
    }
    int picked = (pressed & 1) ? palette_tool_at(&e.view, mx, my) : -1;
    if (picked >= 0) {
        // as its key: the top-piece tool picked again steps to the next piece
        if (picked == TOOL_TOP && e.tool == TOOL_TOP) e.piece = (e.piece + 1) % 5;
        e.tool = (Tool)picked;
        say(e, "");
        return;
    }
    if ((pressed & 4) && mx < e.view.map_x + e.view.map_w) {
        e.drag_button = 3;
        e.pan_mouse_x = mx;
        e.pan_mouse_y = my;
        e.pan_scroll_x = e.view.scroll_x;
        e.pan_scroll_y = e.view.scroll_y;
        return;
    }
    if (!on_cell) return;
    int button = (pressed & 1) ? 1 : (pressed & 2) ? 2 : 0;
    if (!button) return;
    if (e.view.overview) {
        // a click in the overview picks where to work, and changes nothing
        set_overview(&e.view, lv, false);
        int c = map_cell_size(&e.view);
        e.view.scroll_x = cx * c + c / 2 - e.view.map_w / 2;
        e.view.scroll_y = cy * c + c / 2 - e.view.map_h / 2;
        clamp_map_scroll(&e.view, lv);
        e.redraw = true;
        return;
    }
    say(e, "");
    // Ctrl with the left button marks a rectangle instead of painting.
    if (button == 1 && (key_shifts & KB_CTRL_FLAG)) {
        e.mark_x = e.mark_to_x = cx;
        e.mark_y = e.mark_to_y = cy;
        e.marking = !(released & 1);
        return;
    }
    drop_mark(e);
    e.drag_button = button;
    // Shift with the right button clears the heights outright.
    press_cell(e, button, cx, cy, button == 2 && (key_shifts & KB_SHIFT_FLAG));
    if (e.tool > TOOL_PEN) e.drag_button = 0;
    // a click that is already over
    if (released & (button == 1 ? 1 : 2)) end_drag(e);
}

// The mouse notes made before the key numbered `before` (all of them when
// before is null); true when there was any.
bool handle_mouse(Editor &e, const unsigned *before) {
    bool any = false;
    while (mouse_out != mouse_in) {
        if (mouse_in - mouse_out > 1024) mouse_out = mouse_in - 1024;  // lost: keep the latest
        MOUSE_NOTE n = mouse_notes[mouse_out & 1023];
        if (before && (int)(n.order - *before) > 0) break;
        mouse_out = mouse_out + 1;
        mouse_step(e, n.x, n.y, n.buttons, n.z);
        any = true;
    }
    return any;
}

// ---- What the panel and the status lines say ---------------------------------------

std::string describe_cell(const Editor &e, int x, int y) {
    const LEVEL *lv = level_of(e);
    char text[200];
    int n = snprintf(text, sizeof text, "Cell (%d, %d): ground %d, blocks %d", x, y, lv->ground[y][x],
                     lv->blocks[y][x]);
    int t = lv->top[y][x];
    if (t == KIND_BLOCK) n += snprintf(text + n, sizeof text - n, ", top block");
    if (t > 3) n += snprintf(text + n, sizeof text - n, ", slope falling %s", DIR_NAMES[t & 3]);
    int height = cell_surface(lv, x, y);
    if (lv->base[y][x])
        n += snprintf(text + n, sizeof text - n, ", pen");
    else if (height == 0)
        n += snprintf(text + n, sizeof text - n, ", water");
    for (int i = 0; i < lv->num_blowers; i++) {
        const BLOWER &b = lv->blowers[i];
        if (b.x == x && b.y == y && n < (int)sizeof text - 40)
            n += snprintf(text + n, sizeof text - n, ", blower %d facing %s at height %d", i + 1,
                          DIR_NAMES[b.dir], b.z);
    }
    if (lv->player_x == x && lv->player_y == y && n < (int)sizeof text - 40)
        snprintf(text + n, sizeof text - n, ", cursor start facing %s", DIR_NAMES[lv->player_dir]);
    return text;
}

void compose_text(Editor &e) {
    const LEVELSET *set = set_of(e);
    const LEVEL *lv = level_of(e);
    std::vector<std::string> &p = e.view.panel;
    p.clear();
    p.push_back(std::string(set->title) + (dirty(e) ? "  *unsaved*" : ""));
    p.push_back("Level " + std::to_string(e.level + 1) + " of " + std::to_string(set->num_levels) + ", " +
                std::to_string(lv->w) + " x " + std::to_string(lv->h) + " cells");
    p.push_back("Sheep " + std::to_string(lv->num_sheep) + ", needed " + std::to_string(lv->sheep_needed));
    p.push_back("Delay " + std::to_string(lv->sheep_delay) + ", interval " +
                std::to_string(lv->sheep_interval));
    p.push_back("Blowers " + std::to_string(lv->num_blowers) + ", cursor start (" +
                std::to_string(lv->player_x) + ", " + std::to_string(lv->player_y) + ") facing " +
                DIR_NAMES[lv->player_dir]);
    static const char *const PALETTE[] = {"G Ground", "B Blocks", "T Top piece",
                                          "P Pen",    "W Blower", "C Cursor"};
    e.view.tools.assign(PALETTE, PALETTE + TOOL_COUNT);
    e.view.tool = e.tool;
    std::string tool = std::string("Tool: ") + TOOL_NAMES[e.tool];
    if (e.tool == TOOL_TOP) tool += std::string(" (") + PIECE_NAMES[e.piece] + ")";
    if (e.tool == TOOL_BLOWER) tool += std::string(" (new ones face ") + DIR_NAMES[e.blower_dir] + ")";
    p.push_back(tool);
    p.push_back(std::string("View from ") +
                (e.view.eye_is_start
                     ? "the cursor's start"
                     : "(" + std::to_string(e.view.eye_x) + ", " + std::to_string(e.view.eye_y) +
                           ") facing " + DIR_NAMES[e.view.eye_dir]));
    p.push_back("");
    p.push_back("Proofs:");
    // The hints come from the table of keys, packed into the panel's width.
    std::vector<std::string> hint_lines;
    const size_t width = (size_t)panel_columns(&e.view);
    std::string hint_line;
    for (int i = 0; i < KEY_ROW_COUNT; i++) {
        std::string hint = KEY_ROWS[i].hint;
        if (hint.empty()) continue;
        if (!hint_line.empty() && hint_line.size() + 2 + hint.size() > width) {
            hint_lines.push_back("\t" + hint_line);
            hint_line.clear();
        }
        hint_line += (hint_line.empty() ? "" : "  ") + hint;
    }
    if (!hint_line.empty()) hint_lines.push_back("\t" + hint_line);
    const int hints = (int)hint_lines.size();
    // The proofs get the lines the rest leaves, so the hints below them
    // always show.
    int used = 0;
    for (const std::string &line : p) used += panel_rows(&e.view, line);
    int room = panel_line_count(&e.view) - used - 1 - hints;
    for (const std::string &line : proofs_lines(e.proofs, set->num_levels, e.level, room)) p.push_back(line);
    p.push_back("");
    for (const std::string &hint : hint_lines) p.push_back(hint);

    std::vector<std::string> &s = e.view.status;
    s.clear();
    s.push_back(e.hover_x >= 0 && !e.keys_moved ? describe_cell(e, e.hover_x, e.hover_y)
                : e.view.sel_x >= 0             ? describe_cell(e, e.view.sel_x, e.view.sel_y)
                                                : std::string("\tPoint at a cell"));
    s.push_back(e.message.empty() ? std::string("\t") : (e.message_is_fault ? "! " : "") + e.message);
    switch (e.mode) {
    case MODE_PROMPT: {
        // A long path shows its end, where the typing is.
        std::string label = std::string(FIELD_LABELS[e.field]) + ": ";
        const std::string tail = "_   (Enter accepts, Esc cancels)";
        size_t room = (size_t)(e.view.status_w / 8);
        std::string typed = e.typed;
        if (label.size() + typed.size() + tail.size() > room && room > label.size() + tail.size() + 3)
            typed = "..." + typed.substr(typed.size() - (room - label.size() - tail.size() - 3));
        e.view.prompt = label + typed + tail;
        break;
    }
    case MODE_ASK_DISCARD:
        e.view.prompt = "Unsaved changes: D discard them and go on, Esc cancel (Ctrl+S saves first)";
        break;
    case MODE_ASK_REPLACE:
        e.view.prompt = e.pending_path + " or its proofs exist: O replace them, Esc cancel";
        break;
    case MODE_ASK_QUIT:
        e.view.prompt = "Unsaved changes: S save and quit, D discard and quit, Esc cancel";
        break;
    case MODE_ASK_PROOF:
        e.view.prompt = offer_is_plan ? "Solved. Keep the solver's plan as the level's proof? Y yes, N no"
                                      : "Passed. Keep this attempt as the level's proof? Y yes, N no";
        break;
    case MODE_ASK_CHANGED:
        e.view.prompt = "Changed on the disk since read: O overwrite, R reload (drops edits), Esc cancel";
        break;
    default: e.view.prompt.clear(); break;
    }
}

// ---- Start-up -------------------------------------------------------------------------

// The data file: given, in the current folder, beside the build, or where
// the installation put it relative to this program.
std::string find_datafile(const char *given) {
    if (given) return given;
    if (access("hurdlemoor.dat", R_OK) == 0) return "hurdlemoor.dat";
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        std::string dir = exe;
        dir = dir.substr(0, dir.rfind('/'));
        // installed (the path from the programs' folder to the data, set when built), or
        // in a build folder
        for (const char *rel : {"/" HM_BIN_TO_DATA "/hurdlemoor.dat", "/data/hurdlemoor.dat"}) {
            std::string path = dir + rel;
            if (access(path.c_str(), R_OK) == 0) return path;
        }
    }
    return "";
}

int fail(const char *format, const char *a = "", const char *b = "") {
    fprintf(stderr, "hurdlemoor-edit: ");
    fprintf(stderr, format, a, b);
    fputc('\n', stderr);
    return 1;
}

int run(int argc, char **argv) {
    const char *path = nullptr, *data = nullptr;
    int w = 960, h = 600;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--data" && i + 1 < argc) {
            data = argv[++i];
        } else if (a == "--size" && i + 1 < argc) {
            if (sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 640 || h < 400 || w > 4096 || h > 4096)
                return fail("--size takes WIDTHxHEIGHT, at least 640x400");
        } else if (a == "--help" || a == "-h") {
            fputs(USAGE, stdout);
            return 0;
        } else if (a.rfind("--", 0) == 0 || path) {
            fputs(USAGE, stderr);
            return 1;
        } else {
            path = argv[i];
        }
    }

    Editor e;
    // Without a set (as from the desktop's menu), or with one the reader
    // refuses, the editor starts on a new set: the window says what
    // happened and Ctrl+O opens another.
    e.path = path ? path : "";
    struct stat st;
    bool is_new = !path || (stat(path, &st) != 0 && errno == ENOENT);
    std::string refused;
    if (is_new) {
        std::string title = e.path.substr(e.path.rfind('/') + 1);
        title = title.substr(0, title.rfind('.'));
        e.session = edit_new(title.c_str());
    } else {
        e.session = read_set(e.path, &refused);
        if (!e.session && refused != "out of memory") {
            e.path.clear();
            is_new = true;
            e.session = edit_new("New levels");
        }
    }
    if (!e.session) return fail("out of memory");

    std::string dat_path = find_datafile(data);
    if (dat_path.empty())
        return fail("cannot find hurdlemoor.dat: give it with --data FILE, or start in the game's folder");

    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) return fail("cannot start the game library");
    use_config_file("hurdlemoor.ini", stderr);
    e.game_w = get_config_int("graphics", "gfx_w", 640);
    e.game_h = get_config_int("graphics", "gfx_h", 480);
    if (e.game_w < 64 || e.game_h < 48 || e.game_w > w || e.game_h > h) {
        e.game_w = 640;
        e.game_h = 480;
    }
    if (install_timer() != 0 || install_keyboard() != 0) return fail("cannot start the keyboard");
    LOCK_FUNCTION(note_press);
    LOCK_VARIABLE(presses);
    keyboard_ucallback = note_press;
    char dat_why[512];
    dat = load_game_datafile(dat_path.c_str(), dat_why, sizeof dat_why);
    if (!dat && dat_why[0]) return fail("cannot load the data file %s", dat_why);
    if (!dat)
        return fail("cannot load the data file %s, or it does not hold the game's pictures",
                    dat_path.c_str());

    name_window(e);
    set_color_depth(8);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, w, h, 0, 0) != 0) {
        allegro_exit();
        return fail("cannot open a window of %s pixels",
                    (std::to_string(w) + "x" + std::to_string(h)).c_str());
    }
    set_palette(game_palette());
    LOCK_FUNCTION(close_button);
    set_close_button_callback(close_button);
    if (install_mouse() >= 0) {
        LOCK_FUNCTION(note_mouse);
        LOCK_VARIABLE(mouse_notes);
        mouse_callback = note_mouse;
        enable_hardware_cursor();
        select_mouse_cursor(MOUSE_CURSOR_ARROW);
        show_mouse(screen);
    }
    e.buffer = create_bitmap(w, h);
    std::string proofs_note;
    e.proofs = proofs_open(e.path.c_str(), edit_set(e.session), is_new, &proofs_note);
    if (!e.buffer || !e.proofs) return fail("out of memory");
    mark_disk(e);
    init_editor_view(&e.view, w, h, game_palette());
    show_level(e, 0);
    fit_map(&e.view, level_of(e));
    bool fault = false;
    std::string note = is_new ? "" : opening_note(e, proofs_note, &fault);
    if (!refused.empty())
        say(e, "Not opened: " + refused + " (Ctrl+O opens a set)", true);
    else if (!path)
        start_prompt(e, FIELD_OPEN);
    else if (is_new)
        say(e, "New level set: " + e.path + " (written on Ctrl+S)");
    else
        say(e, "Opened " + e.path + (note.empty() ? "" : "; " + note), fault);
    last_wheel = mouse_z;

    while (!e.quit) {
        bool busy = false;
        while (keypressed()) {
            // what the mouse did before this key, first
            handle_mouse(e, next_press_order());
            int k = readkey();
            int shifts = shifts_of(k >> 8);
            busy = true;
            if (e.mode == MODE_EDIT && !e.help && (k >> 8) == KEY_ESC && solving_active()) {
                solving_stop();  // Esc stops a search before it leaves
                continue;
            }
            switch (e.mode) {
            case MODE_EDIT: edit_key(e, k, shifts); break;
            case MODE_PROMPT: prompt_key(e, k); break;
            case MODE_ASK_QUIT: answer_quit(e, k); break;
            case MODE_ASK_CHANGED: answer_changed(e, k); break;
            case MODE_ASK_DISCARD: answer_discard(e, k); break;
            case MODE_ASK_REPLACE: answer_replace(e, k); break;
            case MODE_ASK_PROOF:
                if ((k >> 8) == KEY_Y || (k >> 8) == KEY_N || (k >> 8) == KEY_ESC)
                    answer_proof(e, (k >> 8) == KEY_Y);
                break;
            }
            if (e.quit) break;
        }
        if (close_asked) {
            close_asked = 0;
            if (e.mode == MODE_EDIT || e.mode == MODE_PROMPT) {
                e.mode = MODE_EDIT;
                ask_quit(e);
            }
        }
        if (e.quit) break;
        if (!handle_mouse(e, nullptr)) mouse_step(e, mouse_x, mouse_y, mouse_b, mouse_z);
        solving_step(e);
        if (e.recheck_at > 0 && seconds() >= e.recheck_at && !e.drag_button) {
            e.recheck_at = 0;
            proofs_check_changed(e.proofs, set_of(e));
            e.redraw = true;
        }
        if (e.redraw) {
            e.redraw = false;
            compose_text(e);
            draw_editor(e.buffer, &e.view, level_of(e), e.redraw_scene);
            draw_mark(e.buffer, e);
            if (e.help) draw_help(e.buffer, e);
            e.redraw_scene = false;
            scare_mouse();
            blit(e.buffer, screen, 0, 0, 0, 0, w, h);
            unscare_mouse();
            busy = true;
        }
        if (!busy) rest(5);
    }
    solving_stop();
    RECORDING *unused = nullptr;
    std::string said;
    if (solving_collect(true, &unused, &said)) free_recording(unused);
    free_recording(passed_rec);
    edit_free_region(e.copied);
    proofs_close(e.proofs);
    free_editor_view(&e.view);
    destroy_bitmap(e.buffer);
    edit_close(e.session);
    return 0;
}

}  // namespace

int main(int argc, char **argv) { return run(argc, argv); }
END_OF_MAIN()
