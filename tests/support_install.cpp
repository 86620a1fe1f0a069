/*
 * Gives installation tests a private folder to work in, a way to run shell commands and a record
 * of a folder tree to compare. install_build goes through run, which waits for the command and
 * gathers its output, with shell_quoted keeping each path one word on the way. Both tree walks
 * step with an error code, so a failed step ends the walk early instead of throwing.
 */
#include "support_install.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support.h"

namespace fs = std::filesystem;

namespace install {

const std::vector<std::string> LAYOUT = {
    "games/hurdlemoor",
    "games/hurdlemoor-sim",
    "games/hurdlemoor-check",
    "games/hurdlemoor-edit",
    "games/hurdlemoor-solve",
    "libexec/hurdlemoor/hurdlemoor",
    "share/hurdlemoor/hurdlemoor.dat",
    "share/hurdlemoor/levels.hmr",
    "share/hurdlemoor/music.ogg",
    "share/hurdlemoor/hurdlemoor.ini",
    "share/hurdlemoor/solutions/01.keys",
    "share/hurdlemoor/solutions/22.keys",
    "share/applications/hurdlemoor.desktop",
    "share/applications/hurdlemoor-edit.desktop",
    "share/icons/hicolor/48x48/apps/hurdlemoor.png",
    "share/icons/hicolor/256x256/apps/hurdlemoor.png",
    "share/man/man6/hurdlemoor.6.gz",
    "share/man/man6/hurdlemoor-sim.6.gz",
    "share/man/man6/hurdlemoor-check.6.gz",
    "share/man/man6/hurdlemoor-edit.6.gz",
    "share/man/man6/hurdlemoor-solve.6.gz",
    "share/doc/hurdlemoor/README.md",
    "share/doc/hurdlemoor/docs/levels.md",
    "share/doc/hurdlemoor/docs/editor.png",
    "share/doc/hurdlemoor/copyright",
    "share/doc/hurdlemoor/changelog.gz",
    "share/doc/hurdlemoor/CHANGELOG.md.gz",
};

TempDir::TempDir() {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hurdlemoor-install-XXXXXX";
    // mkdtemp replaces the six X's in place, so pattern names the real folder afterwards.
    if (!mkdtemp(pattern.data())) abort();
    path = pattern;
}

TempDir::~TempDir() {
    // A folder made read-only must be writable again before its entries can go.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a folder only at the next increment, so the mode is changed in time.
        // Links are skipped because chmod would follow them and change a folder outside this tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
    }
    chmod(path.c_str(), 0700);
    fs::remove_all(path, ec);
}

Run run(const std::string &command) {
    Run r{-1, ""};
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char chunk[4096];
    // Reads to the end before pclose, since a command still writing into a full pipe would never
    // finish.
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) r.output.append(chunk, n);
    int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

std::string shell_quoted(const std::string &text) {
    std::string out = "'";
    // A quote cannot be escaped inside single quotes, so it closes them, adds an escaped quote and
    // reopens: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool install_build(const std::string &prefix) {
    Run r = run(shell_quoted(HM_CMAKE) + " --install " + shell_quoted(build_path("")) + " --prefix " +
                shell_quoted(prefix));
    EXPECT_EQ(r.status, 0) << r.output;
    return r.status == 0;
}

std::map<std::string, std::string> snapshot(const std::string &root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st;
        // lstat describes a link itself, not its target; an entry that has vanished meanwhile is
        // left out.
        if (lstat(it->path().c_str(), &st) != 0) continue;
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(it->path(), ec).string();
        out[fs::relative(it->path(), root).string()] = what;
    }
    return out;
}

}  // namespace install
