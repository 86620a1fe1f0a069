// Proofs that a set's levels can be passed: for level N of the set file
// DIR/NAME, the key script DIR/NAME.solutions/NN.keys (NN is N with at least
// two digits: 01.keys, 12.keys, 123.keys); the shipped set's name,
// levels.hmr, leads to DIR/solutions/NN.keys instead, as it always has.
// A proof is in the format recordings are written
// in (record.h). A proof replays with the simulator given the set, --level N
// and --keys FILE alone: no --rand-skip (the blocks are dealt from the start
// of the game's deal)
// and the simulator's default bound of ticks; it proves the level when the
// replay passes it.
//
// Proof files follow the set on disk: NN.keys proves level NN of the set as
// it was last saved. An editing session that adds, deletes or moves levels
// therefore goes like this:
//
//   - remember, for each level, the number it had in the set as read (0 for
//     a level added in the session);
//   - to show whether a level's proof still passes after edits, check the
//     file of its number as read against the level in memory (check_proof);
//     a level added in the session has no file yet;
//   - a passed test-play is held in memory until the set is saved (its
//     RECORDING; check_recorded_proof judges it against later edits);
//   - on saving: save the set file and renumber its proofs with the map
//     from the numbers as read to the numbers as saved in one journaled
//     change (save_set_with_proofs), then keep_proof each held recording
//     under its level's number as saved. When the proofs could not be
//     carried, they keep their numbers as read, and so must the session,
//     until a later save carries them.
//
// Keeping a proof writes the file at once, so keeping one for a level whose
// place has changed in an unsaved session would file it under the wrong
// level; that is why the held recordings wait for the save.
//
// Every check is a replay of the whole attempt (update_logic tick by tick; a
// level edited so that it never ends runs to PROOF_MAX_TICKS), and every
// replay deals from the start of the game's deal.
//
// Each set's proofs are in a folder only its own name leads to, so sets
// that share a folder never touch each other's proofs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "record.h"
#include "records.h"

// The simulator's own bound: a proof passes here exactly when
// `hurdlemoor-sim SET --level N --keys FILE` says it passes.
const int64_t PROOF_MAX_TICKS = 360000;

enum PROOF_STATUS {
    PROOF_PASSED,      // the replay passes the level
    PROOF_FAILED,      // the replay ends with too few sheep saved
    PROOF_MISSING,     // there is no proof file
    PROOF_UNREADABLE,  // the file cannot be read or is not a key script (or memory ran out)
};

struct PROOF_CHECK {
    PROOF_STATUS status;
    ATTEMPT_RESULT result;  // passed or failed: the sheep of the replay
    int64_t ticks;          // passed or failed: the ticks it ran
    // unreadable: what is wrong, "cannot open key script PATH: reason" or
    // "LINE: what is wrong in it" (see replay.h); otherwise empty
    char why[512];
};

// Writes the proof file's name for level `number` (from 1) of the set file
// set_path, in the set's proofs' folder. False when number is below 1, the
// path names no file or the name does not fit in size bytes.
bool proof_path(const char *set_path, int32_t number, char *out, size_t size);
// The set's proofs' folder: DIR/solutions for DIR/levels.hmr, else
// DIR/NAME.solutions. False when the path names no file or it does not fit.
bool proof_folder(const char *set_path, char *out, size_t size);

// Replays the proof of level `number` of the set file set_path on level (the
// level as it is now, perhaps edited in memory). Fills check and returns its
// status.
PROOF_STATUS check_proof(const char *set_path, int32_t number, LEVEL *level, PROOF_CHECK *check);

// The same for a proof file named directly.
PROOF_STATUS check_proof_file(const char *path, LEVEL *level, PROOF_CHECK *check);

// The same for the text of a proof file held in memory.
PROOF_STATUS check_proof_text(const char *text, size_t size, LEVEL *level, PROOF_CHECK *check);

// Writes the text of a proof file, as it was read from the set's proofs'
// folder, back as the proof of level `number` (the folder is made when
// missing; any file under that name is replaced). It is how a proof taken
// away with its level comes back when the level does. Non-zero on success;
// otherwise why says what went wrong.
int restore_proof(const char *set_path, int32_t number, const char *text, size_t size, char *why,
                  size_t why_size);

// Replays a recording made by a test-play of level (dealt from the start of
// the game's deal, with rand_skip 0) on level as it is now: PROOF_PASSED or PROOF_FAILED, or
// PROOF_UNREADABLE when rec is null, incomplete, has a rand_skip other than
// 0, or memory ran out.
PROOF_STATUS check_recorded_proof(LEVEL *level, const RECORDING *rec, PROOF_CHECK *check);

