#include "menu.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "alloc.h"
#include "datafile.h"
#include "levelsets.h"
#include "load.h"
#include "main.h"
#include "picture.h"
#include "play.h"
#include "progress.h"
#include "record.h"

// ---- Colours of the game's palette ------------------------------------------

// Colour 0 is where pictures are transparent, so dark text takes another.
static const int INK_BLACK = 12;  // the darkest shadow
static const int INK_WHITE = 1;   // the message screens' large lines
static const int INK_AMBER = 2;   // their other lines
static const int INK_PANEL = 13;  // a near-black brown
static const int INK_GREY = 40;   // light stone
static const int INK_GREEN = 72;  // light grass
static const int INK_RED = 250;   // light rust

static const char PROGRESS_PATH[] = "progress.txt";
// Where "Record my attempts" keeps the key scripts, as --record would.
static const char RECORD_FOLDER[] = "recordings";

// ---- Layout -------------------------------------------------------------------

int menu_text_scale(int w, int h) {
    int s = w / 320 < h / 240 ? w / 320 : h / 240;
    return s < 1 ? 1 : s;
}

// The height of a line of text with its spacing.
static int line_h(int s) { return 11 * s; }

MENU_RECT menu_item_rect(int item, int w, int h) {
    int s = menu_text_scale(w, h);
    int iw = 24 * 8 * s;
    int top = h * 2 / 5;
    return {(w - iw) / 2, top + item * line_h(s), iw, line_h(s)};
}

static int header_h(int s) { return 16 * s; }
// A picture's label below it.
static int label_h(int s) { return 10 * s; }
static int footer_h(int s) { return 12 * s; }

LEVEL_GRID menu_level_grid(int w, int h) {
    int s = menu_text_scale(w, h);
    LEVEL_GRID g;
    g.cols = 4;
    int gap = 3 * s;
    g.pic_w = (w - gap * (g.cols + 1)) / g.cols;
    if (g.pic_w < 8) g.pic_w = 8;
    g.pic_h = g.pic_w * 3 / 4;
    int cell_h = g.pic_h + label_h(s) + gap;
    g.rows = (h - header_h(s) - footer_h(s)) / cell_h;
    if (g.rows < 1) g.rows = 1;
    return g;
}

MENU_RECT menu_level_rect(int slot, int w, int h) {
    int s = menu_text_scale(w, h);
    LEVEL_GRID g = menu_level_grid(w, h);
    int gap = 3 * s;
    int col = slot % g.cols, row = slot / g.cols;
    return {gap + col * (g.pic_w + gap), header_h(s) + row * (g.pic_h + label_h(s) + gap), g.pic_w, g.pic_h};
}

// A set takes three lines: its title and counts, its file, and the reason
// a refused one was refused.
int menu_set_rows(int w, int h) {
    int s = menu_text_scale(w, h);
    int rows = (h - header_h(s) - footer_h(s)) / (3 * line_h(s));
    return rows < 1 ? 1 : rows;
}

MENU_RECT menu_set_rect(int row, int w, int h) {
    int s = menu_text_scale(w, h);
    return {4 * s, header_h(s) + row * 3 * line_h(s), w - 8 * s, 3 * line_h(s)};
}

MENU_RECT menu_option_rect(int row, int w, int h) {
    int s = menu_text_scale(w, h);
    int rw = 36 * 8 * s;
    if (rw > w) rw = w;
    int lh = (h - header_h(s) - 2 * footer_h(s)) / ROW_COUNT;
    if (lh > line_h(s)) lh = line_h(s);
    return {(w - rw) / 2, header_h(s) + row * lh, rw, lh};
}

// ---- Text larger than the library's font --------------------------------------

// Text whose top left is at x, y, scale times the font's size; bg < 0
// leaves what is behind the letters.
static void draw_text(BITMAP *bmp, const char *text, int x, int y, int scale, int fg, int bg) {
    int tw = text_length(font, text), th = text_height(font);
    if (tw <= 0) return;
    if (scale == 1) {
        textout_ex(bmp, font, text, x, y, fg, bg);
        return;
    }
    BITMAP *small = hm_alloc_fails() ? nullptr : create_bitmap_ex(8, tw, th);
    if (!small) {
        textout_ex(bmp, font, text, x, y, fg, bg);
        return;
    }
    clear_to_color(small, bg < 0 ? 0 : bg);
    textout_ex(small, font, text, 0, 0, fg, -1);
    if (bg < 0)
        masked_stretch_blit(small, bmp, 0, 0, tw, th, x, y, tw * scale, th * scale);
    else
        stretch_blit(small, bmp, 0, 0, tw, th, x, y, tw * scale, th * scale);
    destroy_bitmap(small);
}

