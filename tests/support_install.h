// Helpers for the tests of the installation and the Debian package: private
// folders under TMPDIR that go away with the test, shell commands, and
// snapshots of a folder tree.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace install {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it,
// read-only parts included, when the object goes out of scope.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

// Runs a command with /bin/sh; its standard output and error streams
// together, and its exit status (-1 when it did not exit normally).
struct Run {
    int status;
    std::string output;
};
Run run(const std::string &command);

// Quotes a string for the shell.
std::string shell_quoted(const std::string &text);

// Runs cmake --install of the test's build folder into prefix; true on
// success (the test fails with cmake's output otherwise).
bool install_build(const std::string &prefix);

// The files an installation holds, relative to its prefix (the Debian
// package's /usr included).
extern const std::vector<std::string> LAYOUT;

// Everything under root, by path relative to it: the kind of entry, its
// mode, size, modification time and, for a link, its target. Two snapshots
// differ when anything was added, removed, written or relinked.
std::map<std::string, std::string> snapshot(const std::string &root);

}  // namespace install
