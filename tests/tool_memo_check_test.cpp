// marlix check and repair on memo files of the layouts without a free list
// (the dBASE III .dbt of version 0x83, the FoxPro .fpt of 0xF5 and 0x30):
// a table of damage done to the bytes of a memo or data file, the exact
// finding lines check prints for it, what repair mends (the header's next
// block) and what it leaves reported; and files of the dbf module
// (python3-dbf), which appends at the header's next block, so that a next
// block below the end makes it write over a memo until repair moves it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/util/byte_order.h"
#include "memo_oracle_exchange.h"
#include "support/data_checks.h"
#include "support/engine_test.h"
#include "support/memo_tables.h"
#include "support/tool_runner.h"

namespace marlix::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The records of the engine's table (MakeMemoTable): header 97 bytes,
// records of 17 with the memo number in the last 10.
constexpr size_t kHeader = 97, kRecord = 17, kNoteOffset = 7;

// One text per record, sized to reach the block arithmetic. With the two end marks 700 bytes
// become 702 and take two blocks of 512; with FoxPro's 8-byte block header they become 708 and
// take twelve blocks of 64. The 100-byte text takes one block in the first layout and two in the
// second. A changed length shifts the memo numbers and block counts written into the damage cases
// and the info test.
const std::vector<std::string> &Contents() {
  static const std::vector<std::string> contents = {"first memo", std::string(700, 'b'), "third",
                                                    std::string(100, 'd')};
  return contents;
}

// Points a record at another memo by overwriting its number in place. `rec_no` counts from 1:
// record 2 has its number at byte 97 + 17 + 7 = 121. "%10u" right-aligns the digits in exactly ten
// characters, which also holds the largest uint32_t; the eleventh byte of the buffer is the
// terminating null and is not copied, as it would spill into the next record.
void SetMemoNumber(Bytes *dbf, uint32_t rec_no, uint32_t number) {
  char field[11];
  std::snprintf(field, sizeof field, "%10u", number);
  std::copy(field, field + 10, dbf->begin() + kHeader + (rec_no - 1) * kRecord + kNoteOffset);
}

// The lines of a check or repair, without the last (the summary).
std::vector<std::string> Findings(const std::string &out) {
  // The order of the lines is kept, so a comparison also fixes the order in which check prints its
  // findings. Output without any line gives an empty list instead of popping from an empty vector.
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (!lines.empty()) lines.pop_back();
  return lines;
}

// Makes one string of the lines, so that a failed comparison shows as a text difference line by
// line rather than as two long vectors.
std::string Joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &l : lines) text += l + "\n";
  return text;
}

class ToolMemoCheckTest : public EngineTest {};

// Memo numbers of the engine's tables: dBASE III 1, 2 (two blocks), 4, 5 and
// the next block 6 in a file of 3072 bytes; FoxPro (64-byte blocks, the
// header covers 0 to 7) 8, 9 (twelve blocks), 21, 22 (two) and 24 in 1536.
struct DamageCase {
  const char *name;
  uint32_t version;
  // Changes the bytes read from a sound table, before they are written back. Both buffers are
  // always passed; a case that concerns just one of them leaves the other parameter unnamed.
  std::function<void(Bytes *memo, Bytes *dbf)> damage;
  // Complete lines in printing order: one finding more, fewer or in another place fails the case.
  std::vector<std::string> found;  // what check prints, each line
  bool mended;                     // repair makes the table sound; else check still prints `left`
  // Compared only when `mended` is false. It can be shorter than `found`, as when a file is cut
  // inside a memo: repair moves the next block, but the cut text stays reported.
  std::vector<std::string> left;
};

// Tails of two findings that often come together: kBelow ends the one line about the header, kOver
// the line of each record whose memo an append would hit. With next block 4 in a file of six
// blocks, the header is reported once and the memos 4 and 5 once each.
const std::string kBelow = ": a program appending there writes over what lies behind it";
const std::string kOver = ": an append there writes over it";

