// The system functions over the system-variable and vector tables, and the
// small status functions.
#include <gtest/gtest.h>

#include "marlix.h"

namespace {

// Checks the calls that read and replace entries of the system-variable and vector tables, and a
// few small status calls. Each test runs between an INIT_XB and an EXIT_XB call, so the engine is
// up before any table is touched. Table tests go through Run, which carries one item in and its
// value out; the status test fills its own packs.
class SystemFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IP ip{};
    ip.func = INIT_XB;
    ASSERT_EQ(MARLIX(&ip), 0);
  }
  // GoogleTest calls this even when the assertion in SetUp fails, in which case the test body is
  // skipped.
  void TearDown() override {
    EP ep{};
    ep.func = EXIT_XB;
    MARLIX(&ep);
  }
  // itemValue serves both ways: it takes the new value in and holds the call's answer afterwards,
  // which goes to *out even on an error. The return code must also stand in stat.
  static int32_t Run(uint32_t func, uint32_t item, uintptr_t value, uintptr_t *out) {
    QSP qsp{};
    qsp.func = func;
    qsp.item = item;
    qsp.itemValue = value;
    int32_t rc = MARLIX(&qsp);
    *out = qsp.itemValue;
    EXPECT_EQ(rc, qsp.stat);
    return rc;
  }
};

TEST_F(SystemFunctionsTest, ItemRangesAndReadOnlyItems) {
  struct Case {
    uint32_t func, item;
    int32_t expected;
  } cases[] = {
      {QUERY_SYSVARS_XB, 43, 0},
      {QUERY_SYSVARS_XB, 44, MLX_ITEM_OUT_OF_RANGE},
      {SET_SYSVARS_XB, 44, MLX_ITEM_OUT_OF_RANGE},
      {SET_SYSVARS_XB, 22, MLX_ITEM_READ_ONLY},
      {SET_SYSVARS_XB, 26, MLX_ITEM_READ_ONLY},
      {SET_SYSVARS_XB, 28, MLX_ITEM_READ_ONLY},
      {SET_SYSVARS_XB, 29, MLX_ITEM_READ_ONLY},
      {SET_SYSVARS_XB, 30, 0},
      {QUERY_VECTORS_XB, 33, 0},
      {QUERY_VECTORS_XB, 34, MLX_ITEM_OUT_OF_RANGE},
      {SET_VECTORS_XB, 34, MLX_ITEM_OUT_OF_RANGE},
  };
  // Each call passes 0. The one set expected to succeed, item 30, therefore writes the value that
  // DefaultsAfterInit expects there anyway.
  for (const Case &c : cases) {
    uintptr_t out = 0;
    EXPECT_EQ(Run(c.func, c.item, 0, &out), c.expected) << c.func << "/" << c.item;
  }
  uintptr_t capacity = 0;
  ASSERT_EQ(Run(QUERY_SYSVARS_XB, SYSVAR_HANDLE_CAPACITY, 0, &capacity), 0);
  EXPECT_EQ(capacity, 1024u);
}

TEST_F(SystemFunctionsTest, DefaultsAfterInit) {
  struct Case {
    uint32_t item;
    uintptr_t value;
  } cases[] = {{7, 0},           {10, 0},          {19, 0},          {27, 999}, {28, 1024}, {30, 0}, {31, 0},
               {32, 0},          {33, 0},          {34, 100},        {35, 0},   {36, 0},    {37, 0}, {38, 512},
               {39, 0x00544244}, {40, 0x7FEFFFFF}, {41, 0x7FEFFFFF}, {42, 0},   {43, 0}};
  for (const Case &c : cases) {
    uintptr_t out = 1;
    ASSERT_EQ(Run(QUERY_SYSVARS_XB, c.item, 0, &out), 0);
    EXPECT_EQ(out, c.value) << "item " << c.item;
  }
  uintptr_t table = 0, compare = 0, builder = 0, compiler = 0;
  ASSERT_EQ(Run(QUERY_SYSVARS_XB, 0, 0, &table), 0);
  EXPECT_NE(table, 0u);
  // Item 1 supplies the reference on the first pass, so items 2 to 6 must equal it; the check
  // after the loop rules out six zeros.
  for (uint32_t item = 1; item <= 6; ++item) {
    uintptr_t out = 0;
    ASSERT_EQ(Run(QUERY_SYSVARS_XB, item, 0, &out), 0);
    if (item == 1) compare = out;
    EXPECT_EQ(out, compare);
  }
  EXPECT_NE(compare, 0u);
  ASSERT_EQ(Run(QUERY_SYSVARS_XB, 20, 0, &builder), 0);
  ASSERT_EQ(Run(QUERY_SYSVARS_XB, 21, 0, &compiler), 0);
  EXPECT_NE(builder, 0u);
  EXPECT_NE(compiler, 0u);
  uintptr_t vector0 = 0;
  ASSERT_EQ(Run(QUERY_VECTORS_XB, 0, 0, &vector0), 0);
  EXPECT_NE(vector0, 0u);
}