static void draw_text_centre(BITMAP *bmp, const char *text, int cx, int y, int scale, int fg, int bg) {
    draw_text(bmp, text, cx - text_length(font, text) * scale / 2, y, scale, fg, bg);
}

// The text cut to fit width pixels at the scale, with "..." when cut.
static std::string fitted(const std::string &text, int width, int scale) {
    int most = width / (8 * scale);
    if (most < 4 || (int)text.size() <= most) return text;
    return text.substr(0, most - 3) + "...";
}

// ---- The menu's state ---------------------------------------------------------

enum SCREEN { SCREEN_TITLE, SCREEN_LEVELS, SCREEN_SETS, SCREEN_OPTIONS };

// Screen sizes to offer for the window, within the display's.
static const int COMMON_SIZES[][2] = {{640, 480},   {800, 600},   {1024, 768},  {1280, 720}, {1280, 800},
                                      {1280, 1024}, {1366, 768},  {1440, 900},  {1600, 900}, {1680, 1050},
                                      {1920, 1080}, {1920, 1200}, {2560, 1440}, {3840, 2160}};

static struct {
    BITMAP *buffer;
    const ARTWORK *art;
    AL_DUH_PLAYER *dp;
    OPTIONS *options;
    const char *ini_path;
    int w, h, s;
    bool has_mouse;

    SCREEN screen;
    int selected;  // the row or item under the keyboard's choice
    int first;     // the first row (or level) of the page shown

    // The current set, or null when it cannot be read (reason says why).
    LEVELSET *set;
    std::string set_name;
    std::string reason;
    int passed;
    std::vector<char> helped;  // per level: passed with the hint's help

    BITMAP *backdrop;                // the title screen's view of the moor
    std::vector<BITMAP *> pictures;  // one per level of the set, for the level choice
    std::vector<SET_ENTRY> sets;
    std::vector<std::pair<int, int>> sizes;
    bool capturing;    // the options screen waits for the key of a control
    std::string note;  // a line under the options
    int status;        // 1 once a game could not go on
} m;

static void free_pictures(void) {
    for (BITMAP *b : m.pictures) destroy_bitmap(b);
    m.pictures.clear();
}

// The level the title screen's Continue starts: the one after the levels
// passed in a row, or the last once all are.
static int continue_index(void) {
    if (!m.set || m.set->num_levels == 0) return 0;
    return m.passed < m.set->num_levels ? m.passed : m.set->num_levels - 1;
}

// The record is read once for the set, however many levels it has.
static void refresh_progress(void) {
    PROGRESS_RECORD record;
    if (m.set) read_progress_record(PROGRESS_PATH, &record, nullptr);
    PROGRESS_MARKS marks =
        m.set ? progress_marks(&record, m.set_name.c_str(), m.set->title) : PROGRESS_MARKS();
    m.passed = marks.passed;
    m.helped.assign(m.set ? (size_t)m.set->num_levels : 0, 0);
    for (size_t i = 0; i < m.helped.size(); i++) m.helped[i] = (char)progress_helped(&marks, (int32_t)i + 1);
}

// The title screen shows the moor from where Continue would start.
static void make_backdrop(void) {
    if (!m.backdrop) m.backdrop = hm_alloc_fails() ? nullptr : create_bitmap(m.w, m.h);
    if (!m.backdrop) return;
    if (m.set && m.set->num_levels > 0)
        draw_level_picture(m.backdrop, &m.set->levels[continue_index()], m.art);
    else
        clear_to_color(m.backdrop, INK_PANEL);
}

// Makes the named set the current one; false (with the reason kept) when
// the reader refuses it.
static bool open_set(const std::string &name) {
    LOAD_FAULT fault;
    LEVELSET *set = load_levelset_fault(name.c_str(), &fault);
    if (!set) {
        if (m.set) return false;
        m.reason = load_fault_text(name.c_str(), &fault);
        m.set_name = name;
        make_backdrop();
        return false;
    }
    unload_levelset(m.set);
    free_pictures();
    m.set = set;
    m.set_name = name;
    m.reason.clear();
    refresh_progress();
    make_backdrop();
    return true;
}

