// Code pages of the built-in upper-case and collate services: MARLIX_CODEPAGE
// chooses the system code page (437 when unset); UPPER keys built under each
// code page match Python's own upper-casing of the decoded text; an index
// made with code page 0 stores the system code page and its table; the
// ASCII-only table keeps UTF-8 text apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/data/language_byte.h"
#include "engine/platform/collate_tables.h"
#include "engine/platform/services.h"
#include "support/data_checks.h"

namespace marlix::test {
namespace {

const std::string kOracle = std::string(MARLIX_SOURCE_DIR) + "/tests/oracle/upper_table.py";

constexpr uint32_t kCodePages[] = {437, 737, 850,  852,  855,  857,  860,  861,  863,   865,
                                   866, 869, 1250, 1251, 1252, 1253, 1254, 1257, 20127, 65001};

// Python's capital of every byte of `code_page`, -1 where there is none of one byte.
bool PythonTable(uint32_t code_page, std::vector<int> *table) {
  std::string command = "/usr/bin/python3 " + kOracle + " " + std::to_string(code_page);
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char line[16];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    table->push_back(line[0] == '-' ? -1 : static_cast<int>(std::strtol(line, nullptr, 16)));
  }
  return pclose(pipe) == 0 && table->size() == 256;
}

class CodePageTest : public DataFileTest {
 protected:
  void SetUp() override {
    DataFileTest::SetUp();
    const char *old = std::getenv("MARLIX_CODEPAGE");
    had_value_ = old != nullptr;
    if (had_value_) old_value_ = old;
  }
  void TearDown() override {
    if (had_value_) {
      setenv("MARLIX_CODEPAGE", old_value_.c_str(), 1);
    } else {
      unsetenv("MARLIX_CODEPAGE");
    }
    svc::detail::RereadSystemCodePage();
    DataFileTest::TearDown();
  }

  static void UseCodePage(const char *value) {
    if (value == nullptr) {
      unsetenv("MARLIX_CODEPAGE");
    } else {
      setenv("MARLIX_CODEPAGE", value, 1);
    }
    svc::detail::RereadSystemCodePage();
  }

  // Creates and opens an index `name` on `expr` of data file `data`.
  uint32_t MakeIndex(const std::string &name, uint32_t data, const char *expr, uint32_t sort) {
    CIP cip{};
    cip.func = CREATE_INDEX_XB;
    cip.filename = name.c_str();
    cip.keyExp = expr;
    cip.xbLink = static_cast<int32_t>(data);
    cip.sortFunction = sort;
    cip.nodeSize = 512;
    EXPECT_EQ(Call(&cip), 0);
    OP op{};
    op.func = OPEN_INDEX_XB;
    op.filename = name.c_str();
    op.asMode = kReadWriteShared;
    op.xbLink = static_cast<int32_t>(data);
    EXPECT_EQ(Call(&op), 0);
    return op.handle;
  }

  static std::string BuildKey(uint32_t index, const std::string &record) {
    std::string key(64, '\0');
    AP ap{};
    ap.func = BUILD_KEY_XB;
    ap.handle = index;
    ap.recData = const_cast<char *>(record.data());
    ap.keyData = key.data();
    EXPECT_EQ(Call(&ap), 0);
    return key;
  }

