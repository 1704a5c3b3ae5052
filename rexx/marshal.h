// Helpers shared by the handlers of marshal_*.cpp.
//
// Every handler follows one pattern: read the inputs in their documented
// order (a failed read or a refused value takes the common failure path),
// set the pack's func and the stem's func variable, call MARLIX, set the
// stem's stat variable and then the outputs, and return MARLIX's result.
#pragma once

#include <cstdint>

#include "marlix.h"
#include "rexx/plugin.h"
#include "rexx/stems.h"

namespace marlix::rexx {

// Capacities of the text inputs; a file-name buffer has one more byte,
// always zero, after its capacity.
inline constexpr size_t kNameCapacity = 259;      // filename of CDP, OP, CIP
inline constexpr size_t kLongNameCapacity = 263;  // filename of CP, DFP; DFP.newName
inline constexpr size_t kKeyExpCapacity = 249;    // CIP.keyExp
inline constexpr size_t kKeyBufferSize = 64;      // an AccessPack's key buffer
inline constexpr size_t kStatTextMax = 259;       // names and expressions StatData/StatIndex report

// Sets func in the pack and in the stem, then calls the engine.
template <class Pack>
int32_t CallEngine(StemVars &vars, Pack &pack, uint32_t code) {
  pack.func = code;
  (void)vars.SetNumber("func", code);
  return MARLIX(&pack);
}

// The preparatory status calls, each with a pack of its own.
inline int32_t StatDataOf(uint32_t handle, SDP *sdp) {
  *sdp = SDP{};
  sdp->func = STAT_DATA_XB;
  sdp->handle = handle;
  return MARLIX(sdp);
}

inline int32_t StatIndexOf(uint32_t handle, SIP *sip) {
  *sip = SIP{};
  sip->func = STAT_INDEX_XB;
  sip->handle = handle;
  return MARLIX(sip);
}

// The key length a StatIndex reported, never more than the key buffer
// holds (a damaged header could report more).
inline size_t KeyBytes(const SIP &sip) { return sip.keyLength < kKeyBufferSize ? sip.keyLength : kKeyBufferSize; }

}  // namespace marlix::rexx
