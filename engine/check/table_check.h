// The whole check of a table: its data file, its memo file and any number
// of its indexes, with one pass over the records feeding every check.
// Used by `marlix check` and `marlix repair`, and by the tests' fixture.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/check/check_report.h"
#include "engine/check/data_check.h"
#include "engine/check/index_check.h"
#include "engine/check/memo_check.h"

namespace marlix::check {

struct TableCheckOptions {
  DataCheckOptions data;
  MemoCheckOptions memo;
  bool record_tags = true;  // check every record's tag byte
  bool check_memo = true;   // check the memo file when the version byte names one
  std::string memo_path;    // empty: MemoPathOf(the data file's facts)
  // The records of each index checked apart are split into this many parts,
  // each checked on a thread of its own (0: by the cores, at most 4, none
  // smaller than 65,536 records).
  uint32_t record_parts = 0;
};

// An open index to check against the data file (linked to it), and the
// name its findings carry.
struct TableIndex {
  IndexControlBlock *icb = nullptr;
  std::string label;
};

struct TableFacts {
  DataFacts data;
  bool memo_checked = false;
  bool memo_missing = false;
  std::string memo_path;  // the memo file checked, when the version byte names one
  MemoFacts memo;
  std::vector<size_t> index_findings;  // per index of the call
  std::vector<bool> index_tree_sound;  // per index: the tree checker passed
  std::vector<bool> index_apart;       // per index: checked on a thread of its own
};

// Progress: records done of the total.
using CheckProgress = std::function<void(uint64_t done, uint64_t total)>;

// Checks the table of `data_path`.  kReadable: every finding is in
// `report` (index findings prefixed with their label), in the order of one
// pass: the data file's header and size, each index as a whole, then
// record by record its tag byte, its memo references and each index's keys,
// then the memo file.  Otherwise *why says why the data file could not be
// checked.  A memo file that cannot be read is a finding, not a failure of
// the call.
// Each index whose checker may run apart (IndexChecker::RunsApart) is
// checked on threads of its own, started and joined within the call; the
// findings are the same either way.  Requires the engine mutex held, or the
// caller is the only thread using the engine.
Verdict CheckTable(const std::string &data_path, const std::vector<TableIndex> &indexes,
                   const TableCheckOptions &options, TableFacts *facts, CheckReport *report, std::string *why,
                   const CheckProgress &progress = nullptr);

}  // namespace marlix::check
