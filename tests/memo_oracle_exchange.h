// What the memo oracle tests share with the independent tools they run: the
// folder of the oracle scripts, a check that a tool starts at all, and the
// exchange format of memo contents, one line of hexadecimal digits per record.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace memo_test {

inline const std::string kOracleDir = std::string(MARLIX_SOURCE_DIR) + "/tests/oracle/";

// Whether `command` runs and exits 0 (its output is thrown away).
inline bool ToolWorks(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline std::string Hex(const std::string &s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string Unhex(const std::string &h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// One memo a line, in hexadecimal.
inline void WriteLines(const std::string &path, const std::vector<std::string> &memos) {
  std::ofstream out(path, std::ios::trunc);
  for (const std::string &m : memos) out << Hex(m) << "\n";
}

inline std::vector<std::string> ReadLines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> memos;
  for (std::string line; std::getline(in, line);) memos.push_back(Unhex(line));
  return memos;
}

}  // namespace memo_test
