// The typed C++ layer's records and tables: values go into fields in the
// form the data file keeps, values that do not fit are refused without a
// byte changing, and typed reads give back what was stored.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "marlix.hpp"
#include "support/engine_test.h"

namespace {

using namespace std::chrono;
using marlix::Field;

// Fixture whose engine lives in an optional, so that a test can end it and start another in
// mid-test. Tables are made by the tests themselves, after SetUp has filled engine_.
class TypedTableTest : public marlix::test::EngineTest {
 protected:
  bool InitOnSetUp() const override { return false; }
  void SetUp() override {
    EngineTest::SetUp();
    engine_.emplace();
  }
  // The reverse of SetUp: the engine goes before the base fixture takes down what it set up.
  void TearDown() override {
    engine_.reset();
    EngineTest::TearDown();
  }
  // Field positions count from zero: NAME 0, BAL 1, QTY 2, DAY 3, OK 4, NOTE 5; some tests use
  // them instead of names. BAL is 8 wide with 2 decimals, so 12345.00 just fits. A second call
  // with the same name fails while the first file exists.
  marlix::Table MakeTable(const std::string &name = "t.dbf") {
    return marlix::Table::create(
        name, {Field::character("NAME", 8), Field::numeric("BAL", 8, 2), Field::numeric("QTY", 4), Field::date("DAY"),
               Field::logical("OK"), Field::memo("NOTE")});
  }
  std::optional<marlix::Engine> engine_;
};

// Each setter's stored bytes, field by field.
TEST_F(TypedTableTest, SettersStoreTheFieldForm) {
  marlix::Table t = MakeTable();
  marlix::Record r = t.new_record();
  // `stored` is the field at its full width, so blanks count: -10.5 in BAL is "-10.50" with two
  // blanks before it. The sum 0.1 + 0.2 is not exactly 0.3 as a double, yet must be stored as
  // 0.30.
  struct Case {
    const char *field;
    std::function<void(marlix::Record &)> set;
    const char *stored;
  } cases[] = {
      {"NAME", [](auto &r) { r.set("NAME", "Ada"); }, "Ada     "},
      {"NAME", [](auto &r) { r.set("NAME", std::string("12345678")); }, "12345678"},
      {"BAL", [](auto &r) { r.set("BAL", -10.5); }, "  -10.50"},
      {"BAL", [](auto &r) { r.set("BAL", 0.1 + 0.2); }, "    0.30"},
      {"BAL", [](auto &r) { r.set("BAL", "3.25"); }, "    3.25"},
      {"BAL", [](auto &r) { r.set("BAL", "-0.000"); }, "    0.00"},
      {"BAL", [](auto &r) { r.set("BAL", 12345); }, "12345.00"},
      {"BAL",
       [](auto &r) {
         // The first number counts units of the last decimal place: -1050 with 2 decimals is
         // -10.50.
         r.set("BAL", marlix::Decimal{-1050, 2});
       },
       "  -10.50"},
      {"BAL",
       [](auto &r) {
         // No decimals here, so the value is scaled up to the field's two: 7 becomes 7.00.
         r.set("BAL", marlix::Decimal{7, 0});
       },
       "    7.00"},
      {"QTY", [](auto &r) { r.set("QTY", -999); }, "-999"},
      {"QTY", [](auto &r) { r.set("QTY", "+0012"); }, "  12"},
      {"QTY", [](auto &r) { r.set_blank("QTY"); }, "    "},
      {"DAY", [](auto &r) { r.set("DAY", 2024y / 2 / 29); }, "20240229"},
      {"DAY", [](auto &r) { r.set("DAY", "1999-12-31"); }, "19991231"},
      {"DAY", [](auto &r) { r.set("DAY", ""); }, "        "},
      {"OK", [](auto &r) { r.set("OK", true); }, "T"},
      {"OK", [](auto &r) { r.set("OK", "n"); }, "N"},
      {"OK", [](auto &r) { r.set(4, false); }, "F"},
      {"NAME", [](auto &r) { r.set("NAME", static_cast<const char *>(nullptr)); }, "        "},
  };
  for (const Case &c : cases) {
    // All cases share one record, so the blank cases also show that an old value is fully
    // overwritten: QTY still holds 12 when set_blank clears it.
    c.set(r);
    EXPECT_EQ(r.raw(c.field), c.stored) << c.field << " should hold '" << c.stored << "'";
  }
}

// Values that do not fit are refused with the field and the value named,
// and the record keeps every byte it had.
TEST_F(TypedTableTest, RefusedValuesNameFieldAndValueAndChangeNothing) {
  marlix::Table t = MakeTable();
  marlix::Record r = t.new_record();
  r.set("NAME", "keep");
  r.set("BAL", 1.0);
  r.set("QTY", 5);
  r.set("DAY", 2000y / 1 / 1);
  r.set("OK", true);
  // An own copy of the bytes, so that it stays as it was whatever the setters do to the record.
  const std::string before(r.image());
  // `value` is the text the error reports, which can differ from what was passed: 123456.0 is
  // reported as 123456.00, nine characters for a field of eight. An unknown field name or position
  // reports an empty value, and position 9 is named "#9".
  struct Case {
    std::function<void(marlix::Record &)> set;
    const char *field;
    const char *value;
    int32_t code;
  } cases[] = {
      {[](auto &r) { r.set("NAME", "ninechars"); }, "NAME", "ninechars", MLX_OS_INVALID_PARAMETER},
      {[](auto &r) { r.set("BAL", 123456.0); }, "BAL", "123456.00", MLX_OS_INVALID_PARAMETER},
      {[](auto &r) { r.set("BAL", "1.005"); }, "BAL", "1.005", MLX_OS_INVALID_PARAMETER},
      {[](auto &r) { r.set("BAL", "12a"); }, "BAL", "12a", MLX_OS_INVALID_PARAMETER},
      {[](auto &r) { r.set("QTY", 1.5); }, "QTY", "1.5", MLX_OS_INVALID_PARAMETER},
      {[](auto &r) { r.set("BAL", 1.005); }, "BAL", "1.005", MLX_OS_INVALID_PARAMETER},
      {[](auto &r) { r.set("QTY", "1.5"); }, "QTY", "1.5", MLX_OS_INVALID_PARAMETER},
      {[](auto &r) { r.set("QTY", 12345); }, "QTY", "12345", MLX_OS_INVALID_PARAMETER},
      {[](auto &r) { r.set("DAY", year{10000} / 1 / 1); }, "DAY", "10000-01-01", MLX_OS_INVALID_PARAMETER},
      {[](auto &r) { r.set("DAY", 2023y / 2 / 29); }, "DAY", "2023-02-29", MLX_OS_INVALID_PARAMETER},
      {[](auto &r) { r.set("DAY", "20231301"); }, "DAY", "20231301", MLX_OS_INVALID_PARAMETER},
      {[](auto &r) { r.set("OK", "maybe"); }, "OK", "maybe", MLX_OS_INVALID_PARAMETER},
      {[](auto &r) { r.set("NAME", 5); }, "NAME", "5", MLX_OS_INVALID_PARAMETER},
      {[](auto &r) { r.set("BAL", true); }, "BAL", "true", MLX_OS_INVALID_PARAMETER},
      {[](auto &r) { r.set("NOTE", "text"); }, "NOTE", "text", MLX_OS_INVALID_PARAMETER},
      {[](auto &r) { r.set("NOSUCH", "x"); }, "NOSUCH", "", MLX_NO_SUCH_FIELD},
      {[](auto &r) { r.set(9, "x"); }, "#9", "", MLX_FIELD_OUT_OF_RANGE},
  };
  for (const Case &c : cases) {
    try {
      // A setter that returns normally has accepted a bad value, so the next line fails the test;
      // an exception other than FieldError is not caught here and fails it too.
      c.set(r);
      ADD_FAILURE() << c.field << " accepted '" << c.value << "'";
    } catch (const marlix::FieldError &e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_EQ(e.field(), c.field) << e.what();
      EXPECT_EQ(e.value(), c.value) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
    }
    // Compared after each case and not once at the end, so that a partial write is blamed on the
    // setter that made it.
    EXPECT_EQ(r.image(), before) << "refusing " << c.field << " '" << c.value << "' changed the record";
  }
}

TEST_F(TypedTableTest, TypedReadsGiveBackTheStoredValues) {
  marlix::Table t = MakeTable();
  marlix::Record r = t.new_record();
  r.set("NAME", " Ada");
  r.set("BAL", "-10.50");
  r.set("QTY", 42);
  r.set("DAY", 1969y / 7 / 20);
  r.set("OK", "Y");
  t.append(r);
  // append() puts the new record's number into the caller's record.
  ASSERT_EQ(r.number(), 1);
  // Closed and opened again, so that the field list and the values below come from the file and
  // not from the first table object.
  t.close();

  marlix::Table again = marlix::Table::open("t.dbf");
  ASSERT_EQ(again.fields().size(), 6u);
  EXPECT_EQ(again.fields()[1].decimals, 2u);
  marlix::Record back = again.read(1);
  EXPECT_EQ(back.text("NAME"), " Ada");  // leading blanks of text are kept
  EXPECT_EQ(back.raw("NAME"), " Ada    ");
  EXPECT_EQ(back.text("BAL"), "-10.50");
  EXPECT_DOUBLE_EQ(back.number("BAL"), -10.5);
  // Decimal keeps the field's scale, so -10.50 comes back as -1050 with 2 decimals.
  EXPECT_EQ(back.decimal("BAL"), (marlix::Decimal{-1050, 2}));
  EXPECT_EQ(back.integer("QTY"), 42);
  EXPECT_THROW(back.integer("BAL"), marlix::FieldError);  // -10.50 is not whole
  EXPECT_EQ(back.date("DAY"), 1969y / 7 / 20);
  // The old object stays closed although another object now has the same file open.
  EXPECT_FALSE(t.is_open());
  EXPECT_TRUE(back.boolean("OK"));
  // NOTE was never set; a blank field read as a date gives an invalid date, not an exception.
  EXPECT_FALSE(back.date("NOTE").ok());
  EXPECT_TRUE(back.is_blank("NOTE"));
  EXPECT_EQ(back.integer(2), 42);  // by position
}

TEST_F(TypedTableTest, MemosAreWrittenReplacedAndDeletedThroughTheTable) {
  marlix::Table t = MakeTable();
  marlix::Record r = t.new_record();
  t.set_memo(r, "NOTE", std::string(1500, 'x'));
  // The record holds a ten-digit reference and not the text, and has it before the record itself
  // is appended.
  EXPECT_EQ(r.raw("NOTE"), "0000000001");
  t.append(r);
  EXPECT_EQ(t.memo(r, "NOTE"), std::string(1500, 'x'));
  t.set_memo(r, "NOTE", "short");
  EXPECT_EQ(t.memo(r, "NOTE"), "short");
  EXPECT_EQ(t.memo(t.read(1), "NOTE"), std::string(1500, 'x'));  // the stored record keeps its memo ...
  t.update(r);
  EXPECT_EQ(t.memo(t.read(1), "NOTE"), "short");  // ... until the record is stored
  // Measured after the 1500-byte text and its replacement have existed side by side, so the short
  // texts below can fit into room the file already has.
  int64_t size = marlix::test::FileSizeOf("t.dbt");
  for (int i = 0; i < 20; ++i) {
    t.set_memo(r, "NOTE", "text " + std::to_string(i));
    t.update(r);
  }
  EXPECT_EQ(marlix::test::FileSizeOf("t.dbt"), size);  // replaced memos are freed and reused
  // An empty text blanks the reference, and a blank reference reads back as empty text, not as an
  // error.
  t.set_memo(r, "NOTE", "");
  EXPECT_TRUE(r.is_blank("NOTE"));
  EXPECT_EQ(t.memo(r, "NOTE"), "");
  EXPECT_THROW(t.set_memo(r, "NAME", "x"), marlix::FieldError);
}

TEST_F(TypedTableTest, DeletedRecordsAreSkippedUntilPackRemovesThem) {
  marlix::Table t = MakeTable();
  // QTY equals the record number at the start, so a record can still be recognised after pack()
  // renumbers it.
  for (int i = 1; i <= 5; ++i) {
    marlix::Record r = t.new_record();
    r.set("QTY", i);
    t.append(r);
  }
  t.remove(2);
  t.remove(4);
  std::vector<int64_t> seen;
  for (const marlix::Record &r : t.records()) seen.push_back(r.integer("QTY"));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 3, 5}));
  size_t with_deleted = 0;
  // Passing true also yields deleted records, so the two flagged ones turn up among the five.
  for (const marlix::Record &r : t.records(true)) with_deleted += r.deleted() ? 1 : 0;
  EXPECT_EQ(with_deleted, 2u);

  std::vector<uint32_t> percents;
  t.pack([&](uint32_t p) { percents.push_back(p); });
  EXPECT_EQ(t.record_count(), 3u);
  // Records 1, 3 and 5 have closed up to 1, 2 and 3, so number 2 is now the one with QTY 3. Record
  // numbers kept from before a pack are stale.
  EXPECT_EQ(t.read(2).integer("QTY"), 3);
  ASSERT_FALSE(percents.empty());
  // The last progress call passes 0, not 100.
  EXPECT_EQ(percents.back(), 0u);
}

