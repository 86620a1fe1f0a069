// The proofs of a set's levels as the editor follows them (proof.h holds the
// files): each level remembers the number it had in the set as last read or
// saved, so that its proof file can be checked against it as it stands and
// carried to its new number on save; a passed test-play waits in memory
// until the save files it under the level's number then. A level's proof
// follows it through adding, deleting and moving levels, and through undo
// and redo of those.
#pragma once

#include <string>
#include <vector>

#include "record.h"
#include "records.h"

struct PROOFS;

// Follows the proofs of the set at path; a set that is not on disk yet
// (is_new) has none. First completes a renumbering of its proofs that a
// crash cut short (note, when not null, then says so, or why it could not);
// then checks every level's proof.
PROOFS *proofs_open(const char *set_path, const LEVELSET *set, bool is_new, std::string *note = nullptr);
void proofs_close(PROOFS *p);

// The level has a proof: a file, or an attempt held for the next save.
bool proofs_has(const PROOFS *p, int level);
// "passes", "FAILS", "none" or "bad" (a file that cannot be read), as the
// last check found it; "?" before a check.
const char *proofs_status_word(const PROOFS *p, int level);
// Attempts held for the next save, or proofs a save could not carry to
// their levels' new numbers.
bool proofs_dirty(const PROOFS *p);

// The levels' order changed: a new level without a proof at `at`, the
// level at i gone, the level at from now at to.
void proofs_insert(PROOFS *p, int at);
void proofs_remove(PROOFS *p, int i);
void proofs_move(PROOFS *p, int from, int to);
// Notes one step of the edit history, after the change it made; undo and
// redo follow that history (num_levels: the set's count afterwards).
void proofs_step(PROOFS *p);
void proofs_undo(PROOFS *p, int num_levels);
void proofs_redo(PROOFS *p, int num_levels);

// The level changed: its verdict is unknown ("?") until checked again.
void proofs_changed(PROOFS *p, int level);
// Replays the proof of one level, or of every level, on the set as it is.
void proofs_check(PROOFS *p, const LEVELSET *set, int level);
void proofs_check_all(PROOFS *p, const LEVELSET *set);
// Checks the levels whose verdict is unknown.
void proofs_check_changed(PROOFS *p, const LEVELSET *set);

// The panel's list of the levels' proofs, three levels a line ("> 4 passes"
// marks the level on show), in at most max_lines lines: when they do not
// all fit, the lines around the current level and a last line that says
// which levels are shown.
std::vector<std::string> proofs_lines(const PROOFS *p, int num_levels, int current, int max_lines);

// What the set's proofs' folder holds on the disk now, as a text that
// changes with any file in it written, added, renamed or removed: a save
// compares it with the one taken when the set was read or last saved.
std::string proofs_disk_mark(const char *set_path);

// Holds a passed attempt (taken over; freed by the module) as the level's
// proof until the next save.
void proofs_hold(PROOFS *p, int level, RECORDING *rec);
// After the set itself was saved: carries the proof files to the levels'
// new numbers and writes the held attempts. False with why when any of that
// failed.
bool proofs_save(PROOFS *p, const LEVELSET *set, std::string *why);
// Saves the set file and then does what proofs_save does, as one journaled
// change (save_set_with_proofs, proof.h): a crash at any point leaves the
// proofs matching the set file the next open finds. False with why when
// any of it failed; *set_saved tells whether the set file was written.
// A renumbering an earlier save left is dealt with first (recover_renumbering):
// when it cannot be, nothing is saved; what it found worth telling (one
// completed, undone or kept aside) is in note, when not null.
//
// When the proofs could not be carried to the levels' new numbers, the set
// is saved all the same, but the proofs keep the numbers they have on the
// disk and the levels keep following them there: the proofs count as
// unsaved (proofs_dirty) and held attempts wait, until a save carries them.
bool proofs_save_set(PROOFS *p, const LEVELSET *set, bool *set_saved, std::string *why,
                     std::string *note = nullptr);
// Whether two names lead to the same set file (and so to the same proofs):
// "s.hmr", "./s.hmr", "/home/me/s.hmr" or a link to it, as the file system
// resolves them, not as they are spelt.
bool proofs_same_set(const char *a, const char *b);
// Save As: saves the set file as new_path (save_levelset) and then does
// what proofs_save_as does; false with why when any of it failed, and
// *set_saved tells whether the set file was written. A new_path that is the
// set being followed under another spelling (proofs_same_set) is that set's
// own save, proofs_save_set.
bool proofs_save_set_as(PROOFS *p, const char *new_path, const LEVELSET *set, bool *set_saved,
                        std::string *why);
// After the set was saved under a new name, new_path: every level's proof
// (its file under the old name, a held attempt, or a text kept for undo)
// is written as the proof of its level in the new name's proofs' folder,
// the files there of levels that have none are removed, and from then on
// the proofs follow new_path. The old set's proofs are left as they are.
bool proofs_save_as(PROOFS *p, const char *new_path, const LEVELSET *set, std::string *why);
