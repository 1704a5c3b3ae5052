// Shared declarations of the REXX plug-in: the name table, the per-process
// state (allocation count and failure flag), the block allocator every
// handler uses, and the common failure path.
//
// The plug-in is a client of the public entry point only: every engine call
// goes through MARLIX with a pack of marlix.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "marlix.h"

namespace marlix::rexx {

// A handler of one or more mlx_ functions.  `code` is the function code the
// call was made for.  Returns the value the REXX call reports (MARLIX's
// result, a failed preparatory call's code, or a system error code); when
// the handler took the common failure path the return value is ignored.
using Handler = int32_t (*)(uint32_t code);

// One entry of the name table: a 20-byte zero-padded name (empty marks an
// unused function code) and its handler (null for a registered function
// without one).
struct NameEntry {
  char name[20];
  Handler handler;
};

// 115 entries: entry 0 is the termination exit, entry n (1..114) belongs to
// function code n - 1.
inline constexpr uint32_t kNameTableSize = 115;
const NameEntry *NameTable();

inline constexpr const char kModuleName[] = "MREXXI2";
inline constexpr const char kFunctionPrefix[] = "mlx_";
inline constexpr const char kExitName[] = "RexxExit";
inline constexpr const char kExitProcedure[] = "MarlixRexxExit";
inline constexpr const char kFunctionsProcedure[] = "MarlixFuncs";

// The REXX call result that makes the interpreter raise error 40.
inline constexpr unsigned long kIncorrectCall = 40;

// Finds `name` (the called name without its four-character prefix) among
// entries 1..114, letters a-z compared as upper case.  Returns the entry
// index or -1.
int32_t FindEntry(const char *name);

// Number of the plug-in's memory blocks allocated and not yet freed.
uint32_t AllocsLeft();

// The failure flag: set by the common failure path, read and cleared by the
// dispatcher after each handler.
void SetFailed();
bool TakeFailed();

// The blocks one handler call owns.  Every block is zero-filled, counted in
// AllocsLeft, and freed when the owner goes out of scope (or by FreeAll), so
// no path of a handler leaves a block behind.
class Blocks {
 public:
  Blocks() = default;
  Blocks(const Blocks &) = delete;
  Blocks &operator=(const Blocks &) = delete;
  ~Blocks() { FreeAll(); }

  // A zero-filled block of `size` bytes, or null when the system refuses it
  // (a size of 0 is always refused).  `error` receives the system code of a
  // refusal (8 for no memory, 87 for a size of 0).
  void *Allocate(size_t size, int32_t *error = nullptr);

  void FreeAll();

 private:
  static constexpr int kMaxBlocks = 260;
  void *blocks_[kMaxBlocks] = {};
  int count_ = 0;
};

// The work of mlx_Exit: the engine's Exit, then mlx_EP.func, mlx_EP.stat and
// mlx_EP.rxAllocsLeft.  Returns false when one of the variables could not be
// set.  `engine_result` receives MARLIX's result when not null.
bool RunExitHandler(int32_t *engine_result);

// The common failure path: shuts the engine down as mlx_Exit does (so
// mlx_EP.rxAllocsLeft counts the blocks still held), sets the failure flag
// and frees the call's blocks, so the REXX call fails with error 40.
// Returns 0 for the handler to pass on (the dispatcher ignores it).
int32_t Fail(Blocks &blocks);

// Registers the termination exit (after mlx_Init, whatever Init reported).
void RegisterTerminationExit();

}  // namespace marlix::rexx