static void list_sizes(void) {
    int dw = 0, dh = 0;
    if (get_desktop_resolution(&dw, &dh) != 0) dw = dh = 0;
    auto fits = [&](int w, int h) { return dw == 0 || (w <= dw && h <= dh); };
    m.sizes.clear();
    for (const auto &size : COMMON_SIZES)
        if (fits(size[0], size[1])) m.sizes.push_back({size[0], size[1]});
    if (dw > 0 && dh > 0) m.sizes.push_back({dw, dh});
#ifdef GFX_XWINDOWS_FULLSCREEN
    // The modes the X server says its display can take.
    if (GFX_MODE_LIST *modes = get_gfx_mode_list(GFX_XWINDOWS_FULLSCREEN)) {
        for (int i = 0; i < modes->num_modes; i++) {
            const GFX_MODE &mode = modes->mode[i];
            if (mode.width >= 640 && mode.height >= 480 && fits(mode.width, mode.height))
                m.sizes.push_back({mode.width, mode.height});
        }
        destroy_gfx_mode_list(modes);
    }
#endif
    m.sizes.push_back({m.options->gfx_w, m.options->gfx_h});
    // Smallest first, each once.
    std::sort(m.sizes.begin(), m.sizes.end(), [](const std::pair<int, int> &a, const std::pair<int, int> &b) {
        long area_a = (long)a.first * a.second, area_b = (long)b.first * b.second;
        return area_a != area_b ? area_a < area_b : a.first < b.first;
    });
    m.sizes.erase(std::unique(m.sizes.begin(), m.sizes.end()), m.sizes.end());
}

// ---- Drawing ------------------------------------------------------------------

static void show(void) {
    if (m.has_mouse) scare_mouse();
    blit(m.buffer, screen, 0, 0, 0, 0, m.w, m.h);
    if (m.has_mouse) unscare_mouse();
}

static void draw_footer(const char *text) {
    draw_text_centre(m.buffer, fitted(text, m.w, m.s).c_str(), m.w / 2, m.h - footer_h(m.s) + 2 * m.s, m.s,
                     INK_GREY, -1);
}

// The largest text size, up to the menu's, at which text fits across the
// screen.
static int fitting_scale(const std::string &text) {
    int scale = m.s;
    while (scale > 1 && (int)text.size() * 8 * scale > m.w - 4 * scale) scale--;
    return scale;
}

// A note to the player centred from y down, red on black so that it reads
// over a picture: on one line where it fits at the menu's size, else parted
// after its first ": " (with a long reason at a smaller size).
static void draw_note(const std::string &text, int y) {
    size_t colon = text.find(": ");
    std::vector<std::string> lines = {text};
    if (fitting_scale(text) < m.s && colon != std::string::npos)
        lines = {text.substr(0, colon + 1), text.substr(colon + 2)};
    for (const std::string &line : lines) {
        int scale = fitting_scale(line);
        draw_text_centre(m.buffer, fitted(line, m.w, scale).c_str(), m.w / 2, y, scale, INK_RED, INK_BLACK);
        y += line_h(scale);
    }
}

static void draw_header(const std::string &text) {
    draw_text_centre(m.buffer, fitted(text, m.w, m.s).c_str(), m.w / 2, 4 * m.s, m.s, INK_AMBER, -1);
}

// A row of a list: its label on a panel, the chosen one lit.
static void draw_row(const MENU_RECT &r, const char *text, bool chosen, int fg) {
    rectfill(m.buffer, r.x, r.y, r.x + r.w - 1, r.y + r.h - 2, chosen ? INK_AMBER : INK_PANEL);
    draw_text(m.buffer, fitted(text, r.w - 4 * m.s, m.s).c_str(), r.x + 2 * m.s, r.y + (r.h - 8 * m.s) / 2,
              m.s, chosen ? INK_BLACK : fg, -1);
}

static std::string continue_label(void) {
    if (!m.set || m.set->num_levels == 0) return "Continue";
    return "Continue - level " + std::to_string(continue_index() + 1);
}

static void draw_title(void) {
    if (m.backdrop)
        blit(m.backdrop, m.buffer, 0, 0, 0, 0, m.w, m.h);
    else
        clear_to_color(m.buffer, INK_PANEL);
    int big = 2 * m.s;
    int ty = m.h / 6;
    draw_text_centre(m.buffer, "HURDLEMOOR", m.w / 2 + m.s, ty + m.s, big, INK_BLACK, -1);
    draw_text_centre(m.buffer, "HURDLEMOOR", m.w / 2, ty, big, INK_WHITE, -1);
    std::string line = m.set ? std::string(m.set->title) : "The level set cannot be read";
    draw_text_centre(m.buffer, fitted(line, m.w, m.s).c_str(), m.w / 2, ty + 10 * big, m.s, INK_AMBER,
                     INK_BLACK);
    if (!m.set)
        draw_text_centre(m.buffer, fitted(m.reason, m.w, 1).c_str(), m.w / 2, ty + 10 * big + 10 * m.s, 1,
                         INK_RED, INK_BLACK);
    const std::string labels[ITEM_COUNT] = {continue_label(), "New game", "Choose level",
                                            "Level sets",     "Options",  "Quit"};
    for (int i = 0; i < ITEM_COUNT; i++)
        draw_row(menu_item_rect(i, m.w, m.h), labels[i].c_str(), i == m.selected, INK_WHITE);
    if (!m.note.empty()) {
        MENU_RECT last = menu_item_rect(ITEM_COUNT - 1, m.w, m.h);
        draw_note(m.note, last.y + last.h + m.s);
    }
}

