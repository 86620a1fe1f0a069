#include "framelog.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Frames of one attempt whose times are kept for the median; the count,
// the slowest and those over 10 ms go on beyond them.
static const int KEPT_FRAMES = 1 << 16;

static struct {
    int on;  // -1 until the environment has been read
    bool shown_first;
    int64_t attempt_start, frame_start;  // ns, 0 when not started
    int64_t frames, ticks, over_10ms;
    int64_t slowest;
    int kept;
    int32_t times[KEPT_FRAMES];  // ns
} log_state = {-1, false, 0, 0, 0, 0, 0, 0, 0, {}};

static bool on(void) {
    if (log_state.on < 0) {
        const char *v = getenv("HURDLEMOOR_FRAME_LOG");
        log_state.on = v && *v;
    }
    return log_state.on;
}

static int64_t now_ns(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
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
    if (!log_state.frame_start) log_state.frame_start = t;
}

void framelog_frame_shown(int ticks) {
    if (!on() || !log_state.frame_start) return;
    framelog_picture_shown();
    int64_t took = now_ns() - log_state.frame_start;
    log_state.frame_start = 0;
    log_state.frames++;
    log_state.ticks += ticks;
    if (took > 10000000) log_state.over_10ms++;
    if (took > log_state.slowest) log_state.slowest = took;
    if (log_state.kept < KEPT_FRAMES) log_state.times[log_state.kept++] = (int32_t)std::min<int64_t>(took, INT32_MAX);
}

void framelog_paused(void) { log_state.frame_start = 0; }

void framelog_attempt_over(int ticks) {
    if (!on() || !log_state.attempt_start) return;
    log_state.ticks += ticks;
    double seconds = (double)(now_ns() - log_state.attempt_start) / 1e9;
    int32_t *t = log_state.times;
    std::sort(t, t + log_state.kept);
    double median = log_state.kept ? t[log_state.kept / 2] / 1e6 : 0;
    double p99 = log_state.kept ? t[(int)((log_state.kept - 1) * 0.99)] / 1e6 : 0;
    fprintf(stderr,
            "frame log: attempt of %.2f s: %lld frames (%.1f per s) for %lld ticks; tick to screen: "
            "median %.2f ms, 99th percentile %.2f ms, slowest %.2f ms; %lld frames over 10 ms\n",
            seconds, (long long)log_state.frames, seconds > 0 ? log_state.frames / seconds : 0.0,
            (long long)log_state.ticks, median, p99, log_state.slowest / 1e6, (long long)log_state.over_10ms);
    log_state.attempt_start = log_state.frame_start = 0;
    log_state.frames = log_state.ticks = log_state.over_10ms = log_state.slowest = 0;
    log_state.kept = 0;
}
