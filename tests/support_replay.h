// Replaying recorded attempts in the simulator, reading what a recording
// says about itself, and scratch folders that go away with the test.
#pragma once

#include <string>
#include <vector>

// A run of build/hurdlemoor-sim with the given arguments.
struct SimRun {
    int status = -1;        // exit status, or -1 when it did not exit normally
    std::string last_line;  // the verdict, "level N: saved ... passed|failed"
};
SimRun run_sim(const std::vector<std::string> &args);

// The text after "# NAME: " on a comment line of a key script; empty when
// there is none.
std::string script_comment(const std::string &script, const std::string &name);

// The words of a text, split on blanks.
std::vector<std::string> split_words(const std::string &text);

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the object goes out of scope, whether the test passed or not.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
};

// The whole contents of a file; empty when it cannot be read.
std::string read_file_text(const std::string &path);

// Names of the files in a folder, sorted; empty when it cannot be read.
std::vector<std::string> folder_entries(const std::string &path);
