// The plug-in's four exports, with the interpreter's calling conventions.
// Each is exported under its mixed-case procedure name (the name scripts
// pass to RxFuncAdd and the plug-in passes at registration) and under the
// upper-case form of that name.
#pragma once

#define INCL_RXFUNC
#define INCL_RXSYSEXIT
#define INCL_RXSHV
#include <rexxsaa.h>

#include <cstddef>
#include <cstring>
#include <string>

#define MARLIX_REXX_EXPORT extern "C" __attribute__((visibility("default")))

MARLIX_REXX_EXPORT APIRET APIENTRY MarlixLoadFuncs(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
MARLIX_REXX_EXPORT APIRET APIENTRY MarlixDropFuncs(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
MARLIX_REXX_EXPORT APIRET APIENTRY MarlixFuncs(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
MARLIX_REXX_EXPORT LONG APIENTRY MarlixRexxExit(LONG exit_number, LONG subfunction, PEXIT parameters);

namespace marlix::rexx {

// Writes `text` as a function result.  The interpreter hands over a buffer of
// RXAUTOBUFLEN bytes; a longer text (never the case here) gets its own block.
inline void SetResult(PRXSTRING result, const std::string &text) {
  if (result->strptr == nullptr || result->strlength < text.size()) {
    char *block = static_cast<char *>(RexxAllocateMemory(text.size() + 1));
    if (block == nullptr) {
      result->strlength = 0;
      return;
    }
    result->strptr = block;
  }
  std::memcpy(result->strptr, text.data(), text.size());
  result->strlength = text.size();
}

}  // namespace marlix::rexx