// Takes each case through the same course: build a sound table, damage it, check, repair, check
// again, then repair once more. Damage to the header's next block can be worked out again from the
// file's size, so repair mends it; damage to a memo's own bytes or to the number in a record has
// no second source and must remain reported.
TEST_F(ToolMemoCheckTest, CheckFindsEachDamageAndRepairMendsTheNextBlock) {
  // The numbers follow from the layouts. Memo 1 of dBASE III has its end mark at bytes 522 and
  // 523; once that is gone, its text runs on to the mark of memo 2, hence the overlap. FoxPro memo
  // 9 starts at byte 576, so 1536 - 584 = 952 bytes lie behind its 8-byte block header. Length 100
  // in memo 8 reaches byte 512 + 108 = 620, past the start of memo 9.
  const DamageCase cases[] = {
      {"dBASE III: next block below the end",
       0x83,
       [](Bytes *m, Bytes *) { Put32Le(m->data(), 4); },
       {"t.dbf: memo: the header's next block 4 lies below the end of the file (block 6)" + kBelow,
        "t.dbf: record 3 field 2: memo 4 lies at or beyond the header's next block 4" + kOver,
        "t.dbf: record 4 field 2: memo 5 lies at or beyond the header's next block 4" + kOver},
       true,
       {}},
      {"dBASE III: next block beyond the end",
       0x83,
       [](Bytes *m, Bytes *) { Put32Le(m->data(), 9); },
       {"t.dbf: memo: the header's next block 9 lies beyond the end of the file (block 6): no memo can be added"},
       true,
       {}},
      {"dBASE III: a memo appended, the header not yet written",
       0x83,
       [](Bytes *m, Bytes *) {
         std::string memo = "appended when the program stopped\x1A\x1A";
         // Fills up the block, so that the file grows from 3072 to 3584 bytes, exactly seven
         // blocks, while the header still says 6. No record names the new memo, so the header line
         // is the only finding.
         memo.resize(512, '\0');
         m->insert(m->end(), memo.begin(), memo.end());
       },
       {"t.dbf: memo: the header's next block 6 lies below the end of the file (block 7)" + kBelow},
       true,
       {}},
      {"dBASE III: an end mark lost",
       0x83,
       [](Bytes *m, Bytes *) { (*m)[512 + 10] = (*m)[512 + 11] = 'x'; },
       {"t.dbf: record 2 field 2: memo 2 overlaps memo 1"},
       false,
       {"t.dbf: record 2 field 2: memo 2 overlaps memo 1"}},
      {"dBASE III: file cut inside a memo",
       0x83,
       [](Bytes *m, Bytes *) { m->resize(1024 + 100); },
       {"t.dbf: memo: the header's next block 6 lies beyond the end of the file (block 3): no memo can be added",
        "t.dbf: record 2 field 2: memo 2 has no end mark (0x1A 0x1A) before the end of the memo file",
        "t.dbf: record 3 field 2: memo 4 lies beyond the end of the memo file (1124 bytes)",
        "t.dbf: record 4 field 2: memo 5 lies beyond the end of the memo file (1124 bytes)"},
       false,
       {"t.dbf: record 2 field 2: memo 2 has no end mark (0x1A 0x1A) before the end of the memo file",
        "t.dbf: record 3 field 2: memo 4 lies beyond the end of the memo file (1124 bytes)",
        "t.dbf: record 4 field 2: memo 5 lies beyond the end of the memo file (1124 bytes)"}},
      {"dBASE III: two records name one memo",
       0x83,
       [](Bytes *, Bytes *d) { SetMemoNumber(d, 2, 1); },
       {"t.dbf: record 2 field 2: memo 1 is also named by another record"},
       false,
       {"t.dbf: record 2 field 2: memo 1 is also named by another record"}},
      {"dBASE III: memo number beyond the file",
       0x83,
       [](Bytes *, Bytes *d) { SetMemoNumber(d, 4, 99); },
       {"t.dbf: record 4 field 2: memo 99 lies beyond the end of the memo file (3072 bytes)"},
       false,
       {"t.dbf: record 4 field 2: memo 99 lies beyond the end of the memo file (3072 bytes)"}},
      {"dBASE III: memo file shorter than a header",
       0x83,
       [](Bytes *m, Bytes *) { m->resize(10); },
       {"t.dbf: memo file t.dbt: not a memo file (10 bytes, shorter than a header)"},
       false,
       {"t.dbf: memo file t.dbt: not a memo file (10 bytes, shorter than a header)"}},
      {"FoxPro: next block below the end",
       0xF5,
       [](Bytes *m, Bytes *) { Put32Be(m->data(), 21); },
       {"t.dbf: memo: the header's next block 21 lies below the end of the file (block 24)" + kBelow,
        "t.dbf: record 3 field 2: memo 21 lies at or beyond the header's next block 21" + kOver,
        "t.dbf: record 4 field 2: memo 22 lies at or beyond the header's next block 21" + kOver},
       true,
       {}},
      {"FoxPro: next block beyond the end",
       0xF5,
       [](Bytes *m, Bytes *) { Put32Be(m->data(), 1000); },
       {"t.dbf: memo: the header's next block 1000 lies beyond the end of the file (block 24): no memo can be added"},
       true,
       {}},
      {"FoxPro: block size 0",
       0xF5,
       [](Bytes *m, Bytes *) { (*m)[6] = (*m)[7] = 0; },
       {"t.dbf: memo file t.fpt: not a memo file (block size 0)"},
       false,
       {"t.dbf: memo file t.fpt: not a memo file (block size 0)"}},
      {"FoxPro: unknown memo type",
       0xF5,
       [](Bytes *m, Bytes *) { Put32Be(m->data() + 8 * 64, 7); },
       {"t.dbf: record 1 field 2: memo 8 has type 7 (0 picture, 1 text and 2 object are known)"},
       false,
       {"t.dbf: record 1 field 2: memo 8 has type 7 (0 picture, 1 text and 2 object are known)"}},
      {"FoxPro: length beyond the file",
       0xF5,
       [](Bytes *m, Bytes *) { Put32Be(m->data() + 9 * 64 + 4, 5000); },
       {"t.dbf: record 2 field 2: memo 9 claims 5000 bytes, the memo file holds 952 behind its block header"},
       false,
       {"t.dbf: record 2 field 2: memo 9 claims 5000 bytes, the memo file holds 952 behind its block header"}},
      {"FoxPro: a length reaching into the next memo",
       0xF5,
       [](Bytes *m, Bytes *) { Put32Be(m->data() + 8 * 64 + 4, 100); },
       {"t.dbf: record 2 field 2: memo 9 overlaps memo 8"},
       false,
       {"t.dbf: record 2 field 2: memo 9 overlaps memo 8"}},
      {"FoxPro: memo number inside the header",
       0xF5,
       [](Bytes *, Bytes *d) { SetMemoNumber(d, 1, 3); },
       {"t.dbf: record 1 field 2: memo 3 lies in the memo file's header (blocks 0 to 7)"},
       false,
       {"t.dbf: record 1 field 2: memo 3 lies in the memo file's header (blocks 0 to 7)"}},
      {"FoxPro: memo file shorter than its header",
       0xF5,
       [](Bytes *m, Bytes *) { m->resize(300); },
       {"t.dbf: memo file t.fpt: not a memo file (300 bytes, shorter than a header)"},
       false,
       {"t.dbf: memo file t.fpt: not a memo file (300 bytes, shorter than a header)"}},
  };
  for (const DamageCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The memo file's extension depends on the version byte: .dbt for 0x83, .fpt for the FoxPro
    // cases.
    const std::string memo_file = c.version == 0x83 ? "t.dbt" : "t.fpt";
    ASSERT_EQ(MakeMemoTable("t.dbf", c.version, Contents()).size(), Contents().size());
    // The table must be sound before the damage; otherwise the findings below could not be put
    // down to the case.
    ASSERT_EQ(RunMarlix({"check", "t.dbf"}).status, 0) << RunMarlix({"check", "t.dbf"}).out;
    Bytes memo = ReadFileBytes(memo_file), dbf = ReadFileBytes("t.dbf");
    const Bytes sound_memo = memo;
    c.damage(&memo, &dbf);
    // Both files are written back, though a case changes only one of them; the other gets the
    // bytes it had.
    WriteFileBytes(memo_file, memo);
    WriteFileBytes("t.dbf", dbf);

    const ToolResult check = RunMarlix({"check", "t.dbf"});
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    // The lists are compared whole, while the summary line that Findings drops is not tested here.
    EXPECT_EQ(Joined(Findings(check.out)), Joined(c.found));
    const ToolResult repair = RunMarlix({"repair", "t.dbf"});
    EXPECT_EQ(repair.status, c.mended ? 0 : 1) << repair.out << repair.err;
    const ToolResult again = RunMarlix({"check", "t.dbf"});
    EXPECT_EQ(again.status, c.mended ? 0 : 1) << again.out;
    if (!c.mended) {
      // For the file cut to 1124 bytes the next-block line is gone after the repair, but memo 2
      // without its end mark and memos 4 and 5 beyond the end remain, so the status stays 1.
      EXPECT_EQ(Joined(Findings(again.out)), Joined(c.left));
    }
    if (c.mended) {
      EXPECT_TRUE(FileExists(memo_file + ".bak")) << repair.out;
      // `memo` holds the bytes after the damage: the backup is the file as repair found it, not
      // the sound one.
      EXPECT_EQ(ReadFileBytes(memo_file + ".bak"), memo);
      // Nothing of the memos moved; a memo added now goes behind them.
      for (size_t i = 0; i < Contents().size(); ++i) {
        EXPECT_EQ(RunMarlix({"memo", "get", "t.dbf", std::to_string(i + 1)}).out, Contents()[i]) << i;
      }
      // Record 1 gets a new memo in place of its old one, so the loop after it starts at index 1,
      // that is record 2. Had repair set the next block too low, this put would land on one of the
      // memos read there.
      EXPECT_EQ(RunMarlix({"memo", "put", "t.dbf", "1"}, "a memo added after the repair").status, 0);
      for (size_t i = 1; i < Contents().size(); ++i) {
        EXPECT_EQ(RunMarlix({"memo", "get", "t.dbf", std::to_string(i + 1)}).out, Contents()[i]) << i;
      }
      EXPECT_EQ(RunMarlix({"check", "t.dbf"}).status, 0);
    }
    // Taken after the put above, so in the mended cases the second repair runs on a table that has
    // already been written to again.
    const Bytes repaired_memo = ReadFileBytes(memo_file), repaired_dbf = ReadFileBytes("t.dbf");
    const ToolResult second = RunMarlix({"repair", "t.dbf", "--no-backup"});
    EXPECT_EQ(second.status, c.mended ? 0 : 1) << second.out;
    EXPECT_EQ(ReadFileBytes(memo_file), repaired_memo) << "a second repair changes nothing";
    EXPECT_EQ(ReadFileBytes("t.dbf"), repaired_dbf);
    // The next case builds its table under the same names and expects no backup from this one.
    // Some of these files may not exist; std::remove then fails and its result is ignored.
    for (const std::string &f : {std::string("t.dbf"), memo_file, memo_file + ".bak", std::string("t.dbf.bak")}) {
      std::remove(f.c_str());
    }
    // The EXPECT checks above do not end the test, so it stops here at the first failing case
    // instead of running the rest after it.
    if (HasFailure()) return;
  }
}

