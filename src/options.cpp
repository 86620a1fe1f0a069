#include "options.h"

#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "durable.h"
#include "reason.h"

const char OPTIONS_SECTION[] = "menu";

static const char SHIPPED_SET[] = "levels.hmr";

// The smallest screen the message screens fit in, and the largest the
// library can open without overflowing X's coordinates.
static const int LEAST_W = 320, LEAST_H = 48, MOST_SIDE = 32767;

// ---- Key names --------------------------------------------------------------
//
// The library's own names for keys depend on the keyboard driver (under X
// they are the X server's), so the file uses names of its own, the same on
// every machine.

struct KEY_NAME {
    int scancode;
    const char *name;
};

static const KEY_NAME NAMED_KEYS[] = {
    {KEY_LEFT, "LEFT"},
    {KEY_RIGHT, "RIGHT"},
    {KEY_UP, "UP"},
    {KEY_DOWN, "DOWN"},
    {KEY_SPACE, "SPACE"},
    {KEY_ENTER, "ENTER"},
    {KEY_TAB, "TAB"},
    {KEY_BACKSPACE, "BACKSPACE"},
    {KEY_INSERT, "INSERT"},
    {KEY_DEL, "DELETE"},
    {KEY_HOME, "HOME"},
    {KEY_END, "END"},
    {KEY_PGUP, "PAGEUP"},
    {KEY_PGDN, "PAGEDOWN"},
    {KEY_LSHIFT, "LSHIFT"},
    {KEY_RSHIFT, "RSHIFT"},
    {KEY_LCONTROL, "LCTRL"},
    {KEY_RCONTROL, "RCTRL"},
    {KEY_ALT, "ALT"},
    {KEY_ALTGR, "ALTGR"},
    {KEY_MINUS, "MINUS"},
    {KEY_EQUALS, "EQUALS"},
    {KEY_OPENBRACE, "LBRACKET"},
    {KEY_CLOSEBRACE, "RBRACKET"},
    {KEY_COLON, "SEMICOLON"},
    {KEY_QUOTE, "QUOTE"},
    {KEY_BACKSLASH, "BACKSLASH"},
    {KEY_COMMA, "COMMA"},
    {KEY_STOP, "PERIOD"},
    {KEY_SLASH, "SLASH"},
    {KEY_TILDE, "BACKQUOTE"},
    {KEY_SLASH_PAD, "PAD_SLASH"},
    {KEY_ASTERISK, "PAD_STAR"},
    {KEY_MINUS_PAD, "PAD_MINUS"},
    {KEY_PLUS_PAD, "PAD_PLUS"},
    {KEY_ENTER_PAD, "PAD_ENTER"},
    {KEY_DEL_PAD, "PAD_DELETE"},
};

static char other_name[32];

const char *key_name(int scancode) {
    if (scancode >= KEY_A && scancode <= KEY_Z) {
        snprintf(other_name, sizeof other_name, "%c", 'A' + (scancode - KEY_A));
        return other_name;
    }
    if (scancode >= KEY_0 && scancode <= KEY_9) {
        snprintf(other_name, sizeof other_name, "%c", '0' + (scancode - KEY_0));
        return other_name;
    }
    if (scancode >= KEY_0_PAD && scancode <= KEY_9_PAD) {
        snprintf(other_name, sizeof other_name, "PAD_%d", scancode - KEY_0_PAD);
        return other_name;
    }
    if (scancode >= KEY_F1 && scancode <= KEY_F12) {
        snprintf(other_name, sizeof other_name, "F%d", 1 + scancode - KEY_F1);
        return other_name;
    }
    for (const KEY_NAME &k : NAMED_KEYS)
        if (k.scancode == scancode) return k.name;
    snprintf(other_name, sizeof other_name, "KEY_%d", scancode);
    return other_name;
}

int key_by_name(const char *name) {
    for (int scancode = 1; scancode < KEY_MAX; scancode++)
        if (strcmp(key_name(scancode), name) == 0) return scancode;
    return 0;
}

// ---- The controls -----------------------------------------------------------

static const char *const CONTROL_KEYS[CONTROL_COUNT] = {"key_left", "key_right", "key_forward", "key_back",
                                                        "key_drop", "key_up",    "key_down",    "key_pause"};
static const char *const CONTROL_LABELS[CONTROL_COUNT] = {
    "Turn left", "Turn right", "Step forward", "Step back", "Drop / dig", "Tilt up", "Tilt down", "Pause"};

int *control_key(KEYMAP *keys, int control) {
    int *all[CONTROL_COUNT] = {&keys->left,   &keys->right, &keys->forward, &keys->backward,
                               &keys->action, &keys->up,    &keys->down,    &keys->pause};
    return all[control];
}

const char *control_label(int control) { return CONTROL_LABELS[control]; }

// ---- Reading ------------------------------------------------------------------

void default_options(OPTIONS *o) {
    o->gfx_w = 640;
    o->gfx_h = 480;
    o->fullscreen = 0;
    o->music = 1;
    o->volume = 100;
    o->record = 0;
    o->keys = DESIGNED_KEYS;
    snprintf(o->set, sizeof o->set, "%s", SHIPPED_SET);
}

// A key the menu itself needs, or one given to two controls, cannot be a
// control; such a map is the designed one.
static bool usable_keys(KEYMAP *keys) {
    for (int i = 0; i < CONTROL_COUNT; i++) {
        int k = *control_key(keys, i);
        if (k <= 0 || k >= KEY_MAX || k == KEY_ESC) return false;
        for (int j = 0; j < i; j++)
            if (*control_key(keys, j) == k) return false;
    }
    return true;
}

