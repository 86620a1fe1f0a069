// A hand-built world for the sheep tests: a LEVEL and a STATE whose columns
// are stacked cell by cell, independent of the loader and of init_state.
#pragma once

#include <memory>
#include <vector>

#include "records.h"
#include "sheep.h"

struct SheepWorld {
    LEVEL level{};
    STATE state{};

    SheepWorld(int w, int h);
    ~SheepWorld();
    SheepWorld(const SheepWorld &) = delete;
    SheepWorld &operator=(const SheepWorld &) = delete;

    // Stacks blocks of the given kinds, bottom first, from height 0 in cell (x, y).
    void column(int x, int y, const std::vector<int> &kinds);
    void set_base(int x, int y) { base_cells[y][x] = 1; }
    void add_blower(int x, int y, int z, int dir);
    // Sets the release counters as init_state would for num_sheep sheep.
    void sheep_flow(int num_sheep, int delay, int interval);

    // A sheep put at the front of the list, as a release would.
    SHEEP *add_sheep(float x, float y, float z, float vx, float vy, float vz);
    int sheep_count() const;

  private:
    std::vector<std::vector<uint8_t>> base_cells;
    std::vector<uint8_t *> base_rows;
    std::vector<std::vector<BLOCK *>> cells;
    std::vector<BLOCK **> column_rows;
    std::vector<std::unique_ptr<BLOCK>> nodes;
    std::vector<BLOWER> blowers;
};
