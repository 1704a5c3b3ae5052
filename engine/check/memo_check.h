// The memo-file (.DBT) checker: every memo reference of the data file
// against the memo file (block in range, block header sound, length
// within the file, no block of two memos), and the free list (every run in
// the file, no cycle, no block of a live memo, ending at the block just
// beyond the end of the file).  The layout is in engine/data/memo_format.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/check/check_report.h"
#include "engine/check/data_check.h"

namespace marlix::check {

// A memo number found in a memo field.
struct MemoRef {
  uint32_t rec_no = 0;
  uint32_t field = 0;  // field number, from 1
  uint32_t block = 0;  // the memo number: its first block
};

struct MemoFacts {
  uint64_t file_size = 0;
  uint32_t block_size = 0;
  uint32_t next_free = 0;                                // the header's head of the free list
  uint32_t end_block = 0;                                // blocks the file covers, rounded up
  std::vector<std::pair<uint32_t, uint32_t>> free_runs;  // (first block, blocks), in list order
  std::vector<std::pair<uint32_t, uint32_t>>
      live;                    // (first block, blocks) of every referenced memo with a sound block header
  uint32_t leaked_blocks = 0;  // blocks past 0 that belong to no memo and no free run
  bool free_list_sound = true;
  // The layout checked; for the layouts without a free list (memo_check_append.h)
  // next_free is the header's next block, end_block the block where the next
  // memo goes (at least first_memo) and free_runs stays empty.
  MemoLayout layout = MemoLayout::kFreeList;
  uint32_t first_memo = 0;        // the lowest block a memo can start in
  bool next_block_wrong = false;  // append layouts: next_free differs from end_block
};

struct MemoCheckOptions {
  // Report blocks that belong neither to a referenced memo nor to the free
  // list.  Off where memos are stored without records naming them.
  bool report_leaks = true;
};

// Reads `length` bytes at `offset` into `buffer`; returns the bytes read
// (fewer at the end) or -1 on a read error.
using ByteSource = std::function<int64_t(uint64_t offset, void *buffer, size_t length)>;

// A memo field of this length holds its memo number as a little-endian
// binary word (the form of the 0x30-0x32 tables); 0 is no memo.
inline constexpr uint32_t kBinaryMemoFieldLength = 4;

// The memo number held by a memo field's `length` bytes.  A field of
// kBinaryMemoFieldLength bytes holds it in binary; any other holds it as
// text: blanks (or NULs) alone are no memo (0); else leading blanks, then
// decimal digits, then blanks.  Returns false for anything else.
bool ParseMemoNumber(const uint8_t *field, uint32_t length, uint32_t *number);

// Writes `number` into a memo field of `length` bytes in the form
// ParseMemoNumber reads: binary for kBinaryMemoFieldLength bytes, else
// decimal digits aligned right (blanks for 0).  Returns false when the
// digits do not fit.
bool FormatMemoNumber(uint32_t number, uint32_t length, uint8_t *field);

// True when the record bytes of field `f` hold a memo number: a field of
// type M; in a FoxPro table also G, P and W.
bool HoldsMemoNumber(const DataFacts &data, const FieldFacts &f);

// Collects the memo references of one record into `refs`; a field that is
// not a memo number is reported.
void CollectMemoRefs(const DataFacts &data, uint32_t rec_no, const uint8_t *record, std::vector<MemoRef> *refs,
                     CheckReport *report);

// Checks a memo file of `size` bytes read through `read`, with the free
// list starting at `head` (the header's next-free word when it is
// UINT32_MAX) and the live memos `refs`.  Returns false (with *why) when
// the header is not one of a memo file; findings go to `report`.
bool CheckMemoBytes(const ByteSource &read, uint64_t size, uint32_t head, const std::vector<MemoRef> &refs,
                    const MemoCheckOptions &options, MemoFacts *facts, CheckReport *report, std::string *why);

// The same for the file at `path`.
Verdict CheckMemoFile(const std::string &path, const std::vector<MemoRef> &refs, const MemoCheckOptions &options,
                      MemoFacts *facts, CheckReport *report, std::string *why);

// The memo file beside the data file `data_path` with extension `ext`
// ("dbt"): the same base name with the extension in the case of the data
// file's own extension ("PEOPLE.DBF" -> "PEOPLE.DBT"), else the other case
// when only that exists.
std::string MemoPathFor(const std::string &data_path, const std::string &ext = "dbt");

// The memo file of the data file of `data` as the engine finds it: "fpt"
// for the FoxPro layout, "dbt" for the others (MemoPathFor).
std::string MemoPathOf(const DataFacts &data);

}  // namespace marlix::check