// The pictures of the levels on the page shown, each drawn when first
// shown and kept for the next time: a set of hundreds of levels opens its
// choice as fast as one of a page.
static void make_pictures(int first, int count) {
    if (!m.set) return;
    if (m.pictures.size() != (size_t)m.set->num_levels) {
        free_pictures();
        m.pictures.assign((size_t)m.set->num_levels, nullptr);
    }
    LEVEL_GRID g = menu_level_grid(m.w, m.h);
    for (int i = first; i < first + count && i < m.set->num_levels; i++) {
        if (m.pictures[i]) continue;
        BITMAP *b = hm_alloc_fails() ? nullptr : create_bitmap(g.pic_w, g.pic_h);
        if (b) draw_level_picture(b, &m.set->levels[i], m.art);
        m.pictures[i] = b;
    }
}

static int levels_per_page(void) {
    LEVEL_GRID g = menu_level_grid(m.w, m.h);
    return g.cols * g.rows;
}

static void draw_levels(void) {
    clear_to_color(m.buffer, INK_PANEL);
    if (!m.set) return;
    draw_header(std::string("Choose a level - ") + m.set->title);
    int page = levels_per_page();
    make_pictures(m.first, page);
    for (int slot = 0; slot < page && m.first + slot < m.set->num_levels; slot++) {
        int i = m.first + slot;
        MENU_RECT r = menu_level_rect(slot, m.w, m.h);
        if (i == m.selected)
            rectfill(m.buffer, r.x - 2 * m.s, r.y - 2 * m.s, r.x + r.w + 2 * m.s - 1,
                     r.y + r.h + label_h(m.s) - 1, INK_AMBER);
        if (m.pictures[i]) blit(m.pictures[i], m.buffer, 0, 0, r.x, r.y, r.w, r.h);
        // A passed level's label is green and ticked; amber when it was
        // passed with the hint's help.
        bool passed = i < m.passed;
        bool helped = (size_t)i < m.helped.size() && m.helped[i];
        std::string label = "Level " + std::to_string(i + 1);
        int ly = r.y + r.h + m.s;
        int fg = i == m.selected ? INK_BLACK : passed ? (helped ? INK_AMBER : INK_GREEN) : INK_WHITE;
        draw_text(m.buffer, label.c_str(), r.x, ly, m.s, fg, -1);
        if (passed) {
            int tx = r.x + (text_length(font, label.c_str()) + 4) * m.s;
            for (int t = 0; t < m.s; t++) {
                line(m.buffer, tx, ly + 4 * m.s + t, tx + 2 * m.s, ly + 6 * m.s + t, fg);
                line(m.buffer, tx + 2 * m.s, ly + 6 * m.s + t, tx + 6 * m.s, ly + m.s + t, fg);
            }
        }
    }
    int pages = (m.set->num_levels + page - 1) / page;
    std::string hint = "Enter plays, Esc: back";
    if (pages > 1)
        hint += " - page " + std::to_string(m.first / page + 1) + " of " + std::to_string(pages) + " >";
    draw_footer(hint.c_str());
}