  bool had_value_ = false;
  std::string old_value_;
};

TEST_F(CodePageTest, TheEnvironmentNamesTheSystemCodePage) {
  struct Case {
    const char *value;
    uint32_t oem;
    uint32_t ansi;
  } cases[] = {
      {nullptr, 437, 1252},    {"850", 850, 850},  {"cp1251", 1251, 1251}, {"UTF-8", 65001, 65001},
      {"ascii", 20127, 20127}, {"999", 437, 1252}, {"", 437, 1252},        {"850x", 437, 1252},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    UseCodePage(c.value);
    for (uint32_t ansi : {0u, 1u}) {
      uint32_t code_page = 0, country = 0;
      ASSERT_EQ(svc::GetCountryInfo(&code_page, &country, ansi), 0);
      EXPECT_EQ(code_page, ansi != 0 ? c.ansi : c.oem);
      EXPECT_EQ(country, 1u);
    }
  }
}

TEST_F(CodePageTest, UpperKeysMatchPythonInEveryCodePage) {
  if (std::system("/usr/bin/python3 -c 1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no /usr/bin/python3";
  ASSERT_EQ(CreateData("t.dbf", {Field("NAME", 'C', 32)}), 0);
  uint32_t data = 0;
  ASSERT_EQ(OpenData("t.dbf", &data), 0);
  for (uint32_t code_page : kCodePages) {
    SCOPED_TRACE(code_page);
    std::vector<int> expected;
    ASSERT_TRUE(PythonTable(code_page, &expected));
    UseCodePage(std::to_string(code_page).c_str());
    uint32_t index = MakeIndex("u" + std::to_string(code_page) + ".ix3", data, "UPPER(NAME)", 1);
    // Every byte from 1 to 255, 32 to a record (a 0 byte would end the text).
    for (int first = 1; first < 256; first += 32) {
      std::string record(33, ' ');
      for (int i = 0; i < 32; ++i) record[1 + i] = static_cast<char>(first + i < 256 ? first + i : ' ');
      std::string key = BuildKey(index, record);
      for (int i = 0; i < 32 && first + i < 256; ++i) {
        int b = first + i;
        int want = expected[b] < 0 ? b : expected[b];
        EXPECT_EQ(static_cast<uint8_t>(key[i]), want) << "byte " << std::hex << b;
      }
    }
    // The collate table of the same code page is that mapping too.
    uint8_t table[256];
    ASSERT_EQ(svc::GetCollateTable(code_page, 0, table, 0), 0);
    for (int b = 1; b < 256; ++b) EXPECT_EQ(table[b], expected[b] < 0 ? b : expected[b]) << "byte " << b;
    ASSERT_EQ(HandleCall(CLOSE_INDEX_XB, index), 0);
  }
}

TEST_F(CodePageTest, AnIndexOfCodePageZeroStoresTheSystemCodePage) {
  UseCodePage("1252");
  ASSERT_EQ(CreateData("t.dbf", {Field("NAME", 'C', 8)}), 0);
  uint32_t data = 0;
  ASSERT_EQ(OpenData("t.dbf", &data), 0);
  uint32_t index = MakeIndex("n.ix3", data, "NAME", 2);
  SIP sip{};
  sip.func = STAT_INDEX_XB;
  sip.handle = index;
  ASSERT_EQ(Call(&sip), 0);
  EXPECT_EQ(sip.codePage, 1252u);
  EXPECT_EQ(sip.collateTable[0xE5], 0xC5);  // å sorts with Å
  // The stored table stays whatever the system says later.
  UseCodePage("866");
  ASSERT_EQ(HandleCall(CLOSE_INDEX_XB, index), 0);
  OP op{};
  op.func = OPEN_INDEX_XB;
  op.filename = "n.ix3";
  op.asMode = kReadWriteShared;
  op.xbLink = static_cast<int32_t>(data);
  ASSERT_EQ(Call(&op), 0);
  sip.handle = op.handle;
  ASSERT_EQ(Call(&sip), 0);
  EXPECT_EQ(sip.codePage, 1252u);
  EXPECT_EQ(sip.collateTable[0xE5], 0xC5);
}

// UTF-8 text under the ASCII-only table: "bär" and "bår" (C3 A4 and C3 A5)
// keep apart in a unique UPPER index; under code page 437 they collide.
TEST_F(CodePageTest, TheAsciiOnlyTableKeepsUtf8TextApart) {
  struct Case {
    const char *code_page;
    int32_t second_store;
  } cases[] = {{"UTF-8", 0}, {nullptr, MLX_KEY_EXISTS}};
  ASSERT_EQ(CreateData("t.dbf", {Field("NAME", 'C', 8)}), 0);
  uint32_t data = 0;
  ASSERT_EQ(OpenData("t.dbf", &data), 0);
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code_page == nullptr ? "437" : c.code_page);
    UseCodePage(c.code_page);
    uint32_t index = MakeIndex("k" + std::to_string(n++) + ".ix3", data, "UPPER(NAME)", 1);
    std::string first = BuildKey(index, " b\xC3\xA4r    ");
    std::string second = BuildKey(index, " b\xC3\xA5r    ");
    EXPECT_EQ(first.substr(0, 4), c.second_store == 0 ? "B\xC3\xA4R" : "B\xC3\xA5R");
    AP ap{};
    ap.func = STORE_KEY_XB;
    ap.handle = index;
    ap.recNo = 1;
    ap.keyData = first.data();
    EXPECT_EQ(Call(&ap), 0);
    ap.recNo = 2;
    ap.keyData = second.data();
    EXPECT_EQ(Call(&ap), c.second_store);
    ASSERT_EQ(HandleCall(CLOSE_INDEX_XB, index), 0);
  }
}

}  // namespace
}  // namespace marlix::test

namespace marlix::test {
namespace {

// The language bytes the dbf module (python3-dbf) knows name the same code
// pages here.
TEST(LanguageByteTest, NamesTheCodePagesTheDbfModuleNames) {
  const char *script =
      "import dbf\n"
      "for k, (name, _) in sorted(dbf.code_pages.items()):\n"
      "    if name and name.startswith('cp'): print(k, name[2:])\n"
      "    elif name == 'mac_roman': print(k, 10000)\n";
  std::string command = "/usr/bin/python3 -c \"" + std::string(script) + "\" 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  int byte = 0;
  unsigned code_page = 0;
  int seen = 0;
  while (std::fscanf(pipe, "%d %u", &byte, &code_page) == 2) {
    EXPECT_EQ(CodePageOfLanguageByte(static_cast<uint8_t>(byte)), code_page) << "byte " << std::hex << byte;
    ++seen;
  }
  if (pclose(pipe) != 0 || seen == 0) GTEST_SKIP() << "python3-dbf is not installed";
  EXPECT_EQ(CodePageOfLanguageByte(0), 0u);
  EXPECT_EQ(CodePageOfLanguageByte(0xCC), 1257u);
}

}  // namespace
}  // namespace marlix::test