// Closed tables and an exited engine give errors, never a crash, and a stale
// object never closes a file that a later engine opened under the same handle.
TEST_F(TypedTableTest, ClosedHandlesAreReportedAndStaleObjectsCloseNothing) {
  marlix::Table t = MakeTable();
  t.close();
  try {
    t.read(1);
    ADD_FAILURE() << "read on a closed table";
  } catch (const marlix::Error &e) {
    EXPECT_EQ(e.code(), MLX_HANDLE_UNKNOWN);
  }
  // The table is a temporary, gone after this statement, while the record lives on. The file u.dbf
  // stays on disk and is opened again below.
  marlix::Record scratch = MakeTable("u.dbf").new_record();
  EXPECT_EQ(t.try_read(1, scratch).code(), MLX_HANDLE_UNKNOWN);

  // Held in an optional so that its destructor can be run at a chosen moment, after the engine has
  // been replaced.
  std::optional<marlix::Table> stale = marlix::Table::open("t.dbf");
  engine_.reset();  // Exit closes t.dbf
  engine_.emplace();
  marlix::Table fresh = marlix::Table::open("u.dbf");
  stale.reset();  // must not close u.dbf even if it got the same handle
  // Succeeds only if the handle is still open; the append that follows shows that it can be
  // written too.
  EXPECT_EQ(fresh.record_count(), 0u);
  marlix::Record r = fresh.new_record();
  fresh.append(r);
  EXPECT_EQ(fresh.record_count(), 1u);
}

