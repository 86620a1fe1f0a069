// The program shell: start-up and the level sequence; the attempts run in
// play.h's loop.
#pragma once

// Writes winners.txt with the addresses of the ending pictures; does nothing
// when the file cannot be created.
void output_winners_txt(void);

// The whole program; what main returns.
int hurdlemoor_main(int argc, char **argv);
