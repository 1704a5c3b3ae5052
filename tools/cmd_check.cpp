// marlix check and marlix repair.  Both open the table through the entry
// point (read-only for check) and run the engine's table check
// (engine/check/table_check.h); repair then mends the data and memo files
// with the engine's repairs and rebuilds indexes through Reindex.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "engine/check/repair.h"
#include "engine/check/table_check.h"
#include "engine/data/data_file.h"
#include "engine/index/index_file.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/table.h"

namespace marlix::tool {
namespace {

// What one check found.
struct CheckOutcome {
  int status = kExitOk;  // 0 sound, 1 problems, 2 not readable
  check::TableFacts facts;
  check::CheckReport report;
  // Runs parallel to the index paths given to RunCheck, so the same position means the same file
  // here, in RepairCommand and in RebuildIndexes.
  std::vector<bool> index_bad;  // per --index: needs a rebuild
};

// Tests the first four bytes before the engine sees the file. A file shorter than that is refused
// like one with other content, so repair never rebuilds over a file that lacks the signature.
bool HasIndexSignature(const std::string &path, std::string *why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = std::strerror(errno);
    return false;
  }
  char id[4] = {};
  in.read(id, 4);
  if (in.gcount() != 4 || std::memcmp(id, "31ch", 4) != 0) {
    *why = "not an index file";
    return false;
  }
  return true;
}

// Works in stages: index signatures, the data file's facts, the engine's opens, then CheckTable. A
// failure in the first two, or an unreadable verdict, gives kExitFailed; a refused open becomes a
// finding and the check goes on. Callers test for kExitFailed first, because the report is then
// incomplete or empty.
CheckOutcome RunCheck(const std::string &data_path, const std::vector<std::string> &index_paths, bool quiet) {
  CheckOutcome out;
  out.index_bad.assign(index_paths.size(), false);
  for (const std::string &path : index_paths) {
    std::string why;
    if (!HasIndexSignature(path, &why)) {
      out.status = Fail(path, why);
      return out;
    }
  }
  Engine engine;
  if (!engine.Ok()) {
    out.status = kExitFailed;
    return out;
  }
  check::DataFacts pre;
  // Only the result matters here; the facts handed back to the caller are filled by CheckTable
  // below.
  if (ReadFacts(data_path, &pre) != kExitOk) {
    out.status = kExitFailed;
    return out;
  }
  // The engine's open: a refusal is a finding, and the indexes then go unchecked.
  OP op{};
  op.func = OPEN_DATA_XB;
  op.filename = data_path.c_str();
  op.asMode = MLX_OPEN_READ_ONLY | MLX_DENY_NONE;
  int32_t rc = MARLIX(&op);
  // A table whose memo did not open still has a usable handle, so its indexes can be opened and
  // checked.
  const bool data_open = rc == 0 || rc == MLX_MEMO_NOT_OPENED;
  std::vector<std::unique_ptr<Index>> indexes;
  std::vector<check::TableIndex> checked;
  // Maps a place in `checked` back to its place in index_paths, as refused indexes are left out of
  // `checked`. With three paths and the second refused, checked_of is {0, 2}, so findings for
  // checked index 1 mark index_bad[2].
  std::vector<size_t> checked_of;
  std::vector<std::string> open_findings;
  if (!data_open) open_findings.push_back(data_path + ": the engine cannot open it: " + CodeText(rc));
  for (size_t i = 0; i < index_paths.size(); ++i) {
    if (!data_open) {
      // There is no data handle to link the index to, so it is marked for a rebuild without being
      // tried.
      out.index_bad[i] = true;
      continue;
    }
    OP ip{};
    ip.func = OPEN_INDEX_XB;
    ip.filename = index_paths[i].c_str();
    ip.asMode = MLX_OPEN_READ_ONLY | MLX_DENY_NONE;
    ip.xbLink = static_cast<int32_t>(op.handle);
    rc = MARLIX(&ip);
    IndexControlBlock *icb = nullptr;
    if (rc != 0 || FindIndexFile(ip.handle, &icb) != 0) {
      open_findings.push_back(index_paths[i] + ": the engine cannot open it: " + CodeText(rc));
      out.index_bad[i] = true;
      continue;
    }
    checked.push_back(check::TableIndex{icb, index_paths[i]});
    checked_of.push_back(i);
  }
  check::TableCheckOptions options;
  std::string why;
  Progress progress("check", quiet);
  const check::Verdict verdict =
      check::CheckTable(data_path, checked, options, &out.facts, &out.report, &why,
                        [&progress](uint64_t done, uint64_t total) { progress.Update(done, total); });
  progress.Finish();
  for (size_t k = 0; k < checked.size(); ++k) {
    // The size test covers an index_findings list shorter than `checked`, as when the check ended
    // before reaching the indexes.
    if (k < out.facts.index_findings.size() && out.facts.index_findings[k] > 0) out.index_bad[checked_of[k]] = true;
  }
  // Exit (at the end of this scope) closes the engine's read-only opens.
  if (verdict != check::Verdict::kReadable) {
    out.status = Fail(data_path, why);
    return out;
  }
  // Added before Sound() is asked, so that a refused open counts as a problem. The line goes
  // through "%s" because a path in it may contain a percent sign.
  for (const std::string &line : open_findings) out.report.Add("%s", line.c_str());
  out.status = out.report.Sound() ? kExitOk : kExitProblems;
  return out;
}

// Prints the findings, each with the file it concerns, and the count.
void PrintFindings(const std::string &data_path, const std::vector<std::string> &index_paths,
                   const check::CheckReport &report) {
  for (const std::string &line : report.Lines()) {
    // rfind with position 0 matches only at the start of the line, so a path mentioned further on
    // does not count as a label.
    bool labelled = line.rfind(data_path + ": ", 0) == 0;
    for (const std::string &ix : index_paths) labelled = labelled || line.rfind(ix + ": ", 0) == 0;
    if (labelled) {
      std::printf("%s\n", line.c_str());
    } else {
      std::printf("%s: %s\n", data_path.c_str(), line.c_str());
    }
  }
}

// The sound branch can call all the named indexes checked, because one that could not be opened
// would have added a finding.
void PrintSummary(const std::string &data_path, const CheckOutcome &outcome, size_t indexes) {
  if (outcome.report.Sound()) {
    std::printf("%s: sound (%s, %s checked)\n", data_path.c_str(),
                check::Counted(outcome.facts.data.count, "record", "records").c_str(),
                check::Counted(indexes, "index", "indexes").c_str());
  } else {
    std::printf("%s: %s found\n", data_path.c_str(),
                check::Counted(outcome.report.Count(), "problem", "problems").c_str());
  }
}

bool Exists(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// Copies `path` to the first free name of PATH.bak, PATH.bak.1, ...
bool Backup(const std::string &path, std::string *copy, std::string *why) {
  // Earlier backups are kept: if PATH.bak and PATH.bak.1 exist, the loop stops at PATH.bak.2.
  std::string name = path + ".bak";
  for (int n = 1; Exists(name); ++n) name = path + ".bak." + std::to_string(n);
  std::ifstream in(path, std::ios::binary);
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  if (!in || !out) {
    *why = "cannot write the backup " + name;
    return false;
  }
  out << in.rdbuf();
  // Flushed before the test so that a write error still held in the buffer, such as a full disk,
  // shows up in the stream state.
  out.flush();
  if (!out) {
    *why = "cannot write the backup " + name;
    return false;
  }
  *copy = name;
  return true;
}

// Reindex of one open index, with progress.
int32_t Rebuild(uint32_t index_handle, bool quiet) {
  Progress progress("reindex", quiet);
  // The engine's progress output now points at a local object, so it must be reset to null before
  // this function returns.
  ShowEngineProgress(&progress);
  AP ap{};
  ap.func = REINDEX_XB;
  ap.handle = index_handle;
  int32_t rc = MARLIX(&ap);
  // A positive result within the list limit is not itself the error code; the pack's own stat is,
  // and callers compare that with 0.
  if (rc > 0 && rc <= MLX_MAX_LIST_PACKS) rc = ap.stat;
  ShowEngineProgress(nullptr);
  return rc;
}

// An index the engine cannot open is made again from what its header
// still says (key expression, sort function, collate table, node size).
int32_t Recreate(const std::string &path, uint32_t data_handle, std::string *why) {
  std::ifstream in(path, std::ios::binary);
  uint8_t h[1024] = {};
  in.read(reinterpret_cast<char *>(h), sizeof h);
  // The whole 1024-byte header must be in memory, since the collate table is taken from its second
  // half after the file is gone.
  if (in.gcount() != sizeof h) {
    *why = "its header is cut off; create it again with marlix create-index";
    return MLX_NOT_AN_INDEX;
  }
  in.close();
  auto word = [&h](size_t at) {
    // Reads a little-endian 32-bit value: bytes 00 04 00 00 give 1024. The top byte is cast first
    // so that its shift cannot run into the sign bit of an int.
    return static_cast<uint32_t>(h[at]) | h[at + 1] << 8 | h[at + 2] << 16 | static_cast<uint32_t>(h[at + 3]) << 24;
  };
  // One byte longer than the 160 copied, so the expression is terminated even when it fills the
  // field.
  char expr[161] = {};
  std::memcpy(expr, h + 0x15C, 160);
  if (expr[0] == 0) {
    *why = "its key expression is lost; create it again with marlix create-index";
    return MLX_NOT_AN_INDEX;
  }
  uint32_t node_size = word(0x04);
  // A header value other than the three accepted sizes falls back to 512 and does not stop the
  // rebuild.
  if (node_size != 512 && node_size != 1024 && node_size != 2048) node_size = 512;
  const bool collate = word(0x1FC) == 256;
  // Deletion waits until the header is complete and the key expression present, so either of those
  // refusals leaves the file in place. From here on, h and expr hold what the create call needs.
  if (unlink(path.c_str()) != 0) {
    *why = std::strerror(errno);
    return MLX_OS_ACCESS_DENIED;
  }
  CIP cip{};
  cip.func = CREATE_INDEX_XB;
  cip.filename = path.c_str();
  cip.keyExp = expr;
  cip.xbLink = static_cast<int32_t>(data_handle);
  // The mask keeps just the sort type, duplicates and ANSI bits; other bits in the stored word do
  // not reach the engine.
  cip.sortFunction = word(0x28) & (MLX_SORT_TYPE_MASK | MLX_SORT_DUPLICATES | MLX_SORT_ANSI);
  cip.codePage = collate ? word(0x20) : 0;
  cip.countryCode = collate ? word(0x24) : 0;
  cip.collateTable = collate ? h + 0x200 : nullptr;
  cip.nodeSize = node_size;
  const int32_t rc = MARLIX(&cip);
  if (rc != 0) *why = "cannot create it again: " + CodeText(rc);
  return rc;
}

// Handles each bad index on its own: a failure is reported and noted in the status, and the loop
// moves on. A later success does not reset the status, so one failure is enough to make the result
// kExitFailed.
int RebuildIndexes(const std::string &data_path, const std::vector<std::string> &index_paths,
                   const std::vector<bool> &bad, bool quiet, check::CheckReport *changes) {
  Engine engine;
  if (!engine.Ok()) return kExitFailed;
  Table table;
  if (int rc = table.Open(data_path, true); rc != kExitOk) return rc;
  int status = kExitOk;
  for (size_t i = 0; i < index_paths.size(); ++i) {
    if (!bad[i]) continue;
    const std::string &path = index_paths[i];
    OP op{};
    op.func = OPEN_INDEX_XB;
    op.filename = path.c_str();
    op.asMode = MLX_OPEN_READ_WRITE | MLX_DENY_WRITE;
    op.xbLink = static_cast<int32_t>(table.Handle());
    int32_t rc = MARLIX(&op);
    bool recreated = false;
    if (rc != 0) {
      std::string why;
      if (Recreate(path, table.Handle(), &why) != 0) {
        Note(path, "not repaired: " + why);
        status = kExitFailed;
        continue;
      }
      recreated = true;
      // The same request is reused, as its path and data link still hold. The new index then goes
      // through Rebuild like one that opened at once.
      rc = MARLIX(&op);
      if (rc != 0) {
        status = FailCode(path, "cannot open the index made again", rc);
        continue;
      }
    }
    rc = Rebuild(op.handle, quiet);
    // Closed before either result is judged, so a failed rebuild does not leave the index open. If
    // both calls fail, the rebuild's code is the one reported.
    const int32_t close_rc = HandleCall(CLOSE_INDEX_XB, op.handle);
    if (rc != 0 || close_rc != 0) {
      status = FailCode(path, "rebuilding", rc != 0 ? rc : close_rc);
      continue;
    }
    changes->Add("%s: %s with Reindex", path.c_str(),
                 recreated ? "made again from its header (the engine could not open it) and rebuilt" : "rebuilt");
  }
  return status;
}

// RecoverRecordCount of the data file, opened through the entry point.
int RecoverCount(const std::string &data_path, check::CheckReport *changes) {
  Engine engine;
  if (!engine.Ok()) return kExitFailed;
  Table table;
  if (int rc = table.Open(data_path, true); rc != kExitOk) return rc;
  DataControlBlock *dcb = nullptr;
  int32_t rc = FindDataFile(table.Handle(), &dcb);
  // Read before the recovery, because the message needs the old count: 100 with 3 recovered is
  // reported as 100 -> 103.
  const uint32_t before = rc == 0 ? RecordCount(dcb) : 0;
  uint32_t recovered = 0;
  if (rc == 0) rc = RecoverRecordCount(dcb, &recovered);
  if (rc != 0) return FailCode(data_path, "recovering the record count", rc);
  if (recovered > 0) {
    changes->Add("data: record count %u -> %u: took back %s written after the last header write", before,
                 before + recovered, check::Counted(recovered, "whole record", "whole records").c_str());
  }
  return kExitOk;
}

}  // namespace

int CheckCommand(const Args &args) {
  if (args.positional.size() != 1) return Fail("", "check needs one data file (see marlix check --help)");
  const std::string &data = args.positional[0];
  const std::vector<std::string> &indexes = args.All("index");
  CheckOutcome outcome = RunCheck(data, indexes, args.Has("quiet"));
  if (outcome.status == kExitFailed) return kExitFailed;
  PrintFindings(data, indexes, outcome.report);
  PrintSummary(data, outcome, indexes.size());
  return outcome.status;
}

// Checks, backs up, mends the data, the memo and then the indexes, and checks again. Only a first
// check that finds problems leads to any writing. The second check decides the exit status unless
// an index rebuild failed.
int RepairCommand(const Args &args) {
  if (args.positional.size() != 1) return Fail("", "repair needs one data file (see marlix repair --help)");
  const std::string &data = args.positional[0];
  const std::vector<std::string> &indexes = args.All("index");
  const bool quiet = args.Has("quiet");
  CheckOutcome before = RunCheck(data, indexes, quiet);
  if (before.status == kExitFailed) return kExitFailed;
  if (before.status == kExitOk) {
    std::printf("%s: sound, nothing to repair\n", data.c_str());
    return kExitOk;
  }
  PrintFindings(data, indexes, before.report);
  const check::DataFacts &facts = before.facts.data;
  // Three things call for a data repair: a recoverable count that differs from the stored one, a
  // missing end byte, or bytes left over at the tail. A record length of 0 rules it out.
  const bool data_change =
      facts.record_length != 0 && (facts.Recoverable() != facts.count || !facts.end_byte || facts.tail_bytes > 0);
  const bool memo_change = before.facts.memo_checked && check::MemoRepairWanted(before.facts.memo);
  const std::string &memo_path = before.facts.memo_path;

  std::vector<std::string> to_copy;
  if (data_change) to_copy.push_back(data);
  if (memo_change) to_copy.push_back(memo_path);
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (before.index_bad[i]) to_copy.push_back(indexes[i]);
  }
  check::CheckReport changes;
  if (!args.Has("no-backup")) {
    // All copies are made before the first change, which is what lets the failure message say that
    // nothing was changed.
    for (const std::string &path : to_copy) {
      std::string copy, why;
      if (!Backup(path, &copy, &why)) return Fail(path, why + "; nothing was changed");
      std::printf("%s: backup written to %s\n", path.c_str(), copy.c_str());
    }
  }
  std::string why;
  check::DataFacts remaining = facts;
  if (facts.beyond_count > 0) {
    // The engine's own recovery of the count: it also puts the end byte
    // behind the records and cuts a part-written one off.
    if (int rc = RecoverCount(data, &changes); rc != kExitOk) return rc;
    // The recovery has altered the file, so the facts from the first check no longer describe it;
    // RepairDataFile must work from fresh ones.
    if (ReadFacts(data, &remaining) != kExitOk) return kExitFailed;
  }
  if (data_change && !check::RepairDataFile(remaining, &changes, &why)) return Fail(data, why);
  if (memo_change && !check::RepairMemoFile(memo_path, before.facts.memo, &changes, &why)) {
    return Fail(memo_path, why);
  }
  // Comes after the data and memo repairs so that the keys are built from the mended records.
  int status = RebuildIndexes(data, indexes, before.index_bad, quiet, &changes);
  for (const std::string &line : changes.Lines()) {
    // Index lines already begin with their path and print as they are. Lines starting "data: " or
    // "memo: " name only the part, so the data path is put in front.
    const bool labelled =
        line.find(": ") != std::string::npos && line.rfind("data: ", 0) != 0 && line.rfind("memo: ", 0) != 0;
    std::printf("repaired: %s%s\n", labelled ? "" : (data + ": ").c_str(), line.c_str());
  }
  CheckOutcome after = RunCheck(data, indexes, quiet);
  if (after.status == kExitFailed) return kExitFailed;
  if (after.status != kExitOk) {
    std::printf("%s: still wrong after the repair:\n", data.c_str());
    PrintFindings(data, indexes, after.report);
  }
  std::printf("%s: %s made; now %s\n", data.c_str(), check::Counted(changes.Count(), "change", "changes").c_str(),
              after.report.Sound() ? "sound" : "with problems the repair could not mend");
  // A failed index rebuild takes precedence over the second check's result.
  if (status != kExitOk) return status;
  return after.status;
}

}  // namespace marlix::tool
