#include "support.h"

#include <allegro.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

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
