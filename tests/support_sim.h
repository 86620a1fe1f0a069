// Helpers for the simulation tests: small levels built by hand, states built
// from them, and columns set up node by node.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "records.h"

// A level from grids written as rows of digits (all rows of equal length).
// Empty blocks/top/base grids are all zeros. Freed with free_level.
LEVEL *make_level(const std::vector<std::string> &ground, const std::vector<std::string> &blocks = {},
                  const std::vector<std::string> &top = {}, const std::vector<BLOWER> &blowers = {{0, 0, 1, 1}},
                  int player_x = 0, int player_y = 0, int player_dir = 1);
void free_level(LEVEL *level);

// A level and the state built from it, freed together.
struct Sim {
    LEVEL *level = nullptr;
    STATE *state = nullptr;
    explicit Sim(LEVEL *lvl);
    ~Sim();
    Sim(const Sim &) = delete;
    Sim &operator=(const Sim &) = delete;
};

// Replaces a cell's column with nodes given top-down as (kind, z), at rest.
void set_column(STATE *state, int x, int y, const std::vector<std::pair<int, float>> &nodes);

// The column of a cell top-down as (kind, z).
std::vector<std::pair<int, float>> column_of(STATE *state, int x, int y);
