// The HandleTable across the life cycle: Exit closes every open file from
// the highest slot down, the table holds exactly 1024 files, and a handle
// value the system reuses maps to the file that now owns it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/platform/services.h"
#include "support/engine_test.h"

namespace marlix::test {
namespace {

class EngineStateTest : public EngineTest {
 protected:
  uint32_t JftSize() const override { return 1100; }

  uint32_t CreateAndOpenData(const std::string &name) {
    FD fields[1] = {};
    std::strcpy(fields[0].fieldName, "NAME");
    fields[0].fieldType = 'C';
    fields[0].fieldLen = 8;
    CDP cdp{};
    cdp.func = CREATE_DATA_XB;
    cdp.filename = name.c_str();
    cdp.noFields = 1;
    cdp.fieldListPtr = fields;
    cdp.fileID = 3;
    EXPECT_EQ(Call(&cdp), 0);
    return OpenData(name);
  }

  uint32_t OpenData(const std::string &name, uint32_t as_mode = 0x42) {
    OP op{};
    op.func = OPEN_DATA_XB;
    op.filename = name.c_str();
    op.asMode = as_mode;
    EXPECT_EQ(Call(&op), 0) << name;
    return op.handle;
  }

  uint32_t CreateAndOpenIndex(const std::string &name, uint32_t data_handle) {
    CIP cip{};
    cip.func = CREATE_INDEX_XB;
    cip.filename = name.c_str();
    cip.keyExp = "NAME";
    cip.xbLink = static_cast<int32_t>(data_handle);
    cip.sortFunction = 1;
    cip.nodeSize = 512;
    EXPECT_EQ(Call(&cip), 0) << cip.stat;
    OP op{};
    op.func = OPEN_INDEX_XB;
    op.filename = name.c_str();
    op.asMode = 0x42;
    op.xbLink = static_cast<int32_t>(data_handle);
    EXPECT_EQ(Call(&op), 0) << op.stat;
    return op.handle;
  }

  static int32_t StatHandle(uint32_t handle) {
    SHP shp{};
    shp.func = STAT_HANDLE_XB;
    shp.handle = handle;
    EXPECT_EQ(Call(&shp), 0);
    return shp.ID;
  }
};

std::vector<uint32_t> g_closed;
int32_t RecordingClose(uint32_t handle) {
  g_closed.push_back(handle);
  auto builtin = reinterpret_cast<MarlixCloseFileFn>(svc::BuiltinService(VECTOR_CLOSE_FILE));
  return builtin(handle);
}

TEST_F(EngineStateTest, ExitClosesEveryFileHighestSlotFirst) {
  std::vector<uint32_t> opened;
  uint32_t first_data = CreateAndOpenData("a.dbf");
  opened.push_back(first_data);
  opened.push_back(CreateAndOpenData("b.dbf"));
  opened.push_back(CreateAndOpenIndex("a.ix3", first_data));
  opened.push_back(CreateAndOpenData("c.dbf"));
  opened.push_back(CreateAndOpenIndex("b.ix3", first_data));
  for (size_t i = 0; i < opened.size(); ++i) EXPECT_EQ(StatHandle(opened[i]), (i == 2 || i == 4) ? 0 : 1);

  // An added record's header reaches the disk at Exit.
  char record[9] = " ABCDEFG";
  AP ap{};
  ap.func = ADD_RECORD_XB;
  ap.handle = opened[1];
  ap.recData = record;
  ASSERT_EQ(Call(&ap), 0);

  ASSERT_EQ(SetVectorEntry(VECTOR_CLOSE_FILE, reinterpret_cast<uintptr_t>(&RecordingClose)), 0);
  g_closed.clear();
  ASSERT_EQ(ExitEngine(), 0);
  // Slots were filled in opening order, so the files close in the reverse order.
  std::vector<uint32_t> expected(opened.rbegin(), opened.rend());
  std::vector<uint32_t> seen;
  for (uint32_t h : g_closed) {
    for (uint32_t o : opened) {
      if (h == o) seen.push_back(h);
    }
  }
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(InitEngine(1100), 0);
  for (uint32_t handle : opened) EXPECT_EQ(StatHandle(handle), -1);
  EXPECT_EQ(FileSizeOf("b.dbf"), 32 + 32 + 1 + 9 + 1);  // header, one field, 0x0D, one record, 0x1A
}

TEST_F(EngineStateTest, TheTableHoldsExactly1024Files) {
  std::vector<uint32_t> handles;
  handles.push_back(CreateAndOpenData("many.dbf"));
  for (int i = 1; i < 1024; ++i) handles.push_back(OpenData("many.dbf"));
  for (uint32_t h : handles) ASSERT_NE(h, 0u);
  OP op{};
  op.func = OPEN_DATA_XB;
  op.filename = "many.dbf";
  op.asMode = 0x42;
  EXPECT_EQ(Call(&op), MLX_HANDLE_TABLE_FULL);
  EXPECT_EQ(op.stat, MLX_HANDLE_TABLE_FULL);
  HP hp{};
  hp.func = CLOSE_DATA_XB;
  hp.handle = handles[500];
  ASSERT_EQ(Call(&hp), 0);
  EXPECT_EQ(Call(&op), 0);  // the freed slot is used again
}

TEST_F(EngineStateTest, AReusedHandleValueMapsToItsNewFile) {
  uint32_t data = CreateAndOpenData("first.dbf");
  uint32_t other = CreateAndOpenData("second.dbf");
  HP hp{};
  hp.func = CLOSE_DATA_XB;
  hp.handle = data;
  ASSERT_EQ(Call(&hp), 0);
  EXPECT_EQ(StatHandle(data), -1);
  uint32_t index = CreateAndOpenIndex("second.ix3", other);
  ASSERT_EQ(index, data);  // the system hands out the lowest free descriptor again
  EXPECT_EQ(StatHandle(index), 0);
  hp.func = CLOSE_DATA_XB;
  hp.handle = index;
  EXPECT_EQ(Call(&hp), MLX_WRONG_HANDLE_KIND);
}

}  // namespace
}  // namespace marlix::test
