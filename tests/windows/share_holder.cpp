// A second process for the Windows tests under Wine: it opens a file through
// the engine and holds it (and, when asked, a lock) until the test says
// stop, so that the test's own opens and locks meet another program's.
//
//   share_holder.exe open     <file> <asMode>            <ready> <quit>
//   share_holder.exe lockdata <file> <dlMode> <recStart> <recCount> <ready> <quit>
//
// <ready> and <quit> name events: the holder sets <ready> once it holds the
// file (and lock), then waits for <quit> (30 s at most).  The exit code is 0,
// or the engine code that failed.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "marlix.h"

namespace {

constexpr DWORD kQuitWaitMs = 30000;

int32_t Hold(const char *ready_name, const char *quit_name) {
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, ready_name);
  HANDLE quit = OpenEventA(SYNCHRONIZE, FALSE, quit_name);
  if (ready == nullptr || quit == nullptr) return 1;
  SetEvent(ready);
  WaitForSingleObject(quit, kQuitWaitMs);
  CloseHandle(ready);
  CloseHandle(quit);
  return 0;
}

uint32_t Number(const char *text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 0)); }

}  // namespace

int main(int argc, char **argv) {
  IP ip{};
  ip.func = INIT_XB;
  if (MARLIX(&ip) != 0) return ip.stat;
  int32_t rc = 1;
  if (argc == 6 && std::strcmp(argv[1], "open") == 0) {
    DFP dfp{};
    dfp.func = OPEN_FILE_DOS_XB;
    dfp.filename = argv[2];
    dfp.asMode = Number(argv[3]);
    rc = MARLIX(&dfp);
    if (rc == 0) rc = Hold(argv[4], argv[5]);
  } else if (argc == 8 && std::strcmp(argv[1], "lockdata") == 0) {
    OP op{};
    op.func = OPEN_DATA_XB;
    op.filename = argv[2];
    op.asMode = 0x42;
    rc = MARLIX(&op);
    if (rc == 0) {
      LP lp{};
      lp.func = LOCK_DATA_XB;
      lp.handle = op.handle;
      lp.dlMode = Number(argv[3]);
      lp.recStart = Number(argv[4]);
      lp.recCount = Number(argv[5]);
      rc = MARLIX(&lp);
    }
    if (rc == 0) rc = Hold(argv[6], argv[7]);
  }
  EP ep{};
  ep.func = EXIT_XB;
  (void)MARLIX(&ep);
  return rc;
}
