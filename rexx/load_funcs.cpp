// MarlixLoadFuncs and MarlixDropFuncs: registration and deregistration of
// the package functions and of "mlx_" + name for every named entry of the
// name table.  The functions stay registered until MarlixDropFuncs,
// whatever the engine's state.
#include "rexx/exports.h"
#include "rexx/plugin.h"

namespace marlix::rexx {
namespace {

constexpr const char *kPackageFunctions[] = {"MarlixLoadFuncs", "MarlixDropFuncs"};

std::string FunctionName(const NameEntry &entry) {
  return std::string(kFunctionPrefix) + std::string(entry.name, strnlen(entry.name, sizeof entry.name));
}

}  // namespace
}  // namespace marlix::rexx

using namespace marlix::rexx;

MARLIX_REXX_EXPORT APIRET APIENTRY MarlixLoadFuncs(PCSZ, ULONG argc, PRXSTRING, PCSZ, PRXSTRING result) {
  if (result) result->strlength = 0;
  if (argc != 0) return kIncorrectCall;
  APIRET last = RXFUNC_OK;
  bool stopped = false;
  for (const char *package : kPackageFunctions) {
    last = RexxRegisterFunctionDll(package, kModuleName, package);
    if (last == RXFUNC_NOMEM) {
      stopped = true;
      break;
    }
  }
  if (!stopped) {
    const NameEntry *table = NameTable();
    for (uint32_t index = 1; index < kNameTableSize; ++index) {
      if (table[index].name[0] == 0) continue;
      last = RexxRegisterFunctionDll(FunctionName(table[index]).c_str(), kModuleName, kFunctionsProcedure);
      // Only a lack of memory stops the loop; "already registered" and
      // every other answer leave the name as it is.
      if (last == RXFUNC_NOMEM) {
        stopped = true;
        break;
      }
    }
  }
  if (result) SetResult(result, stopped ? std::to_string(last) : std::string("0"));
  return 0;
}

MARLIX_REXX_EXPORT APIRET APIENTRY MarlixDropFuncs(PCSZ, ULONG argc, PRXSTRING, PCSZ, PRXSTRING result) {
  if (result) result->strlength = 0;
  if (argc != 0) return kIncorrectCall;
  for (const char *package : kPackageFunctions) (void)RexxDeregisterFunction(package);
  const NameEntry *table = NameTable();
  for (uint32_t index = 1; index < kNameTableSize; ++index) {
    if (table[index].name[0] == 0) continue;
    (void)RexxDeregisterFunction(FunctionName(table[index]).c_str());
  }
  if (result) SetResult(result, "0");
  return 0;
}

// The same procedures under their upper-case export names.
MARLIX_REXX_EXPORT APIRET APIENTRY MARLIXLOADFUNCS(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING)
    __attribute__((alias("MarlixLoadFuncs")));
MARLIX_REXX_EXPORT APIRET APIENTRY MARLIXDROPFUNCS(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING)
    __attribute__((alias("MarlixDropFuncs")));
