// A table with memos in any of the memo layouts, made through the entry
// point, for the tests that damage memo files and run the tool on them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace marlix::test {

// Creates the data file `name` with version byte `file_id` (0x8B, 0x83,
// 0xF5, ...) and fields ID C 6 and NOTE M 10, and one record per entry of
// `memos`: ID the record number in six digits, NOTE the number of the memo
// AddMemo stored for the entry (blank for an empty entry).  The engine must
// be initialised; the table is closed again.  Returns the memo numbers (0
// for none); a failing call is a test failure and gives an empty vector.
std::vector<uint32_t> MakeMemoTable(const std::string &name, uint32_t file_id, const std::vector<std::string> &memos);

}  // namespace marlix::test
