// Crashes on purpose: a piece of work run in a child process that stops dead
// after a chosen step of a file being written or a journaled change (the
// steps durable.h reports), so that a test can look at what a crash there
// leaves on the disk.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The steps work reports, in order; work runs here, in this process.
std::vector<std::string> steps_of(const std::function<void()> &work);

// Runs work in a child process that ends at once, as a crash would, right
// after the n-th step it reports (from 1). True when it stopped there; false
// when the work finished first.
bool crash_at_step(const std::function<void()> &work, int n);

// The names in a folder that are not hidden (a crash may leave a hidden,
// half-written file behind, which no one reads), sorted.
std::vector<std::string> visible_entries(const std::string &folder);
