#include "alloc.h"

#include <cstdlib>

static long fail_at;  // 0: never fail
static long points;

int hm_alloc_fails(void) {
    points++;
    return fail_at != 0 && points == fail_at;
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
