#include "play.h"

#include <cstdint>

#include "alloc.h"
#include "draw.h"
#include "framelog.h"
#include "logic.h"

// Logic ticks due, counted by the timer callback 100 times a second, and
// logic ticks run so far in the current attempt.
static volatile int32_t true_time;
static int32_t logic_time;
// Ticks of real time spent paused in the current attempt: they are not made
// up afterwards, so the logic compares logic_time + paused_time with the
// clock.
static int32_t paused_time;

const KEYMAP DESIGNED_KEYS = {KEY_LEFT, KEY_RIGHT, KEY_A, KEY_Z, KEY_SPACE, KEY_UP, KEY_DOWN, KEY_P};
static KEYMAP keys = DESIGNED_KEYS;

void set_play_keys(const KEYMAP *map) { keys = map ? *map : DESIGNED_KEYS; }

static int fast_key;

void set_fast_key(int scancode) { fast_key = scancode; }

static const PLAY_HELP *help;
static int help_asked;

void set_play_help(const PLAY_HELP *h) { help = h; }
int play_help_asked(void) { return help_asked; }

// A key the player has made one of the controls does not ask for help.
static int is_control(int scancode) {
    return scancode == keys.left || scancode == keys.right || scancode == keys.forward ||
           scancode == keys.backward || scancode == keys.action || scancode == keys.up ||
           scancode == keys.down || scancode == keys.pause;
}

// The attempt is over: the helper lets go of it.
static int attempt_over(int result, int ticks) {
    framelog_attempt_over(ticks);
    if (help) help->end();
    return result;
}

void play_idle(void) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    yield_timeslice();
#pragma GCC diagnostic pop
}

// Runs in the timer's own context: it must touch nothing but the counter.
static void timer_handler(void) { true_time = true_time + 1; }
END_OF_FUNCTION(timer_handler)

// Draws the frame of the tick and dims the screen's palette as the frame
// asks while a level's end fades out.
static void draw_play(BITMAP *buffer, const STATE *state, const ARTWORK *art) {
    int fade = draw_level(buffer, state, art);
    if (fade >= 0) {
        PALETTE faded;
        fade_palette(art->palette, fade, faded);
        set_palette(faded);
    }
}

// The view of a paused level stands still under a steady label until P
// (returns 0) or Esc (returns KEY_ESC); the music plays on.
static int pause_play(STATE *state, BITMAP *buffer, const ARTWORK *art, AL_DUH_PLAYER *dp) {
    draw_play(buffer, state, art);
    const char *text = "PAUSED";
    int scale = buffer->h >= 240 ? buffer->h / 240 : 1;
    int lw = text_length(font, text) + 8, lh = text_height(font) + 4;
    BITMAP *label = hm_alloc_fails() ? nullptr : create_bitmap(lw, lh);
    if (label) {
        clear_to_color(label, 0);
        textout_ex(label, font, text, 4, 2, 1, 0);
        stretch_blit(label, buffer, 0, 0, lw, lh, (buffer->w - lw * scale) / 2, (buffer->h - lh * scale) / 2,
                     lw * scale, lh * scale);
        destroy_bitmap(label);
    } else {
        textout_centre_ex(buffer, font, text, buffer->w / 2, buffer->h / 2 - 4, 1, 0);
    }
    blit(buffer, screen, 0, 0, 0, 0, buffer->w, buffer->h);
    for (;;) {
        while (!keypressed()) {
            al_poll_duh(dp);
            play_idle();
        }
        int scancode = readkey() >> 8;
        if (scancode == KEY_ESC) return KEY_ESC;
        if (scancode == keys.pause) return 0;
    }
}

int play_attempt(STATE *state, BITMAP *buffer, const ARTWORK *art, RECORDING *rec, AL_DUH_PLAYER *dp) {
    // The callback and its counter are touched from the timer's context;
    // where the library needs them locked in memory, locking again is
    // harmless.
    LOCK_VARIABLE(true_time);
    LOCK_FUNCTION(timer_handler);

    logic_time = 0;
    paused_time = 0;
    true_time = 0;
    help_asked = 0;
    install_int_ex(timer_handler, BPS_TO_TIMER(100));

    int ticks = 0;  // run since the last frame
    for (;;) {
        while (logic_time + paused_time >= true_time) {
            al_poll_duh(dp);
            play_idle();
        }
        framelog_ticks_due();
        // However long the last frame took, the logic catches up tick by
        // tick, so the game runs at the same speed on any machine.
        while (logic_time + paused_time < true_time) {
            int run = fast_key && key[fast_key] ? PLAY_FAST_TICKS : 1;
            for (int i = 0; i < run; i++) {
                // The controls are the keys held now, not what was typed.
                INPUT input{};
                input.left = key[keys.left] != 0;
                input.right = key[keys.right] != 0;
                input.forward = key[keys.forward] != 0;
                input.backward = key[keys.backward] != 0;
                input.action = key[keys.action] != 0;
                input.up = key[keys.up] != 0;
                input.down = key[keys.down] != 0;
                record_tick(rec, input);
                int ended = update_logic(state, input);
                ticks++;
                if (ended) return attempt_over(ended, ticks);
            }
            al_poll_duh(dp);
            int pause = 0;
            while (keypressed()) {
                int scancode = readkey() >> 8;
                if (scancode == KEY_ESC) {
                    record_esc(rec);
                    return attempt_over(KEY_ESC, ticks);
                }
                if (scancode == keys.pause) {
                    pause = 1;
                    break;
                }
                if (help && scancode == help->key && !is_control(help->key)) {
                    help_asked = 1;
                    help->ask(state);
                }
            }
            logic_time++;
            if (pause) {
                if (pause_play(state, buffer, art, dp) == KEY_ESC) {
                    record_esc(rec);
                    return attempt_over(KEY_ESC, ticks);
                }
                framelog_paused();
                // Start counting afresh from now: no burst of ticks makes
                // up for the pause.
                paused_time = true_time - logic_time;
                break;
            }
        }
        draw_play(buffer, state, art);
        if (help) help->draw(buffer);
        framelog_frame_drawn();
        blit(buffer, screen, 0, 0, 0, 0, buffer->w, buffer->h);
        framelog_frame_shown(ticks);
        // The music's turn comes after the copy, so that the frame reaches
        // the screen without waiting for it.
        al_poll_duh(dp);
        ticks = 0;
    }
}
