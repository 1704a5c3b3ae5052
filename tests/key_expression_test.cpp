// Key expressions: the compiler's language and codes over one table of
// cases, and key building from records (BuildKey) with upper-casing, the
// integer conversion, the enumerator and the skip tag.
#include "engine/index/key_expression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/index/index_format.h"
#include "engine/index/key_builder.h"
#include "marlix.h"
#include "support/engine_test.h"

namespace marlix::test {
namespace {

// ---------------------------------------------------------------- compiler

struct NamedField {
  const char *name;
  // The initialisers below give type, length and byte offset, so {'N', 4, 29} is a four-byte
  // number at byte 29.
  KeyField field;
};

// LNAME C10 @0, FNAME C10 @10, SSN C9 @20, DEPT_ID N4 @29, SALARY N10 @33,
// BIG C100 @43, UPPER C5 @143, F01..F17 C1 from @148.
std::vector<NamedField> &Fields() {
  // Built once, by the lambda on the first call; later calls return the same vector.
  static std::vector<NamedField> fields = [] {
    std::vector<NamedField> f = {
        {"LNAME", {'C', 10, 0}},   {"FNAME", {'C', 10, 10}}, {"SSN", {'C', 9, 20}},    {"DEPT_ID", {'N', 4, 29}},
        {"SALARY", {'N', 10, 33}}, {"BIG", {'C', 100, 43}},  {"UPPER", {'C', 5, 143}},
    };
    static const char *numbered[] = {"F01", "F02", "F03", "F04", "F05", "F06", "F07", "F08", "F09",
                                     "F10", "F11", "F12", "F13", "F14", "F15", "F16", "F17"};
    // Each of these fields takes one byte, so F01 is at 148, F16 at 163 and F17 at 164.
    for (uint32_t i = 0; i < 17; ++i) f.push_back({numbered[i], {'C', 1, 148 + i}});
    return f;
  }();
  return fields;
}

// Takes the place of a data file as the compiler's field lookup. The name must match exactly, case
// included; on a miss the result is false and *field is left alone. The context pointer is
// ignored, which is why the tests can pass nullptr for it.
bool FindFake(const void *, const char *name, KeyField *field) {
  for (const NamedField &f : Fields()) {
    if (std::strcmp(f.name, name) == 0) {
      *field = f.field;
      return true;
    }
  }
  return false;
}

// Builds an expected descriptor with the engine's own packing, so the tables below state types,
// lengths and offsets without depending on the bit layout.
constexpr uint32_t Part(char type, uint32_t length, uint32_t offset) {
  return ix::PackKeyPart(static_cast<uint8_t>(type), length, offset);
}
// Upper-casing is a type of its own in the descriptor: it takes the place of 'C' and leaves length
// and offset as they are.
constexpr uint32_t UpperPart(uint32_t length, uint32_t offset) {
  return ix::PackKeyPart(ix::kUpperCharacterType, length, offset);
}

// When code is not 0, key_length and parts are not compared. With code 0, an empty parts list
// skips the descriptors but key_length is still checked.
struct CompileCase {
  std::string expr;
  // A sort of 0x10001 also asks for an enumerator, yet SUBSTR(SSN,1,2) expects length 2 with it:
  // the compiled length counts the bytes of the expression, not those of the enumerator.
  uint32_t sort;
  int32_t code;
  uint32_t key_length;
  std::vector<uint32_t> parts;  // descriptors in use (integer types: plus the length slot)
};

// The first argument is a printf format that takes one int: "F%02d" with count 3 gives
// F01+F02+F03. The separator goes in front of each name after the first, so the text does not end
// in one.
std::string Join(const char *first, int count, const char *sep = "+") {
  std::string s;
  for (int i = 1; i <= count; ++i) {
    if (i > 1) s += sep;
    // Room for seven characters and the final 0; snprintf cuts a longer name.
    char name[8];
    std::snprintf(name, sizeof name, first, i);
    s += name;
  }
  return s;
}

// SUBSTR counts from 1 within the field, so SUBSTR(SSN,6,4) expects offset 20 + 5 = 25. The piece
// must end inside the field: in the ten-byte LNAME, start 7 with length 4 covers bytes 7 to 10 and
// compiles, while start 8 would reach byte 11 and gives MLX_EXPR_SUBSTR_RANGE.
TEST(KeyExpressionTest, CompilesTheLanguageAndRefusesWhatItMust) {
  const CompileCase cases[] = {
      // pieces and upper-casing
      {"LNAME+FNAME", 1, 0, 20, {Part('C', 10, 0), Part('C', 10, 10)}},
      {"UPPER(LNAME)+FNAME", 1, 0, 20, {UpperPart(10, 0), Part('C', 10, 10)}},
      {"UPPER LNAME + FNAME", 1, 0, 20, {UpperPart(10, 0), Part('C', 10, 10)}},
      {"UPPER(LNAME+FNAME)", 1, 0, 20, {UpperPart(10, 0), UpperPart(10, 10)}},
      {"UPPER(UPPER(LNAME))+SSN", 1, 0, 19, {UpperPart(10, 0), Part('C', 9, 20)}},
      {"UPPER(DEPT_ID)", 1, 0, 4, {Part('N', 4, 29)}},
      {"LNAME+LNAME", 1, 0, 20, {Part('C', 10, 0), Part('C', 10, 0)}},
      {"\tLNAME\n+\x01"
       "FNAME",
       1,
       0,
       20,
       {Part('C', 10, 0), Part('C', 10, 10)}},
      // SUBSTR and its separator windows
      {"SUBSTR(LNAME,3,4)", 1, 0, 4, {Part('C', 4, 2)}},
      {"SUBSTR(LNAME,7,4)", 1, 0, 4, {Part('C', 4, 6)}},
      {"SUBSTR(LNAME , 3 , 4 )", 1, 0, 4, {Part('C', 4, 2)}},
      {"SUBSTR(LNAME,+3,4)", 1, 0, 4, {Part('C', 4, 2)}},
      {"SUBSTR(LNAME    ,1,2)", 1, 0, 2, {Part('C', 2, 0)}},
      {"SUBSTR(LNAME     ,1,2)", 1, MLX_EXPR_BAD_SUBSTR, 0, {}},
      {"SUBSTR(LNAME,1,2     )", 1, 0, 2, {Part('C', 2, 0)}},
      {"SUBSTR(LNAME,1,2      )", 1, MLX_EXPR_BAD_SUBSTR, 0, {}},
      {"SUBSTR(LNAME,1      ,2)", 1, MLX_EXPR_BAD_SUBSTR, 0, {}},
      {"SUBSTR(LNAME,8,4)", 1, MLX_EXPR_SUBSTR_RANGE, 0, {}},
      {"SUBSTR(LNAME,0,4)", 1, MLX_EXPR_BAD_SUBSTR, 0, {}},
      {"SUBSTR(LNAME,-1,4)", 1, MLX_EXPR_BAD_SUBSTR, 0, {}},
      {"SUBSTR(LNAME,1,0)", 1, MLX_EXPR_BAD_SUBSTR, 0, {}},
      {"SUBSTR(XYZ,1,2)", 1, MLX_EXPR_BAD_FIELD, 0, {}},
      {"SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)", 1, 0, 8, {Part('C', 4, 0), Part('C', 4, 25)}},
      // the end of the text and what follows a complete expression
      {"LNAME+", 1, 0, 10, {Part('C', 10, 0)}},
      {"(LNAME", 1, 0, 10, {Part('C', 10, 0)}},
      {"FNAME+SUBSTR(LNAME,1,2", 1, 0, 10, {Part('C', 10, 10)}},
      {"LNAME FNAME", 1, 0, 10, {Part('C', 10, 0)}},
      {"LNAME)FNAME", 1, 0, 10, {Part('C', 10, 0)}},
      {"LNAME XYZ", 1, MLX_EXPR_BAD_FIELD, 0, {}},
      {"LNAME++FNAME", 1, MLX_EXPR_BAD_FIELD, 0, {}},
      {"+LNAME", 1, MLX_EXPR_BAD_FIELD, 0, {}},
      {"", 1, MLX_EXPR_END, 0, {}},
      {"   \t ", 1, MLX_EXPR_END, 0, {}},
      {"(", 1, MLX_BAD_KEY_LENGTH, 0, {}},
      {"(LNAME FNAME)", 1, MLX_EXPR_MISSING_TOKEN, 0, {}},
      {"(LNAME,FNAME)", 1, MLX_EXPR_MISSING_TOKEN, 0, {}},
      // names
      {"ABCDEFGHIJK", 1, MLX_EXPR_NAME_TOO_LONG, 0, {}},
      {"XYZ", 1, MLX_EXPR_BAD_FIELD, 0, {}},
      {"UPPER", 1, MLX_BAD_KEY_LENGTH, 0, {}},  // the function word wins over the field
      {"SUBSTR", 1, MLX_BAD_KEY_LENGTH, 0, {}},
      {"UPPER UPPER LNAME", 1, MLX_EXPR_BAD_FIELD, 0, {}},
      {"BIG", 1, MLX_BAD_KEY_LENGTH, 0, {}},
      // limits
      {Join("F%02d", 16), 1, 0, 16, {}},
      {Join("F%02d", 17), 1, MLX_EXPR_TOO_MANY_PARTS, 0, {}},
      {"F01+F01+F01+F01+F01+F01+F01+F01+F01+F01+F01+F01+F01+F01+F01+F01+F01", 1, MLX_EXPR_TOO_MANY_PARTS, 0, {}},
      // integer sort types
      {"DEPT_ID", 5, 0, 4, {Part('N', 4, 29), 4}},
      {"SALARY", 3, 0, 2, {Part('N', 2, 33), 10}},
      {"(UPPER SALARY)", 6, 0, 4, {Part('N', 4, 33), 10}},
      {"SSN+DEPT_ID", 4, MLX_EXPR_TOO_MANY_PARTS, 0, {}},
      {"SUBSTR(SSN,1,2)", 4, MLX_EXPR_BAD_SUBSTR, 0, {}},
      {"SUBSTR(SSN,1,2)", 0x10001, 0, 2, {Part('C', 2, 20)}},
  };
  KeyFieldSource source{nullptr, &FindFake};
  for (const CompileCase &c : cases) {
    SCOPED_TRACE("expression \"" + c.expr + "\" sort " + std::to_string(c.sort));
    // A new zeroed result for each case, so nothing left by the case before can satisfy a check.
    CompiledKey out{};
    ASSERT_EQ(CompileKeyExpression(c.expr.c_str(), c.sort, source, &out), c.code);
    if (c.code != 0) continue;
    EXPECT_EQ(out.key_length, c.key_length);
    if (c.parts.empty()) continue;  // the 16-field case checks the count only
    const bool integer = ix::IsIntegerSort(ix::SortType(c.sort));
    // An integer key comes from one field, so one descriptor is counted although two slots are
    // compared. SALARY under sort 3 expects a part of length 2, the bytes in the key, followed by
    // 10, the bytes of text in the record.
    EXPECT_EQ(out.part_count, integer ? 1u : c.parts.size());
    for (size_t i = 0; i < c.parts.size(); ++i) EXPECT_EQ(out.parts[i], c.parts[i]) << "descriptor " << i;
  }
}

// The table gives no descriptors for its 16-field text; here each one is compared, at offsets 148
// to 163.
TEST(KeyExpressionTest, SixteenDistinctFieldsFitASeventeenthDoesNot) {
  KeyFieldSource source{nullptr, &FindFake};
  CompiledKey out{};
  ASSERT_EQ(CompileKeyExpression(Join("F%02d", 16).c_str(), 1, source, &out), MLX_OK);
  EXPECT_EQ(out.part_count, 16u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(out.parts[i], Part('C', 1, 148 + i));
  // The 17th name fails while it is read, even where the parse would ignore it.
  EXPECT_EQ(CompileKeyExpression((Join("F%02d", 16) + " F17").c_str(), 1, source, &out), MLX_EXPR_TOO_MANY_PARTS);
}

TEST(KeyExpressionTest, RandomTextsGiveAKnownCodeOrAConsistentKey) {
  // Fragments that make near-valid expressions; the compiler must answer
  // every mix with one of its codes, and a success must describe its key.
  const char *fragments[] = {"LNAME", "FNAME", "SSN", "SALARY", "UPPER", "SUBSTR", "(",  ")",   ",",   "+",
                             " ",     "1",     "4",   "-2",     "0",     "XYZ",    "\t", "F01", "BIG", "\x01"};
  // If the compiler gains another code for expression errors, it must be added here, or a text
  // that draws it fails the test.
  const int32_t known[] = {MLX_OK,
                           MLX_BAD_KEY_LENGTH,
                           MLX_EXPR_END,
                           MLX_EXPR_NAME_TOO_LONG,
                           MLX_EXPR_BAD_FIELD,
                           MLX_EXPR_TOO_MANY_PARTS,
                           MLX_EXPR_BAD_SUBSTR,
                           MLX_EXPR_SUBSTR_RANGE,
                           MLX_EXPR_MISSING_TOKEN};
  KeyFieldSource source{nullptr, &FindFake};
  // The fixed seed gives the same texts on each run, so a failing round can be repeated.
  const uint32_t seed = 20261222;
  uint32_t state = seed;
  auto next = [&state] {
    // A linear congruential step, which relies on unsigned arithmetic wrapping modulo 2^32. The
    // result is taken from bits 16 to 30 because the lowest bits of such a generator repeat after
    // very few steps.
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const uint32_t pieces = next() % 24;
    // The length is tested before a fragment is added, so the last one may run past the limit: 158
    // bytes plus SUBSTR makes 164, which the next line cuts to 159. The 20 must equal the number
    // of fragments.
    for (uint32_t i = 0; i < pieces && text.size() < 159; ++i) text += fragments[next() % 20];
    if (text.size() > 159) text.resize(159);
    // Either byte order (1) or one of the integer types 3 to 6, which take a different path for
    // length and part count.
    const uint32_t sort = (next() % 2) != 0 ? 1u : 3u + next() % 4;
    CompiledKey out{};
    const int32_t rc = CompileKeyExpression(text.c_str(), sort, source, &out);
    ASSERT_NE(std::find(std::begin(known), std::end(known), rc), std::end(known))
        << "seed " << seed << " round " << round << " text \"" << text << "\" gave " << rc;
    if (rc != MLX_OK) continue;
    ASSERT_GE(out.part_count, 1u);
    ASSERT_LE(out.part_count, 16u);
    // The sum also holds for an integer key: its one part has the length of the number as stored,
    // not of its text.
    uint32_t total = 0;
    for (uint32_t i = 0; i < out.part_count; ++i) total += ix::KeyPartLength(out.parts[i]);
    ASSERT_EQ(total, out.key_length) << text;
  }
}

// Leading spaces are skipped and a sign may follow; after that the first byte that is not a digit
// ends the number, so "-3.9" gives -3 and "- 5" gives 0. 4294967297 is 2^32 + 1 and so gives 1.
TEST(KeyExpressionTest, NumberConversion) {
  struct Case {
    const char *text;
    // The most bytes of text that are looked at: "123456789" with 3 gives 123.
    uint32_t max;
    int32_t value;
  } cases[] = {
      {"  12.75", 7, 12},
      {"-3.9", 4, -3},
      {"     ", 5, 0},
      {"+42x", 4, 42},
      {"   -1234.5", 10, -1234},
      {"4294967297", 10, 1},  // wraps in 32 bits
      {"123456789", 3, 123},
      {"- 5", 3, 0},
      {"00070000", 8, 70000},
      {"1234567890123456789", 0, static_cast<int32_t>(123456789012345ull & 0xFFFFFFFFu)},  // 15 by default
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseKeyNumber(c.text, c.max), c.value);
  }
}

// ---------------------------------------------------------------- BuildKey

FD Field(const char *name, char type, uint8_t length) {
  FD fd{};
  // Copies at most one byte less than the name holds; the zeroed struct supplies the final 0 even
  // if the name is cut.
  std::strncpy(fd.fieldName, name, sizeof fd.fieldName - 1);
  fd.fieldType = type;
  fd.fieldLen = length;
  return fd;
}

// Record images: tag, LNAME C10, FNAME C10, SALARY N10.
std::string Record(const std::string &lname, const std::string &fname, const std::string &salary, char tag = ' ') {
  // The tag byte shifts the fields by one: LNAME starts at 1, FNAME at 11 and SALARY at 21, 31
  // bytes in total.
  std::string r(1, tag);
  // A value may have at most 10 bytes: the difference is unsigned and would wrap for a longer one.
  r += lname + std::string(10 - lname.size(), ' ');
  r += fname + std::string(10 - fname.size(), ' ');
  // Numbers are padded on the left, so "1" becomes nine spaces and the digit.
  r += std::string(10 - salary.size(), ' ') + salary;
  return r;
}

// Gives each test an open emp.dbf whose fields match the images made by Record(). The helpers go
// through the public call blocks, so a test covers the way from the call to the finished key.
class BuildKeyTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::vector<FD> fields = {Field("LNAME", 'C', 10), Field("FNAME", 'C', 10), Field("SALARY", 'N', 10)};
    CDP cdp{};
    cdp.func = CREATE_DATA_XB;
    cdp.filename = "emp.dbf";
    cdp.noFields = 3;
    cdp.fieldListPtr = fields.data();
    cdp.fileID = 3;
    // A failed ASSERT in SetUp keeps the test body from running, so no test goes on without its
    // data file.
    ASSERT_EQ(Call(&cdp), MLX_OK);
    OP op{};
    op.func = OPEN_DATA_XB;
    op.filename = "emp.dbf";
    op.asMode = MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE;
    ASSERT_EQ(Call(&op), MLX_OK);
    data_ = op.handle;
  }

