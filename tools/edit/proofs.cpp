#include "proofs.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "durable.h"
#include "edit.h"
#include "proof.h"
#include "save.h"

namespace {

enum { UNCHECKED = -1 };

// What follows one level around: the number its proof file has on disk (0:
// none), the attempt held for the next save, the text of its proof file
// when a save took the level (and the file) away, so that undo can bring
// both back, and the last check's verdict.
struct SLOT {
    int number;
    RECORDING *held;
    int status;  // PROOF_STATUS, or UNCHECKED
    bool has_text;
    std::string text;
};

}  // namespace

struct PROOFS {
    std::string set_path;
    int saved_count;                        // levels the proof files are numbered for
    bool behind;                            // they are not yet those of the set on disk
    std::vector<SLOT> slots;                // by id; never shrinks
    std::vector<int> ids;                   // the slot of each level, in order
    std::vector<std::vector<int>> history;  // ids after each step
    size_t at;                              // the step the set is at
};

namespace {

int new_slot(PROOFS *p, int number) {
    p->slots.push_back(SLOT{number, nullptr, UNCHECKED, false, std::string()});
    return (int)p->slots.size() - 1;
}

SLOT *slot_of(const PROOFS *p, int level) {
    if (level < 0 || level >= (int)p->ids.size()) return nullptr;
    return const_cast<SLOT *>(&p->slots[p->ids[level]]);
}

// Undo or redo brought back a count the history does not know (it cannot,
// unless the two fell out of step): the proofs start afresh rather than
// follow the wrong levels.
void resync(PROOFS *p, int num_levels) {
    if ((int)p->ids.size() == num_levels) return;
    p->ids.clear();
    for (int i = 0; i < num_levels; i++) p->ids.push_back(new_slot(p, 0));
}

}  // namespace

PROOFS *proofs_open(const char *set_path, const LEVELSET *set, bool is_new, std::string *note) {
    if (note) note->clear();
    if (!is_new) {
        char why[600];
        int recovered = 0;
        if (!recover_renumbering(set_path, &recovered, why, sizeof why)) {
            if (note) *note = std::string("the proofs' renumbering is unfinished: ") + why;
        } else if (recovered == RECOVERY_COMPLETED && note) {
            *note = "finished renumbering the proofs, cut short before";
        } else if (recovered != RECOVERY_NONE && note) {
            *note = why;
        }
    }
    PROOFS *p = new PROOFS;
    p->set_path = set_path;
    p->saved_count = is_new ? 0 : set->num_levels;
    p->behind = false;
    for (int i = 0; i < set->num_levels; i++) p->ids.push_back(new_slot(p, is_new ? 0 : i + 1));
    p->history.push_back(p->ids);
    p->at = 0;
    proofs_check_all(p, set);
    return p;
}

void proofs_close(PROOFS *p) {
    if (!p) return;
    for (SLOT &s : p->slots) free_recording(s.held);
    delete p;
}

bool proofs_has(const PROOFS *p, int level) {
    const SLOT *s = slot_of(p, level);
    return s && (s->held || s->has_text || (s->number > 0 && s->status != PROOF_MISSING));
}

const char *proofs_status_word(const PROOFS *p, int level) {
    const SLOT *s = slot_of(p, level);
    if (!s) return "none";
    if (!s->held && !s->has_text && s->number == 0) return "none";
    switch (s->status) {
    case PROOF_PASSED: return "passes";
    case PROOF_FAILED: return "FAILS";
    case PROOF_MISSING: return "none";
    case PROOF_UNREADABLE: return "bad";
    default: return "?";
    }
}

bool proofs_dirty(const PROOFS *p) {
    if (p->behind) return true;
    for (int id : p->ids)
        if (p->slots[id].held || p->slots[id].has_text) return true;
    return false;
}

void proofs_insert(PROOFS *p, int at) { p->ids.insert(p->ids.begin() + at, new_slot(p, 0)); }

void proofs_remove(PROOFS *p, int i) { p->ids.erase(p->ids.begin() + i); }

