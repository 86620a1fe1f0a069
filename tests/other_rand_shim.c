/* Another C library's rand() and srand(), to be preloaded over the system's
 * (LD_PRELOAD): a 64-bit linear congruential generator giving the top 31
 * bits, as some C libraries have it. Anything that still deals from the C
 * library then deals another sequence. */
#include <stdint.h>

static uint64_t seed = 0;

void srand(unsigned s) { seed = s - 1; }

int rand(void) {
    seed = 6364136223846793005ULL * seed + 1;
    return (int)(seed >> 33);
}
