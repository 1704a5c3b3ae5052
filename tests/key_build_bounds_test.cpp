// Key building never reads past the record: a data file whose header gives
// its fields no room (record length 0) opens, but no key is built from it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/engine_test.h"

namespace marlix::test {
namespace {

class KeyBuildBoundsTest : public EngineTest {};

// A data file with one 8-byte character field NAME and a record length of 0.
std::string ZeroLengthDataFile() {
  std::string bytes(32 + 32 + 2, '\0');
  bytes[0] = 0x03;
  bytes[1] = 126;  // 2026-12-22
  bytes[2] = 12;
  bytes[3] = 22;
  bytes[8] = 65;  // header length: 32 + one descriptor + 0x0D
  std::memcpy(&bytes[32], "NAME", 4);
  bytes[32 + 11] = 'C';
  bytes[32 + 16] = 8;
  bytes[64] = 0x0D;
  bytes[65] = 0x1A;
  return bytes;
}

TEST_F(KeyBuildBoundsTest, AnOpenFileWithRecordLengthZeroFitsNoKeyPart) {
  WriteTextFile("zero.dbf", ZeroLengthDataFile());
  check_open_files_ = false;  // a data file with record length 0 is the case under test
  OP op{};
  op.func = OPEN_DATA_XB;
  op.filename = "zero.dbf";
  op.asMode = MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE;
  ASSERT_EQ(Call(&op), 0);

  CIP cip{};
  cip.func = CREATE_INDEX_XB;
  cip.filename = "zero.ix3";
  cip.keyExp = "NAME";
  cip.xbLink = static_cast<int32_t>(op.handle);
  cip.sortFunction = 1;
  cip.nodeSize = 512;
  if (Call(&cip) != 0) GTEST_SKIP() << "the index was refused at create: " << cip.stat;
  OP ix{};
  ix.func = OPEN_INDEX_XB;
  ix.filename = "zero.ix3";
  ix.asMode = MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE;
  ix.xbLink = static_cast<int32_t>(op.handle);
  ASSERT_EQ(Call(&ix), 0);

  char record[1] = {' '};  // as long as the file says a record is
  char key[64] = {};
  AP ap{};
  ap.func = BUILD_KEY_XB;
  ap.handle = ix.handle;
  ap.recData = record;
  ap.keyData = key;
  EXPECT_EQ(Call(&ap), MLX_BAD_KEY_LENGTH);  // and no read past the 1-byte record (ASan)
}

}  // namespace
}  // namespace marlix::test
