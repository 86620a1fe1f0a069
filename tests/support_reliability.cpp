#include "support_reliability.h"

#include <cstdlib>
#include <string>

#include "datafile.h"
#include "sheep.h"
#include "support.h"

int sheep_in_play(const STATE *state) {
    int n = 0;
    for (SHEEP *s = state->sheep; s; s = s->next) n++;
    return n;
}

long blocks_in_play(const STATE *state) {
    long n = 0;
    for (int y = 0; y < state->level->h; y++)
        for (int x = 0; x < state->level->w; x++)
            for (BLOCK *b = state->columns[y][x]; b; b = b->next) n++;
    return n;
}

void load_game_datafile(void) {
    start_allegro_headless();
    if (dat) return;
    dat = load_datafile(build_path("data/hurdlemoor.dat").c_str());
    if (!dat) abort();
}

const ARTWORK *game_art(void) {
    static ARTWORK art;
    load_game_datafile();
    art = datafile_artwork(dat);
    return &art;
}

std::vector<uint8_t> pixels_of(BITMAP *bmp) {
    std::vector<uint8_t> out;
    out.reserve((size_t)bmp->w * (size_t)bmp->h);
    for (int y = 0; y < bmp->h; y++)
        for (int x = 0; x < bmp->w; x++) out.push_back((uint8_t)getpixel(bmp, x, y));
    return out;
}

static uint8_t INPUT::*const CURSOR_KEYS[] = {
    &INPUT::left, &INPUT::right, &INPUT::forward, &INPUT::backward, &INPUT::action, &INPUT::up, &INPUT::down};

uint32_t HeldKeys::next(void) {
    // xorshift64*: small, and independent of the library's rand.
    seed ^= seed >> 12;
    seed ^= seed << 25;
    seed ^= seed >> 27;
    return (uint32_t)((seed * 0x2545F4914F6CDD1DULL) >> 32);
}

INPUT HeldKeys::tick(void) {
    if (ticks_left-- > 0) return held;
    uint32_t r = next();
    ticks_left = 20 + (int)(r % 40);
    // Each key is down about one time in three; Space and walking a little
    // more often, so that blocks get dropped and dug and the cursor roams.
    for (uint8_t INPUT::*k : CURSOR_KEYS) {
        uint32_t roll = next() % 100;
        int odds = (k == &INPUT::action || k == &INPUT::forward) ? 45 : 30;
        held.*k = roll < (uint32_t)odds;
    }
    return held;
}
