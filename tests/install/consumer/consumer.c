/* A program built against an installed (or added) Marlix: it sees only the
 * public headers, makes a data file with a memo file and reads it back. */
#include <stdio.h>
#include <string.h>

#include "marlix.h"
#include "marlix_errors.h"

#if defined(__has_include)
#if __has_include("engine/core/dispatch_table.h")
#error "the engine's own headers are visible to a consumer"
#endif
#endif

/* Turns a result code into a truth value: 0 gives 0, while anything else is printed to stderr with
   its text and gives 1, so a caller can write "if (Check(...)) return 1". */
static int Check(const char *what, int32_t rc) {
  if (rc != 0) fprintf(stderr, "%s: %d (%s)\n", what, rc, marlix_error_text(rc));
  return rc != 0;
}

int main(int argc, char **argv) {
  const char *name = argc > 1 ? argv[1] : "consumer.dbf";
  IP ip;
  memset(&ip, 0, sizeof ip);
  ip.func = INIT_XB;
  if (Check("Init", MARLIX(&ip))) return 1;

  FD field;
  memset(&field, 0, sizeof field);
  strcpy(field.fieldName, "NOTE");
  field.fieldType = MLX_FIELD_MEMO;
  field.fieldLen = 10;
  CDP cdp;
  memset(&cdp, 0, sizeof cdp);
  cdp.func = CREATE_DATA_XB;
  cdp.filename = name;
  cdp.noFields = 1;
  cdp.fieldListPtr = &field;
  cdp.fileID = MLX_DBF_IV_MEMO;
  if (Check("CreateData", MARLIX(&cdp))) return 1;

  OP op;
  memset(&op, 0, sizeof op);
  op.func = OPEN_DATA_XB;
  op.filename = name;
  op.asMode = MLX_OPEN_READ_WRITE | MLX_DENY_NONE;
  if (Check("OpenData", MARLIX(&op))) return 1;

  char text[] = "kept in the memo file";
  MDP mdp;
  memset(&mdp, 0, sizeof mdp);
  mdp.func = ADD_MEMO_XB;
  mdp.dbfHandle = op.handle;
  mdp.memoData = text;
  mdp.memoBytes = (uint32_t)strlen(text);
  if (Check("AddMemo", MARLIX(&mdp))) return 1;
  /* Zeroed, and one byte larger than the longest read asked for below (63 bytes), so strcmp finds
     a terminating 0 after the text. */
  char back[64] = {0};
  /* The block is reused without clearing it: the data-file handle, and whatever AddMemo left in
     it, carry over to the read. */
  mdp.func = GET_MEMO_XB;
  mdp.memoData = back;
  mdp.memoOffset = 0;
  mdp.memoBytes = sizeof back - 1;
  if (Check("GetMemo", MARLIX(&mdp)) || strcmp(back, text) != 0) return 1;

  /* The initialisers are positional: func, then 0, then the handle, so they depend on the order of
     the struct's members. */
  HP hp = {CLOSE_DATA_XB, 0, op.handle};
  if (Check("CloseData", MARLIX(&hp))) return 1;
  EP ep = {EXIT_XB, 0};
  MARLIX(&ep);
  /* Result codes have their message in marlix_errors.h. */
  printf("Marlix %u ok; 8503 reads \"%s\"\n", ip.versionMarlix, marlix_error_text(MLX_END_OF_INDEX));
  return 0;
}
