// The fixture every engine test starts from, and small helpers around the
// entry point.
//
// EngineTest::SetUp makes a fresh temporary directory the current directory,
// puts every vector back to the built-in and runs Init; TearDown disarms and
// removes the fault table, runs Exit, puts the vectors back again, returns to
// the previous directory and deletes the temporary one.  A test that must
// start before Init overrides InitOnSetUp() to return false.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "marlix.h"
#include "support/result_codes.h"

namespace marlix::test {

// Init through the entry point with `jft_size` handles wanted.
int32_t InitEngine(uint32_t jft_size = 40);
// Exit through the entry point.
int32_t ExitEngine();
// SetVectors of `slot`; the previous entry goes to `*previous` when given.
int32_t SetVectorEntry(uint32_t slot, uintptr_t value, uintptr_t *previous = nullptr);
// Every vector 1..33 back to 0 (the built-ins).
void ResetVectors();
// QuerySysVars / SetSysVars of `item`.
uintptr_t QuerySystemVariable(uint32_t item);
int32_t SetSystemVariable(uint32_t item, uintptr_t value);

// Whole-file helpers that go straight to the system (never through the
// engine), for preparing and checking fixtures.
void WriteTextFile(const std::string &path, const std::string &bytes);
std::string ReadTextFile(const std::string &path);
// The size of the file in bytes, or -1 when it does not exist.
int64_t FileSizeOf(const std::string &path);
bool FileExists(const std::string &path);

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Whether SetUp runs Init (default true).
  virtual bool InitOnSetUp() const { return true; }
  // JFTsize passed to Init by SetUp.
  virtual uint32_t JftSize() const { return 40; }
  // The directory the test's temporary directory is made in: TMPDIR, else
  // /tmp.  The many-process tests pass a memory file system.
  virtual std::string TempBase() const;

  // The entry point.
  static int32_t Call(void *pack) { return MARLIX(pack); }
  // The absolute path of the test's temporary directory (the current one).
  const std::string &TempDir() const { return temp_dir_; }

  // False: TearDown leaves the open files to Exit unchecked.
  bool check_open_files_ = true;

 private:
  void CheckOpenFiles();

  std::string temp_dir_;
  std::string previous_dir_;
};

}  // namespace marlix::test
