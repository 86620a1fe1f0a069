/* Prints the C library's first draws after srand(1): shows whether a
 * preloaded rand() is in effect. */
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    srand(1);
    for (int i = 0; i < 3; i++) printf("%d\n", rand());
    return 0;
}
