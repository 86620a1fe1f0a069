/*
 * Hooks into the steps that file-writing code reports, either to list them in this process or to
 * end a forked child at a chosen one. The hook gets no context argument, so the list, the target
 * step and the count reach it through file-level variables, set before the hook is installed.
 */
#include "support_crash.h"

#include <sys/wait.h>
#include <unistd.h>

#include "durable.h"
#include "support_replay.h"

namespace {

std::vector<std::string> *seen;
int stop_after;
int steps_taken;

void note_step(const char *step) {
    if (seen) seen->push_back(step);
}

void stop_at_step(const char *) {
    // No destructor, no handler at exit, no buffer flushed: a crash.
    if (++steps_taken == stop_after) _exit(77);
}

}  // namespace

std::vector<std::string> steps_of(const std::function<void()> &work) {
    std::vector<std::string> steps;
    seen = &steps;
    durable_set_step_hook(note_step);
    work();
    durable_set_step_hook(nullptr);
    seen = nullptr;
    return steps;
}

bool crash_at_step(const std::function<void()> &work, int n) {
    // Text still buffered at the fork would exist in both processes and could be written twice.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        stop_after = n;
        steps_taken = 0;
        durable_set_step_hook(stop_at_step);
        work();
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 77;
}

std::vector<std::string> visible_entries(const std::string &folder) {
    std::vector<std::string> names;
    for (const std::string &name : folder_entries(folder))
        if (name[0] != '.') names.push_back(name);
    return names;
}
