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
#include <map>
#include <string>
#include <vector>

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

// ---- The whole record at once -------------------------------------------------
//
// A screen that shows many sets, or every level of one, reads the record
// once and looks each of them up in what it read.

// What the record says of one set: levels 1 to passed were passed, and the
// levels (ascending, each once) passed with help. A set given on several
// lines has the largest count and every level any of its lines lists.
struct PROGRESS_MARKS {
    int32_t passed = 0;
    std::vector<int32_t> helped;
};

// Every set's marks, by the set's name and title as the file writes them.
struct PROGRESS_RECORD {
    std::map<std::string, PROGRESS_MARKS> sets;
};

// Reads the record at path once into record (empty when there is none, or
// when it cannot be read); warnings as read_progress.
void read_progress_record(const char *path, PROGRESS_RECORD *record, FILE *warnings);
// The marks of the set in a record read.
PROGRESS_MARKS progress_marks(const PROGRESS_RECORD *record, const char *set_name, const char *title);
// Whether the marks list level `level` (from 1) as passed with help.
bool progress_helped(const PROGRESS_MARKS *marks, int32_t level);