static void draw_sets(void) {
    clear_to_color(m.buffer, INK_PANEL);
    draw_header("Level sets");
    int rows = menu_set_rows(m.w, m.h);
    for (int row = 0; row < rows && m.first + row < (int)m.sets.size(); row++) {
        int i = m.first + row;
        const SET_ENTRY &e = m.sets[i];
        MENU_RECT r = menu_set_rect(row, m.w, m.h);
        bool chosen = i == m.selected;
        rectfill(m.buffer, r.x, r.y, r.x + r.w - 1, r.y + r.h - 2 * m.s, chosen ? INK_AMBER : INK_BLACK);
        int x = r.x + 2 * m.s, y = r.y + m.s;
        int width = r.w - 4 * m.s;
        std::string first = e.readable ? e.title : "Cannot be read";
        if (e.name == m.set_name && m.set) first = "* " + first;
        int fg = chosen ? INK_BLACK : INK_WHITE;
        draw_text(m.buffer, fitted(first, width, m.s).c_str(), x, y, m.s, fg, -1);
        draw_text(m.buffer, fitted(e.name, width, m.s).c_str(), x, y + line_h(m.s), m.s,
                  chosen ? INK_BLACK : INK_GREY, -1);
        if (e.readable) {
            std::string counts = std::to_string(e.levels) + (e.levels == 1 ? " level, " : " levels, ") +
                                 std::to_string(e.passed) + " passed";
            draw_text(m.buffer, counts.c_str(), x, y + 2 * line_h(m.s), m.s, chosen ? INK_BLACK : INK_GREEN,
                      -1);
        } else {
            // The reason whole where it fits, at a smaller size if need be.
            int rs = m.s;
            while (rs > 1 && (int)e.reason.size() * 8 * rs > width) rs--;
            draw_text(m.buffer, fitted(e.reason, width, rs).c_str(), x, y + 2 * line_h(m.s), rs,
                      chosen ? INK_BLACK : INK_RED, -1);
        }
    }
    if (m.note.empty())
        draw_footer("Enter plays the set, Esc goes back");
    else
        draw_text_centre(m.buffer, fitted(m.note, m.w, fitting_scale(m.note)).c_str(), m.w / 2,
                         m.h - footer_h(m.s) + 2 * m.s, fitting_scale(m.note), INK_RED, INK_BLACK);
}

static std::string option_label(int row) {
    const OPTIONS *o = m.options;
    switch (row) {
    case ROW_SIZE:
        return "Window size         " + std::to_string(o->gfx_w) + " x " + std::to_string(o->gfx_h);
    case ROW_DISPLAY: return std::string("Display             ") + (o->fullscreen ? "Full screen" : "Window");
    case ROW_MUSIC: return std::string("Music               ") + (o->music ? "On" : "Off");
    case ROW_VOLUME: return "Music volume        " + std::to_string(o->volume) + "%";
    case ROW_RECORD: return std::string("Record my attempts  ") + (o->record ? "On" : "Off");
    case ROW_BACK: return "Back";
    default: {
        int control = row - ROW_FIRST_KEY;
        std::string label = control_label(control);
        label.resize(20, ' ');
        KEYMAP keys = o->keys;
        if (m.capturing && row == m.selected) return label + "press a key...";
        return label + key_name(*control_key(&keys, control));
    }
    }
}

static void draw_options(void) {
    clear_to_color(m.buffer, INK_PANEL);
    draw_header("Options");
    for (int row = 0; row < ROW_COUNT; row++)
        draw_row(menu_option_rect(row, m.w, m.h), option_label(row).c_str(), row == m.selected, INK_WHITE);
    MENU_RECT last = menu_option_rect(ROW_COUNT - 1, m.w, m.h);
    if (!m.note.empty())
        draw_text_centre(m.buffer, fitted(m.note, m.w, m.s).c_str(), m.w / 2, last.y + last.h + m.s, m.s,
                         INK_AMBER, -1);
    draw_footer("Enter sets a key, Esc saves");
}

static void redraw(void) {
    switch (m.screen) {
    case SCREEN_TITLE: draw_title(); break;
    case SCREEN_LEVELS: draw_levels(); break;
    case SCREEN_SETS: draw_sets(); break;
    case SCREEN_OPTIONS: draw_options(); break;
    }
    show();
}

// ---- Input --------------------------------------------------------------------

enum EVENT_KIND { EVENT_KEY, EVENT_CLICK, EVENT_MOVE, EVENT_WHEEL };

struct EVENT {
    EVENT_KIND kind;
    int scancode;  // EVENT_KEY
    int x, y;      // the pointer
    int button;    // EVENT_CLICK: 1 left, 2 right; EVENT_WHEEL: notches towards the user
};

static int last_mouse_x, last_mouse_y, last_mouse_z;
// A press and its release can both come between two looks at the buttons,
// so the presses are counted as the library sees them.
static volatile int left_presses, right_presses;
static int left_seen, right_seen;

static void count_presses(int flags) {
    if (flags & MOUSE_FLAG_LEFT_DOWN) left_presses = left_presses + 1;
    if (flags & MOUSE_FLAG_RIGHT_DOWN) right_presses = right_presses + 1;
}
END_OF_STATIC_FUNCTION(count_presses)

