// qvsh entry (placeholder until the application frame lands).
#include <stdio.h>
#include <string.h>

#include "libpal/libpal.h"

int main(int argc, char **argv) {
    pl_init();
    if (argc > 1 && strcmp(argv[1], "-v") == 0) printf("1.0.2.0\n");
    pl_exit();
    return 0;
}
