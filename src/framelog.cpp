#include "framelog.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Frames of one attempt whose times are kept for the median; the count,
// the slowest and those over 10 ms go on beyond them.
static const int KEPT_FRAMES = 1 << 16;

// What a frame's time is made of, so that a slow frame tells whether the
// game drew slowly, copied slowly, or was kept waiting: the drawing (from
// the tick found due to the frame drawn, with the ticks of logic), the copy
// to the screen, and the game's own processor time over the whole frame
// (what is left of the frame's time went to other processes, the X server
// among them, or to waiting).
enum { PART_DRAW, PART_COPY, PART_CPU, PARTS };

static struct {
    int on;  // -1 until the environment has been read
    bool shown_first;
    int64_t attempt_start, frame_start;  // ns, 0 when not started
    int64_t drawn_at, cpu_start;         // ns, of the frame under way
    int64_t frames, ticks, over_10ms, cpu_over_10ms;
    int64_t slowest, slowest_part[PARTS];
    int kept;
    int32_t times[KEPT_FRAMES];  // ns
    int32_t parts[PARTS][KEPT_FRAMES];
} log_state = {-1, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0, {}, {}};

static bool on(void) {
    if (log_state.on < 0) {
        const char *v = getenv("HURDLEMOOR_FRAME_LOG");
        log_state.on = v && *v;
    }
    return log_state.on;
}

static int64_t clock_ns(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static int64_t now_ns(void) { return clock_ns(CLOCK_MONOTONIC); }

// The game's thread draws and copies; its processor time is its own.
static int64_t cpu_ns(void) { return clock_ns(CLOCK_THREAD_CPUTIME_ID); }

static int32_t kept_ns(int64_t ns) { return (int32_t)std::min<int64_t>(ns, INT32_MAX); }

static double median_ms(int32_t *t, int n) {
    std::sort(t, t + n);
    return n ? t[n / 2] / 1e6 : 0;
}

void framelog_picture_shown(void) {
    if (!on() || log_state.shown_first) return;
    log_state.shown_first = true;
    // On the system-wide monotonic clock, so that whoever started the game
    // can take its own start time from it.
    fprintf(stderr, "frame log: first picture at %lld ns\n", (long long)now_ns());
}

void framelog_ticks_due(void) {
    if (!on()) return;
    int64_t t = now_ns();
    if (!log_state.attempt_start) log_state.attempt_start = t;
    if (!log_state.frame_start) {
        log_state.frame_start = t;
        log_state.drawn_at = 0;
        log_state.cpu_start = cpu_ns();
    }
}

void framelog_frame_drawn(void) {
    if (!on() || !log_state.frame_start) return;
    log_state.drawn_at = now_ns();
}

void framelog_frame_shown(int ticks) {
    if (!on() || !log_state.frame_start) return;
    framelog_picture_shown();
    int64_t end = now_ns();
    int64_t took = end - log_state.frame_start;
    int64_t drawn = log_state.drawn_at ? log_state.drawn_at : end;
    int64_t part[PARTS] = {drawn - log_state.frame_start, end - drawn, cpu_ns() - log_state.cpu_start};
    log_state.frame_start = 0;
    log_state.frames++;
    log_state.ticks += ticks;
    if (took > 10000000) log_state.over_10ms++;
    if (part[PART_CPU] > 10000000) log_state.cpu_over_10ms++;
    if (took > log_state.slowest) log_state.slowest = took;
    for (int i = 0; i < PARTS; i++) log_state.slowest_part[i] = std::max(log_state.slowest_part[i], part[i]);
    if (log_state.kept < KEPT_FRAMES) {
        for (int i = 0; i < PARTS; i++) log_state.parts[i][log_state.kept] = kept_ns(part[i]);
        log_state.times[log_state.kept++] = kept_ns(took);
    }
}

void framelog_paused(void) { log_state.frame_start = 0; }

void framelog_attempt_over(int ticks) {
    if (!on() || !log_state.attempt_start) return;
    log_state.ticks += ticks;
    double seconds = (double)(now_ns() - log_state.attempt_start) / 1e9;
    int32_t *t = log_state.times;
    int n = log_state.kept;
    double median = median_ms(t, n);
    double p99 = n ? t[(int)((n - 1) * 0.99)] / 1e6 : 0;
    double part[PARTS];
    for (int i = 0; i < PARTS; i++) part[i] = median_ms(log_state.parts[i], n);
    fprintf(
        stderr,
        "frame log: attempt of %.2f s: %lld frames (%.1f per s) for %lld ticks; tick to screen: "
        "median %.2f ms, 99th percentile %.2f ms, slowest %.2f ms; %lld frames over 10 ms; "
        "ticks and drawing: median %.2f ms, slowest %.2f ms; copy to the screen: median %.2f ms, "
        "slowest %.2f ms; the game's processor time: median %.2f ms, slowest %.2f ms, %lld frames over 10 "
        "ms\n",
        seconds, (long long)log_state.frames, seconds > 0 ? log_state.frames / seconds : 0.0,
        (long long)log_state.ticks, median, p99, log_state.slowest / 1e6, (long long)log_state.over_10ms,
        part[PART_DRAW], log_state.slowest_part[PART_DRAW] / 1e6, part[PART_COPY],
        log_state.slowest_part[PART_COPY] / 1e6, part[PART_CPU], log_state.slowest_part[PART_CPU] / 1e6,
        (long long)log_state.cpu_over_10ms);
    log_state.attempt_start = log_state.frame_start = 0;
    log_state.frames = log_state.ticks = log_state.over_10ms = log_state.cpu_over_10ms = log_state.slowest =
        0;
    for (int64_t &slowest : log_state.slowest_part) slowest = 0;
    log_state.kept = 0;
}
