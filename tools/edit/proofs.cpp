#include "proofs.h"

#include <ctime>
#include <vector>

#include "edit.h"
#include "proof.h"

namespace {

enum { UNCHECKED = -1 };

// What follows one level around: the number its proof file has on disk (0:
// none), the attempt held for the next save, and the last check's verdict.
struct SLOT {
    int number;
    RECORDING *held;
    int status;  // PROOF_STATUS, or UNCHECKED
};

}  // namespace

struct PROOFS {
    std::string set_path;
    int saved_count;                        // levels in the set on disk
    std::vector<SLOT> slots;                // by id; never shrinks
    std::vector<int> ids;                   // the slot of each level, in order
    std::vector<std::vector<int>> history;  // ids after each step
    size_t at;                              // the step the set is at
};

namespace {

int new_slot(PROOFS *p, int number) {
    p->slots.push_back(SLOT{number, nullptr, UNCHECKED});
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
        } else if (recovered && note) {
            *note = "finished renumbering the proofs, cut short before";
        }
    }
    PROOFS *p = new PROOFS;
    p->set_path = set_path;
    p->saved_count = is_new ? 0 : set->num_levels;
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
    return s && (s->held || (s->number > 0 && s->status != PROOF_MISSING));
}

const char *proofs_status_word(const PROOFS *p, int level) {
    const SLOT *s = slot_of(p, level);
    if (!s) return "none";
    if (!s->held && s->number == 0) return "none";
    switch (s->status) {
    case PROOF_PASSED: return "passes";
    case PROOF_FAILED: return "FAILS";
    case PROOF_MISSING: return "none";
    case PROOF_UNREADABLE: return "bad";
    default: return "?";
    }
}

bool proofs_dirty(const PROOFS *p) {
    for (int id : p->ids)
        if (p->slots[id].held) return true;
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
    if (s && (s->held || s->number > 0)) s->status = UNCHECKED;
}

void proofs_check(PROOFS *p, const LEVELSET *set, int level) {
    SLOT *s = slot_of(p, level);
    if (!s) return;
    if (!s->held && s->number == 0) {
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

void proofs_hold(PROOFS *p, int level, RECORDING *rec) {
    SLOT *s = slot_of(p, level);
    if (!s) {
        free_recording(rec);
        return;
    }
    free_recording(s->held);
    s->held = rec;
    s->status = PROOF_PASSED;
}

bool proofs_save(PROOFS *p, const LEVELSET *set, std::string *why) {
    char text[600];
    bool ok = true;
    // Where each proof file on disk goes: the number its level has now.
    std::vector<int32_t> map(p->saved_count, -1);
    for (int i = 0; i < (int)p->ids.size(); i++) {
        int n = p->slots[p->ids[i]].number;
        if (n > 0 && n <= p->saved_count) map[n - 1] = i + 1;
    }
    if (!renumber_proofs(p->set_path.c_str(), map.data(), p->saved_count, set->num_levels, text,
                         sizeof text)) {
        *why = text;
        ok = false;
    }
    p->saved_count = set->num_levels;
    for (int i = 0; i < (int)p->ids.size(); i++) {
        SLOT &s = p->slots[p->ids[i]];
        s.number = i + 1;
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
    // The proofs of levels no longer in the set were removed with them: one
    // brought back by undo has none.
    std::vector<bool> present(p->slots.size(), false);
    for (int id : p->ids) present[id] = true;
    for (size_t id = 0; id < p->slots.size(); id++)
        if (!present[id]) p->slots[id].number = 0;
    proofs_check_all(p, set);
    return ok;
}
