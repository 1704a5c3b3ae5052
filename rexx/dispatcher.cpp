// MarlixFuncs, the single entry of every mlx_ function; the termination exit
// MarlixRexxExit; the common failure path; the process-exit clean-up.
//
// A call is dispatched by the name it was made under: the four-character
// prefix is skipped, the rest is looked up in the name table without regard
// to the case of a-z, and the entry's handler runs with the entry's function
// code.  A handler that took the common failure path has shut the engine
// down and set the failure flag; the call then fails with error 40.
// Otherwise the handler's result becomes the REXX result as unsigned decimal
// text (an Insert that failed at pack -2 gives 4294967294).
#include "rexx/exports.h"
#include "rexx/plugin.h"
#include "rexx/stems.h"

namespace marlix::rexx {
namespace {

bool g_failed = false;

}  // namespace

void SetFailed() { g_failed = true; }

bool TakeFailed() {
  bool failed = g_failed;
  g_failed = false;
  return failed;
}

bool RunExitHandler(int32_t *engine_result) {
  EP pack{};
  pack.func = EXIT_XB;
  int32_t rc = MARLIX(&pack);
  if (engine_result) *engine_result = rc;
  StemVars ep("mlx_EP.");
  bool ok = ep.SetNumber("func", pack.func);
  ok = ep.SetNumber("stat", pack.stat) && ok;
  ok = ep.SetNumber("rxAllocsLeft", AllocsLeft()) && ok;
  return ok;
}

int32_t Fail(Blocks &blocks) {
  // The shutdown comes first, so mlx_EP.rxAllocsLeft counts the blocks the
  // handler still held when it gave up; they are freed right after, and the
  // next mlx_Exit shows 0 again.
  (void)RunExitHandler(nullptr);
  SetFailed();
  blocks.FreeAll();
  return 0;
}

void RegisterTerminationExit() {
  // Drop authority 1: only this process may drop it.  Its result does not
  // matter: an already registered exit stays as it is.
  (void)RexxRegisterExitDll(kExitName, kModuleName, kExitProcedure, nullptr, RXEXIT_NONDROP);
}

// Shuts the engine down when the process ends (or the plug-in is unloaded)
// without a script having called mlx_Exit.  No variables are set; the Exit
// of an engine that is not running simply reports that.
__attribute__((destructor)) static void ProcessExitCleanUp() {
  EP pack{};
  pack.func = EXIT_XB;
  (void)MARLIX(&pack);
}

}  // namespace marlix::rexx

using namespace marlix::rexx;

MARLIX_REXX_EXPORT APIRET APIENTRY MarlixFuncs(PCSZ name, ULONG, PRXSTRING, PCSZ, PRXSTRING result) {
  if (result) result->strlength = 0;
  int32_t index = -1;
  if (name != nullptr && strnlen(name, 4) == 4) index = FindEntry(name + 4);
  const NameEntry *table = NameTable();
  if (index < 0 || table[index].handler == nullptr) {
    (void)TakeFailed();
    return kIncorrectCall;
  }
  int32_t value = table[index].handler(static_cast<uint32_t>(index - 1));
  if (TakeFailed()) return kIncorrectCall;
  if (result) SetResult(result, NumberText(static_cast<uint32_t>(value)));
  return 0;
}

MARLIX_REXX_EXPORT LONG APIENTRY MarlixRexxExit(LONG exit_number, LONG subfunction, PEXIT) {
  if (exit_number != RXTER || subfunction != RXTEREXT) return RXEXIT_NOT_HANDLED;
  if (!RunExitHandler(nullptr)) return RXEXIT_RAISE_ERROR;
  (void)RexxDeregisterExit(kExitName, kModuleName);
  return RXEXIT_HANDLED;
}

MARLIX_REXX_EXPORT APIRET APIENTRY MARLIXFUNCS(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING)
    __attribute__((alias("MarlixFuncs")));
MARLIX_REXX_EXPORT LONG APIENTRY MARLIXREXXEXIT(LONG, LONG, PEXIT) __attribute__((alias("MarlixRexxExit")));
