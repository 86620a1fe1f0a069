// The stream player where no sound driver is present: it must refuse to
// start and take null everywhere, since the game calls it regardless.
#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "aldumb.h"
#include "alloc.h"
#include "ogg.h"
#include "support.h"

namespace {

std::string sine_ogg() {
    std::string dir = make_temp_dir();
    std::string cmd = "sox -n -r 44100 -b 16 -c 1 " + dir + "/s.wav synth 0.5 sine 440 && oggenc -Q -o " +
                      dir + "/s.ogg " + dir + "/s.wav";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return dir + "/s.ogg";
}

TEST(OggPlayer, NullIsSafeEverywhere) {
    EXPECT_EQ(al_start_duh(nullptr, 1, 0, 1.0f, 4096, 44100), nullptr);
    EXPECT_EQ(al_poll_duh(nullptr), 0);
    al_stop_duh(nullptr);
}

TEST(OggPlayer, NoDigitalDriverMeansNoPlayer) {
    start_allegro_headless();
    DUH *duh = dumb_load_ogg(sine_ogg().c_str(), 1);
    ASSERT_NE(duh, nullptr);
    // Before any sound set-up, and with the sound system but no digital driver.
    EXPECT_EQ(al_start_duh(duh, 1, 0, 1.0f, 4096, 44100), nullptr);
    ASSERT_EQ(install_sound(DIGI_NONE, MIDI_NONE, nullptr), 0);
    hm_alloc_arm(0);
    EXPECT_EQ(al_start_duh(duh, 1, 0, 1.0f, 4096, 44100), nullptr);
    EXPECT_EQ(hm_alloc_points(), 0);  // refused before taking anything
    remove_sound();
    unload_duh(duh);
}

}  // namespace
