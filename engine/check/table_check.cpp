// The table check.  The record scan of the data file (tag bytes, memo
// references) runs on the calling thread; each index checker that may run
// apart (IndexChecker::RunsApart) walks its tree and reads the records on a
// thread of its own, the others walk their trees first and take their
// records from the calling thread's scan.  Every finding is kept where it is
// made and put into the report at the end, in the order a single pass
// gives: the data file's header, each index as a whole (in the order of the
// call), then record by record the scan's findings and each index's, then
// the memo file.
#include "engine/check/table_check.h"

#include <algorithm>
#include <deque>
#include <thread>

#include "engine/check/memo_check_append.h"

namespace marlix::check {
namespace {

// The findings of the calling thread's record scan, with their records.
struct ScanFindings {
  CheckReport report;
  std::vector<uint32_t> rec_of;  // record of each kept line of `report`
};

// An index checker on a thread of its own: the tree, then the records,
// split into `parts` runs of records, each read through a reader of its own
// and checked on a thread of its own (the first on this one).
struct ApartRun {
  uint32_t parts = 1;
  bool read_ok = true;
  std::string why;
};

// Records [first, first + count) into `part`; false (with *why) when they
// cannot be read.
bool CheckPart(const IndexChecker &checker, const std::string &data_path, const DataFacts &data, uint32_t first,
               uint32_t count, IndexChecker::RecordPart *part, std::string *why) {
  FileReader file;
  if (file.Open(data_path, why) != 0) return false;
  const bool ok = ForEachRecord(file, data, first, count, [&](uint32_t rec_no, const uint8_t *record) {
    checker.RecordIn(part, rec_no, record);
    return true;
  });
  if (!ok) *why = "cannot read the records";
  return ok;
}

void RunApart(IndexChecker *checker, const std::string &data_path, const DataFacts &data, uint32_t records,
              ApartRun *run) {
  if (!checker->Tree(nullptr, run->parts) || records == 0) return;
  const uint32_t parts = std::min(run->parts, records);
  std::vector<IndexChecker::RecordPart> found(parts);
  std::vector<std::string> why(parts);
  std::vector<char> ok(parts, 1);
  std::vector<std::thread> threads;
  std::vector<bool> on_thread(parts, false);
  const uint32_t per_part = records / parts;
  auto first_of = [&](uint32_t p) { return 1 + p * per_part; };
  auto count_of = [&](uint32_t p) { return p + 1 == parts ? records - p * per_part : per_part; };
  for (uint32_t p = 1; p < parts; ++p) {
    try {
      threads.emplace_back(
          [&, p] { ok[p] = CheckPart(*checker, data_path, data, first_of(p), count_of(p), &found[p], &why[p]); });
      on_thread[p] = true;
    } catch (...) {
      // No thread to be had: the part is checked on this one below.
    }
  }
  for (uint32_t p = 0; p < parts; ++p) {
    if (!on_thread[p]) ok[p] = CheckPart(*checker, data_path, data, first_of(p), count_of(p), &found[p], &why[p]);
  }
  for (std::thread &t : threads) t.join();
  for (uint32_t p = 0; p < parts; ++p) {
    if (!ok[p]) {
      run->read_ok = false;
      run->why = why[p];
      return;
    }
    checker->AddPart(std::move(found[p]));
  }
}

// The parts the records of each index checked apart are split into: the
// cores left besides the calling thread shared among those indexes, at most
// kMaxParts each, none smaller than kMinPartRecords records.
constexpr uint32_t kMaxParts = 4;
constexpr uint32_t kMinPartRecords = 1u << 16;

uint32_t PartsPerIndex(size_t apart, uint32_t records) {
  const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
  uint32_t parts = apart == 0 ? 1 : static_cast<uint32_t>((cores > 1 ? cores - 1 : 1) / apart);
  parts = std::clamp(parts, 1u, kMaxParts);
  return std::max(1u, std::min(parts, records / kMinPartRecords));
}

// Puts the kept findings into `report` in record order: for each record,
// the scan's findings, then each checker's in the order of the checkers.
void MergeFindings(const ScanFindings &scan, const std::deque<IndexChecker> &checkers, CheckReport *report) {
  for (const IndexChecker &c : checkers) {
    for (const std::string &line : c.Head()) report->AddLine(line);
  }
  const std::vector<std::string> &scan_lines = scan.report.KeptLines();
  size_t scan_at = 0;
  std::vector<size_t> at(checkers.size(), 0);
  for (;;) {
    // The source of the next finding: the lowest record, the scan first and
    // then the checkers in order among equal records.
    constexpr size_t kNone = SIZE_MAX;
    size_t source = kNone;
    uint32_t rec_no = 0;
    if (scan_at < scan_lines.size()) {
      source = checkers.size();
      rec_no = scan.rec_of[scan_at];
    }
    for (size_t i = 0; i < checkers.size(); ++i) {
      if (at[i] >= checkers[i].RecordFindingCount()) continue;
      const uint32_t r = checkers[i].RecordOf(at[i]);
      if (source == kNone || r < rec_no) {
        source = i;
        rec_no = r;
      }
    }
    if (source == kNone) break;
    if (source == checkers.size()) {
      report->AddLine(scan_lines[scan_at++]);
    } else if (report->Full()) {
      report->CountOne();
      ++at[source];
    } else {
      report->AddLine(checkers[source].RecordText(at[source]++));
    }
  }
  // The scan's findings past its own kept lines come after as many lines
  // as a report keeps: they are only counted.
  for (size_t n = scan_lines.size(); n < scan.report.Count(); ++n) report->CountOne();
}

}  // namespace

Verdict CheckTable(const std::string &data_path, const std::vector<TableIndex> &indexes,
                   const TableCheckOptions &options, TableFacts *facts, CheckReport *report, std::string *why,
                   const CheckProgress &progress) {
  *facts = TableFacts{};
  Verdict verdict = ReadDataFacts(data_path, options.data, &facts->data, report, why);
  if (verdict != Verdict::kReadable) return verdict;
  const DataFacts &data = facts->data;

  std::deque<IndexChecker> checkers;
  const uint32_t records = data.record_length == 0 ? 0 : data.Recoverable();
  std::vector<ApartRun> runs(indexes.size());
  std::vector<std::thread> threads;
  std::vector<bool> on_thread(indexes.size(), false);
  for (const TableIndex &index : indexes) {
    checkers.emplace_back(index.icb, index.label);
    (void)checkers.back().Prepare(records, data.count);
  }
  size_t apart = 0;
  for (const IndexChecker &c : checkers) apart += c.RunsApart() ? 1 : 0;
  const uint32_t parts = options.record_parts != 0 ? options.record_parts : PartsPerIndex(apart, records);
  for (size_t i = 0; i < checkers.size(); ++i) {
    if (!checkers[i].RunsApart()) continue;
    runs[i].parts = parts;
    try {
      threads.emplace_back(RunApart, &checkers[i], std::cref(data_path), std::cref(data), records, &runs[i]);
      on_thread[i] = true;
    } catch (...) {
      // No thread to be had: this checker runs in the calling thread.
    }
  }
  for (size_t i = 0; i < checkers.size(); ++i) {
    if (!on_thread[i]) (void)checkers[i].Tree();
  }

  const bool memo_wanted = options.check_memo && (data.has_memo || data.foreign_memo);
  bool has_memo_field = false;
  for (const FieldFacts &f : data.fields) has_memo_field = has_memo_field || HoldsMemoNumber(data, f);
  std::vector<MemoRef> refs;
  ScanFindings scan;
  bool scan_ok = true;
  const bool scan_wanted = options.record_tags || (memo_wanted && has_memo_field) || !checkers.empty();
  if (scan_wanted && records > 0) {
    FileReader file;
    if (file.Open(data_path, why) != 0) {
      scan_ok = false;
    } else {
      uint64_t done = 0;
      scan_ok = ForEachRecord(file, data, 1, records, [&](uint32_t rec_no, const uint8_t *record) {
        if (options.record_tags && rec_no <= data.count) CheckRecordTag(rec_no, record, &scan.report);
        if (memo_wanted && has_memo_field) CollectMemoRefs(data, rec_no, record, &refs, &scan.report);
        scan.rec_of.resize(scan.report.KeptLines().size(), rec_no);
        for (size_t i = 0; i < checkers.size(); ++i) {
          if (!on_thread[i]) checkers[i].Record(rec_no, record);
        }
        if (progress && (++done & 0xFFFF) == 0) progress(done, records);
        return true;
      });
      if (!scan_ok) *why = "cannot read the records";
    }
  }
  for (std::thread &t : threads) t.join();
  if (!scan_ok) return Verdict::kUnreadable;
  for (const ApartRun &run : runs) {
    if (!run.read_ok) {
      *why = run.why;
      return Verdict::kUnreadable;
    }
  }
  if (scan_wanted && records > 0 && progress) progress(records, records);
  for (IndexChecker &c : checkers) {
    c.Finish();
    facts->index_findings.push_back(c.FindingCount());
    facts->index_tree_sound.push_back(c.TreeSound());
  }
  facts->index_apart = on_thread;
  MergeFindings(scan, checkers, report);

  if (memo_wanted) {
    const std::string memo_path = options.memo_path.empty() ? MemoPathOf(data) : options.memo_path;
    facts->memo_path = memo_path;
    std::string memo_why;
    Verdict v = data.has_memo ? CheckMemoFile(memo_path, refs, options.memo, &facts->memo, report, &memo_why)
                              : CheckAppendMemoFile(memo_path, data.memo_layout, refs, &facts->memo, report, &memo_why);
    facts->memo_checked = v == Verdict::kReadable;
    if (v == Verdict::kUnreadable) {
      facts->memo_missing = true;
      report->Add("memo file %s: %s", memo_path.c_str(), memo_why.c_str());
    } else if (v == Verdict::kNotThisKind) {
      report->Add("memo file %s: %s", memo_path.c_str(), memo_why.c_str());
    }
  }
  return Verdict::kReadable;
}

}  // namespace marlix::check
