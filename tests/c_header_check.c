/* The public headers compile as C99 and the entry point answers from C. */
#include <stdio.h>
#include <string.h>

#include "marlix.h"
#include "marlix_errors.h"

int main(void) {
    IP ip;
    EP ep;
    HP hp;
    memset(&ip, 0, sizeof ip);
    memset(&hp, 0, sizeof hp);
    hp.func = 3; /* unassigned: refused before Init */
    if (MARLIX(&hp) != MLX_NOT_INITIALISED || hp.stat != MLX_NOT_INITIALISED) {
        fprintf(stderr, "code 3 before Init: %d (%s)\n", hp.stat, marlix_error_text(hp.stat));
        return 1;
    }
    ip.func = INIT_XB;
    ip.JFTsize = 40;
    if (MARLIX(&ip) != 0 || ip.versionMarlix != MARLIX_VERSION || ip.exitPtr == 0) {
        fprintf(stderr, "Init failed: %d\n", ip.stat);
        return 1;
    }
    hp.func = 3;
    if (MARLIX(&hp) != MLX_INVALID_FUNCTION) return 1;
    /* The texts and names come from the same list as the constants. */
    if (strcmp(marlix_error_text(MLX_END_OF_INDEX), "end of index") != 0) return 1;
    if (strcmp(marlix_error_name(8503), "MLX_END_OF_INDEX") != 0) return 1;
    if (strcmp(marlix_error_text(8193), "the file was closed, but its changed header could not be written") != 0) return 1;
    if (strcmp(marlix_error_text(5), "access denied") != 0 || marlix_error_name(7) != NULL) return 1;
    if (strcmp(marlix_error_text(9999), "unknown result code") != 0) return 1;
    ep.func = EXIT_XB;
    ep.stat = 0;
    if (MARLIX(&ep) != 0) return 1;
    return 0;
}
