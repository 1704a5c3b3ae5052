// Repairs that mend a data or memo file from the facts a check found,
// without losing a record.  Each writes only when something is wrong, and
// reports every change, one line each, in `changes`; a second run on the
// repaired file changes nothing.  The files must not be open in the engine
// (the repair writes the bytes on disk directly).
#pragma once

#include <string>

#include "engine/check/check_report.h"
#include "engine/check/data_check.h"
#include "engine/check/memo_check.h"

namespace marlix::check {

// Mends the data file of `facts` (from ReadDataFacts on that file): the
// header's count becomes the number of whole records the file holds (the
// counted ones present and the whole records behind them), the bytes
// behind the last whole record (a partial record, bytes after the end
// byte) are cut, and the end byte 0x1A is written.  Returns false when the
// file could not be written (*why says why; what was written is reported).
bool RepairDataFile(const DataFacts &facts, CheckReport *changes, std::string *why);

// Rebuilds the free list of the memo file at `path` from its live memos
// (facts->live, from CheckMemoFile): every run of blocks past block 0 that
// belongs to no live memo becomes one free run, in block order, the last
// linking to the block just beyond the end of the file, and the header's
// next-free word names the first.  Does nothing when the list is sound
// and no block is lost.  Returns false when the file could not be written.
bool RebuildMemoFreeList(const std::string &path, const MemoFacts &facts, CheckReport *changes, std::string *why);

// Sets the header's next block of the memo file at `path`, of a layout
// without a free list (facts from CheckAppendMemoFile), to the block where
// the file ends (facts.end_block): a next block below it would have the
// next append write over the memos behind it, one beyond it makes the
// engine refuse to add memos.  Nothing else of those layouts can be mended
// without guessing at lost bytes.  Does nothing when the word is right.
// Returns false when the file could not be written.
bool RepairAppendMemoHeader(const std::string &path, const MemoFacts &facts, CheckReport *changes, std::string *why);

// True when the memo file of `facts` holds something the repair of its
// layout mends (RebuildMemoFreeList or RepairAppendMemoHeader).
bool MemoRepairWanted(const MemoFacts &facts);

// The repair of the memo file's layout: RebuildMemoFreeList or
// RepairAppendMemoHeader.
bool RepairMemoFile(const std::string &path, const MemoFacts &facts, CheckReport *changes, std::string *why);

}  // namespace marlix::check
