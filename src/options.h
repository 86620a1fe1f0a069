// The player's settings as the menu offers them, kept in hurdlemoor.ini:
// the screen size under the keys the game has always read ([graphics] gfx_w
// and gfx_h), everything else in a section of its own, [menu], which only
// games started from the menu read.
#pragma once

#include <cstddef>
#include <string>

#include "play.h"

struct OPTIONS {
    int gfx_w, gfx_h;  // the window's size
    int fullscreen;    // non-zero: the whole display, at the display's size
    int music;         // non-zero: music on
    int volume;        // music volume, 0 to 100
    int record;        // non-zero: keep a key script of every attempt
    KEYMAP keys;       // the game's controls
    char set[1024];    // the level set last chosen, by its name in the player's folder
};

// Section and keys of the file.
extern const char OPTIONS_SECTION[];

// The settings as the game library's configuration holds them (after
// set_config_file), the defaults for what is missing or out of range.
void read_options(OPTIONS *options);

// The settings a fresh player has: a 640 x 480 window, music on at full
// volume, nothing recorded, the designed keys, the shipped set.
void default_options(OPTIONS *options);

// The text of a settings file: `old` (the file as it is, possibly empty)
// with the values of these settings put in where the game library reads
// them (sections and keys in any case, as it reads them), every other line
// kept. A level set whose name the file cannot hold is not put in.
std::string options_text(const std::string &old, const OPTIONS *options);

// Writes the settings into the file at path, keeping every line of it that
// is not one of them. The file is replaced whole, through the durable-file
// module (durable.h): a link under the name is replaced, never written
// through, and a read-only file is left as it is. Non-zero on success;
// otherwise errno and why tell why.
int write_options(const char *path, const OPTIONS *options, char *why, size_t why_size);

// write_options for the menu: empty when the settings were kept, otherwise
// what the player is told, "The settings were not kept: " and why (which
// goes to the standard error stream too).
std::string keep_options(const char *path, const OPTIONS *options);

// Whether a level set's file name can be kept in the settings file so that
// it reads back as itself and as nothing more: UTF-8 text without line
// breaks or other control characters, with no space at either end (the
// library drops those), not beginning with "[" or "=", and fitting
// OPTIONS.set. Otherwise 0 and why into why.
int storable_set_name(const char *name, char *why, size_t why_size);

// The name the configuration uses for a key (the game library's, e.g.
// "LEFT", "A"), and the key of such a name (0 when there is none).
const char *key_name(int scancode);
int key_by_name(const char *name);

// The controls by position in KEYMAP, for lists of them.
enum { CONTROL_COUNT = 8 };
int *control_key(KEYMAP *keys, int control);
const char *control_label(int control);
