// The files a subcommand works on, opened through the engine's entry
// point: the engine itself (Init and Exit), a data file with its fields,
// and an index.  Each prints its own failure as "marlix: FILE: ..." and
// hands back the exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/check/data_check.h"
#include "marlix.h"

namespace marlix::tool {

// Init on construction, Exit on destruction.
class Engine {
 public:
  Engine();
  ~Engine();
  bool Ok() const { return rc_ == 0; }
  int32_t Code() const { return rc_; }

 private:
  int32_t rc_;
};

struct Field {
  std::string name;
  char type = 0;
  uint32_t length = 0;
  uint32_t decimals = 0;
  uint32_t offset = 0;  // in the record, after the tag byte at 0
};

// Reads the header facts of `path` with the checker and turns a file that
// is not a data file into its message.  Returns kExitOk or kExitFailed.
int ReadFacts(const std::string &path, check::DataFacts *facts);

class Table {
 public:
  Table() = default;
  Table(const Table &) = delete;
  Table &operator=(const Table &) = delete;
  ~Table();

  // Opens `path` (read-only unless `write`).  Returns an exit status.
  int Open(const std::string &path, bool write);
  void Close();

  const std::string &Path() const { return path_; }
  uint32_t Handle() const { return handle_; }
  uint32_t Records() const;
  uint32_t RecordLength() const { return record_length_; }
  const std::vector<Field> &Fields() const { return fields_; }
  const check::DataFacts &Facts() const { return facts_; }
  bool HasMemoFile() const { return memo_open_; }

  // GetRecord of `rec_no` into `record` (RecordLength bytes).
  int32_t Read(uint32_t rec_no, uint8_t *record) const;
  // The whole memo `memo_no`.
  int32_t Memo(uint32_t memo_no, std::string *text) const;

 private:
  std::string path_;
  uint32_t handle_ = 0;
  uint32_t record_length_ = 0;
  bool memo_open_ = false;
  std::vector<Field> fields_;
  check::DataFacts facts_;
};

class Index {
 public:
  Index() = default;
  Index(const Index &) = delete;
  Index &operator=(const Index &) = delete;
  ~Index();

  // Opens `path` linked to `data` (or to no data file when null).
  int Open(const std::string &path, const Table *data, bool write);
  void Close();
  uint32_t Handle() const { return handle_; }
  const std::string &Path() const { return path_; }
  // StatIndex now.
  SIP Stat() const;

 private:
  std::string path_;
  uint32_t handle_ = 0;
};

// The status SDP of an open data file.
SDP StatData(uint32_t handle);

// Helpers for the packs.
int32_t HandleCall(uint32_t func, uint32_t handle);
int32_t SetSysVar(uint32_t item, uintptr_t value);
uintptr_t QuerySysVar(uint32_t item);

}  // namespace marlix::tool
