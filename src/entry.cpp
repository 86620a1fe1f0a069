#include <allegro.h>

#include "main.h"

int main(int argc, char **argv) { return hurdlemoor_main(argc, argv); }
END_OF_MAIN()
