// The menu's settings in hurdlemoor.ini: the text written keeps every line
// of the player's file that is not a setting of the menu, values the game
// cannot use read as the defaults, and the file is only ever replaced whole.
#include <allegro.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "options.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The settings read back from a file through the game library's reader.
OPTIONS read_file_options(const std::string &path) {
    start_allegro_headless();
    set_config_file(path.c_str());
    OPTIONS o;
    read_options(&o);
    return o;
}

OPTIONS changed(void) {
    OPTIONS o;
    default_options(&o);
    o.gfx_w = 1280;
    o.gfx_h = 720;
    o.fullscreen = 1;
    o.music = 0;
    o.volume = 30;
    o.record = 1;
    o.keys.forward = KEY_W;
    o.keys.backward = KEY_S;
    o.keys.pause = KEY_F1;
    snprintf(o.set, sizeof o.set, "levels/mine/own set.hmr");
    return o;
}

void expect_same(const OPTIONS &a, const OPTIONS &b) {
    EXPECT_EQ(a.gfx_w, b.gfx_w);
    EXPECT_EQ(a.gfx_h, b.gfx_h);
    EXPECT_EQ(a.fullscreen, b.fullscreen);
    EXPECT_EQ(a.music, b.music);
    EXPECT_EQ(a.volume, b.volume);
    EXPECT_EQ(a.record, b.record);
    EXPECT_EQ(memcmp(&a.keys, &b.keys, sizeof a.keys), 0);
    EXPECT_STREQ(a.set, b.set);
}

}  // namespace

