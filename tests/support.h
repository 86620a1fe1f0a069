// Helpers shared by the tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "records.h"
#include "sheep.h"

// Starts Allegro with no display (SYSTEM_NONE), once per process, so that
// the key array, memory bitmaps and 3D routines can be used.
void start_allegro_headless(void);

// Writes text to a fresh file in a private temporary folder; returns its path.
std::string write_temp_file(const std::string &name, const std::string &text);

// A fresh private temporary folder. All of them live in one folder of this
// process under TMPDIR (or /tmp), which goes when the process ends, also on a
// failure or a crash; HM_KEEP_TEST_FILES=1 keeps it and says where it is.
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

// ---- Worlds: levels and states for the logic tests ------------------------

// A level from grids written as rows of digits (all rows of equal length).
// Empty blocks/top/base grids are all zeros. Freed with free_level.
LEVEL *make_level(const std::vector<std::string> &ground, const std::vector<std::string> &blocks = {},
                  const std::vector<std::string> &top = {},
                  const std::vector<BLOWER> &blowers = {{0, 0, 1, 1}}, int player_x = 0, int player_y = 0,
                  int player_dir = 1);
void free_level(LEVEL *level);

// A level and the state init_state builds from it, freed together; the
// blocks are dealt from deal, or from the start of the game's deal.
struct Sim {
    LEVEL *level = nullptr;
    STATE *state = nullptr;
    explicit Sim(LEVEL *lvl, const DEAL *deal = nullptr);
    ~Sim();
    Sim(const Sim &) = delete;
    Sim &operator=(const Sim &) = delete;
};

// A level and its state built by hand, cell by cell, independent of the
// loader and of init_state, so that a test holds exactly the columns,
// blowers and sheep it names. No sheep is due until sheep_flow.
struct HandWorld {
    LEVEL level{};
    STATE state{};

    HandWorld(int w, int h);
    ~HandWorld();
    HandWorld(const HandWorld &) = delete;
    HandWorld &operator=(const HandWorld &) = delete;

    // Stacks blocks of the given kinds, bottom first, from height 0 in cell
    // (x, y), in place of what was there.
    void column(int x, int y, const std::vector<int> &kinds);
    void set_base(int x, int y) { level.base[y][x] = 1; }
    // Puts one block at rest into a cell's column at height z, keeping the
    // column ordered from the top down; returns it.
    BLOCK *insert_block(int x, int y, int kind, float z);
    // A blower of the level, also listed in its cell as init_state would.
    void add_blower(int x, int y, int z, int dir);
    // Sets the release counters as init_state would for num_sheep sheep.
    void sheep_flow(int num_sheep, int delay, int interval);

    // A sheep put at the front of the list, as a release would.
    SHEEP *add_sheep(float x, float y, float z, float vx, float vy, float vz);
    int sheep_count() const;

private:
    std::vector<BLOWER> blowers;
};

// Replaces a cell's column with nodes given top-down as (kind, z), at rest.
void set_column(STATE *state, int x, int y, const std::vector<std::pair<int, float>> &nodes);

// The column of a cell top-down as (kind, z).
std::vector<std::pair<int, float>> column_of(STATE *state, int x, int y);
