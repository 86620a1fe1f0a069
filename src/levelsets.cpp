#include "levelsets.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "load.h"
#include "progress.h"

const char SHIPPED_SET_NAME[] = "levels.hmr";
const char PLAYER_SETS_FOLDER[] = "levels";

std::string load_fault_text(const char *filename, const LOAD_FAULT *fault) {
    char text[8192];
    FILE *f = fmemopen(text, sizeof text, "w");
    if (!f) return std::string(filename) + ": " + fault->what;
    print_load_fault(f, filename, fault);
    fclose(f);
    text[sizeof text - 1] = 0;
    std::string s = text;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

static bool ends_with(const std::string &s, const char *tail) {
    size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

static bool is_kind(const std::string &path, mode_t kind) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// The set files in folder (and, when deeper, in its folders), by path.
static void find_sets(const std::string &folder, bool deeper, std::vector<std::string> *found) {
    DIR *dir = opendir(folder.c_str());
    if (!dir) return;
    while (struct dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        std::string path = folder + "/" + name;
        if (ends_with(name, ".hmr") && is_kind(path, S_IFREG))
            found->push_back(path);
        else if (deeper && is_kind(path, S_IFDIR))
            find_sets(path, false, found);
    }
    closedir(dir);
}

static SET_ENTRY describe(const std::string &name, const char *progress_path) {
    SET_ENTRY entry{name, false, "", 0, 0, ""};
    LOAD_FAULT fault;
    LEVELSET *set = load_levelset_fault(name.c_str(), &fault);
    if (!set) {
        entry.reason = load_fault_text(name.c_str(), &fault);
        return entry;
    }
    entry.readable = true;
    entry.title = set->title;
    entry.levels = set->num_levels;
    entry.passed = read_progress(progress_path, name.c_str(), set->title, nullptr);
    if (entry.passed > entry.levels) entry.passed = entry.levels;
    unload_levelset(set);
    return entry;
}

std::vector<SET_ENTRY> list_level_sets(const char *progress_path) {
    std::vector<std::string> names;
    find_sets(PLAYER_SETS_FOLDER, true, &names);
    std::sort(names.begin(), names.end());
    names.insert(names.begin(), SHIPPED_SET_NAME);
    std::vector<SET_ENTRY> sets;
    for (const std::string &name : names) sets.push_back(describe(name, progress_path));
    return sets;
}