  // Creates an index and opens it with the same link: a data-file handle, or -1 for none. It uses
  // EXPECT because ASSERT needs a function that returns void, so a failure is recorded but the
  // caller goes on.
  uint32_t MakeIndex(const char *expr, uint32_t sort, int32_t link) {
    // The counter starts at 0 for each test, so the first index is i1.ix3; the damaged-descriptor
    // test relies on that name.
    std::string name = "i" + std::to_string(++indexes_) + ".ix3";
    CIP cip{};
    cip.func = CREATE_INDEX_XB;
    cip.filename = name.c_str();
    cip.keyExp = expr;
    cip.xbLink = link;
    cip.sortFunction = sort;
    cip.nodeSize = 512;
    EXPECT_EQ(Call(&cip), MLX_OK);
    OP op{};
    op.func = OPEN_INDEX_XB;
    op.filename = name.c_str();
    op.asMode = MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE;
    op.xbLink = link;
    EXPECT_EQ(Call(&op), MLX_OK);
    return op.handle;
  }

  // Besides building the key, checks two rules whatever the outcome: recNo keeps its marker value,
  // and stat equals the returned code, for warnings as well as errors.
  int32_t Build(uint32_t handle, const void *record, void *key) {
    AP ap{};
    ap.func = BUILD_KEY_XB;
    ap.handle = handle;
    ap.recNo = 12345;
    ap.recData = const_cast<void *>(record);
    ap.keyData = key;
    int32_t rc = Call(&ap);
    EXPECT_EQ(ap.recNo, 12345) << "recNo is neither read nor written";
    EXPECT_EQ(ap.stat, rc);
    return rc;
  }

