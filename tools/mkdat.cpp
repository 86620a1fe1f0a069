#include <cstdio>
// Placeholder until the generator lands: writes an empty file.
int main(int argc, char **argv) {
    if (argc < 2) return 1;
    FILE *f = fopen(argv[1], "wb");
    if (!f) return 1;
    fclose(f);
    return 0;
}
