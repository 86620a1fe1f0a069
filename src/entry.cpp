#include <allegro.h>

#include "hint.h"
#include "main.h"

int main(int argc, char **argv) {
    // Only a game started from the menu offers the hint.
    static const PLAY_HELP hint = hint_help(KEY_H);
    set_menu_help(&hint);
    return hurdlemoor_main(argc, argv);
}
END_OF_MAIN()