static EVENT next_event(void) {
    for (;;) {
        if (keypressed()) {
            EVENT e{EVENT_KEY, readkey() >> 8, 0, 0, 0};
            return e;
        }
        if (m.has_mouse) {
            if (mouse_needs_poll()) poll_mouse();
            int x = mouse_x, y = mouse_y;
            if (left_presses != left_seen) {
                left_seen = left_presses;
                return EVENT{EVENT_CLICK, 0, x, y, 1};
            }
            if (right_presses != right_seen) {
                right_seen = right_presses;
                return EVENT{EVENT_CLICK, 0, x, y, 2};
            }
            if (mouse_z != last_mouse_z) {
                int notches = last_mouse_z - mouse_z;
                last_mouse_z = mouse_z;
                return EVENT{EVENT_WHEEL, 0, x, y, notches};
            }
            if (x != last_mouse_x || y != last_mouse_y) {
                last_mouse_x = x;
                last_mouse_y = y;
                return EVENT{EVENT_MOVE, 0, x, y, 0};
            }
        }
        al_poll_duh(m.dp);
        rest(5);
    }
}

static bool inside(const MENU_RECT &r, int x, int y) {
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

// ---- Actions ------------------------------------------------------------------

static void go_to(SCREEN screen, int selected) {
    m.screen = screen;
    m.selected = selected;
    m.first = 0;
    m.capturing = false;
    m.note.clear();
}

// Plays the current set from the level index given, then comes back.
static void play_from(int index) {
    if (!m.set || m.set->num_levels == 0) return;
    const char *record = nullptr;
    if (m.options->record) {
        if (make_folder(RECORD_FOLDER))
            record = RECORD_FOLDER;
        else
            fprintf(stderr, "Warning: cannot make the folder %s for the recordings: %s.\n", RECORD_FOLDER,
                    strerror(errno));
    }
    set_play_keys(&m.options->keys);
    if (m.has_mouse) show_mouse(nullptr);
    // The message screens draw only their bands, on a screen they expect
    // black, as the game's first one is.
    clear_bitmap(screen);
    int result = play_from_menu(m.set, m.set_name.c_str(), index, record);
    if (result != BACK_TO_MENU) {
        m.status = result;
        return;
    }
    if (m.has_mouse) show_mouse(screen);
    clear_keybuf();
    refresh_progress();
    make_backdrop();
    go_to(SCREEN_TITLE, ITEM_CONTINUE);
}

// Writes the settings; what the player is to be told when they were not
// kept, or nothing.
static std::string save_options(void) {
    snprintf(m.options->set, sizeof m.options->set, "%s", m.set_name.c_str());
    return keep_options(m.ini_path, m.options);
}

static void choose_title_item(int item) {
    switch (item) {
    case ITEM_CONTINUE: play_from(continue_index()); break;
    case ITEM_NEW_GAME: play_from(0); break;
    case ITEM_CHOOSE_LEVEL:
        if (!m.set || m.set->num_levels == 0) break;
        go_to(SCREEN_LEVELS, continue_index());
        m.first = m.selected / levels_per_page() * levels_per_page();
        break;
    case ITEM_LEVEL_SETS:
        m.sets = list_level_sets(PROGRESS_PATH);
        go_to(SCREEN_SETS, 0);
        for (size_t i = 0; i < m.sets.size(); i++)
            if (m.sets[i].name == m.set_name) m.selected = (int)i;
        m.first = m.selected / menu_set_rows(m.w, m.h) * menu_set_rows(m.w, m.h);
        break;
    case ITEM_OPTIONS:
        list_sizes();
        go_to(SCREEN_OPTIONS, 0);
        break;
    case ITEM_QUIT: break;
    }
}

// Moves a choice among count entries by step, keeping it on the page.
static void move_choice(int step, int count, int per_page) {
    if (count <= 0) return;
    int to = m.selected + step;
    if (to < 0 || to >= count) return;
    m.selected = to;
    if (per_page > 0) m.first = m.selected / per_page * per_page;
}

static void change_option(int row, int step) {
    OPTIONS *o = m.options;
    switch (row) {
    case ROW_SIZE: {
        int at = -1;
        for (size_t i = 0; i < m.sizes.size(); i++)
            if (m.sizes[i].first == o->gfx_w && m.sizes[i].second == o->gfx_h) at = (int)i;
        int n = (int)m.sizes.size();
        if (n == 0) break;
        at = ((at < 0 ? 0 : at + step) % n + n) % n;
        o->gfx_w = m.sizes[at].first;
        o->gfx_h = m.sizes[at].second;
        m.note = "The screen changes when the game next starts.";
        break;
    }
    case ROW_DISPLAY:
        o->fullscreen = !o->fullscreen;
        m.note = "The screen changes when the game next starts.";
        break;
    case ROW_MUSIC:
        o->music = !o->music;
        m.note = "The music changes when the game next starts.";
        break;
    case ROW_VOLUME:
        o->volume += step * 10;
        if (o->volume < 0) o->volume = 0;
        if (o->volume > 100) o->volume = 100;
        m.note = "The music changes when the game next starts.";
        break;
    case ROW_RECORD: o->record = !o->record; break;
    default: break;
    }
}

// The key for the control of the selected row; a key another control had
// goes to that control in exchange.
static void assign_key(int scancode) {
    KEYMAP *keys = &m.options->keys;
    int control = m.selected - ROW_FIRST_KEY;
    int *mine = control_key(keys, control);
    for (int i = 0; i < CONTROL_COUNT; i++)
        if (i != control && *control_key(keys, i) == scancode) *control_key(keys, i) = *mine;
    *mine = scancode;
    m.capturing = false;
}

static void leave_options(void) {
    std::string failed = save_options();
    set_play_keys(&m.options->keys);
    go_to(SCREEN_TITLE, ITEM_OPTIONS);
    m.note = failed;
}

static void activate_option(int row, int step) {
    if (row == ROW_BACK) {
        leave_options();
    } else if (row >= ROW_FIRST_KEY) {
        m.capturing = true;
    } else {
        change_option(row, step);
    }
}

static void choose_set(int i) {
    if (i < 0 || i >= (int)m.sets.size() || !m.sets[i].readable) return;
    // The settings file could not hold its name as it is (or would read
    // more into it): the set is not made current.
    char why[200];
    if (!storable_set_name(m.sets[i].name.c_str(), why, sizeof why)) {
        m.note = std::string("This set cannot be chosen: ") + why;
        return;
    }
    if (!open_set(m.sets[i].name)) {
        // Changed since the list was made: list it again with the reason.
        m.sets = list_level_sets(PROGRESS_PATH);
        return;
    }
    std::string failed = save_options();
    go_to(SCREEN_TITLE, ITEM_CONTINUE);
    m.note = failed;
}

// Handles one event; false when the player quits.
static bool handle(const EVENT &e) {
    bool key = e.kind == EVENT_KEY;
    int k = e.scancode;
    bool enter = key && (k == KEY_ENTER || k == KEY_ENTER_PAD || k == KEY_SPACE);
    bool esc = key && k == KEY_ESC;
    switch (m.screen) {
    case SCREEN_TITLE: {
        int hit = -1;
        for (int i = 0; i < ITEM_COUNT; i++)
            if (e.kind != EVENT_KEY && inside(menu_item_rect(i, m.w, m.h), e.x, e.y)) hit = i;
        if (hit >= 0) m.selected = hit;
        if (esc) return false;
        if (key && k == KEY_UP && m.selected > 0) m.selected--;
        if (key && k == KEY_DOWN && m.selected < ITEM_COUNT - 1) m.selected++;
        if (enter || (e.kind == EVENT_CLICK && e.button == 1 && hit >= 0)) {
            if (m.selected == ITEM_QUIT) return false;
            choose_title_item(m.selected);
        }
        return true;
    }
    case SCREEN_LEVELS: {
        int count = m.set ? m.set->num_levels : 0;
        LEVEL_GRID g = menu_level_grid(m.w, m.h);
        int page = g.cols * g.rows;
        int hit = -1;
        for (int slot = 0; slot < page && m.first + slot < count; slot++)
            if (e.kind != EVENT_KEY && inside(menu_level_rect(slot, m.w, m.h), e.x, e.y))
                hit = m.first + slot;
        if (hit >= 0) m.selected = hit;
        if (esc || (e.kind == EVENT_CLICK && e.button == 2)) {
            go_to(SCREEN_TITLE, ITEM_CHOOSE_LEVEL);
        } else if (key && (k == KEY_LEFT || k == KEY_RIGHT || k == KEY_UP || k == KEY_DOWN)) {
            int step = k == KEY_LEFT ? -1 : k == KEY_RIGHT ? 1 : k == KEY_UP ? -g.cols : g.cols;
            move_choice(step, count, page);
        } else if ((key && (k == KEY_PGUP || k == KEY_PGDN)) || e.kind == EVENT_WHEEL ||
                   (e.kind == EVENT_CLICK && e.button == 1 && e.y >= m.h - footer_h(m.s))) {
            // The wheel, or a click on the page's number, turns the page;
            // a click on the last page's goes back to the first.
            if (e.kind == EVENT_CLICK && m.first + page >= count) {
                move_choice(-m.selected, count, page);
                return true;
            }
            bool back = key ? k == KEY_PGUP : e.kind == EVENT_WHEEL && e.button < 0;
            int to = m.selected + (back ? -page : page);
            if (to >= count) to = count - 1;
            if (to < 0) to = 0;
            move_choice(to - m.selected, count, page);
        } else if (enter || (e.kind == EVENT_CLICK && e.button == 1 && hit >= 0)) {
            play_from(m.selected);
        }
        return true;
    }
    case SCREEN_SETS: {
        int count = (int)m.sets.size();
        int rows = menu_set_rows(m.w, m.h);
        int hit = -1;
        for (int row = 0; row < rows && m.first + row < count; row++)
            if (e.kind != EVENT_KEY && inside(menu_set_rect(row, m.w, m.h), e.x, e.y)) hit = m.first + row;
        if (hit >= 0) m.selected = hit;
        if (esc || (e.kind == EVENT_CLICK && e.button == 2))
            go_to(SCREEN_TITLE, ITEM_LEVEL_SETS);
        else if (key && (k == KEY_UP || k == KEY_DOWN))
            move_choice(k == KEY_UP ? -1 : 1, count, rows);
        else if (e.kind == EVENT_WHEEL && m.selected + e.button >= 0 && m.selected + e.button < count)
            move_choice(e.button, count, rows);
        else if (enter || (e.kind == EVENT_CLICK && e.button == 1 && hit >= 0))
            choose_set(m.selected);
        return true;
    }
    case SCREEN_OPTIONS: {
        if (m.capturing) {
            if (esc || e.kind == EVENT_CLICK)
                m.capturing = false;
            else if (key)
                assign_key(k);
            return true;
        }
        int hit = -1;
        for (int row = 0; row < ROW_COUNT; row++)
            if (e.kind != EVENT_KEY && inside(menu_option_rect(row, m.w, m.h), e.x, e.y)) hit = row;
        if (hit >= 0) m.selected = hit;
        if (esc) {
            leave_options();
        } else if (key && (k == KEY_UP || k == KEY_DOWN)) {
            move_choice(k == KEY_UP ? -1 : 1, ROW_COUNT, 0);
        } else if (key && (k == KEY_LEFT || k == KEY_RIGHT)) {
            if (m.selected < ROW_FIRST_KEY) change_option(m.selected, k == KEY_LEFT ? -1 : 1);
        } else if (enter) {
            activate_option(m.selected, 1);
        } else if (e.kind == EVENT_CLICK && hit >= 0) {
            activate_option(hit, e.button == 2 ? -1 : 1);
        }
        return true;
    }
    }
    return true;
}

int run_menu(BITMAP *buffer, const ARTWORK *art, AL_DUH_PLAYER *dp, OPTIONS *options, const char *ini_path) {
    m.buffer = buffer;
    m.art = art;
    m.dp = dp;
    m.options = options;
    m.ini_path = ini_path;
    m.w = buffer->w;
    m.h = buffer->h;
    m.s = menu_text_scale(m.w, m.h);
    m.status = 0;
    m.has_mouse = install_mouse() >= 0;
    if (m.has_mouse) {
        enable_hardware_cursor();
        select_mouse_cursor(MOUSE_CURSOR_ARROW);
        show_mouse(screen);
        last_mouse_x = mouse_x;
        last_mouse_y = mouse_y;
        last_mouse_z = mouse_z;
        LOCK_VARIABLE(left_presses);
        LOCK_VARIABLE(right_presses);
        LOCK_FUNCTION(count_presses);
        left_seen = left_presses;
        right_seen = right_presses;
        mouse_callback = count_presses;
    }
    set_play_keys(&options->keys);
    // A set that is gone or refused leaves the shipped one, or none.
    if (!open_set(options->set) && strcmp(options->set, SHIPPED_SET_NAME) != 0) open_set(SHIPPED_SET_NAME);
    go_to(SCREEN_TITLE, ITEM_CONTINUE);
    redraw();
    for (;;) {
        EVENT e = next_event();
        if (!handle(e)) break;
        if (m.status) break;
        redraw();
    }
    if (m.has_mouse) {
        mouse_callback = nullptr;
        show_mouse(nullptr);
    }
    free_pictures();
    if (m.backdrop) destroy_bitmap(m.backdrop);
    m.backdrop = nullptr;
    unload_levelset(m.set);
    m.set = nullptr;
    m.sets.clear();
    return m.status;
}
