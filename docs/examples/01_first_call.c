/* Guide chapter 1: the entry point, packs and result codes.
 * Start the engine, ask it two questions, show how a failure reads, stop. */
#include <stdio.h>
#include <string.h>

#include "marlix.h"
#include "marlix_errors.h"

int main(void) {
  /* Every call: a pack with func set, passed to MARLIX. */
  IP ip;
  memset(&ip, 0, sizeof ip);
  ip.func = INIT_XB;
  ip.JFTsize = 64; /* file handles this program may hold open */
  int32_t rc = MARLIX(&ip);
  if (rc != MLX_OK) {
    fprintf(stderr, "Init: %d (%s)\n", rc, marlix_error_text(rc));
    return 1;
  }
  printf("Marlix %u.%03u on platform %u\n", ip.versionMarlix / 1000, ip.versionMarlix % 1000, ip.versionOS);

  /* A system variable: how many files may be open at once. */
  QSP qsp;
  memset(&qsp, 0, sizeof qsp);
  qsp.func = QUERY_SYSVARS_XB;
  qsp.item = SYSVAR_HANDLE_CAPACITY;
  if (MARLIX(&qsp) != MLX_OK || qsp.itemValue != MLX_MAX_FILES) return 1;
  printf("files open at once: %lu\n", (unsigned long)qsp.itemValue);

  /* A failure: the result and stat both hold the code. */
  HP hp;
  memset(&hp, 0, sizeof hp);
  hp.func = CLOSE_DATA_XB;
  hp.handle = 12345; /* never opened */
  rc = MARLIX(&hp);
  printf("CloseData of a stranger: %d (%s), stat %d\n", rc, marlix_error_text(rc), hp.stat);
  if (rc != MLX_HANDLE_UNKNOWN || hp.stat != rc) return 1;

  /* Let other threads wait for the engine instead of failing with 640. */
  qsp.func = SET_SYSVARS_XB;
  qsp.item = SYSVAR_MUTEX_WAIT;
  qsp.itemValue = MLX_WAIT_FOREVER;
  if (MARLIX(&qsp) != MLX_OK) return 1;

  EP ep;
  memset(&ep, 0, sizeof ep);
  ep.func = EXIT_XB;
  MARLIX(&ep); /* closes whatever is still open */
  return 0;
}
