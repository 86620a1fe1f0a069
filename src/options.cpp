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

// ---- The library's reading of the file ---------------------------------------
//
// The rewrite must find each setting on the line the game library reads it
// from, or the player's change is lost behind it: so lines, names and
// sections are told apart here exactly as the library tells them.

// The length of the white space the library skips at text[at], or 0: the
// usual ASCII ones and, as UTF-8, some of Unicode's spaces.
static size_t space_at(const std::string &text, size_t at) {
    unsigned char c = (unsigned char)text[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') return 1;
    if (at + 3 > text.size()) return 0;
    unsigned char c1 = (unsigned char)text[at + 1], c2 = (unsigned char)text[at + 2];
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
    if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xAF))
        return 3;                                         // U+2000-200A, 2028, 202F
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
    return 0;
}

// The name a line gives (a key, or a section's "[name]"): from its first
// character that is not white space up to white space, "=" or "#". Empty
// for a blank line or a comment.
static std::string line_name(const std::string &line) {
    size_t at = 0;
    while (at < line.size()) {
        size_t n = space_at(line, at);
        if (!n) break;
        at += n;
    }
    size_t end = at;
    while (end < line.size() && line[end] != '=' && line[end] != '#' && !space_at(line, end)) end++;
    return line.substr(at, end - at);
}

// A section heading is a name in brackets; anything else, "[ menu ]" too, is
// a key of the section it stands in.
static bool is_section(const std::string &name) {
    return name.size() >= 2 && name.front() == '[' && name.back() == ']';
}

// Names compare as the library compares them, in any case (of ASCII, which
// is all the names the game writes are).
static bool same_name(const std::string &a, const char *b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; i++) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? (char)(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? (char)(b[i] - 'A' + 'a') : b[i];
        if (x != y) return false;
    }
    return i == a.size() && !b[i];
}

// ---- Level set names --------------------------------------------------------------

int storable_set_name(const char *name, char *why, size_t why_size) {
    std::string text = name;
    if (text.empty()) return fail_with(why, why_size, "its file name is empty");
    if (text.size() >= sizeof(OPTIONS{}.set)) return fail_with(why, why_size, "its file name is too long");
    // Every character whole, as the library decodes them: a broken one
    // swallows the bytes after it, the end of the line among them.
    for (size_t at = 0; at < text.size();) {
        unsigned char c = (unsigned char)text[at];
        size_t n = c < 0x80                 ? 1
                   : c >= 0xC2 && c <= 0xDF ? 2
                   : c >= 0xE0 && c <= 0xEF ? 3
                   : c >= 0xF0 && c <= 0xF4 ? 4
                                            : 0;
        if (n == 0 || at + n > text.size())
            return fail_with(why, why_size, "its file name is not UTF-8 text");
        unsigned long cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t i = 1; i < n; i++) {
            unsigned char b = (unsigned char)text[at + i];
            if ((b & 0xC0) != 0x80) return fail_with(why, why_size, "its file name is not UTF-8 text");
            cp = cp << 6 | (b & 0x3F);
        }
        static const unsigned long LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < LEAST[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return fail_with(why, why_size, "its file name is not UTF-8 text");
        if (cp == '\n' || cp == '\r') return fail_with(why, why_size, "its file name holds a line break");
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
            return fail_with(why, why_size, "its file name holds a control character");
        at += n;
    }
    // The library drops white space around a value, and "=" before it.
    size_t last = text.size() - 1;
    while (last > 0 && ((unsigned char)text[last] & 0xC0) == 0x80) last--;
    if (space_at(text, 0) || space_at(text, last))
        return fail_with(why, why_size, "its file name begins or ends with a space");
    if (text[0] == '[' || text[0] == '=')
        return fail_with(why, why_size, "its file name begins with %c", text[0]);
    return 1;
}

// ---- Writing ------------------------------------------------------------------

struct SETTING {
    const char *section;
    const char *key;
    std::string value;
    bool written;
};

