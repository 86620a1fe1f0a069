// hurdlemoor-check LEVELSET...: tells whether the game would accept each
// level set, and if not, where and why it would refuse it.
#include <cstdio>
#include <string>

#include "levelcheck.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s LEVELSET...\n", argv[0]);
        return 1;
    }
    int status = 0;
    for (int i = 1; i < argc; i++) {
        std::string report;
        if (check_file(argv[i], report) == 0) {
            fputs(report.c_str(), stdout);
            fflush(stdout);
        } else {
            fputs(report.c_str(), stderr);
            status = 1;
        }
    }
    return status;
}
