/* A small program that initialises the engine, asks it a few questions and
 * exits: the shortest useful tour of the MARLIX entry point. */
#include <stdio.h>
#include <string.h>

#include "marlix.h"

int main(void) {
  IP ip;
  QSP qsp;
  MP mp;
  EP ep;

  memset(&ip, 0, sizeof ip);
  ip.func = INIT_XB;
  ip.JFTsize = 64;
  if (MARLIX(&ip) != 0) {
    printf("Init failed: %d\n", ip.stat);
    return 1;
  }
  printf("Marlix %u.%03u initialised (OS version %u)\n", ip.versionMarlix / 1000, ip.versionMarlix % 1000,
         ip.versionDOS);

  memset(&qsp, 0, sizeof qsp);
  qsp.func = QUERY_SYSVARS_XB;
  qsp.item = SYSVAR_HANDLE_CAPACITY;
  if (MARLIX(&qsp) == 0) printf("Handle table capacity: %lu files\n", (unsigned long)qsp.itemValue);

  memset(&mp, 0, sizeof mp);
  mp.func = MEMORY_XB;
  if (MARLIX(&mp) == 0) printf("Memory available: %u bytes\n", mp.memory);

  memset(&ep, 0, sizeof ep);
  ep.func = EXIT_XB;
  MARLIX(&ep);
  printf("Engine shut down.\n");
  return 0;
}