TEST_F(SystemFunctionsTest, SetReturnsThePreviousValue) {
  uintptr_t out = 0;
  ASSERT_EQ(Run(SET_SYSVARS_XB, SYSVAR_MUTEX_WAIT, 5000, &out), 0);
  EXPECT_EQ(out, 0u);
  // Puts 0 back and, through the value returned, shows that 5000 had been stored.
  ASSERT_EQ(Run(SET_SYSVARS_XB, SYSVAR_MUTEX_WAIT, 0, &out), 0);
  EXPECT_EQ(out, 5000u);
}

TEST_F(SystemFunctionsTest, MemoExtensionKeepsOnlyThreeCharacters) {
  uintptr_t out = 0;
  // The characters lie low byte first: 0x46 F, 0x54 T, 0x58 X, 0x41 A. The top byte is dropped,
  // leaving 0x00585446.
  ASSERT_EQ(Run(SET_SYSVARS_XB, SYSVAR_MEMO_EXTENSION, 0x41585446, &out), 0);  // "FTXA"
  EXPECT_EQ(out, 0x00544244u);
  ASSERT_EQ(Run(QUERY_SYSVARS_XB, SYSVAR_MEMO_EXTENSION, 0, &out), 0);
  EXPECT_EQ(out, 0x00585446u);
}

TEST_F(SystemFunctionsTest, SetVectorsExchangesEntries) {
  uintptr_t out = 0;
  ASSERT_EQ(Run(SET_VECTORS_XB, VECTOR_RESERVED_7, 0x1234, &out), 0);
  EXPECT_EQ(out, 0u);
  // Also clears the entry, so the made-up address is gone before TearDown.
  ASSERT_EQ(Run(SET_VECTORS_XB, VECTOR_RESERVED_7, 0, &out), 0);
  EXPECT_EQ(out, 0x1234u);
}

TEST_F(SystemFunctionsTest, StatusFunctions) {
  SHP shp{};
  shp.func = STAT_HANDLE_XB;
  shp.handle = 0;
  // Starts at a value other than the expected -1, so the check proves the call wrote it.
  shp.ID = 5;
  EXPECT_EQ(MARLIX(&shp), 0);
  EXPECT_EQ(shp.ID, -1);

  MP mp{};
  mp.func = MEMORY_XB;
  EXPECT_EQ(MARLIX(&mp), 0);
  EXPECT_GT(mp.memory, 0u);

  XEP xep{};
  xep.func = GET_ERROR_CLASS_XB;
  xep.stat = MLX_HANDLE_UNKNOWN;
  // Nonzero beforehand, so the zeros below must come from the call.
  xep.errClass = xep.action = xep.location = 9;
  EXPECT_EQ(MARLIX(&xep), 0);
  EXPECT_EQ(xep.stat, MLX_HANDLE_UNKNOWN);  // the input is kept
  EXPECT_EQ(xep.errClass, 0u);
  EXPECT_EQ(xep.action, 0u);
  EXPECT_EQ(xep.location, 0u);

  EP dv{};
  dv.func = SET_DVMON_XB;
  dv.stat = 99;
  EXPECT_EQ(MARLIX(&dv), 0);
  EXPECT_EQ(dv.stat, 0);
}

}  // namespace