void proofs_move(PROOFS *p, int from, int to) {
    int id = p->ids[from];
    p->ids.erase(p->ids.begin() + from);
    p->ids.insert(p->ids.begin() + to, id);
}

void proofs_step(PROOFS *p) {
    p->history.resize(p->at + 1);
    p->history.push_back(p->ids);
    p->at++;
}

void proofs_undo(PROOFS *p, int num_levels) {
    if (p->at > 0) p->ids = p->history[--p->at];
    resync(p, num_levels);
}

void proofs_redo(PROOFS *p, int num_levels) {
    if (p->at + 1 < p->history.size()) p->ids = p->history[++p->at];
    resync(p, num_levels);
}

void proofs_changed(PROOFS *p, int level) {
    SLOT *s = slot_of(p, level);
    if (s && (s->held || s->has_text || s->number > 0)) s->status = UNCHECKED;
}

void proofs_check(PROOFS *p, const LEVELSET *set, int level) {
    SLOT *s = slot_of(p, level);
    if (!s) return;
    if (!s->held && !s->has_text && s->number == 0) {
        s->status = PROOF_MISSING;
        return;
    }
    // The replay builds its own state from a copy: the set stays the
    // editor's.
    LEVEL *copy = copy_level(&set->levels[level]);
    if (!copy) {
        s->status = UNCHECKED;
        return;
    }
    PROOF_CHECK check;
    if (s->held)
        s->status = check_recorded_proof(copy, s->held, &check);
    else if (s->has_text)
        s->status = check_proof_text(s->text.data(), s->text.size(), copy, &check);
    else
        s->status = check_proof(p->set_path.c_str(), s->number, copy, &check);
    free_level_copy(copy);
}

void proofs_check_all(PROOFS *p, const LEVELSET *set) {
    for (int i = 0; i < set->num_levels && i < (int)p->ids.size(); i++) proofs_check(p, set, i);
}

void proofs_check_changed(PROOFS *p, const LEVELSET *set) {
    for (int i = 0; i < set->num_levels && i < (int)p->ids.size(); i++)
        if (p->slots[p->ids[i]].status == UNCHECKED) proofs_check(p, set, i);
}

std::vector<std::string> proofs_lines(const PROOFS *p, int num_levels, int current, int max_lines) {
    const int per = 3;
    int rows = (num_levels + per - 1) / per, first = 0, shown = rows;
    if (rows > max_lines) {
        shown = max_lines > 1 ? max_lines - 1 : 1;
        first = current / per - shown / 2;
        if (first > rows - shown) first = rows - shown;
        if (first < 0) first = 0;
    }
    std::vector<std::string> out;
    for (int r = first; r < first + shown; r++) {
        std::string line;
        for (int i = r * per; i < (r + 1) * per && i < num_levels; i++) {
            char cell[32];
            snprintf(cell, sizeof cell, "%s%2d %-7s", i == current ? ">" : " ", i + 1,
                     proofs_status_word(p, i));
            line += cell;
        }
        out.push_back(line);
    }
    if (shown < rows && max_lines > 1) {
        int last = (first + shown) * per;
        out.push_back(" levels " + std::to_string(first * per + 1) + " to " +
                      std::to_string(last < num_levels ? last : num_levels) + " of " +
                      std::to_string(num_levels));
    }
    return out;
}

std::string proofs_disk_mark(const char *set_path) {
    char folder[4096];
    if (!proof_folder(set_path, folder, sizeof folder)) return "";
    DIR *d = opendir(folder);
    if (!d) return "none";
    std::vector<std::string> lines;
    while (const dirent *entry = readdir(d)) {
        // the parent changes with every other file beside the set
        if (strcmp(entry->d_name, "..") == 0) continue;
        std::string path = std::string(folder) + "/" + entry->d_name;
        FILE_MARK m;
        file_mark(path.c_str(), &m);
        char line[160];
        snprintf(line, sizeof line, " %llu %lld %lld.%lld %lld.%lld\n", (unsigned long long)m.ino,
                 (long long)m.size, m.mtime_s, m.mtime_ns, m.ctime_s, m.ctime_ns);
        lines.push_back(entry->d_name + std::string(line));
    }
    closedir(d);
    std::sort(lines.begin(), lines.end());
    std::string mark;
    for (const std::string &line : lines) mark += line;
    return mark;
}