std::string options_text(const std::string &old, const OPTIONS *o) {
    std::vector<SETTING> settings = {
        {"graphics", "gfx_w", std::to_string(o->gfx_w), false},
        {"graphics", "gfx_h", std::to_string(o->gfx_h), false},
        {OPTIONS_SECTION, "fullscreen", o->fullscreen ? "1" : "0", false},
        {OPTIONS_SECTION, "music", o->music ? "1" : "0", false},
        {OPTIONS_SECTION, "music_volume", std::to_string(o->volume), false},
        {OPTIONS_SECTION, "record", o->record ? "1" : "0", false},
    };
    // A name that would not read back as itself (or would read as more
    // lines) is never written: the file keeps the set it had.
    if (storable_set_name(o->set, nullptr, 0))
        settings.push_back({OPTIONS_SECTION, "level_set", o->set, false});
    KEYMAP keys = o->keys;
    for (int i = 0; i < CONTROL_COUNT; i++)
        settings.push_back({OPTIONS_SECTION, CONTROL_KEYS[i], key_name(*control_key(&keys, i)), false});

    std::string out;
    // The section's name in brackets, as the file has it; the library reads
    // keys before any section as the unnamed one.
    std::string section;
    auto in_section = [&](const SETTING &s) {
        return section.size() >= 2 && same_name(section.substr(1, section.size() - 2), s.section);
    };
    // What was not in the file goes at the end of its section.
    auto close_section = [&]() {
        for (SETTING &s : settings)
            if (!s.written && in_section(s)) {
                out += std::string(s.key) + " = " + s.value + "\n";
                s.written = true;
            }
    };
    size_t pos = 0;
    while (pos < old.size()) {
        // The library ends a line at a carriage return as well as at a line
        // feed; each ending is kept as it was.
        size_t end = old.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = old.size();
        std::string line = old.substr(pos, end - pos);
        std::string ending = end < old.size() ? old.substr(end, 1) : "\n";
        pos = end < old.size() ? end + 1 : end;
        std::string name = line_name(line);
        if (is_section(name)) {
            // Keep the section's blank lines and comments after its new keys
            // would need look-ahead; a key added before them reads as well.
            close_section();
            section = name;
            out += line + ending;
            continue;
        }
        SETTING *mine = nullptr;
        if (!name.empty())
            for (SETTING &s : settings)
                if (in_section(s) && same_name(name, s.key)) mine = &s;
        if (mine) {
            // The library reads the first line of a key; a later one would
            // only mislead whoever reads the file.
            if (!mine->written) out += name + " = " + mine->value + ending;
            mine->written = true;
            continue;
        }
        out += line + ending;
    }
    close_section();
    for (const char *name : {"graphics", OPTIONS_SECTION}) {
        bool missing = false;
        for (SETTING &s : settings) missing = missing || (!s.written && !strcmp(s.section, name));
        if (!missing) continue;
        if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += "\n";
        if (!strcmp(name, OPTIONS_SECTION))
            out +=
                "\n# The menu's settings (hurdlemoor --menu); a game started without the\n"
                "# menu reads none of them.\n";
        section = std::string("[") + name + "]";
        out += section + "\n";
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
    } else if (fault == FILE_READ_LIMIT) {
        return fail_with(why, why_size, "%s is over 1 MiB, too large for a settings file", path);
    } else if (fault != FILE_READ_OPEN || errno != ENOENT) {
        return fail_with(why, why_size, "cannot read %s: %s", path, strerror(errno));
    }
    text = options_text(text, options);
    return durable_save(path, text.data(), text.size(), 0644, 0, DURABLE_REPLACE, why, why_size);
}

std::string keep_options(const char *path, const OPTIONS *options) {
    char why[1024];
    if (write_options(path, options, why, sizeof why)) return "";
    fprintf(stderr, "Warning: the settings were not kept: %s.\n", why);
    return std::string("The settings were not kept: ") + why;
}