// Keeps rec as the proof of level `number` of the set file set_path, which
// holds level at that number. The recording is replayed on level first and
// refused unless it passes within PROOF_MAX_TICKS; it is written (under the
// given number, whatever number it was recorded with; `when` goes into its
// comments) to a fresh file of its own beside the proof (durable.h),
// flushed to disk, read back and replayed again, and only then renamed over
// any earlier proof, whose permissions it keeps. The solutions folder is
// made when missing. Non-zero on success, with the replay's result in
// *result (may be null); on failure, why says what went wrong and any
// earlier proof is left as it was.
int keep_proof(const char *set_path, int32_t number, LEVEL *level, const RECORDING *rec, time_t when,
               ATTEMPT_RESULT *result, char *why, size_t why_size);

// Carries the proofs of the set file set_path along when its levels have
// been renumbered (the set file is saved already, with new_count levels):
// new_numbers[i] is the new number (1 to new_count) of the
// level that was number i + 1 of old_count, or -1 when it was deleted. No two
// levels may take the same new number. Only the files of the old numbers 1
// to old_count are touched: afterwards the proof of each level that had one
// has the level's new number, the proofs of deleted levels are gone, and a
// number that no moved proof took has no file, unless it is above old_count
// (a file there is not the set's and is left alone; a level that lands on it
// without a proof of its own is judged against it). Levels may swap places or
// move round in any cycle: every file that moves goes to a temporary name
// first.
//
// Non-zero on success. Refused before anything is touched: a map that is not
// one-to-one or names numbers out of range, a proof that would land on a
// file above old_count, a proof left set aside ("NN.keys.renumber") by a
// renumbering that did not finish, and a set file that cannot be read or
// has not new_count levels. The moves are journaled in the solutions folder
// (proof.cpp tells how), so that a crash at any point loses no proof: the
// next renumber_proofs or recover_renumbering completes what the crash cut
// short. When a file cannot step aside, the ones that did are put back;
// once all have, the rest is carried out as far as it goes, the journal
// stays for the next open to complete, and why names the first failure.
// *carried (may be null) tells whether the proofs now follow the new
// numbers, or will once the journal left is completed; when it is 0, every
// proof is still under its old number.
int renumber_proofs(const char *set_path, const int32_t *new_numbers, int32_t old_count, int32_t new_count,
                    int *carried, char *why, size_t why_size);

// Saves set as the set file set_path (save_levelset, save.h) and carries
// its proofs along as renumber_proofs does, as one journaled change: the
// journal, naming the set's new text, is on the disk before the set is, so
// a crash at any point leaves the proofs matching the set file as the next
// open finds it (the old set with the old numbers, or the new set with the
// new ones). Non-zero when all of it succeeded; *set_saved (may be null)
// tells whether the set file was published, whatever else failed, *carried
// (may be null) whether the proofs follow its new numbers (as
// renumber_proofs), and why says what failed. A renumbering an earlier save
// left that cannot be completed now is not built upon: then the set is not
// saved either.
int save_set_with_proofs(const char *set_path, const LEVELSET *set, const int32_t *new_numbers,
                         int32_t old_count, int *set_saved, int *carried, char *why, size_t why_size);

// What recover_renumbering found.
enum RECOVERY {
    // No journal, or one of a save whose set never reached the disk: the
    // proofs are still those of the set there, and the journal is dropped.
    RECOVERY_NONE,
    // A renumbering a crash cut short is complete now.
    RECOVERY_COMPLETED,
    // The set was changed by hand after a save a crash cut short: that
    // counts as not saved, and the proofs went back to their old numbers
    // (why says so).
    RECOVERY_UNDONE,
    // A journal not exactly as written here, or that the files do not agree
    // with, was kept aside untouched and no proof moved (why says where).
    RECOVERY_KEPT_ASIDE,
};

// Deals with a renumbering of the proofs of the set file set_path that a
// crash cut short, if there is one (see RECOVERY); whatever opens a set for
// its proofs (the editor, the level checker) calls it first. Non-zero when
// the proofs are then free to use, with what was found in *recovered (may
// be null) and, for RECOVERY_UNDONE and RECOVERY_KEPT_ASIDE, what to tell
// the designer in why; otherwise why says what stands in the way and the
// journal stays.
int recover_renumbering(const char *set_path, int *recovered, char *why, size_t why_size);
