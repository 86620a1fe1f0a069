// The menu's settings in hurdlemoor.ini: the text written keeps every line
// of the player's file that is not a setting of the menu, values the game
// cannot use read as the defaults, and the file is only ever replaced whole.
#include <allegro.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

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
