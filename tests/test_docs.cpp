// The documents' commands: every command shown in a `sh` block of the
// README and the guides runs, from the top of a tree whose build/ is this
// build, and succeeds, so that the documents cannot drift from the programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "support_install.h"

namespace fs = std::filesystem;
using install::shell_quoted;

namespace {

struct Block {
    std::string lang;
    int line;  // of the opening fence
    std::string text;
};

// The fenced blocks of a Markdown file, with their language.
std::vector<Block> fenced_blocks(const std::string &path) {
    std::ifstream in(path);
    std::vector<Block> blocks;
    std::string line;
    bool inside = false;
    for (int number = 1; std::getline(in, line); number++) {
        if (line.rfind("```", 0) == 0) {
            if (!inside) blocks.push_back(Block{line.substr(3), number, ""});
            inside = !inside;
        } else if (inside) {
            blocks.back().text += line + "\n";
        }
    }
    EXPECT_FALSE(inside) << path << ": a fence is never closed";
    return blocks;
}

const char *const DOCUMENTS[] = {"README.md", "docs/levels.md", "docs/development.md", "docs/performance.md"};

}  // namespace

// Every block says what it is, so that no command is left out unnoticed.
TEST(Docs, EveryFencedBlockIsCommandsConsoleOrText) {
    for (const char *doc : DOCUMENTS)
        for (const Block &b : fenced_blocks(source_path(doc)))
            EXPECT_TRUE(b.lang == "sh" || b.lang == "console" || b.lang == "text")
                << doc << ":" << b.line << ": a block of '" << b.lang << "'";
}

TEST(Docs, TheCommandsShownRun) {
    install::TempDir top;
    for (const char *name : {"data", "docs", "tools", "scripts"})
        fs::create_directory_symlink(source_path(name), top.path + "/" + name);
    fs::create_directory_symlink(build_path(""), top.path + "/build");
    int run = 0;
    for (const char *doc : DOCUMENTS) {
        for (const Block &b : fenced_blocks(source_path(doc))) {
            if (b.lang != "sh") continue;
            // One command a line, a line ending in a backslash going on.
            std::istringstream lines(b.text);
            std::string line, command;
            while (std::getline(lines, line)) {
                command += line;
                if (!command.empty() && command.back() == '\\') {
                    command += "\n";
                    continue;
                }
                SCOPED_TRACE(std::string(doc) + ":" + std::to_string(b.line) + ": " + command);
                install::Run r = install::run("cd " + shell_quoted(top.path) +
                                              " && MANPAGER=cat PAGER=cat MANWIDTH=80 sh -c " +
                                              shell_quoted(command) + " > /dev/null");
                // The simulator's 2 says a level was played and not passed,
                // as a picture taken without a solution is.
                bool unpassed = r.status == 2 && command.rfind("build/hurdlemoor-sim ", 0) == 0 &&
                                command.find("--keys") == std::string::npos;
                EXPECT_TRUE(r.status == 0 || unpassed) << "status " << r.status << "\n" << r.output;
                run++;
                command.clear();
            }
        }
    }
    EXPECT_GT(run, 0) << "no command found: the blocks are not read";
}