void read_options(OPTIONS *o) {
    default_options(o);
    int w = get_config_int("graphics", "gfx_w", 640);
    int h = get_config_int("graphics", "gfx_h", 480);
    if (w >= LEAST_W && h >= LEAST_H && w <= MOST_SIDE && h <= MOST_SIDE) {
        o->gfx_w = w;
        o->gfx_h = h;
    }
    o->fullscreen = get_config_int(OPTIONS_SECTION, "fullscreen", 0) != 0;
    o->music = get_config_int(OPTIONS_SECTION, "music", 1) != 0;
    int volume = get_config_int(OPTIONS_SECTION, "music_volume", 100);
    o->volume = volume < 0 ? 0 : volume > 100 ? 100 : volume;
    o->record = get_config_int(OPTIONS_SECTION, "record", 0) != 0;
    KEYMAP keys = DESIGNED_KEYS;
    for (int i = 0; i < CONTROL_COUNT; i++) {
        const char *name = get_config_string(OPTIONS_SECTION, CONTROL_KEYS[i], nullptr);
        int scancode = name ? key_by_name(name) : 0;
        if (scancode) *control_key(&keys, i) = scancode;
    }
    if (usable_keys(&keys)) o->keys = keys;
    const char *set = get_config_string(OPTIONS_SECTION, "level_set", SHIPPED_SET);
    if (set && *set && strlen(set) < sizeof o->set) snprintf(o->set, sizeof o->set, "%s", set);
}

// ---- Writing ------------------------------------------------------------------

struct SETTING {
    const char *section;
    const char *key;
    std::string value;
    bool written;
};

static std::string trimmed(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

std::string options_text(const std::string &old, const OPTIONS *o) {
    std::vector<SETTING> settings = {
        {"graphics", "gfx_w", std::to_string(o->gfx_w), false},
        {"graphics", "gfx_h", std::to_string(o->gfx_h), false},
        {OPTIONS_SECTION, "fullscreen", o->fullscreen ? "1" : "0", false},
        {OPTIONS_SECTION, "music", o->music ? "1" : "0", false},
        {OPTIONS_SECTION, "music_volume", std::to_string(o->volume), false},
        {OPTIONS_SECTION, "record", o->record ? "1" : "0", false},
        {OPTIONS_SECTION, "level_set", o->set, false},
    };
    KEYMAP keys = o->keys;
    for (int i = 0; i < CONTROL_COUNT; i++)
        settings.push_back({OPTIONS_SECTION, CONTROL_KEYS[i], key_name(*control_key(&keys, i)), false});

    std::string out;
    std::string section;  // the library reads keys before any section as the unnamed one
    // What was not in the file goes at the end of its section.
    auto close_section = [&]() {
        for (SETTING &s : settings)
            if (!s.written && section == s.section) {
                out += std::string(s.key) + " = " + s.value + "\n";
                s.written = true;
            }
    };
    size_t pos = 0;
    while (pos < old.size()) {
        size_t end = old.find('\n', pos);
        std::string line = old.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? old.size() : end + 1;
        std::string t = trimmed(line);
        if (!t.empty() && t[0] == '[') {
            size_t close = t.find(']');
            // Keep the section's blank lines and comments after its new keys
            // would need look-ahead; a key added before them reads as well.
            close_section();
            section = close == std::string::npos ? t.substr(1) : t.substr(1, close - 1);
            out += line + "\n";
            continue;
        }
        size_t eq = t.find('=');
        if (!t.empty() && t[0] != '#' && eq != std::string::npos) {
            std::string key = trimmed(t.substr(0, eq));
            SETTING *mine = nullptr;
            for (SETTING &s : settings)
                if (section == s.section && key == s.key) mine = &s;
            if (mine) {
                // A second line for the same key would be read instead of
                // this one by some readers; only the first is kept.
                if (!mine->written) out += key + " = " + mine->value + "\n";
                mine->written = true;
                continue;
            }
        }
        out += line + "\n";
    }
    close_section();
    for (const char *name : {"graphics", OPTIONS_SECTION}) {
        bool missing = false;
        for (SETTING &s : settings) missing = missing || (!s.written && !strcmp(s.section, name));
        if (!missing) continue;
        if (!out.empty() && out.back() != '\n') out += "\n";
        if (!strcmp(name, OPTIONS_SECTION))
            out +=
                "\n# The menu's settings (hurdlemoor --menu); a game started without the\n"
                "# menu reads none of them.\n";
        out += std::string("[") + name + "]\n";
        section = name;
        close_section();
    }
    return out;
}

int write_options(const char *path, const OPTIONS *options, char *why, size_t why_size) {
    // A settings file larger than this is not one the game wrote.
    const size_t MOST = 1 << 20;
    size_t size = 0;
    int fault = FILE_READ_OK;
    char *old = read_whole_file(path, MOST, &size, &fault);
    std::string text;
    if (old) {
        text.assign(old, size);
        free(old);
    } else if (fault != FILE_READ_OPEN || errno != ENOENT) {
        return fail_with(why, why_size, "cannot read %s: %s", path, strerror(errno));
    }
    text = options_text(text, options);
    return durable_save(path, text.data(), text.size(), 0644, 0, DURABLE_REPLACE, why, why_size);
}