TEST_F(TypedTableTest, EngineErrorsCarryCodeFunctionAndText) {
  try {
    marlix::Table::open("missing.dbf");
    ADD_FAILURE() << "opened a missing file";
  } catch (const marlix::Error &e) {
    EXPECT_EQ(e.code(), MLX_OS_FILE_NOT_FOUND);
    EXPECT_EQ(e.function(), "OpenData");
    EXPECT_STREQ(e.text(), "file not found");
    // The message is made of function, code, text and file name, in that order.
    EXPECT_EQ(std::string(e.what()), "OpenData: 2 (file not found): missing.dbf");
  }
  // The returned table is dropped at once, but t.dbf stays on disk for the second create to
  // collide with.
  MakeTable();
  try {
    MakeTable();
    ADD_FAILURE() << "created over an existing file";
  } catch (const marlix::Error &e) {
    EXPECT_EQ(e.code(), MLX_OS_FILE_EXISTS);
  }
}

TEST_F(TypedTableTest, LockGuardsReleaseOnScopeExit) {
  marlix::Table t = MakeTable();
  marlix::Record r = t.new_record();
  t.append(r);  // header dirty: the guard writes it before locking
  {
    marlix::DataLock lock = t.lock_exclusive();
    EXPECT_TRUE(lock.held());
    lock.relock(true);
    // A lock on one record, starting at record 1, taken while the lock on the whole table is held.
    // Guards are released in reverse order, so this one goes first.
    marlix::DataLock region = t.lock_records(1, 1);
    EXPECT_TRUE(region.held());
  }
  // Asks the engine itself for the lock count, as the guards are gone and could not show a lock
  // left behind.
  SDP sdp{};
  sdp.func = STAT_DATA_XB;
  sdp.handle = t.handle();
  ASSERT_EQ(MARLIX(&sdp), 0);
  EXPECT_EQ(sdp.lockCount, 0u);
  EXPECT_THROW(t.lock_records(5, 1), marlix::Error);  // beyond the record count: 8609
}

}  // namespace
