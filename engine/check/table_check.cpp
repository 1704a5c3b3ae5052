#include "engine/check/table_check.h"

#include "engine/check/memo_check_append.h"

namespace marlix::check {

Verdict CheckTable(const std::string &data_path, const std::vector<TableIndex> &indexes,
                   const TableCheckOptions &options, TableFacts *facts, CheckReport *report, std::string *why,
                   const CheckProgress &progress) {
  *facts = TableFacts{};
  Verdict verdict = ReadDataFacts(data_path, options.data, &facts->data, report, why);
  if (verdict != Verdict::kReadable) return verdict;
  const DataFacts &data = facts->data;

  std::vector<IndexChecker> checkers;
  checkers.reserve(indexes.size());
  std::vector<bool> walk;
  const uint32_t records = data.record_length == 0 ? 0 : data.Recoverable();
  for (const TableIndex &index : indexes) {
    checkers.emplace_back(index.icb, index.label, report);
    IndexChecker &c = checkers.back();
    const bool sound = c.Tree(records, data.count);
    facts->index_tree_sound.push_back(sound);
    walk.push_back(sound);
  }

  const bool memo_wanted = options.check_memo && (data.has_memo || data.foreign_memo);
  bool has_memo_field = false;
  for (const FieldFacts &f : data.fields) has_memo_field = has_memo_field || HoldsMemoNumber(data, f);
  std::vector<MemoRef> refs;
  const bool scan = options.record_tags || (memo_wanted && has_memo_field) || !checkers.empty();
  if (scan && records > 0) {
    FileReader file;
    if (file.Open(data_path, why) != 0) return Verdict::kUnreadable;
    uint64_t done = 0;
    const bool ok = ForEachRecord(file, data, 1, records, [&](uint32_t rec_no, const uint8_t *record) {
      if (options.record_tags && rec_no <= data.count) CheckRecordTag(rec_no, record, report);
      if (memo_wanted && has_memo_field) CollectMemoRefs(data, rec_no, record, &refs, report);
      for (size_t i = 0; i < checkers.size(); ++i) {
        if (walk[i]) checkers[i].Record(rec_no, record);
      }
      if (progress && (++done & 0xFFFF) == 0) progress(done, records);
      return true;
    });
    if (!ok) {
      *why = "cannot read the records";
      return Verdict::kUnreadable;
    }
    if (progress) progress(records, records);
  }
  for (IndexChecker &c : checkers) {
    c.Finish();
    facts->index_findings.push_back(c.Findings());
  }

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
