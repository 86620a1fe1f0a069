// The level sets a player can choose from the menu: the shipped set and
// every set in the player's own folder, `levels/` (a set file there, or in
// a folder of its own inside it, so that each set can keep its proofs), with
// what the progress record says of each. A set the reader refuses is listed
// with the reader's reason.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct SET_ENTRY {
    std::string name;    // the file, relative to the game's folder: the name progress knows it by
    bool readable;       // the reader took it
    std::string title;   // its title, when readable
    int levels;          // its number of levels
    int passed;          // levels passed in a row from the first, from the progress record
    std::string reason;  // why the reader refused it: "FILE:LINE:COLUMN: level K: what"
};

// The shipped set's name, first in every list.
extern const char SHIPPED_SET_NAME[];
// Where the player's own sets are looked for.
extern const char PLAYER_SETS_FOLDER[];

// What the list reads of any one set at most: a larger file is listed as
// refused ("larger than 64 MiB") without a byte of it read, so that a stray
// huge file in levels/ costs the list nothing. Such a set can still be
// played by naming it on the command line.
extern const size_t LISTED_SET_LIMIT;

// Every set: the shipped one, then the player's, sorted by name, each file
// once however many names lead to it (the first name in that order stands
// for it). Progress is read once, from the record at progress_path.
std::vector<SET_ENTRY> list_level_sets(const char *progress_path);

// The reader's reason for refusing the file, on one line.
std::string load_fault_text(const char *filename, const struct LOAD_FAULT *fault);