  uint32_t data_ = 0;
  int indexes_ = 0;
};

// Integer keys are expected with the low byte first: -1234 is 0xFFFFFB2E and gives 2E FB FF FF,
// and 70000 is 0x11170, whose low half 0x1170 gives 70 11. With an enumerator, 258 gives 02 01 and
// then two 0 bytes.
TEST_F(BuildKeyTest, BuildsKeysFromRecords) {
  struct Case {
    const char *what;
    const char *expr;
    uint32_t sort;
    // Strings with an explicit length, since records and keys may hold 0 bytes. In the "ab\0cd"
    // case the key has 0 from the third byte on: what follows the 0 in the field is not copied.
    std::string record;
    std::string key;
  } cases[] = {
      {"upper-cased part, plain part", "UPPER(LNAME)+FNAME", 1, Record("smith", "john", "1"), "SMITH     john      "},
      {"upper-casing stops at a 0 byte", "UPPER(LNAME)", 1, Record(std::string("ab\0cd", 5), "", "1"),
       std::string("AB\0\0\0\0\0\0\0\0", 10)},
      {"national letters upper-cased by code page 437", "UPPER(LNAME)", 1, Record("\x84x", "", "1"), "\x8EX        "},
      {"N copied under byte order", "SALARY", 1, Record("", "", "-1234.5"), "   -1234.5"},
      {"signed 32-bit", "SALARY", 5, Record("", "", "-1234.5"), std::string("\x2E\xFB\xFF\xFF", 4)},
      {"low 16 bits of 70000", "SALARY", 3, Record("", "", "70000"), std::string("\x70\x11", 2)},
      {"all spaces give 0", "SALARY", 6, Record("", "", ""), std::string(4, '\0')},
      {"enumerator 0 after the pieces", "SUBSTR(LNAME,2,3)", 0x10001, Record("abcdef", "", "1"),
       std::string("bcd\0\0", 5)},
      {"integer with enumerator", "SALARY", 0x10004, Record("", "", "258"), std::string("\x02\x01\0\0", 4)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t index = MakeIndex(c.expr, c.sort, static_cast<int32_t>(data_));
    // Longer than any key in the table and filled with a marker, so a write past the key's end
    // shows up in the second comparison.
    std::string key(64, '\x55');
    ASSERT_EQ(Build(index, c.record.data(), key.data()), MLX_OK);
    EXPECT_EQ(key.substr(0, c.key.size()), c.key);
    EXPECT_EQ(key.substr(c.key.size()), std::string(64 - c.key.size(), '\x55')) << "nothing beyond keyLength";
  }
}

TEST_F(BuildKeyTest, SkipTagIsAWarningAndTheKeyIsBuilt) {
  uint32_t index = MakeIndex("LNAME", 1, static_cast<int32_t>(data_));
  ASSERT_EQ(SetSystemVariable(SYSVAR_SKIP_TAG, '*'), MLX_OK);
  std::string key(10, '\0');
  // The code is not 0, yet the key below is complete: a caller must not take this result to mean
  // that the buffer was left unfilled.
  EXPECT_EQ(Build(index, Record("gone", "", "1", '*').data(), key.data()), MLX_SKIP_TAG);
  EXPECT_EQ(key, "gone      ");
  EXPECT_EQ(Build(index, Record("here", "", "1", ' ').data(), key.data()), MLX_OK);
  EXPECT_EQ(key, "here      ");
  ASSERT_EQ(SetSystemVariable(SYSVAR_SKIP_TAG, 0), MLX_OK);
  // The record's tag is a 0 byte, equal to the variable's value, so this fails if 0 were compared
  // like any other tag.
  EXPECT_EQ(Build(index, Record("gone", "", "1", '\0').data(), key.data()), MLX_OK) << "0 means no skip tag";
}

TEST_F(BuildKeyTest, RefusesWhatCannotBeBuilt) {
  uint32_t index = MakeIndex("LNAME", 1, static_cast<int32_t>(data_));
  // The link of -1 leaves this index without a data file to take fields from, though its
  // expression names one.
  uint32_t key_only = MakeIndex("LNAME", 0x0A01, -1);
  std::string record = Record("x", "y", "1");
  char key[64];
  EXPECT_EQ(Build(index, nullptr, key), MLX_NULL_RECORD_BUFFER);
  EXPECT_EQ(Build(index, record.data(), nullptr), MLX_NULL_KEY_BUFFER);
  EXPECT_EQ(Build(0, record.data(), key), MLX_HANDLE_UNKNOWN);
  EXPECT_EQ(Build(999, record.data(), key), MLX_HANDLE_UNKNOWN);
  // This handle is open but belongs to a data file, so it gets another code than the unknown
  // handles 0 and 999.
  EXPECT_EQ(Build(data_, record.data(), key), MLX_WRONG_HANDLE_KIND);
  EXPECT_EQ(Build(key_only, record.data(), key), MLX_NO_LINKED_DATA_FILE);
  // Done last, because without a builder the calls no longer reach the checks tested above.
  ASSERT_EQ(SetSystemVariable(SYSVAR_KEY_BUILDER, 0), MLX_OK);
  EXPECT_EQ(Build(0, record.data(), key), MLX_NO_KEY_BUILDER) << "checked before the handle";
  EXPECT_EQ(Build(index, record.data(), key), MLX_NO_KEY_BUILDER);
}

// A global, because the builder is installed as a plain function address and its parameters have
// no place for test data.
uint32_t g_seen_handle = 0;
// Writes LNAME backwards: k[0] takes r[10] and k[9] takes r[1], so the tag in r[0] is left out.
// The result differs from what the built-in builder gives, which shows whose key arrived.
int32_t MARLIX_CALLBACK ReversingBuilder(uint32_t handle, const void *record, void *key, uint32_t *key_length,
                                         uint32_t *sort) {
  g_seen_handle = handle;
  const auto *r = static_cast<const char *>(record);
  auto *k = static_cast<char *>(key);
  for (int i = 0; i < 10; ++i) k[i] = r[10 - i];
  *key_length = 10;
  *sort = 1;
  // A value that is easy to recognise, to show that the builder's result reaches both the return
  // value and stat unchanged.
  return 4242;
}

TEST_F(BuildKeyTest, AnInstalledBuilderGetsTheRealHandle) {
  uint32_t index = MakeIndex("LNAME", 1, static_cast<int32_t>(data_));
  // Installed after MakeIndex, so the index is created and opened with the usual builder in place.
  ASSERT_EQ(SetSystemVariable(SYSVAR_KEY_BUILDER, reinterpret_cast<uintptr_t>(&ReversingBuilder)), MLX_OK);
  std::string key(10, '\0');
  EXPECT_EQ(Build(index, Record("abcdefghij", "", "1").data(), key.data()), 4242) << "its result is the status";
  // The variable starts at 0, which is not a valid handle, so a match also proves that the builder
  // was called.
  EXPECT_EQ(g_seen_handle, index);
  EXPECT_EQ(key, "jihgfedcba");
}

TEST_F(BuildKeyTest, DamagedDescriptorsCannotReadPastTheRecord) {
  uint32_t index = MakeIndex("LNAME", 1, static_cast<int32_t>(data_));
  HP hp{};
  hp.func = CLOSE_INDEX_XB;
  hp.handle = index;
  // The index is closed before its file is changed, and opened again afterwards so that the engine
  // works from the changed descriptor.
  ASSERT_EQ(Call(&hp), MLX_OK);
  // Point the one descriptor at offset 30 for 10 bytes: past the 31-byte record.
  std::string file = ReadTextFile("i1.ix3");
  const uint32_t part = Part('C', 10, 30);
  // Overwrites the four bytes at 0x30, where the first descriptor is stored, in the machine's own
  // byte order.
  std::memcpy(file.data() + 0x30, &part, 4);
  WriteTextFile("i1.ix3", file);
  OP op{};
  op.func = OPEN_INDEX_XB;
  op.filename = "i1.ix3";
  op.asMode = MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE;
  op.xbLink = static_cast<int32_t>(data_);
  // The open is expected to succeed in spite of the bad offset; it is the build that must refuse.
  ASSERT_EQ(Call(&op), MLX_OK);
  std::string record = Record("x", "y", "1");
  char key[64];
  // Bytes 30 to 39 are asked for and the last one in the record is 30, so the part must be refused
  // as a whole, not cut to the one byte that fits.
  EXPECT_EQ(Build(op.handle, record.data(), key), MLX_BAD_KEY_LENGTH);
}

}  // namespace
}  // namespace marlix::test
