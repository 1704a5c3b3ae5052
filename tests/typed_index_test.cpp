// The typed C++ layer's indexes and transaction lists: the numeric and date
// orders, typed and blank-padded look-ups, ranges both ways, Insert and
// Update lists reused in loops, and refusals that leave the files as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "marlix.hpp"
#include "support/engine_test.h"

namespace {

using namespace std::chrono;
using marlix::Field;

class TypedIndexTest : public marlix::test::EngineTest {
 protected:
  bool InitOnSetUp() const override { return false; }
  void SetUp() override {
    EngineTest::SetUp();
    engine_.emplace();
    table_.emplace(marlix::Table::create(
        "c.dbf", {Field::character("NAME", 10), Field::numeric("BAL", 9, 2), Field::date("DAY")}));
  }
  void TearDown() override {
    table_.reset();
    engine_.reset();
    EngineTest::TearDown();
  }
  marlix::Record Add(const char *name, const char *bal, const char *day = "") {
    marlix::Record r = table_->new_record();
    r.set("NAME", name);
    r.set("BAL", bal);
    r.set("DAY", day);
    table_->append(r);
    return r;
  }
  static std::vector<std::string> Column(const marlix::KeyRange &range, const char *field) {
    std::vector<std::string> out;
    for (const marlix::Record &r : range) out.emplace_back(r.text(field));
    return out;
  }
  std::optional<marlix::Engine> engine_;
  std::optional<marlix::Table> table_;
};

// Byte order would give -2.00, -10.50, 100.00, 3.25; the numeric order sorts
// by value, keeps doing so after a reindex (which runs the same routine) and
// after the index is opened again.
TEST_F(TypedIndexTest, NumericOrderSortsSignedDecimalsByValue) {
  const char *values[] = {"100", "-2", "3.25", "-10.5", "0", "", "-0.01", "99.99"};
  for (const char *v : values) Add("x", v);
  const std::vector<std::string> expected = {"", "-10.50", "-2.00", "-0.01", "0.00", "3.25", "99.99", "100.00"};
  for (bool duplicates : {false, true}) {
    std::string path = duplicates ? "bal_dup.ix3" : "bal.ix3";
    marlix::Index by_bal =
        marlix::Index::create(*table_, path, "BAL", {.order = marlix::order::numeric, .duplicates = duplicates});
    EXPECT_EQ(Column(by_bal.all(), "BAL"), expected) << path;
    by_bal.reindex();
    EXPECT_EQ(Column(by_bal.all(), "BAL"), expected) << path << " after reindex";
    by_bal.close();
    marlix::Index again = marlix::Index::open(*table_, path);
    EXPECT_EQ(Column(again.all(), "BAL"), expected) << path << " reopened";
    EXPECT_EQ(Column(again.range(-2.0, 3.25), "BAL"), (std::vector<std::string>{"-2.00", "-0.01", "0.00", "3.25"}));
    EXPECT_EQ(Column(again.range("-5", "50").backward(), "BAL"),
              (std::vector<std::string>{"3.25", "0.00", "-0.01", "-2.00"}));
    ASSERT_TRUE(again.find(-10.5));
    EXPECT_EQ(again.find(-10.5)->text("BAL"), "-10.50");
    EXPECT_FALSE(again.find(-10.25));
  }
  // The short form: the file is named after the table and the expression.
  marlix::Index derived = marlix::Index::create(*table_, "BAL", marlix::order::numeric);
  EXPECT_EQ(derived.path(), "c_bal.ix3");
  EXPECT_EQ(Column(derived.all(), "BAL"), expected);
}

TEST_F(TypedIndexTest, DateOrderPutsBlankDatesFirst) {
  Add("a", "1", "20240301");
  Add("b", "1", "");
  Add("c", "1", "19991231");
  marlix::Index by_day = marlix::Index::create(*table_, "day.ix3", "DAY", marlix::order::date);
  EXPECT_EQ(Column(by_day.all(), "NAME"), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(Column(by_day.range(2000y / 1 / 1, 2030y / 1 / 1), "NAME"), (std::vector<std::string>{"a"}));
  EXPECT_THROW(by_day.find(2023y / 2 / 30), marlix::FieldError);
}

// A key built from a short text is blank-padded as the engine builds it, so
// the record is found; with duplicates, find() gives the first of the value
// and a range covers all of them.
TEST_F(TypedIndexTest, FindBuildsBlankPaddedKeysAndCoversDuplicates) {
  Add("SMITH", "1");
  Add("JONES", "2");
  Add("SMITH", "3");
  Add("SMITHSON", "4");
  marlix::Index by_name =
      marlix::Index::create(*table_, "name.ix3", "UPPER(NAME)", {marlix::order::bytes, /*duplicates=*/true});
  // The rebuild that fills the new index numbers equal keys in its own
  // order: find() gives the one with enumerator 0.
  std::optional<marlix::Record> smith = by_name.find("smith");
  ASSERT_TRUE(smith);
  EXPECT_EQ(smith->text("NAME"), "SMITH");
  EXPECT_EQ(by_name.current_key().record, smith->number());
  EXPECT_EQ(by_name.current_key().bytes, std::string("SMITH     ") + std::string(2, '\0'));
  std::vector<std::string> both = Column(by_name.range("SMITH", "SMITH"), "BAL");
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::string>{"1.00", "3.00"}));
  std::vector<std::string> prefixed = Column(by_name.prefix("SMITH"), "BAL");
  ASSERT_EQ(prefixed.size(), 3u);
  EXPECT_EQ(prefixed.back(), "4.00");
  EXPECT_FALSE(by_name.find("SMIT"));
  marlix::Record r = table_->new_record();
  EXPECT_EQ(by_name.try_find(r, "NOBODY").code(), MLX_KEY_NOT_FOUND);
  EXPECT_THROW(by_name.find("much too long"), marlix::FieldError);
  EXPECT_THROW(by_name.find("A", "B"), marlix::FieldError);  // the expression names one field

