/* The public headers compile as C99 and the entry point answers from C. */
#include <stdio.h>
#include <string.h>

#include "marlix.h"
#include "marlix_errors.h"

/* The named values are the numbers the engine documents (C99: a negative
 * array size fails the compile). */
#define HEADER_CHECK(name, cond) typedef char header_check_##name[(cond) ? 1 : -1]
HEADER_CHECK(open_mode, (MLX_OPEN_READ_WRITE | MLX_DENY_NONE) == 66);
HEADER_CHECK(open_alias,
             (int)MLX_DENY_READ_WRITE == (int)MARLIX_SHARE_DENY_READ_WRITE && MLX_OPEN_WRITE_THROUGH == 0x4000);
HEADER_CHECK(memo_file,
             MLX_DBF_HAS_MEMO(MLX_DBF_IV_MEMO) && MLX_DBF_HAS_MEMO(MLX_DBF_III_MEMO) && !MLX_DBF_HAS_MEMO(MLX_DBF_III));
HEADER_CHECK(sort_dup, (MLX_SORT_BYTES | MLX_SORT_DUPLICATES) == 0x10001);
HEADER_CHECK(sort_ansi, (MLX_SORT_NATIONAL | MLX_SORT_ANSI) == 0x20002);
HEADER_CHECK(sort_len, (MLX_SORT_BYTES | MLX_SORT_KEY_LENGTH(8)) == 0x801);
HEADER_CHECK(same_record, (uint32_t)MLX_INSERT_SAME_RECORD == 0x80000000u && MLX_INSERT_NEW_RECORD == 0);
HEADER_CHECK(existing_record, MLX_INSERT_EXISTING_RECORD(7) == -7);
HEADER_CHECK(keep_names, MLX_OPEN_KEEP_FIELD_NAMES == MARLIX_KEEP_FIELD_NAMES);
HEADER_CHECK(nodes, MLX_NODE_512 == 512 && MLX_NODE_2048 == 2048 && MLX_LOCK_SHARED == 1);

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
  if (strcmp(marlix_error_text(8193), "the file was closed, but its changed header could not be written") != 0)
    return 1;
  if (strcmp(marlix_error_text(5), "access denied") != 0 || marlix_error_name(7) != NULL) return 1;
  if (strcmp(marlix_error_text(9999), "unknown result code") != 0) return 1;
  ep.func = EXIT_XB;
  ep.stat = 0;
  if (MARLIX(&ep) != 0) return 1;
  return 0;
}
