// Level set checker: runs the game's own reader and puts its verdict in
// words, a summary per level for a good set, where and what the first fault
// is for a refused one.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "load.h"

struct LevelSummary {
    int w, h;  // as stored: the low 8 bits of the file's numbers
    int blowers;
    int sheep;
    int needed;
};

struct LevelCheck {
    bool ok = false;
    LOAD_FAULT fault{};  // why it was refused
    std::string title;
    std::vector<LevelSummary> levels;
};

// Fills in a verdict from what the reader returned.
inline LevelCheck level_check(LEVELSET *set, const LOAD_FAULT &fault) {
    LevelCheck c;
    c.fault = fault;
    if (!set) return c;
    c.ok = true;
    c.title = set->title;
    for (int i = 0; i < set->num_levels; i++) {
        const LEVEL &l = set->levels[i];
        c.levels.push_back({l.w, l.h, l.num_blowers, l.num_sheep, l.sheep_needed});
    }
    unload_levelset(set);
    return c;
}

// Checks a level set given as the file's bytes.
inline LevelCheck check_levelset(const std::string &text) {
    LOAD_FAULT fault;
    LEVELSET *set = read_levelset(text.data(), text.size(), &fault);
    return level_check(set, fault);
}

// The checker's verdict on one file: "FILE:LINE:COLUMN: level K: what is
// wrong" for a refused file, one line per level for a good one.
inline std::string check_report(const std::string &file, const LevelCheck &c) {
    if (!c.ok) {
        char *text = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&text, &size);
        if (!out) return file + ": out of memory\n";
        print_load_fault(out, file.c_str(), &c.fault);
        fclose(out);
        std::string s(text, size);
        free(text);
        return s;
    }
    if (c.levels.empty()) return file + ": no levels\n";
    std::string s;
    for (size_t i = 0; i < c.levels.size(); i++) {
        const LevelSummary &l = c.levels[i];
        s += file + ": level " + std::to_string(i + 1) + ": " + std::to_string(l.w) + " x " +
             std::to_string(l.h) + ", " + std::to_string(l.blowers) +
             (l.blowers == 1 ? " blower, " : " blowers, ") + std::to_string(l.sheep) + " sheep, " +
             std::to_string(l.needed) + " needed\n";
    }
    return s;
}

// Checks one file: 0 and the level summaries in report when the game would
// load it, else 1 and the fault.
inline int check_file(const std::string &file, std::string &report) {
    LOAD_FAULT fault;
    LevelCheck c = level_check(load_levelset_fault(file.c_str(), &fault), fault);
    report = check_report(file, c);
    return c.ok ? 0 : 1;
}
