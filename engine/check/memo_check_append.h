// The checker of memo files of the two layouts that keep no free list: the
// dBASE III .dbt (512-byte blocks, text ended by 0x1A 0x1A) and the FoxPro
// .fpt (big-endian block size and block headers).  The layouts are in
// engine/data/memo_format_append.h; this checker reads a memo the way the
// engine's store of those layouts does (engine/data/memo_store_append.cpp).
//
// What it reports, one line each:
//   - the header: a next block beyond the block where the file ends (the
//     engine then refuses to add memos), or below it (a program that
//     appends at the next block writes over what lies behind it);
//   - every memo reference: inside the FoxPro header, beyond the end of the
//     file, at or beyond the header's next block, a dBASE III memo without
//     an end mark before the end of the file, a FoxPro memo whose length
//     runs past the end of the file or whose type is not 0 (picture), 1
//     (text) or 2 (object);
//   - two references starting inside the blocks of the same memo.
// Memos no record names are not findings: a deleted or moved memo stays in
// the file in these layouts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/check/check_report.h"
#include "engine/check/data_check.h"
#include "engine/check/memo_check.h"

namespace marlix::check {

// Checks a memo file of `layout` (kDbase3 or kFoxPro) of `size` bytes read
// through `read` against the memo references `refs`.  Returns false (with
// *why) when the file is not a memo file of that layout at all (shorter
// than its header, a FoxPro block size below 24, 2 GiB or more); findings
// go to `report`, the facts to `facts` (memo_check.h).
bool CheckAppendMemoBytes(const ByteSource &read, uint64_t size, MemoLayout layout, const std::vector<MemoRef> &refs,
                          MemoFacts *facts, CheckReport *report, std::string *why);

// The same for the file at `path`.
Verdict CheckAppendMemoFile(const std::string &path, MemoLayout layout, const std::vector<MemoRef> &refs,
                            MemoFacts *facts, CheckReport *report, std::string *why);

}  // namespace marlix::check