// The numbers printed must agree with each other: 6 blocks of 512 are 3072 bytes, 24 blocks of 64
// are 1536. A table whose memo file has been removed still gets its info, with the file marked as
// missing.
TEST_F(ToolMemoCheckTest, InfoNamesTheMemoFileAndItsLayout) {
  ASSERT_FALSE(MakeMemoTable("d.dbf", 0x83, Contents()).empty());
  ASSERT_FALSE(MakeMemoTable("f.dbf", 0xF5, Contents()).empty());
  EXPECT_NE(RunMarlix({"info", "d.dbf"})
                .out.find("  memo file        d.dbt (dBASE III layout), block size 512, next block 6, 3072 bytes\n"),
            std::string::npos)
      << RunMarlix({"info", "d.dbf"}).out;
  EXPECT_NE(RunMarlix({"info", "f.dbf"})
                .out.find("  memo file        f.fpt (FoxPro layout), block size 64, next block 24, 1536 bytes\n"),
            std::string::npos)
      << RunMarlix({"info", "f.dbf"}).out;
  std::remove("f.fpt");
  EXPECT_NE(RunMarlix({"info", "f.dbf"}).out.find("  memo file        f.fpt (missing)\n"), std::string::npos);
}

// Tables of the dbf module: dBASE III, and FoxPro 0x30 with 4-byte binary
// memo numbers.  A next block moved back onto a memo makes the module write
// its next memo over it; after the repair the module appends behind them.
TEST_F(ToolMemoCheckTest, OtherProgramsAppendBehindTheMemosAfterTheRepair) {
  if (!memo_test::ToolWorks("/usr/bin/python3 -c 'import dbf'")) GTEST_SKIP() << "python3-dbf is not installed";
  const std::string oracle = "/usr/bin/python3 " + memo_test::kOracleDir + "memo_dbf.py ";
  const std::vector<std::string> contents = {"short", std::string(600, 'p'), "x"};
  for (const char *kind : {"db3", "vfp"}) {
    SCOPED_TRACE(kind);
    // Wrapped in std::string to compare the characters; `kind` and a literal are both pointers,
    // and == on them would compare addresses.
    const std::string memo_file = std::string("t.") + (kind == std::string("db3") ? "dbt" : "fpt");
    memo_test::WriteLines("in.txt", contents);
    ASSERT_EQ(std::system((oracle + "write " + kind + " t.dbf in.txt").c_str()), 0);
    ASSERT_EQ(RunMarlix({"repair", "t.dbf", "--no-backup"}).status, 0);  // the dbf module writes no end byte
    ASSERT_EQ(RunMarlix({"check", "t.dbf"}).status, 0) << RunMarlix({"check", "t.dbf"}).out;
    Bytes memo = ReadFileBytes(memo_file);
    // The block of the first memo. A FoxPro header fills 512 bytes and gives the block size
    // big-endian at bytes 6 and 7, so a size of 64 gives 512 / 64 = 8. The size is read from the
    // file because the dbf module, not the engine, chose it.
    const uint32_t first = kind == std::string("db3") ? 1 : 512 / Get16Be(memo.data() + 6);
    if (kind == std::string("db3")) {
      // One block past the first memo is where the second begins, since "short" fits in a single
      // block. For db3 the next block becomes 2, which is the memo of record 2. This header number
      // is little-endian in the .dbt and big-endian in the .fpt.
      Put32Le(memo.data(), first + 1);
    } else {
      Put32Be(memo.data(), first + 1);
    }
    WriteFileBytes(memo_file, memo);
    const ToolResult check = RunMarlix({"check", "t.dbf"});
    EXPECT_EQ(check.status, 1);
    // Searched for rather than compared whole, as check also reports the header and the third memo
    // here.
    EXPECT_NE(check.out.find("t.dbf: record 2 field 2: memo " + std::to_string(first + 1) +
                             " lies at or beyond the header's next block " + std::to_string(first + 1)),
              std::string::npos)
        << check.out;
    const ToolResult repair = RunMarlix({"repair", "t.dbf", "--no-backup"});
    EXPECT_EQ(repair.status, 0) << repair.out;
    memo_test::WriteLines("add.txt", {"appended by the dbf module"});
    ASSERT_EQ(std::system((oracle + "append t.dbf add.txt").c_str()), 0);
    ASSERT_EQ(std::system((oracle + "read t.dbf out.txt").c_str()), 0);
    // The old memos must come back unchanged in front of the new one. With the next block still at
    // `first + 1`, the append would have replaced the start of the 600-byte memo.
    std::vector<std::string> expected = contents;
    expected.push_back("appended by the dbf module");
    EXPECT_EQ(memo_test::ReadLines("out.txt"), expected);
    // The module has written the table again, so its end byte has to be restored as after the
    // first write before check can find nothing.
    ASSERT_EQ(RunMarlix({"repair", "t.dbf", "--no-backup"}).status, 0);
    EXPECT_EQ(RunMarlix({"check", "t.dbf"}).status, 0) << RunMarlix({"check", "t.dbf"}).out;
    for (const std::string &f : {std::string("t.dbf"), memo_file}) std::remove(f.c_str());
  }
}

}  // namespace
}  // namespace marlix::test
