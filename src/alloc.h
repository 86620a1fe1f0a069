// Every allocation the game makes goes through here, so that tests can make
// the n-th one fail and prove that each failure is handled and leaks nothing.
#pragma once

#include <cstddef>

// malloc, unless a test has armed a failure for this allocation point.
void *hm_malloc(size_t size);

// Counts one allocation point and tells whether it is the one armed to fail.
// For allocations that do not go through hm_malloc (Allegro bitmaps).
int hm_alloc_fails(void);

// Test seam: the n-th allocation point from now fails (1 is the next one);
// 0 disarms. Points are counted from the last call.
void hm_alloc_arm(long n);

// Allocation points counted since the last hm_alloc_arm.
long hm_alloc_points(void);
