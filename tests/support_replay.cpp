/*
 * Runs the simulator through a shell, takes named comments out of a script's text, and gives tests
 * file contents, folder listings and scratch folders. The helpers share no state and can be called
 * in any order. A command that cannot be started, a file that cannot be opened or a comment that
 * is not found comes back as an empty or default value, so the caller has to check. A scratch
 * folder that cannot be created aborts the test program instead.
 */
#include "support_replay.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support.h"

SimRun run_sim(const std::vector<std::string> &args) {
    std::string cmd = "'" + build_path("hurdlemoor-sim") + "'";
    for (const std::string &arg : args) cmd += " '" + arg + "'";
    // Error output joins the pipe, so a message printed there can become last_line too.
    cmd += " 2>&1";
    SimRun run;
    FILE *pipe = popen(cmd.c_str(), "r");
    if (!pipe) return run;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // Blank lines are skipped, so trailing ones do not wipe out the verdict.
        if (!text.empty()) run.last_line = text;
    }
    int status = pclose(pipe);
    // The status is the shell's: a program it cannot find gives 127, not -1.
    if (status != -1 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

std::string script_comment(const std::string &script, const std::string &name) {
    std::istringstream lines(script);
    std::string line, prefix = "# " + name + ": ";
    // rfind at position 0 matches only at the line's start, and the first match wins: for name
    // "seed", "# seed: 7" gives "7".
    while (std::getline(lines, line))
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return "";
}

std::vector<std::string> split_words(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

ScratchDir::ScratchDir() {
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.empty()) base = "/tmp";
    std::string tmpl = base + "/hurdlemoor-test-XXXXXX";
    // mkdtemp writes the unique name over the X's in place, so path is taken from tmpl only
    // afterwards.
    if (!mkdtemp(tmpl.data())) abort();
    path = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // With an error code, a failed removal does not throw out of the destructor.
    std::filesystem::remove_all(path, ec);
}

std::string read_file_text(const std::string &path) {
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    fclose(f);
    return text;
}

std::vector<std::string> folder_entries(const std::string &path) {
    std::vector<std::string> names;
    std::error_code ec;
    // If the folder cannot be opened, the iterator equals the end and the loop is skipped.
    for (const auto &entry : std::filesystem::directory_iterator(path, ec))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}
