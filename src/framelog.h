// The game as a player sees it, measured on request: with the environment
// variable HURDLEMOOR_FRAME_LOG set (to anything but an empty string), the
// game notes when its first picture reaches the screen and, for each
// attempt at a level, how many frames it showed and how long each took from
// the moment its tick was found due to the end of its copy to the screen
// (and of that, the drawing, the copy and the game's own processor time),
// and prints these figures on the standard error stream. Without the
// variable nothing is measured or printed.
#pragma once

// A picture (any screen) has been copied to the screen.
void framelog_picture_shown(void);
// An attempt's loop has found ticks due: the next frame's clock starts.
void framelog_ticks_due(void);
// The frame of the ticks found due has been drawn and goes to the screen.
void framelog_frame_drawn(void);
// The frame of the ticks found due, after ticks ticks of logic, has been
// copied to the screen.
void framelog_frame_shown(int ticks);
// The game was paused: the frame under way is not counted.
void framelog_paused(void);
// The attempt is over, ticks ticks after its last frame: prints its figures
// and starts afresh.
void framelog_attempt_over(int ticks);