void proofs_hold(PROOFS *p, int level, RECORDING *rec) {
    SLOT *s = slot_of(p, level);
    if (!s) {
        free_recording(rec);
        return;
    }
    free_recording(s->held);
    s->held = rec;
    s->has_text = false;
    s->text.clear();
    s->status = PROOF_PASSED;
}

namespace {

// The text of the proof file of number n of the set at set_path, into s.
void take_text(const std::string &set_path, int n, SLOT &s) {
    char path[4096];
    size_t size = 0;
    int fault = 0;
    char *text = proof_path(set_path.c_str(), n, path, sizeof path)
                     ? read_whole_file(path, (size_t)64 << 20, &size, &fault)
                     : nullptr;
    if (text) {
        s.text.assign(text, size);
        s.has_text = true;
    }
    free(text);
}

}  // namespace

namespace {

// A save's work on the proofs; with saving, the set file is saved too, in
// the same journaled change (proof.h), and *set_saved tells whether it was.
bool save_proofs(PROOFS *p, const LEVELSET *set, std::string *why, bool saving, bool *set_saved) {
    char text[600];
    bool ok = true;
    // Where each proof file on disk goes: the number its level has now.
    std::vector<int32_t> map(p->saved_count, -1);
    for (int i = 0; i < (int)p->ids.size(); i++) {
        int n = p->slots[p->ids[i]].number;
        if (n > 0 && n <= p->saved_count) map[n - 1] = i + 1;
    }
    // The renumbering removes the files of levels no longer in the set; an
    // undo may yet bring such a level back, so its proof's text stays in
    // memory for as long as the session lasts.
    std::vector<bool> present(p->slots.size(), false);
    for (int id : p->ids) present[id] = true;
    for (size_t id = 0; id < p->slots.size(); id++) {
        SLOT &s = p->slots[id];
        if (present[id] || s.number <= 0 || s.number > p->saved_count || s.held) continue;
        take_text(p->set_path, s.number, s);
    }
    int published = 0, carried = 0;
    int moved = saving ? save_set_with_proofs(p->set_path.c_str(), set, map.data(), p->saved_count,
                                              &published, &carried, text, sizeof text)
                       : renumber_proofs(p->set_path.c_str(), map.data(), p->saved_count, set->num_levels,
                                         &carried, text, sizeof text);
    if (set_saved) *set_saved = !saving || published;
    if (!moved) {
        *why = text;
        ok = false;
    }
    // A set that did not reach the disk leaves its proofs as they were.
    if (saving && !published) return false;
    if (!carried) {
        // The proof files kept their numbers: so do the levels that follow
        // them, and the attempts held wait too, as writing one now could
        // take the name of another level's proof. The next save carries
        // them all; until then the proofs count as unsaved.
        p->behind = true;
        return false;
    }
    p->behind = false;
    p->saved_count = set->num_levels;
    for (int i = 0; i < (int)p->ids.size(); i++) {
        SLOT &s = p->slots[p->ids[i]];
        s.number = i + 1;
        if (!s.held && s.has_text) {
            if (restore_proof(p->set_path.c_str(), i + 1, s.text.data(), s.text.size(), text, sizeof text)) {
                s.has_text = false;
                s.text.clear();
            } else {
                if (ok) *why = text;
                ok = false;
            }
            continue;
        }
        if (!s.held) continue;
        LEVEL *copy = copy_level(&set->levels[i]);
        if (!copy || !keep_proof(p->set_path.c_str(), i + 1, copy, s.held, time(nullptr), nullptr, text,
                                 sizeof text)) {
            if (ok) *why = copy ? text : "out of memory";
            ok = false;
        } else {
            free_recording(s.held);
            s.held = nullptr;
        }
        free_level_copy(copy);
    }
    // The proof files of levels no longer in the set were removed with
    // them; what undo brings back is their text, held above.
    for (size_t id = 0; id < p->slots.size(); id++)
        if (!present[id]) p->slots[id].number = 0;
    proofs_check_all(p, set);
    return ok;
}

}  // namespace

