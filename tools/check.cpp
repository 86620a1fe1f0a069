// hurdlemoor-check LEVELSET...: tells whether the game would accept each
// level set, and if not, where and why it would refuse it. Opening a set, it
// completes a renumbering of the set's proofs that a crash cut short.
#include <cstdio>
#include <string>

#include "levelcheck.h"
#include "proof.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s LEVELSET...\n", argv[0]);
        return 1;
    }
    int status = 0;
    for (int i = 1; i < argc; i++) {
        // The set's proofs are its own: a renumbering of them that a crash
        // cut short is completed before anything else looks at them.
        char why[600];
        int recovered = 0;
        if (!recover_renumbering(argv[i], &recovered, why, sizeof why)) {
            fprintf(stderr, "%s: the proofs' renumbering is unfinished: %s\n", argv[i], why);
            status = 1;
        } else if (recovered) {
            fprintf(stderr, "%s: finished renumbering the proofs, cut short before\n", argv[i]);
        }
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
