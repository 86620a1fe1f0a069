/*
 * Writes the level text to a numbered temporary file and compares both loaders on it; that check
 * frees its own sets, so the file is loaded again for the caller.
 */
#include "support_oracle_load.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support.h"

LEVELSET *load_agreeing(const std::string &text, LOAD_FAULT *fault) {
    static int serial = 0;
    std::string path = write_temp_file("agree" + std::to_string(serial++) + ".hmr", text);
    LOAD_FAULT own;
    if (!fault) fault = &own;
    std::string difference = reader_disagreement(path.c_str(), fault);
    EXPECT_EQ(difference, "") << "the reader and the oracle disagree on\n" << text;
    LEVELSET *set = load_levelset(path.c_str());
    unlink(path.c_str());
    return set;
}
