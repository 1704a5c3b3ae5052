// An application that runs REXX scripts with the plug-in's termination
// exit in its exit list: when a script ends without mlx_Exit, the exit
// shuts the engine down (every open file's header written) and drops
// itself.
//
//   termination_exit_host <script leaving files open> <data file name>
//
// The first script only starts and stops the engine, which registers the
// exit "RexxExit"; the second names it in its exit list.  Exit code 0 when
// every check passed.
#define INCL_REXXSAA
#include <rexxsaa.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "marlix.h"

namespace {

int g_failures = 0;

void Expect(bool condition, const char *what) {
  if (condition) return;
  ++g_failures;
  std::printf("FAIL %s\n", what);
}

// Runs REXX source text held in memory; returns RexxStart's result.
long RunInstore(const char *source, PRXSYSEXIT exits, short *rc) {
  RXSTRING instore[2];
  MAKERXSTRING(instore[0], const_cast<char *>(source), std::strlen(source));
  MAKERXSTRING(instore[1], nullptr, 0);
  RXSTRING result{};
  long started = RexxStart(0, nullptr, "register_exit", instore, "SYSTEM", RXCOMMAND, exits, rc, &result);
  if (result.strptr) RexxFreeMemory(result.strptr);
  return started;
}

uint32_t RecordCountOnDisk(const char *path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char header[8] = {};
  file.read(reinterpret_cast<char *>(header), sizeof header);
  return header[4] | header[5] << 8 | header[6] << 16 | static_cast<uint32_t>(header[7]) << 24;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::printf("usage: %s <script> <data file>\n", argv[0]);
    return 2;
  }
  short rc = 0;
  const char *start_stop =
      "call RxFuncAdd 'MarlixLoadFuncs', 'MREXXI2', 'MarlixLoadFuncs'\n"
      "call MarlixLoadFuncs\n"
      "if mlx_Init() \\= 0 then exit 1\n"
      "if mlx_Exit() \\= 0 then exit 1\n"
      "exit 0\n";
  Expect(RunInstore(start_stop, nullptr, &rc) == 0 && rc == 0, "the start-stop script runs");
  unsigned short flag = 0;
  Expect(RexxQueryExit("RexxExit", "MREXXI2", &flag, nullptr) == RXEXIT_OK, "mlx_Init registered the exit");

  RXSYSEXIT exits[2] = {{const_cast<char *>("RexxExit"), RXTER}, {nullptr, RXENDLST}};
  RXSTRING args[1];
  MAKERXSTRING(args[0], argv[2], std::strlen(argv[2]));
  RXSTRING result{};
  long started = RexxStart(1, args, argv[1], nullptr, "SYSTEM", RXCOMMAND, exits, &rc, &result);
  if (result.strptr) RexxFreeMemory(result.strptr);
  Expect(started == 0, "the script with the exit list runs");
  Expect(rc == 0, "the script leaves its files open and ends normally");

  // The engine is down: every function but Init is refused.
  MP memory{};
  memory.func = MEMORY_XB;
  Expect(MARLIX(&memory) == MLX_NOT_INITIALISED, "the exit shut the engine down");
  Expect(RecordCountOnDisk(argv[2]) == 3, "closing the file wrote its record count");
  Expect(RexxQueryExit("RexxExit", "MREXXI2", &flag, nullptr) == RXEXIT_NOTREG, "the exit dropped itself");

  if (g_failures == 0) std::printf("termination exit: all checks passed\n");
  return g_failures == 0 ? 0 : 1;
}