  // A two-field key: values go into the fields in the expression's order.
  marlix::Index compound = marlix::Index::create(*table_, "nb.ix3", "NAME+BAL", marlix::order::bytes);
  std::optional<marlix::Record> hit = compound.find("SMITH", 3);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->number(), 3);
}

// A range in national order bounds its keys by the index's own routine:
// case does not count, so "b" to "C" covers B, b and c.
TEST_F(TypedIndexTest, NationalOrderRangesIgnoreCase) {
  for (const char *name : {"a", "B", "b2", "c", "D"}) Add(name, "1");
  marlix::Index by_name = marlix::Index::create(*table_, "nat.ix3", "NAME", {marlix::order::national, true});
  std::vector<std::string> got = Column(by_name.range("b", "C"), "NAME");
  EXPECT_EQ(got, (std::vector<std::string>{"B", "b2", "c"}));
  EXPECT_EQ(by_name.find("d")->text("NAME"), "D");
}

TEST_F(TypedIndexTest, DeletedRecordsAreSkippedByRangesUnlessAsked) {
  Add("A", "1");
  Add("B", "2");
  Add("C", "3");
  marlix::Index by_name = marlix::Index::create(*table_, "n.ix3", "NAME");
  table_->remove(2);
  EXPECT_EQ(Column(by_name.all(), "NAME"), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(Column(by_name.all().backward(), "NAME"), (std::vector<std::string>{"C", "A"}));
  EXPECT_EQ(Column(by_name.all().with_deleted(), "NAME"), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(by_name.find("B"));  // its key is still there, its record is deleted
  marlix::Index dups =
      marlix::Index::create(*table_, "d.ix3", "BAL", {.order = marlix::order::numeric, .duplicates = true});
  EXPECT_FALSE(dups.find(2));
  table_->pack();
  std::vector<uint32_t> percents;
  marlix::reindex({&by_name}, [&](uint32_t p) { percents.push_back(p); });
  EXPECT_EQ(by_name.key_count(), 2u);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 0u);
  EXPECT_EQ(by_name.find("C")->number(), 2);
}

// One InsertTransaction reused in a loop adds one record per commit with
// its key in both indexes under that record's number.
TEST_F(TypedIndexTest, InsertListReusedInALoopStoresEachRecordsKeys) {
  marlix::Index by_name = marlix::Index::create(*table_, "n.ix3", "NAME");
  marlix::Index by_bal = marlix::Index::create(*table_, "b.ix3", "BAL", {marlix::order::numeric, true});
  marlix::Record rec = table_->new_record();
  marlix::InsertTransaction insert;
  insert.add(by_name, rec).add(by_bal, rec);
  for (int i = 1; i <= 300; ++i) {
    rec.clear();
    rec.set("NAME", "N" + std::to_string(i));
    rec.set("BAL", (i % 7) - 3);
    EXPECT_EQ(insert.commit(), i);
    EXPECT_EQ(rec.number(), i);
  }
  EXPECT_EQ(table_->record_count(), 300u);
  EXPECT_EQ(by_name.key_count(), 300u);
  EXPECT_EQ(by_bal.key_count(), 300u);
  for (int i : {1, 150, 300}) {
    marlix::Record stored = table_->read(i);
    EXPECT_EQ(by_name.key_of(stored).record, i);
    EXPECT_EQ(by_bal.key_of(stored).record, i);
    EXPECT_EQ(by_name.find("N" + std::to_string(i))->number(), i);
  }
  double previous = -1e9;
  for (const marlix::Record &r : by_bal.all()) {
    EXPECT_LE(previous, r.number("BAL"));
    previous = r.number("BAL");
  }

  // A key that is already in the unique index: nothing is added anywhere.
  rec.clear();
  rec.set("NAME", "N5");
  marlix::InsertTransaction clash;
  clash.add(by_bal, rec).add(by_name, rec);
  try {
    clash.commit();
    ADD_FAILURE() << "a duplicate key was stored";
  } catch (const marlix::TransactionError &e) {
    EXPECT_EQ(e.code(), MLX_KEY_EXISTS) << e.what();
    EXPECT_EQ(e.position(), 2);
    EXPECT_FALSE(e.data_side());
  }
  EXPECT_EQ(table_->record_count(), 300u);
  EXPECT_EQ(by_bal.key_count(), 300u);
  EXPECT_EQ(clash.try_commit().code(), MLX_KEY_EXISTS);
}

TEST_F(TypedIndexTest, InsertListKeepsEachRecordsPacksTogether) {
  marlix::Index a = marlix::Index::create(*table_, "a.ix3", "NAME");
  marlix::Index b = marlix::Index::create(*table_, "b.ix3", "BAL", marlix::order::numeric);
  marlix::Record one = table_->new_record(), two = table_->new_record();
  one.set("NAME", "one");
  one.set("BAL", 1);
  two.set("NAME", "two");
  two.set("BAL", 2);
  marlix::InsertTransaction insert;
  insert.add(a, one).add(a, two).add(b, one).add(b, two);  // interleaved on purpose
  insert.commit();
  EXPECT_EQ(table_->record_count(), 2u);
  EXPECT_EQ(b.find(1)->text("NAME"), "one");
  EXPECT_EQ(b.find(2)->text("NAME"), "two");
  EXPECT_EQ(a.find("two")->number(), two.number());
}

// An UpdateTransaction moves a record's keys in every index with its
// record; when one index refuses, neither the record nor any key changes.
TEST_F(TypedIndexTest, UpdateListChangesRecordAndKeysTogetherOrNotAtAll) {
  Add("ADA", "1");
  Add("BOB", "2");
  marlix::Index by_name = marlix::Index::create(*table_, "n.ix3", "NAME");
  marlix::Index by_bal = marlix::Index::create(*table_, "b.ix3", "BAL", marlix::order::numeric);
  marlix::Record rec = *by_name.find("ADA");
  marlix::UpdateTransaction update;
  update.add(by_bal, rec).add(by_name, rec);
  rec.set("NAME", "ANN");
  rec.set("BAL", -5);
  update.commit();
  EXPECT_FALSE(by_name.find("ADA"));
  EXPECT_EQ(by_name.find("ANN")->number(), 1);
  EXPECT_EQ(by_bal.first()->text("NAME"), "ANN");

  rec.set("NAME", "BOB");  // taken by record 2
  rec.set("BAL", 50);
  try {
    update.commit();
    ADD_FAILURE() << "a duplicate name was stored";
  } catch (const marlix::TransactionError &e) {
    EXPECT_EQ(e.code(), MLX_KEY_EXISTS) << e.what();
    EXPECT_EQ(e.position(), 2);
  }
  marlix::Record stored = table_->read(1);
  EXPECT_EQ(stored.text("NAME"), "ANN");
  EXPECT_EQ(stored.text("BAL"), "-5.00");
  EXPECT_EQ(by_bal.find(-5)->number(), 1);
  EXPECT_FALSE(by_bal.find(50));
  // A refused change keeps the record's old memo text too.
  marlix::Table notes = marlix::Table::create("m.dbf", {Field::character("ID", 4), Field::memo("NOTE")});
  marlix::Index by_id = marlix::Index::create(notes, "m_id.ix3", "ID");
  marlix::Record a = notes.new_record(), b = notes.new_record();
  a.set("ID", "A");
  notes.set_memo(a, "NOTE", "text of A");
  b.set("ID", "B");
  notes.set_memo(b, "NOTE", "text of B");
  marlix::InsertTransaction().add(by_id, a).commit();
  marlix::InsertTransaction().add(by_id, b).commit();
  b.set("ID", "A");
  notes.set_memo(b, "NOTE", "changed");
  EXPECT_THROW(marlix::UpdateTransaction().add(by_id, b).commit(), marlix::TransactionError);
  EXPECT_EQ(notes.memo(notes.read(2), "NOTE"), "text of B");
  b.set("ID", "C");
  marlix::UpdateTransaction().add(by_id, b).commit();
  EXPECT_EQ(notes.memo(notes.read(2), "NOTE"), "changed");

  marlix::Record unsaved = table_->new_record();
  marlix::UpdateTransaction bad;
  bad.add(by_name, unsaved);
  EXPECT_THROW(bad.commit(), marlix::Error);  // record number 0
}

TEST_F(TypedIndexTest, IndexLocksNestAndRelease) {
  Add("A", "1");
  marlix::Index by_name = marlix::Index::create(*table_, "n.ix3", "NAME");
  {
    marlix::IndexLock outer = by_name.lock_exclusive();
    marlix::IndexLock inner = by_name.lock_shared();
    EXPECT_TRUE(inner.held());
    EXPECT_EQ(by_name.find("A")->number(), 1);
  }
  SIP sip{};
  sip.func = STAT_INDEX_XB;
  sip.handle = by_name.handle();
  ASSERT_EQ(MARLIX(&sip), 0);
  EXPECT_EQ(sip.lockCount, 0u);
}

TEST_F(TypedIndexTest, ClosedIndexIsReportedNotCrashed) {
  Add("A", "1");
  marlix::Index by_name = marlix::Index::create(*table_, "n.ix3", "NAME");
  by_name.close();
  EXPECT_THROW(by_name.find("A"), marlix::Error);
  marlix::Record r = table_->new_record();
  EXPECT_EQ(by_name.try_find(r, "A").code(), MLX_HANDLE_UNKNOWN);
  EXPECT_THROW(by_name.all().begin(), marlix::Error);
}

}  // namespace
