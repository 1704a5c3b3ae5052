// The table check (engine/check/table_check.h) of a data file and two
// indexes: each kind of damage is found, and the findings and their order
// are the same whether the indexes are checked on threads of their own
// (the built-in services and mapped file access in force) or all on the
// calling thread (a replacement read service in force).  Run under
// ThreadSanitizer too.
#include "engine/check/table_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/platform/file_map.h"
#include "engine/platform/services.h"
#include "engine/util/byte_order.h"
#include "marlix.h"
#include "support/data_checks.h"

namespace marlix::test {
namespace {

// Enough for trees of three levels (512-byte nodes).
constexpr uint32_t kRecords = 2000;
constexpr uint32_t kReadOnly = MARLIX_OPEN_READ_ONLY | MARLIX_SHARE_DENY_NONE;
constexpr uint32_t kRecordLength = 15;  // tag, ID N 6, NAME C 8
constexpr uint32_t kHeaderLength = 32 * 2 + 33;
constexpr uint32_t kIdKeyLength = 6;

std::string Person(uint32_t i) {
  char record[kRecordLength + 1];
  std::snprintf(record, sizeof record, " %6u%-8s", i + 1,
                (std::string(i % 2 ? "ada" : "Bob") + std::to_string(i % 7)).c_str());
  return std::string(record, kRecordLength);
}

// Byte offset of record `rec_no` (from 1) in people.dbf.
size_t RecordAt(uint32_t rec_no) { return kHeaderLength + static_cast<size_t>(rec_no - 1) * kRecordLength; }

class TableCheckTest : public DataFileTest {
 protected:
  // people.dbf with kRecords records, id.ix3 (ID, unique) and name.ix3
  // (UPPER(NAME), duplicates) over it, all closed again.
  void MakeTable() {
    const uint32_t data = CreateAndOpen("people.dbf", {Field("ID", 'N', 6), Field("NAME", 'C', 8)});
    AddRecords(data, kRecords, Person);
    for (auto [name, key, sort] : {std::tuple{"id.ix3", "ID", 1u}, std::tuple{"name.ix3", "UPPER(NAME)", 0x10001u}}) {
      ASSERT_EQ(CreateIndex(name, key, data, sort), 0) << name;
      uint32_t index = 0;
      ASSERT_EQ(OpenIndex(name, data, &index), 0) << name;
      AP ap{};
      ap.func = REINDEX_XB;
      ap.handle = index;
      ASSERT_EQ(Call(&ap), 0) << name;
      ASSERT_EQ(HandleCall(CLOSE_INDEX_XB, index), 0);
    }
    ASSERT_EQ(CloseData(data), 0);
  }