// What is written keeps the player's comments, other sections and keys of
// the same names elsewhere; each setting stands once, in its own section.
TEST(Options, TextKeepsEveryOtherLine) {
    OPTIONS o = changed();
    struct Case {
        const char *name;
        std::string old;
        std::vector<std::string> kept;
    } cases[] = {
        {"no file", "", {}},
        {"the shipped settings",
         read_text(source_path("data/hurdlemoor.ini")),
         {"# Settings of the game. The graphics section sets the size of the screen in\n"}},
        {"other sections, a comment in the menu's, a repeated key and no last line feed",
         "[sound]\ngfx_w = 9\n[menu]\n# mine\nmusic = 1\nmusic = 1\n[graphics]\ncolor_depth = 8\ngfx_w=3",
         {"[sound]\ngfx_w = 9\n", "# mine\n", "color_depth = 8\n"}},
        {"keys before any section", "gfx_w = 5\n[graphics]\ngfx_h = 7\n", {"gfx_w = 5\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = options_text(c.old, &o);
        for (const std::string &line : c.kept) EXPECT_NE(text.find(line), std::string::npos) << text;
        for (const char *line :
             {"gfx_w = 1280\n", "gfx_h = 720\n", "fullscreen = 1\n", "music = 0\n", "music_volume = 30\n",
              "record = 1\n", "key_forward = W\n", "key_back = S\n", "key_pause = F1\n", "key_left = LEFT\n",
              "level_set = levels/mine/own set.hmr\n"}) {
            size_t at = text.find(line);
            EXPECT_NE(at, std::string::npos) << line << " in\n" << text;
            EXPECT_EQ(text.find(line, at + 1), std::string::npos) << line << " twice in\n" << text;
        }
        // Read back, it is what was written.
        std::string path = write_temp_file("hurdlemoor.ini", text);
        expect_same(read_file_options(path), o);
        // And written again over itself, nothing changes.
        EXPECT_EQ(options_text(text, &o), text);
    }
}

// Values the game cannot use are the defaults: a size below the message
// screens', a volume beyond 100, an unknown key, a key given to two
// controls or the Esc key.
TEST(Options, ReadsUnusableValuesAsTheDefaults) {
    OPTIONS designed;
    default_options(&designed);
    struct Case {
        const char *text;
        int gfx_w, volume;
        bool designed_keys;
    } cases[] = {
        {"[graphics]\ngfx_w = 100\ngfx_h = 40\n", 640, 100, true},
        {"[graphics]\ngfx_w = 800\ngfx_h = 600\n[menu]\nmusic_volume = 300\n", 800, 100, true},
        {"[menu]\nmusic_volume = -4\nkey_left = NOSUCHKEY\n", 640, 0, true},
        {"[menu]\nkey_left = A\n", 640, 100, true},  // A steps forward
        {"[menu]\nkey_pause = ESC\n", 640, 100, true},
        {"[menu]\nkey_left = J\nkey_right = L\n", 640, 100, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        OPTIONS o = read_file_options(write_temp_file("hurdlemoor.ini", c.text));
        EXPECT_EQ(o.gfx_w, c.gfx_w);
        EXPECT_EQ(o.volume, c.volume);
        EXPECT_EQ(memcmp(&o.keys, &designed.keys, sizeof o.keys) == 0, c.designed_keys);
    }
    OPTIONS none = read_file_options(make_temp_dir() + "/missing.ini");
    expect_same(none, designed);
    EXPECT_EQ(designed.keys.forward, KEY_A);
    EXPECT_STREQ(designed.set, "levels.hmr");
}

// Every key has a name of its own that reads back as that key.
TEST(Options, KeyNamesReadBack) {
    for (int scancode = 1; scancode < KEY_MAX; scancode++) {
        std::string name = key_name(scancode);
        EXPECT_EQ(key_by_name(name.c_str()), scancode) << name;
        EXPECT_EQ(name.find_first_of(" =#;[]"), std::string::npos) << name;
    }
    EXPECT_EQ(key_by_name("nosuchkey"), 0);
}

// The file is replaced whole: a link in its place becomes the player's own
// file without its target being written through, nothing is left beside
// it, and a file that cannot be written says why and leaves the old one
// as it was.
TEST(Options, FileIsReplacedWhole) {
    OPTIONS o = changed();
    std::string dir = make_temp_dir();
    std::string target = dir + "/elsewhere.ini";
    write_text(target, "[graphics]\ngfx_w = 640\n");
    std::string path = dir + "/hurdlemoor.ini";
    fs::create_symlink(target, path);
    char why[1024] = "";
    ASSERT_TRUE(write_options(path.c_str(), &o, why, sizeof why)) << why;
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(read_text(target), "[graphics]\ngfx_w = 640\n");
    EXPECT_EQ(read_text(path), options_text("[graphics]\ngfx_w = 640\n", &o));
    int files = 0;
    for (const auto &e : fs::directory_iterator(dir)) files += e.is_regular_file() || e.is_symlink();
    EXPECT_EQ(files, 2) << "something was left beside the settings";

    errno = 0;
    EXPECT_FALSE(write_options((dir + "/no folder/hurdlemoor.ini").c_str(), &o, why, sizeof why));
    EXPECT_EQ(errno, ENOENT);
    // (The superuser writes into any folder.)
    if (geteuid() != 0) {
        std::string before = read_text(path);
        ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
        OPTIONS other = o;
        other.volume = 70;
        errno = 0;
        EXPECT_FALSE(write_options(path.c_str(), &other, why, sizeof why));
        EXPECT_EQ(errno, EACCES);
        chmod(dir.c_str(), 0700);
        EXPECT_EQ(read_text(path), before);
    }
}

namespace {

// The lines of a text, ended by a line feed or a carriage return as the
// game library ends them.
std::vector<std::string> library_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// How many lines head the section, in any case, as the library reads them.
int headings(const std::string &text, const std::string &section) {
    int n = 0;
    for (const std::string &line : library_lines(text)) {
        size_t a = line.find_first_not_of(" \t");
        if (a == std::string::npos) continue;
        size_t b = line.find_first_of(" \t=#", a);
        std::string name = line.substr(a, b == std::string::npos ? std::string::npos : b - a);
        n += strcasecmp(name.c_str(), ("[" + section + "]").c_str()) == 0;
    }
    return n;
}

}  // namespace

// The library reads sections and keys in any case, a line ended by a
// carriage return, a key without "=" and a heading with a comment after it;
// every setting is rewritten where the library found it, so that what the
// player changed is what the next start reads, and no section is added
// where the library had one.
TEST(Options, RewritesEachSettingWhereTheLibraryReadsIt) {
    OPTIONS o = changed();
    const char *cases[] = {
        "[Menu]\nMusic_Volume = 20\nMUSIC = 1\n[Graphics]\nGFX_W = 1024\nGfx_H = 768\n",
        "[MENU]\nmusic_volume=20\n[GRAPHICS]\ngfx_w=1024\n",
        "[menu]\r\nmusic_volume = 20\r\nkey_left = J\r\n[graphics]\r\ngfx_w = 1024\r\n",
        "[menu]\rmusic_volume = 20\rlevel_set = levels/old.hmr\r",
        "[menu]# mine\nmusic_volume 20\n\tKEY_FORWARD\t=\tQ\n",
        // "[ menu ]" is no heading: a key "[" of the section above
        "[ menu ]\nmusic_volume = 20\n",
        // a key in the second of two headings of the section is read there
        "[menu]\nmusic = 1\n[sound]\nq = 1\n[Menu]\nmusic_volume = 20\n",
        // the first of a key's lines is the one read
        "[menu]\nmusic_volume =\nMusic_Volume = 20\n",
    };
    for (const char *old : cases) {
        SCOPED_TRACE(old);
        std::string text = options_text(old, &o);
        std::string path = write_temp_file("hurdlemoor.ini", text);
        expect_same(read_file_options(path), o);
        for (const char *section : {"menu", "graphics"})
            EXPECT_EQ(headings(text, section), std::max(1, headings(old, section))) << section << " in\n"
                                                                                    << text;
        EXPECT_EQ(options_text(text, &o), text);
    }
}

// A level set's file name is a value on a line of its own: one that would
// read back as something else, or as more lines (a line break with keys
// after it), is refused and never written; every other name reads back as
// itself. Neither ever changes another setting.
TEST(Options, ASetNameIsWrittenOnlyWhenItReadsBackAsItself) {
    const struct {
        std::string name;
        const char *refused;  // what the reason says, or null
    } cases[] = {
        {"levels/a b.hmr", nullptr},
        {"levels/#x = 1; y.hmr", nullptr},
        {"levels/[set].hmr", nullptr},
        {"levels/caf\xC3\xA9 \xE2\x80\x80 \xE6\x9C\x88.hmr",
         nullptr},  // e acute, a Unicode space inside, a CJK
        {"levels/no\xC2\xA0"
         "break.hmr",
         nullptr},
        {"levels/" + std::string(1000, 'x') + ".hmr", nullptr},
        {"levels/a\nkey_left = Q\nb.hmr", "line break"},
        {"levels/a\rkey_left = Q\rb.hmr", "line break"},
        {"levels/a\n[graphics]\ngfx_w = 320\nb.hmr", "line break"},
        {"levels/tab\there.hmr", "control character"},
        {"levels/\x1b[31m.hmr", "control character"},
        {"levels/del\x7f.hmr", "control character"},
        {"levels/next\xC2\x85line.hmr", "control character"},
        {"levels/a.hmr\xFF", "UTF-8"},
        {"levels/a.hmr\xE2\x80", "UTF-8"},
        {"levels/\xC0\xAF.hmr", "UTF-8"},
        {"levels/\xED\xA0\x80.hmr", "UTF-8"},
        {"levels/a.hmr ", "space"},
        {" levels/a.hmr", "space"},
        {"levels/a.hmr\xE3\x80\x80", "space"},
        {"[graphics]", "begins with ["},
        {"=levels/a.hmr", "begins with ="},
        {"levels/" + std::string(1100, 'x') + ".hmr", "too long"},
        {"", "empty"},
    };
    const std::string old = "[menu]\nlevel_set = levels/old.hmr\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.name));
        char why[200] = "";
        EXPECT_EQ(storable_set_name(c.name.c_str(), why, sizeof why) != 0, c.refused == nullptr);
        if (c.refused) {
            EXPECT_NE(strstr(why, c.refused), nullptr) << why;
        }
        OPTIONS o = changed();
        if (c.name.size() >= sizeof o.set) continue;  // the menu asks before it could cut one
        snprintf(o.set, sizeof o.set, "%s", c.name.c_str());
        std::string text = options_text(old, &o);
        OPTIONS back = read_file_options(write_temp_file("hurdlemoor.ini", text));
        OPTIONS expected = o;
        if (c.refused) snprintf(expected.set, sizeof expected.set, "levels/old.hmr");
        expect_same(back, expected);
    }
}

// Settings that cannot be kept say so, and why, in the words the menu shows;
// the file is left as it was. Kept ones say nothing.
TEST(Options, SettingsNotKeptSayWhy) {
    OPTIONS o = changed();
    struct Case {
        const char *name;
        std::function<void(const std::string &dir, const std::string &path)> make;
        const char *reason;
    };
    std::vector<Case> cases = {
        {"a file over 1 MiB",
         [](const std::string &, const std::string &path) {
             write_text(path, "[menu]\n" + std::string((1 << 20) + 1, '#') + "\n");
         },
         "hurdlemoor.ini is over 1 MiB"},
        {"a folder in its place",
         [](const std::string &, const std::string &path) { fs::create_directory(path); }, "hurdlemoor.ini"},
        {"a read-only file",
         [](const std::string &, const std::string &path) {
             write_text(path, "[menu]\nmusic = 1\n");
             chmod(path.c_str(), 0444);
         },
         "cannot replace"},
    };
    // (The superuser writes into any folder.)
    if (geteuid() != 0)
        cases.push_back({"a read-only folder",
                         [](const std::string &dir, const std::string &path) {
                             write_text(path, "[menu]\nmusic = 1\n");
                             chmod(dir.c_str(), 0500);
                         },
                         "cannot create a file beside"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = make_temp_dir();
        std::string path = dir + "/hurdlemoor.ini";
        c.make(dir, path);
        std::string before = fs::is_regular_file(path) ? read_text(path) : "";
        std::string note = keep_options(path.c_str(), &o);
        chmod(dir.c_str(), 0700);
        EXPECT_EQ(note.rfind("The settings were not kept: ", 0), 0u) << note;
        EXPECT_NE(note.find(c.reason), std::string::npos) << note;
        EXPECT_EQ(fs::is_regular_file(path), !before.empty());
        if (fs::is_regular_file(path)) {
            EXPECT_EQ(read_text(path), before);
        }
    }
    std::string path = make_temp_dir() + "/hurdlemoor.ini";
    EXPECT_EQ(keep_options(path.c_str(), &o), "");
    expect_same(read_file_options(path), o);
}