bool proofs_save(PROOFS *p, const LEVELSET *set, std::string *why) {
    return save_proofs(p, set, why, false, nullptr);
}

bool proofs_save_set(PROOFS *p, const LEVELSET *set, bool *set_saved, std::string *why, std::string *note) {
    if (note) note->clear();
    // A journal an earlier save left is dealt with first, so that what it
    // found can be told; one that cannot be completed stops the save.
    char text[600];
    int recovered = 0;
    if (!recover_renumbering(p->set_path.c_str(), &recovered, text, sizeof text)) {
        *set_saved = false;
        *why = std::string(
                   "the proofs' renumbering that an earlier save left cannot be completed, so the set is "
                   "not saved either (deal with that and save again): ") +
               text;
        return false;
    }
    if (note && recovered == RECOVERY_COMPLETED) *note = "finished renumbering the proofs, cut short before";
    if (note && (recovered == RECOVERY_UNDONE || recovered == RECOVERY_KEPT_ASIDE)) *note = text;
    return save_proofs(p, set, why, true, set_saved);
}

namespace {

// A name as the file system finds it: the real path of what it names, or,
// for a file not there yet, its folder's real path and its own name.
std::string resolved_name(const char *path) {
    char real[PATH_MAX];
    if (realpath(path, real)) return real;
    const char *slash = strrchr(path, '/');
    std::string folder = slash ? std::string(path, (size_t)(slash - path) + 1) : std::string("./");
    if (!realpath(folder.c_str(), real)) return "";
    std::string name = slash ? slash + 1 : path;
    std::string base = real;
    return base + (base.back() == '/' ? "" : "/") + name;
}

}  // namespace

bool proofs_same_set(const char *a, const char *b) {
    if (!a[0] || !b[0]) return false;
    std::string x = resolved_name(a);
    return !x.empty() && x == resolved_name(b);
}

bool proofs_save_set_as(PROOFS *p, const char *new_path, const LEVELSET *set, bool *set_saved,
                        std::string *why) {
    // The same set under another spelling is saved as itself, journaled,
    // with its own proofs: copying them onto themselves would be no change
    // that a crash cannot cut in two, and would leave the last one of a
    // deleted level behind.
    if (proofs_same_set(new_path, p->set_path.c_str())) return proofs_save_set(p, set, set_saved, why);
    char text[600];
    *set_saved = save_levelset(new_path, set, text, sizeof text);
    if (!*set_saved) {
        *why = text;
        return false;
    }
    return proofs_save_as(p, new_path, set, why);
}

bool proofs_save_as(PROOFS *p, const char *new_path, const LEVELSET *set, std::string *why) {
    // Every proof comes along as its text, to be written under the new name
    // as a proof taken away and brought back by undo is.
    for (SLOT &s : p->slots) {
        if (!s.held && !s.has_text && s.number > 0 && s.number <= p->saved_count)
            take_text(p->set_path, s.number, s);
        s.number = 0;
    }
    p->set_path = new_path;
    p->saved_count = 0;
    // A file already there for a level that brings no proof is no proof of
    // it: it would be judged against a level it was never made on.
    bool ok = true;
    for (int i = 0; i < (int)p->ids.size(); i++) {
        const SLOT &s = p->slots[p->ids[i]];
        char path[4096], text[600];
        if (s.held || s.has_text || !proof_path(new_path, i + 1, path, sizeof path) ||
            access(path, F_OK) != 0)
            continue;
        if (!durable_remove(path, text, sizeof text) && ok) {
            *why = text;
            ok = false;
        }
    }
    std::string saved_why;
    if (!proofs_save(p, set, &saved_why)) {
        if (ok) *why = saved_why;
        ok = false;
    }
    return ok;
}