  // Opens the table read only and checks it; the findings' lines.
  std::vector<std::string> Check(check::TableFacts *facts, uint32_t record_parts = 0) {
    uint32_t data = 0;
    EXPECT_EQ(OpenData("people.dbf", &data, kReadOnly), 0);
    std::vector<check::TableIndex> indexes;
    std::vector<uint32_t> handles;
    for (const char *name : {"id.ix3", "name.ix3"}) {
      uint32_t index = 0;
      EXPECT_EQ(OpenIndex(name, data, &index, kReadOnly), 0) << name;
      IndexControlBlock *icb = nullptr;
      EXPECT_EQ(FindIndexFile(index, &icb), 0);
      indexes.push_back({icb, name});
      handles.push_back(index);
    }
    check::CheckReport report;
    std::string why;
    check::TableCheckOptions options;
    options.record_parts = record_parts;
    EXPECT_EQ(check::CheckTable("people.dbf", indexes, options, facts, &report, &why), check::Verdict::kReadable)
        << why;
    for (uint32_t h : handles) EXPECT_EQ(HandleCall(CLOSE_INDEX_XB, h), 0);
    EXPECT_EQ(CloseData(data), 0);
    return report.Lines();
  }
};

void Patch(const char *path, size_t at, std::initializer_list<uint8_t> bytes) {
  std::vector<uint8_t> b = ReadFileBytes(path);
  ASSERT_LE(at + bytes.size(), b.size());
  for (uint8_t v : bytes) b[at++] = v;
  WriteFileBytes(path, b);
}

// The record number of the first entry of the index's first node.
size_t FirstRecNoAt(uint32_t key_length) { return 1024 + 5 + key_length; }

TEST_F(TableCheckTest, FindsEachDamageTheSameOnThreadsAndOnTheCallingThread) {
  struct Case {
    const char *name;
    void (*damage)();
    std::vector<std::string> findings;  // each in the report, in this order
    const char *absent = nullptr;       // a finding the report must not hold
  } cases[] = {
      {"sound", [] {}, {}},
      {"a record's key field changed",
       [] { Patch("people.dbf", RecordAt(7) + 1, {'9'}); },
       {"id.ix3: record 7: its key in the index is not the key of the record"}},
      {"a bad tag byte and a changed name on the same record",
       [] {
         Patch("people.dbf", RecordAt(5), {'#'});
         Patch("people.dbf", RecordAt(5) + 7, {'Z'});
       },
       {"record 5: tag byte 0x23", "name.ix3: record 5: its key in the index is not the key of the record"}},
      {"records appended without keys",
       [] {
         std::vector<uint8_t> b = ReadFileBytes("people.dbf");
         const std::string extra = Person(kRecords) + Person(kRecords + 1);
         b.insert(b.end() - 1, extra.begin(), extra.end());
         b[4] = static_cast<uint8_t>(kRecords + 2);
         b[5] = static_cast<uint8_t>((kRecords + 2) >> 8);
         WriteFileBytes("people.dbf", b);
       },
       {"id.ix3: record 2001 has no key in the index", "name.ix3: record 2001 has no key in the index",
        "id.ix3: record 2002 has no key in the index", "name.ix3: record 2002 has no key in the index"}},
      {"an entry naming another record",
       [] {
         Patch("id.ix3", FirstRecNoAt(kIdKeyLength), {0xD0, 0x07, 0, 0});
       },  // record 2000
       // Under a unique index the record left without a key is not a
       // finding: record 2000 holds its key value.
       {"id.ix3: record 2000 has more than one key"}},
      {"records without keys under a unique index, one of a value another record holds",
       [] {
         Patch("id.ix3", FirstRecNoAt(kIdKeyLength), {0xD0, 0x07, 0, 0});  // record 2000
         std::vector<uint8_t> b = ReadFileBytes("people.dbf");
         const std::string extra = Person(kRecords) + Person(9);  // IDs 2001 (new) and 10 (record 10's)
         b.insert(b.end() - 1, extra.begin(), extra.end());
         b[4] = static_cast<uint8_t>(kRecords + 2);
         b[5] = static_cast<uint8_t>((kRecords + 2) >> 8);
         WriteFileBytes("people.dbf", b);
       },
       {"id.ix3: record 2000 has more than one key", "id.ix3: record 2001 has no key in the index",
        "name.ix3: record 2001 has no key in the index", "name.ix3: record 2002 has no key in the index"},
       "id.ix3: record 2002"},
      {"an entry of an index with duplicates naming another record",
       [] {
         Patch("name.ix3", FirstRecNoAt(10), {0xD0, 0x07, 0, 0});
       },
       {"has no key in the index", "name.ix3: record 2000 has more than one key"}},
      {"an entry naming a record beyond the file",
       [] {
         Patch("name.ix3", FirstRecNoAt(10), {0x0F, 0x27, 0, 0});
       },  // record 9999
       {"name.ix3: 1 key names a record the data file does not hold (first: record 9999 of 2000)",
        "has no key in the index"}},
      {"a leaf reached from two parents",
       [] {
         // The second child of the root's first child becomes its first.
         std::vector<uint8_t> b = ReadFileBytes("id.ix3");
         auto node_at = [](uint32_t node) { return 1024 + static_cast<size_t>(node - 1) * 512; };
         const size_t root = node_at(Get32Le(b.data() + 8));
         const size_t parent = node_at(Get32Le(b.data() + root + 1));
         const size_t second_child = parent + 5 + kIdKeyLength + 4;
         for (int i = 0; i < 4; ++i) b[second_child + i] = b[parent + 1 + i];
         WriteFileBytes("id.ix3", b);
       },
       {"id.ix3: tree: node "}},
      {"a key count that is not the tree's",
       [] {
         Patch("id.ix3", 0x0C, {7, 0, 0, 0});
       },
       {"id.ix3: tree: the header counts 7 keys, the tree holds 2000"}},
      {"a broken tree beside a sound one",
       [] { Patch("id.ix3", 1024, {0}); },
       {"id.ix3: tree: node 1 of the tree holds no entry"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MakeTable();
    c.damage();
    check::TableFacts apart;
    const std::vector<std::string> lines = Check(&apart);
    // Apart whenever mapped file access is on (MARLIX_MMAP=0 turns it off).
    const bool mapped = svc::MapInForce();
    EXPECT_EQ(apart.index_apart, (std::vector<bool>{mapped, mapped}));
    size_t from = 0;
    std::string all;
    for (const std::string &line : lines) all += line + "\n";
    for (const std::string &finding : c.findings) {
      const size_t at = all.find(finding, from);
      ASSERT_NE(at, std::string::npos) << finding << " in\n" << all;
      from = at + finding.size();
    }
    if (c.findings.empty()) {
      EXPECT_TRUE(lines.empty()) << all;
    }
    if (c.absent != nullptr) {
      EXPECT_EQ(all.find(c.absent), std::string::npos) << all;
    }
    // The records split into parts on threads of their own: the same.
    for (uint32_t parts : {2u, 7u}) {
      SCOPED_TRACE(parts);
      check::TableFacts split;
      EXPECT_EQ(Check(&split, parts), lines);
      EXPECT_EQ(split.index_findings, apart.index_findings);
    }

    // A replacement read service (the built-in under another address) keeps
    // every index on the calling thread.
    ASSERT_EQ(SetVectorEntry(VECTOR_READ_FILE, svc::BuiltinService(VECTOR_READ_FILE)), 0);
    check::TableFacts inline_facts;
    EXPECT_EQ(Check(&inline_facts), lines);
    EXPECT_EQ(inline_facts.index_apart, (std::vector<bool>{false, false}));
    EXPECT_EQ(inline_facts.index_findings, apart.index_findings);
    EXPECT_EQ(inline_facts.index_tree_sound, apart.index_tree_sound);
    ResetVectors();
    for (const char *f : {"people.dbf", "id.ix3", "name.ix3"}) std::remove(f);
  }
}

}  // namespace
}  // namespace marlix::test
