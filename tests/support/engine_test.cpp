/*
 * Turns the engine's single entry point into one-call helpers, each filling a zeroed parameter
 * block, and runs the life of a test around them. Set-up moves the process into a new directory,
 * so relative file names land there. Tear-down takes the fault forwarders out first, so that the
 * checks and closes after it run on the real services. Files still open are closed through the
 * entry point, and the data and memo files are then read back from disk before the directory is
 * deleted.
 */
#include "support/engine_test.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/check/data_check.h"
#include "engine/check/index_check.h"
#include "engine/check/memo_check.h"
#include "engine/check/memo_check_append.h"
#include "engine/core/engine_state.h"
#include "engine/data/data_control_block.h"
#include "engine/index/index_control_block.h"
#include "support/fault_services.h"

namespace marlix::test {

int32_t InitEngine(uint32_t jft_size) {
  IP ip{};
  ip.func = INIT_XB;
  ip.JFTsize = jft_size;
  return MARLIX(&ip);
}

int32_t ExitEngine() {
  EP ep{};
  ep.func = EXIT_XB;
  return MARLIX(&ep);
}

int32_t SetVectorEntry(uint32_t slot, uintptr_t value, uintptr_t *previous) {
  QSP qsp{};
  qsp.func = SET_VECTORS_XB;
  qsp.item = slot;
  qsp.itemValue = value;
  int32_t rc = MARLIX(&qsp);
  // itemValue carries the new entry in and the old one out, so it is handed on only after a call
  // that succeeded.
  if (rc == MLX_OK && previous != nullptr) *previous = qsp.itemValue;
  return rc;
}

void ResetVectors() {
  // Results are dropped so that one refused slot does not keep the rest from being reset.
  for (uint32_t slot = 1; slot < VECTOR_COUNT; ++slot) (void)SetVectorEntry(slot, 0);
}

uintptr_t QuerySystemVariable(uint32_t item) {
  QSP qsp{};
  qsp.func = QUERY_SYSVARS_XB;
  qsp.item = item;
  // A failed query is recorded but does not stop the test; the caller still gets what the block
  // holds.
  EXPECT_EQ(MARLIX(&qsp), MLX_OK) << "QuerySysVars " << item;
  return qsp.itemValue;
}

int32_t SetSystemVariable(uint32_t item, uintptr_t value) {
  QSP qsp{};
  qsp.func = SET_SYSVARS_XB;
  qsp.item = item;
  qsp.itemValue = value;
  return MARLIX(&qsp);
}

void WriteTextFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // ASSERT_TRUE leaves only this helper; a caller that must not go on has to look at
  // HasFatalFailure() itself.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string ReadTextFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, just like an empty file; FileExists
  // tells the two apart.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int64_t FileSizeOf(const std::string &path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

bool FileExists(const std::string &path) { return FileSizeOf(path) >= 0; }

std::string EngineTest::TempBase() const {
  const char *base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

void EngineTest::SetUp() {
  std::error_code error;
  // The error_code form does not throw; on failure the path is empty and TearDown skips the way
  // back.
  previous_dir_ = std::filesystem::current_path(error).string();
  std::string pattern = TempBase() + "/marlix-test-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkdtemp replaces the six X characters in place, so it needs a writable, zero-terminated
  // buffer.
  name.push_back('\0');
  ASSERT_NE(mkdtemp(name.data()), nullptr) << "cannot create a temporary directory";
  temp_dir_ = name.data();
  ASSERT_EQ(chdir(temp_dir_.c_str()), 0);
  // Uninstall also empties the fault table's list of installed slots, which ResetVectors alone
  // would not do. Both come before Init, so that Init starts on the built-ins.
  FaultServices::Instance().Uninstall();
  ResetVectors();
  if (InitOnSetUp()) {
    ASSERT_EQ(InitEngine(JftSize()), MLX_OK);
  }
}

void EngineTest::CheckOpenFiles() {
  // Name, and whether a memo file is open.
  std::vector<std::pair<std::string, bool>> data_files;
  for (int pass = 0; pass < 2; ++pass) {  // indexes first, then data files
    for (int32_t slot = kHandleSlots - 1; slot >= 0; --slot) {
      const uint32_t handle = SlotHandle(slot);
      void *block = SlotBlock(slot);
      // Pass 0 skips data files and pass 1 skips indexes, because the two sides of the comparison
      // must agree for a block to be handled.
      if (handle == 0 || block == nullptr || IsDataFileBlock(block) != (pass == 1)) continue;
      if (pass == 0) {
        auto *icb = static_cast<IndexControlBlock *>(block);
        TreeCheckReport report;
        const int32_t rc = CheckIndexTree(icb, &report);
        // A sort type without a compare routine cannot be checked for order.
        if (rc != MLX_BAD_SORT_TYPE) {
          EXPECT_EQ(rc, MLX_OK) << "index " << icb->file_name << " left open by the test: " << report.message;
        }
        HP hp{};
        hp.func = CLOSE_INDEX_XB;
        hp.handle = handle;
        EXPECT_EQ(MARLIX(&hp), MLX_OK) << "closing index " << icb->file_name;
      } else {
        auto *dcb = static_cast<DataControlBlock *>(block);
        // The name and the memo flag are taken while the file is still open, because the check
        // further down runs after the close and works from the name alone.
        data_files.emplace_back(dcb->filename, dcb->memo.handle != 0);
        HP hp{};
        hp.func = CLOSE_DATA_XB;
        hp.handle = handle;
        EXPECT_EQ(MARLIX(&hp), MLX_OK) << "closing data file " << data_files.back().first;
      }
    }
  }
  for (const auto &[name, has_memo] : data_files) {
    check::CheckReport report;
    check::DataFacts facts;
    std::string why;
    check::DataCheckOptions options;
    options.portable = false;  // test files use any version byte and field letter
    const check::Verdict verdict = check::ReadDataFacts(name, options, &facts, &report, &why);
    EXPECT_EQ(verdict, check::Verdict::kReadable) << name << " left open by the test: " << why;
    EXPECT_TRUE(report.Sound()) << name << " left open by the test:\n" << report.Text();
    // A memo file is checked only if the engine had it open and the header facts point to one of
    // the two memo kinds; facts that could not be read give no memo path.
    if (verdict != check::Verdict::kReadable || !has_memo || (!facts.has_memo && !facts.foreign_memo)) continue;
    check::MemoFacts memo;
    check::MemoCheckOptions memo_options;
    memo_options.report_leaks = false;  // tests store memos that no record names
    const std::string memo_name = check::MemoPathOf(facts);
    check::CheckReport memo_report;
    const check::Verdict memo_verdict =
        facts.has_memo ? check::CheckMemoFile(memo_name, {}, memo_options, &memo, &memo_report, &why)
                       : check::CheckAppendMemoFile(memo_name, facts.memo_layout, {}, &memo, &memo_report, &why);
    EXPECT_EQ(memo_verdict, check::Verdict::kReadable) << memo_name << " left open by the test: " << why;
    EXPECT_TRUE(memo_report.Sound()) << memo_name << " left open by the test:\n" << memo_report.Text();
  }
}

void EngineTest::TearDown() {
  FaultServices::Instance().Uninstall();
  // The walk closes files through the entry point, so it runs only between Init and Exit.
  if (check_open_files_ && EngineInitialised() && !EngineExited()) CheckOpenFiles();
  (void)ExitEngine();
  ResetVectors();
  // Leaving the directory comes before deleting it, so that the process is not left with a removed
  // current directory.
  if (!previous_dir_.empty()) (void)chdir(previous_dir_.c_str());
  std::error_code error;
  if (!temp_dir_.empty()) std::filesystem::remove_all(temp_dir_, error);
}

}  // namespace marlix::test
