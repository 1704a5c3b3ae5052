// What every fuzz target shares: a scratch directory, whole-file writes
// straight to the system, an engine session per input, and small wrappers
// around the entry point with bounded loops.
//
// Each target is a plain LLVMFuzzerTestOneInput: under libFuzzer (clang,
// `make fuzz`) it is driven by coverage; in the test suite replay_main.cpp
// runs the committed corpora through the same function.  A target never
// trusts what the engine reads from its input: it only calls MARLIX and
// checks that every answer is 0 or a code, and every length it is given
// fits the buffer it passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "marlix.h"

namespace marlix::fuzz {

// The longest key the engine builds, plus room for a duplicates enumerator.
inline constexpr uint32_t kKeyBufferSize = 80;
// Bounds that keep one input fast whatever its header claims.
inline constexpr uint32_t kMaxRecordsVisited = 256;
inline constexpr uint32_t kMaxKeysVisited = 512;
inline constexpr uint32_t kMaxFields = 64;

// Makes a private scratch directory the current one, once per process.
void EnterScratchDirectory();
// Writes `size` bytes to `name` (replacing it), straight to the system.
void WriteWholeFile(const std::string &name, const uint8_t *data, size_t size);
std::vector<uint8_t> ReadWholeFile(const std::string &name);
void RemoveFile(const std::string &name);

// Init on construction, Exit (which closes every file left open) on
// destruction; both through the entry point.
class EngineSession {
 public:
  EngineSession();
  ~EngineSession();
  EngineSession(const EngineSession &) = delete;
  EngineSession &operator=(const EngineSession &) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Aborts (a finding) when `code` is not a value the entry point may return
// for a single-pack function: 0, an operating-system code or an engine code.
// The message names function `func` (the pack's function code).
void RequirePlausibleCode(int32_t code, uint32_t func);

// Entry-point wrappers; each returns the call's result.
int32_t OpenData(const char *name, uint32_t *handle);
int32_t OpenIndex(const char *name, uint32_t data_handle, uint32_t *handle);
int32_t CreateIndex(const char *name, const char *key_expression, uint32_t data_handle, uint32_t sort_function,
                    uint32_t node_size);
int32_t HandleCall(uint32_t func, uint32_t handle);
int32_t StatData(uint32_t handle, SDP *out);
int32_t StatIndex(uint32_t handle, SIP *out);
int32_t RecordCall(uint32_t func, uint32_t handle, int32_t *rec_no, void *record);
int32_t KeyCall(uint32_t func, uint32_t handle, void *key, int32_t *rec_no, void *record = nullptr);
int32_t MemoCall(uint32_t func, uint32_t data_handle, uint32_t *memo_no, uint32_t offset, uint32_t *bytes,
                 void *buffer);

// Reads the header, every field descriptor and up to kMaxRecordsVisited
// records of an open data file.
void VisitDataFile(uint32_t handle);
// Walks an open index from the first key forwards and from the last key
// backwards (each bounded), and looks up the keys it met.
void VisitIndex(uint32_t handle);

// A data file of the engine's own making, created once per process and kept
// as bytes: SSN C 9, LNAME C 16, SALARY N 8, NOTES M 10 (version 0x8B), with
// `records` records and, when `with_index`, an index on LNAME beside it.
struct Template {
  std::vector<uint8_t> data;
  std::vector<uint8_t> memo;
  std::vector<uint8_t> index;
};
const Template &EmployeeTemplate();
// Writes the template's files as `data_name` / its memo / `index_name`.
void LayTemplate(const Template &t, const char *data_name, const char *index_name);

}  // namespace marlix::fuzz
