#include "support.h"

#include <allegro.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "load.h"

void start_allegro_headless(void) {
    static bool started = false;
    if (started) return;
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) abort();
    set_color_depth(8);
    started = true;
}

std::string make_temp_dir(void) {
    char tmpl[] = "/tmp/hurdlemoor-test-XXXXXX";
    char *dir = mkdtemp(tmpl);
    if (!dir) abort();
    return dir;
}

std::string write_temp_file(const std::string &name, const std::string &text) {
    static std::string dir = make_temp_dir();
    std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path;
}

LEVELSET *load_levelset_text(const std::string &text) {
    static int serial = 0;
    std::string path = write_temp_file("set" + std::to_string(serial++) + ".hmr", text);
    LEVELSET *set = load_levelset(path.c_str());
    unlink(path.c_str());
    return set;
}

std::string source_path(const std::string &relative) { return std::string(HM_SOURCE_DIR) + "/" + relative; }
std::string build_path(const std::string &relative) { return std::string(HM_BUILD_DIR) + "/" + relative; }

const std::string TINY =
    "A tiny set\n"
    "Levels 1\n"
    "Size (3, 2)\n"
    "111\n110\n"
    "000\n010\n"
    "400\n000\n"
    "000\n001\n"
    "Blowers 1\n"
    "(0, 1, 1) 1\n"
    "Sheep 5 Sheep Needed 3 Initial Sheep Delay 100 Sheep Interval 200\n"
    "Player (1, 0) 0\n";

std::string tiny_with(const std::string &from, const std::string &to) {
    std::string text = TINY;
    size_t at = text.find(from);
    if (at == std::string::npos) ADD_FAILURE() << "no \"" << from << "\" in the example";
    else text.replace(at, from.size(), to);
    return text;
}
