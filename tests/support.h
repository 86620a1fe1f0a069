// Helpers shared by the tests.
#pragma once

#include <string>

#include "records.h"

// Starts Allegro with no display (SYSTEM_NONE), once per process, so that
// the key array, memory bitmaps and 3D routines can be used.
void start_allegro_headless(void);

// Writes text to a fresh file in a private temporary folder; returns its path.
std::string write_temp_file(const std::string &name, const std::string &text);

// A fresh private temporary folder.
std::string make_temp_dir(void);

// Loads a level set given as text; null when the loader refuses it.
LEVELSET *load_levelset_text(const std::string &text);

// The small one-level set that the level format's description shows, and a
// copy of it with the first occurrence of `from` replaced by `to`.
extern const std::string TINY;
std::string tiny_with(const std::string &from, const std::string &to);

// Path of a file in the source tree or the build tree.
std::string source_path(const std::string &relative);
std::string build_path(const std::string &relative);
