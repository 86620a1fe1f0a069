#include "alloc.h"

#include <atomic>
#include <cstdlib>

// The solver allocates from two threads at once, so the count is atomic;
// tests arm a failure only while one thread runs.
static long fail_at;  // 0: never fail
static std::atomic<long> points;

int hm_alloc_fails(void) {
    long point = points.fetch_add(1, std::memory_order_relaxed) + 1;
    return fail_at != 0 && point == fail_at;
}

void *hm_malloc(size_t size) {
    if (hm_alloc_fails()) return nullptr;
    return malloc(size);
}

void hm_alloc_arm(long n) {
    fail_at = n;
    points = 0;
}

long hm_alloc_points(void) { return points; }
