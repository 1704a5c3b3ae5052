// The tool against damaged files: seeded random damage of a data file, its
// memo file (of each memo layout) and its indexes (bytes changed, files cut or grown); every run of
// check, info, dump and repair ends with a message or a clean result (exit
// status 0, 1 or 2; no signal, no sanitizer report), a file repair says it
// mended checks clean afterwards, and a second repair changes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/data_checks.h"
#include "support/engine_test.h"
#include "support/memo_tables.h"
#include "support/tool_runner.h"

namespace marlix::test {
namespace {

class ToolFuzzTest : public EngineTest {};

void ExpectEnds(const ToolResult &r, const std::string &what) {
  EXPECT_EQ(r.signal, 0) << what << ": ended by signal " << r.signal << "\n" << r.err;
  EXPECT_TRUE(r.status >= 0 && r.status <= 2) << what << ": status " << r.status << "\n" << r.err;
  if (r.status == 2) {
    EXPECT_EQ(r.err.rfind("marlix: ", 0), 0u) << what << ": " << r.err;
  }
}

// Damages one of `files` (the data file first, then its memo file and
// indexes, all sound) at random `runs` times and runs every subcommand on
// the table with `indexes`.
void DamageRuns(const std::vector<std::string> &files, const std::vector<std::string> &indexes, uint32_t seed,
                int runs) {
  std::vector<std::vector<uint8_t>> sound;
  for (const std::string &f : files) sound.push_back(ReadFileBytes(f));
  std::vector<std::string> table = {files[0]};
  for (const std::string &ix : indexes) table.insert(table.end(), {"--index", ix});
  std::vector<std::string> info = {"info"};
  info.insert(info.end(), files.begin(), files.end());
  info.erase(info.begin() + 2);  // not the memo file
  std::mt19937 random(seed);
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    for (size_t i = 0; i < files.size(); ++i) WriteFileBytes(files[i], sound[i]);
    const size_t which = random() % files.size();
    std::vector<uint8_t> bytes = sound[which];
    switch (random() % 4) {
      case 0:  // a few bytes changed, mostly in the header
      case 1:
        for (int n = 1 + random() % 6; n > 0; --n) {
          const size_t limit = random() % 2 == 0 ? std::min<size_t>(bytes.size(), 1100) : bytes.size();
          bytes[random() % limit] = static_cast<uint8_t>(random());
        }
        break;
      case 2:  // cut
        bytes.resize(random() % bytes.size());
        break;
      default:  // grown by garbage
        for (int n = random() % 600; n > 0; --n) bytes.push_back(static_cast<uint8_t>(random()));
        break;
    }
    WriteFileBytes(files[which], bytes);
    auto with = [&table](std::vector<std::string> args) {
      args.insert(args.end(), table.begin(), table.end());
      return args;
    };
    ExpectEnds(RunMarlix(with({"check"})), "check");
    ExpectEnds(RunMarlix(info), "info");
    ExpectEnds(RunMarlix({"dump", files[0], "--format", "json"}), "dump");
    ExpectEnds(RunMarlix({"dump", files[0], "--index", indexes.back()}), "dump by index");
    const ToolResult repair = RunMarlix(with({"repair", "--no-backup"}));
    ExpectEnds(repair, "repair");
    if (repair.status == 0) {
      const ToolResult again = RunMarlix(with({"check"}));
      EXPECT_EQ(again.status, 0) << repair.out << again.out;
      std::vector<std::vector<uint8_t>> repaired;
      for (const std::string &f : files) repaired.push_back(ReadFileBytes(f));
      const ToolResult second = RunMarlix(with({"repair", "--no-backup"}));
      EXPECT_EQ(second.status, 0);
      for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(ReadFileBytes(files[i]), repaired[i]) << files[i];
    }
    if (::testing::Test::HasFailure()) return;
  }
}

// MARLIX_TOOL_FUZZ_RUNS / _SEED run longer or other trials by hand.
int Runs(int otherwise) {
  const char *runs_env = std::getenv("MARLIX_TOOL_FUZZ_RUNS");
  return runs_env != nullptr && std::atoi(runs_env) > 0 ? std::atoi(runs_env) : otherwise;
}

uint32_t Seed() {
  const char *seed_env = std::getenv("MARLIX_TOOL_FUZZ_SEED");
  return seed_env != nullptr ? static_cast<uint32_t>(std::atoi(seed_env)) : 17u;
}

TEST_F(ToolFuzzTest, DamagedFilesGiveAMessageOrACleanResult) {
  std::string csv = "id,name,note\n";
  for (int i = 1; i <= 60; ++i) {
    csv += std::to_string(i) + ",name" + std::to_string(i % 7) + "," + (i % 3 == 0 ? std::string(300 + i, 'm') : "") +
           "\n";
  }
  WriteTextFile("t.csv", csv);
  ASSERT_EQ(RunMarlix({"import", "t.csv", "--to", "t.dbf"}).status, 0);
  ASSERT_EQ(RunMarlix({"create-index", "t.dbf", "id.ix3", "--key", "ID"}).status, 0);
  ASSERT_EQ(RunMarlix({"create-index", "t.dbf", "nm.ix3", "--key", "UPPER(NAME)", "--duplicates"}).status, 0);
  ASSERT_EQ(RunMarlix({"check", "t.dbf", "--index", "id.ix3", "--index", "nm.ix3"}).status, 0);
  DamageRuns({"t.dbf", "t.dbt", "id.ix3", "nm.ix3"}, {"id.ix3", "nm.ix3"}, Seed(), Runs(40));
}

// The same for the memo files of the layouts without a free list, made by
// the engine: the dBASE III .dbt and the FoxPro .fpt.
TEST_F(ToolFuzzTest, DamagedAppendOnlyMemoFilesGiveAMessageOrACleanResult) {
  std::vector<std::string> memos;
  for (int i = 1; i <= 40; ++i) memos.push_back(i % 3 == 0 ? std::string(300 + i, 'm') : i % 3 == 1 ? "n" : "");
  for (const auto &[version, memo_file] : {std::pair<uint32_t, const char *>{0x83, "d.dbt"}, {0xF5, "d.fpt"}}) {
    SCOPED_TRACE(memo_file);
    ASSERT_EQ(MakeMemoTable("d.dbf", version, memos).size(), memos.size());
    ASSERT_EQ(RunMarlix({"create-index", "d.dbf", "id.ix3", "--key", "ID"}).status, 0);
    ASSERT_EQ(RunMarlix({"check", "d.dbf", "--index", "id.ix3"}).status, 0);
    DamageRuns({"d.dbf", memo_file, "id.ix3"}, {"id.ix3"}, Seed() + version, Runs(20));
    for (const char *f : {"d.dbf", memo_file, "id.ix3"}) std::remove(f);
  }
}

}  // namespace
}  // namespace marlix::test
