#include "levelsets.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "load.h"
#include "progress.h"

const char SHIPPED_SET_NAME[] = "levels.hmr";
const char PLAYER_SETS_FOLDER[] = "levels";
const size_t LISTED_SET_LIMIT = (size_t)64 << 20;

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

// A file is known by its identity, so that one reached by two paths (a
// folder linked inside levels/, a set linked to another) is listed once.
struct FOUND {
    std::string path;
    dev_t dev;
    ino_t ino;
};

static bool stat_of(const std::string &path, struct stat *st) { return stat(path.c_str(), st) == 0; }

// The set files in folder (and, when deeper, in its folders), by path.
static void find_sets(const std::string &folder, bool deeper, std::vector<FOUND> *found) {
    DIR *dir = opendir(folder.c_str());
    if (!dir) return;
    while (struct dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        std::string path = folder + "/" + name;
        struct stat st;
        if (!stat_of(path, &st)) continue;
        if (ends_with(name, ".hmr") && S_ISREG(st.st_mode))
            found->push_back({path, st.st_dev, st.st_ino});
        else if (deeper && S_ISDIR(st.st_mode))
            find_sets(path, false, found);
    }
    closedir(dir);
}

static SET_ENTRY describe(const std::string &name, const PROGRESS_RECORD *record) {
    SET_ENTRY entry{name, false, "", 0, 0, ""};
    LOAD_FAULT fault;
    LEVELSET *set = load_levelset_within(name.c_str(), LISTED_SET_LIMIT, &fault);
    if (!set) {
        entry.reason = load_fault_text(name.c_str(), &fault);
        return entry;
    }
    entry.readable = true;
    entry.title = set->title;
    entry.levels = set->num_levels;
    entry.passed = progress_marks(record, name.c_str(), set->title).passed;
    if (entry.passed > entry.levels) entry.passed = entry.levels;
    unload_levelset(set);
    return entry;
}

static size_t depth_of(const std::string &path) { return (size_t)std::count(path.begin(), path.end(), '/'); }

std::vector<SET_ENTRY> list_level_sets(const char *progress_path) {
    std::vector<FOUND> found;
    find_sets(PLAYER_SETS_FOLDER, true, &found);
    // Of the names of one file, the one nearest the top stands for it
    // (levels/a.hmr rather than levels/linked/a.hmr), then the first in
    // order; the shipped set is always listed first under its own name.
    std::sort(found.begin(), found.end(), [](const FOUND &a, const FOUND &b) {
        size_t da = depth_of(a.path), db = depth_of(b.path);
        return da != db ? da < db : a.path < b.path;
    });
    struct stat st;
    if (!stat_of(SHIPPED_SET_NAME, &st)) st.st_dev = 0, st.st_ino = 0;
    std::set<std::pair<dev_t, ino_t>> seen = {{st.st_dev, st.st_ino}};
    std::vector<std::string> names;
    for (const FOUND &f : found)
        if (seen.insert({f.dev, f.ino}).second) names.push_back(f.path);
    std::sort(names.begin(), names.end());
    names.insert(names.begin(), SHIPPED_SET_NAME);
    PROGRESS_RECORD record;
    read_progress_record(progress_path, &record, nullptr);
    std::vector<SET_ENTRY> sets;
    for (const std::string &name : names) sets.push_back(describe(name, &record));
    return sets;
}
