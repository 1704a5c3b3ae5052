// Small helpers the benchmarks share: the best time of each measurement,
// elapsed seconds, a pack call, and a fresh scratch directory.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "marlix.h"

namespace bench {

// Seconds of each named measurement, the best of the repetitions.
inline std::map<std::string, double> &BestTimes() {
  static std::map<std::string, double> best;
  return best;
}

inline void Keep(const std::string &name, double seconds) {
  auto &best = BestTimes();
  auto it = best.find(name);
  if (it == best.end() || seconds < it->second) best[name] = seconds;
}

inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

template <typename Pack>
int32_t Call(Pack &pack, uint32_t func) {
  pack.func = func;
  return MARLIX(&pack);
}

// A new directory under the system's temporary directory; aborts on failure.
inline std::string MakeScratchDir(const char *prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

}  // namespace bench
