// How far the player has come in each level set, kept between games in a
// small text file: for each set, how many of its levels, counted from the
// first, have been passed.
//
// A set is known by its file name exactly as given on the command line and
// by its title: the same file with its levels reworked keeps its progress,
// while another set put under the same name starts afresh.
//
// The file's first line is "hurdlemoor progress 1"; then, besides comment
// lines starting with '#', one line per set: the number of levels passed, a
// tab, the file name, a tab, the title. Bytes below 32, 127 and '%' in the
// name and title are written as '%' and two hexadecimal digits.
//
// The levels a player passed with help (the front end's hint) are listed
// on a line of their own after the set's: "#help", a tab, the levels'
// numbers in ascending order separated by commas, a tab, the file name, a
// tab, the title. To a reader that does not know it, that is a comment, so
// the record reads as it always has.
#pragma once

#include <cstdint>
#include <cstdio>

// Levels 1 to the returned number of the set were passed, as the file at
// path records; 0 when there is no file or no entry for the set. A file that
// is not a progress record, or a damaged line in it, is passed over with a
// warning on `warnings` (none when it is null); a line that cannot be read
// counts as no progress for its set.
int32_t read_progress(const char *path, const char *set_name, const char *title, FILE *warnings);

// Records that levels 1 to `passed` of the set were passed (never less than
// the file already records), keeping every other set's entry. Games running
// at the same time take turns through an advisory lock on PATH.lock, and
// each reads the file afresh under it. The new file is written beside the
// old one and then takes its place, so that a crash never loses the earlier
// record. A file that is not a progress record, or has damaged lines, is
// first kept under the name PATH.damaged (or PATH.damaged-2, ...) with a
// warning on `warnings` (none when null). Non-zero on success; errno tells
// why not.
int write_progress(const char *path, const char *set_name, const char *title, int32_t passed,
                   FILE *warnings = nullptr);

// Records that level `level` (from 1) of the set was passed with help,
// keeping everything else, as write_progress does. Non-zero on success.
int write_progress_help(const char *path, const char *set_name, const char *title, int32_t level,
                        FILE *warnings = nullptr);
// Non-zero when the record lists level `level` of the set as passed with
// help.
int read_progress_help(const char *path, const char *set_name, const char *title, int32_t level);
