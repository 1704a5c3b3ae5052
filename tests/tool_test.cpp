// The marlix tool as a user meets it: help, messages for files that are not
// what they claim, import and dump, check and repair of damaged tables,
// memo get/put, pack, and export to SQLite.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/data_checks.h"
#include "support/engine_test.h"
#include "support/tool_runner.h"

namespace marlix::test {
namespace {

// Chosen for the edges of schema inference: empty cells in a number, a date and a logical column,
// "T" beside "true", a negative amount, and between none and two decimals in one column. The
// expected dumps, key ranges and SQL rows below depend on these four rows.
const char *const kPeopleCsv =
    "name,age,born,ok,pay\n"
    "Alice,30,1990-05-17,true,1234.5\n"
    "Bob,41,,false,0\n"
    "Carol,,2001-01-02,,-3.25\n"
    "Dave,7,1969-12-31,T,99999.99\n";

// Gives the tests one table with two indexes and runs check and repair over all three files, so
// that damage to any of them comes out of the same call. The index names are fixed here and must
// match those MakePeople creates.
class ToolTest : public EngineTest {
 protected:
  // people.dbf from kPeopleCsv with name.ix3 (UPPER(NAME), unique) and
  // age.ix3 (AGE, duplicates).
  void MakePeople(const std::string &csv = kPeopleCsv) {
    // Each step needs the one before it: the import reads the CSV, and the indexes are built over
    // the imported table. An ASSERT in this helper returns from the helper only; the calling test
    // goes on.
    WriteTextFile("people.csv", csv);
    ASSERT_EQ(RunMarlix({"import", "people.csv", "--to", "people.dbf"}).status, 0);
    ASSERT_EQ(RunMarlix({"create-index", "people.dbf", "name.ix3", "--key", "UPPER(NAME)"}).status, 0);
    ASSERT_EQ(RunMarlix({"create-index", "people.dbf", "age.ix3", "--key", "AGE", "--duplicates"}).status, 0);
  }
  static ToolResult Check() { return RunMarlix({"check", "people.dbf", "--index", "name.ix3", "--index", "age.ix3"}); }
  static ToolResult Repair(bool backup = true) {
    std::vector<std::string> args = {"repair", "people.dbf", "--index", "name.ix3", "--index", "age.ix3"};
    if (!backup) args.push_back("--no-backup");
    return RunMarlix(args);
  }
  // The raw bytes of the table and both indexes in one string. Equal strings before and after a
  // command show that it changed none of the three.
  static std::string Files() {
    return ReadTextFile("people.dbf") + "|" + ReadTextFile("name.ix3") + "|" + ReadTextFile("age.ix3");
  }
};

// Ties the general help to the commands: each name must be listed there and must answer --help
// itself with status 0. An unknown command gives status 2 and one line on stderr.
TEST_F(ToolTest, EverySubcommandHasHelp) {
  ToolResult all = RunMarlix({"--help"});
  EXPECT_EQ(all.status, 0);
  for (const char *command :
       {"info", "dump", "import", "create-index", "reindex", "pack", "memo", "check", "repair", "export"}) {
    SCOPED_TRACE(command);
    EXPECT_NE(all.out.find(std::string("marlix ") + command), std::string::npos);
    ToolResult r = RunMarlix({command, "--help"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the start, so this tests that the output begins with
    // the usage line.
    EXPECT_EQ(r.out.rfind(std::string("usage: marlix ") + command, 0), 0u) << r.out;
  }
  ToolResult bad = RunMarlix({"frobnicate"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "marlix: unknown command frobnicate (marlix --help lists them)\n");
}

TEST_F(ToolTest, FilesThatAreNotWhatTheyClaimGiveOneLineAndStatusTwo) {
  // 200 bytes are long enough for a header, so the refusal comes from the version byte 0x50;
  // short.dbf with its 3 bytes is refused for its length instead.
  std::string not_dbf(200, '\0');
  not_dbf[0] = 0x50;
  WriteTextFile("people.dbf", not_dbf);
  WriteTextFile("short.dbf", "abc");
  WriteTextFile("text.ix3", "this is not an index, just text long enough............");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"check", "people.dbf"}, "marlix: people.dbf: not a data file (version byte 0x50)\n"},
      {{"dump", "people.dbf"}, "marlix: people.dbf: not a data file (version byte 0x50)\n"},
      {{"info", "people.dbf"}, "marlix: people.dbf: not a data file (version byte 0x50)\n"},
      {{"repair", "people.dbf"}, "marlix: people.dbf: not a data file (version byte 0x50)\n"},
      {{"check", "short.dbf"}, "marlix: short.dbf: not a data file (3 bytes, shorter than a header)\n"},
      {{"check", "missing.dbf"}, "marlix: missing.dbf: No such file or directory\n"},
  };
  // Status 2 means the command could not do its work on the file, in contrast to status 1, which
  // check gives for damage found in a table it can read.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ToolResult r = RunMarlix(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
  }
  // Frees the name of the false data file for the table MakePeople imports. The data file is then
  // sound, so the error that follows can only come from the index.
  std::remove("people.dbf");
  MakePeople();
  ToolResult r = RunMarlix({"check", "people.dbf", "--index", "text.ix3"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "marlix: text.ix3: not an index file\n");
  EXPECT_EQ(ReadTextFile("people.dbf.bak"), "") << "nothing is written";
}

// Follows the values from text to typed fields and back. PAY gets two decimals from its longest
// fraction, so 1234.5 is dumped as 1234.50 and 0 as 0.00; "T" comes back as true; empty cells stay
// empty in CSV and become null in JSON.
TEST_F(ToolTest, ImportInfersTheSchemaAndDumpGivesTypedValues) {
  MakePeople();
  ToolResult csv = RunMarlix({"dump", "people.dbf"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "NAME,AGE,BORN,OK,PAY\n"
            "Alice,30,1990-05-17,true,1234.50\n"
            "Bob,41,,false,0.00\n"
            "Carol,,2001-01-02,,-3.25\n"
            "Dave,7,1969-12-31,true,99999.99\n");
  // The bounds are compared with the keys of UPPER(NAME), so they are given in capitals. Of ALICE,
  // BOB, CAROL and DAVE the range B to CAROL takes two: "B" sorts before BOB, and the upper bound
  // is inclusive.
  ToolResult jsonl =
      RunMarlix({"dump", "people.dbf", "--format", "jsonl", "--index", "name.ix3", "--from", "B", "--to", "CAROL"});
  EXPECT_EQ(jsonl.out,
            "{\"NAME\":\"Bob\",\"AGE\":41,\"BORN\":null,\"OK\":false,\"PAY\":0.00}\n"
            "{\"NAME\":\"Carol\",\"AGE\":null,\"BORN\":\"2001-01-02\",\"OK\":null,\"PAY\":-3.25}\n");
  // The records come in key order, 30 before 41, and the lower bound is inclusive. Dave with 7 and
  // Carol without an age fall outside. Format json wraps the rows in one array, where jsonl puts
  // an object on each line.
  ToolResult json = RunMarlix({"dump", "people.dbf", "--format", "json", "--index", "age.ix3", "--from", "30"});
  EXPECT_EQ(json.out,
            "[\n{\"NAME\":\"Alice\",\"AGE\":30,\"BORN\":\"1990-05-17\",\"OK\":true,\"PAY\":1234.50},\n"
            "{\"NAME\":\"Bob\",\"AGE\":41,\"BORN\":null,\"OK\":false,\"PAY\":0.00}\n]\n");
  ToolResult info = RunMarlix({"info", "people.dbf", "name.ix3", "--data", "people.dbf"});
  EXPECT_EQ(info.status, 0);
  // Fragments of the listing, with their column spacing: the width 5 of NAME is the length of
  // "Alice", and the index counts one key for each of the four records.
  for (const char *part : {"records          4", "NAME       C     5   0", "PAY        N     9   2",
                           "key expression   UPPER(NAME)", "keys             4"}) {
    EXPECT_NE(info.out.find(part), std::string::npos) << part << "\n" << info.out;
  }
}

TEST_F(ToolTest, ImportNamesTheLineAndColumnOfAValueThatDoesNotFit) {
  struct Case {
    std::string csv, schema, err;
  } cases[] = {
      {"name,age\nAl,3\nBo,x1\n", "NAME C 5, AGE N 3",
       "marlix: in.csv: line 3, column 2 (AGE): \"x1\" is not a number (field AGE is N 3 0)\n"},
      {"name,age\nAlexander,3\n", "NAME C 5, AGE N 3",
       "marlix: in.csv: line 2, column 1 (NAME): \"Alexander\" is 9 bytes, field NAME holds 5\n"},
      {"name,born\n\"A\nB\",2020-13-01\n", "NAME C 5, BORN D",
       "marlix: in.csv: line 2, column 2 (BORN): \"2020-13-01\" is not a date (YYYY-MM-DD or YYYYMMDD) for field "
       "BORN\n"},
      {"name,age\nAl,3,4\n", "", "marlix: in.csv: line 2: 3 columns, the header has 2\n"},
      {"name\n\"open\n", "", "marlix: in.csv: line 2: a quoted field is not closed\n"},
      {"a,b\n1,2\n", "A X 3, B N 2",
       "marlix: schema: \"A X 3\" is not NAME TYPE [LENGTH [DECIMALS]] with a type of C N F D L M\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.csv);
    WriteTextFile("in.csv", c.csv);
    std::vector<std::string> args = {"import", "in.csv", "--to", "out.dbf"};
    // Cases without a schema let import infer one; their errors, a surplus column and an open
    // quote, lie in the CSV itself and do not depend on field types.
    if (!c.schema.empty()) args.insert(args.end(), {"--schema", c.schema});
    ToolResult r = RunMarlix(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(FileExists("out.dbf")) << "a failed import leaves no file";
  }
}

TEST_F(ToolTest, MemosGoInAndOutAndImportMakesAMemoFileForLongText) {
  // 700 characters are more than a dBASE character field holds (254), so the inferred schema has
  // to make NOTE a memo field, which the memo commands below rely on.
  const std::string long_text(700, 'x');
  WriteTextFile("notes.csv", "id,note\n1," + long_text + "\n2,\n");
  ToolResult r = RunMarlix({"import", "notes.csv", "--to", "notes.dbf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(RunMarlix({"memo", "get", "notes.dbf", "1"}).out, long_text);
  // Record 2 was imported with an empty note, so this gives it its first memo. The field is named
  // in lower case although the table calls it NOTE.
  EXPECT_EQ(RunMarlix({"memo", "put", "notes.dbf", "2", "--field", "note"}, "second memo").status, 0);
  EXPECT_EQ(RunMarlix({"memo", "get", "notes.dbf", "2"}).out, "second memo");
  ToolResult json = RunMarlix({"dump", "notes.dbf", "--format", "jsonl"});
  EXPECT_NE(json.out.find("\"NOTE\":\"second memo\""), std::string::npos) << json.out;
  EXPECT_EQ(RunMarlix({"check", "notes.dbf"}).status, 0);
  // The table has two records; a record number past the end is an error with status 2, not an
  // empty memo.
  EXPECT_EQ(RunMarlix({"memo", "get", "notes.dbf", "9"}).status, 2);
}

// Each kind of damage: check reports it (status 1), repair mends it after
// writing backups, a second check is clean and a second repair writes nothing.
TEST_F(ToolTest, RepairMendsWhatCheckFindsAndASecondRepairChangesNothing) {
  struct Case {
    const char *name;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    // They work on the files by the fixed names of MakePeople.
    void (*damage)();
    // Only part of the output, since one damage can lead to more findings, such as those about
    // index keys.
    const char *finding;
  } cases[] = {
      {"records beyond the count",
       [] {
         // The record count starts at byte 4, low byte first, so for a count as small as 4
         // changing this one byte is enough.
         std::vector<uint8_t> b = ReadFileBytes("people.dbf");
         b[4] = 2;  // count 4 -> 2: two whole records lie beyond it
         WriteFileBytes("people.dbf", b);
       },
       "people.dbf: data: 2 whole records lie beyond the header's count of 2"},
      {"partial last record and no end byte",
       [] {
         std::vector<uint8_t> b = ReadFileBytes("people.dbf");
         // Takes off the end byte, then adds a blank deletion flag and two characters: a record
         // whose writing stopped after three bytes.
         b.pop_back();
         b.insert(b.end(), {' ', 'E', 'v'});
         WriteFileBytes("people.dbf", b);
       },
       "people.dbf: data: a partial record of 3 bytes follows the last whole record"},
      {"bytes after the end byte",
       [] {
         std::vector<uint8_t> b = ReadFileBytes("people.dbf");
         // The end byte stays where it is, so these four bytes lie behind it and are no part of a
         // record.
         b.insert(b.end(), {'j', 'u', 'n', 'k'});
         WriteFileBytes("people.dbf", b);
       },
       "people.dbf: data: 4 bytes follow the end byte"},
      {"a record appended without keys",
       [] {
         std::vector<uint8_t> b = ReadFileBytes("people.dbf");
         std::vector<uint8_t> rec(b.end() - 1 - 33, b.end() - 1);  // the last record again
         rec[1] = 'Z';
         b.insert(b.end() - 1, rec.begin(), rec.end());
         b[4] = 5;
         WriteFileBytes("people.dbf", b);
       },
       "name.ix3: record 5 has no key in the index"},
      {"an index whose header the engine refuses",
       [] {
         std::vector<uint8_t> b = ReadFileBytes("name.ix3");
         b[0x08] = 9;  // root node beyond the next-node number
         WriteFileBytes("name.ix3", b);
       },
       "name.ix3: the engine cannot open it: 8522 (not an index file)"},
      {"an index whose key count is wrong",
       [] {
         std::vector<uint8_t> b = ReadFileBytes("age.ix3");
         // Low byte of the header's key count. The tree itself is untouched and still holds its
         // four keys, so only the two numbers disagree.
         b[0x0C] = 7;
         WriteFileBytes("age.ix3", b);
       },
       "age.ix3: tree: the header counts 7 keys, the tree holds 4"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MakePeople();
    const std::string sound_data = ReadTextFile("people.dbf");
    c.damage();
    ToolResult check = Check();
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    EXPECT_NE(check.out.find(c.finding), std::string::npos) << check.out;
    // The last line counts the findings: "people.dbf: 1 problem found", "... 2 problems found".
    const size_t findings = static_cast<size_t>(std::count(check.out.begin(), check.out.end(), '\n')) - 1;
    EXPECT_NE(check.out.find("people.dbf: " + std::to_string(findings) +
                             (findings == 1 ? " problem found\n" : " problems found\n")),
              std::string::npos)
        << check.out;
    ToolResult repair = Repair();
    EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
    EXPECT_NE(repair.out.find("backup written"), std::string::npos) << repair.out;
    EXPECT_NE(repair.out.find("now sound"), std::string::npos) << repair.out;
    ToolResult again = Check();
    EXPECT_EQ(again.status, 0) << again.out;
    // Taken after the repair, so the comparison below shows that the second run left the bytes
    // alone and did not just reach a sound state again.
    const std::string repaired = Files();
    ToolResult second = Repair();
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, "people.dbf: sound, nothing to repair\n");
    EXPECT_EQ(Files(), repaired);
    // Every record of the sound file is still there.
    ToolResult dump = RunMarlix({"dump", "people.dbf"});
    // For the lowered count this decides how repair must work: it has to raise the count to take
    // in Carol and Dave again, since cutting the file at two records would also give a sound
    // table.
    for (const char *name : {"Alice", "Bob", "Carol", "Dave"}) EXPECT_NE(dump.out.find(name), std::string::npos);
    // The backups go too; one left over from this round would otherwise be there when the next
    // damage is repaired.
    for (const char *f :
         {"people.dbf", "name.ix3", "age.ix3", "people.csv", "people.dbf.bak", "name.ix3.bak", "age.ix3.bak"}) {
      std::remove(f);
    }
  }
}

// Two cases in which no backup may appear: a sound table, where the files also keep their bytes,
// and a damaged one repaired with --no-backup, which must still be mended.
TEST_F(ToolTest, RepairOfASoundTableAndNoBackupWhenAsked) {
  MakePeople();
  const std::string before = Files();
  ToolResult r = Repair();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Files(), before);
  EXPECT_FALSE(FileExists("people.dbf.bak"));
  std::vector<uint8_t> b = ReadFileBytes("people.dbf");
  // Drops the end byte, a damage that costs no record.
  b.pop_back();
  WriteFileBytes("people.dbf", b);
  r = Repair(false);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(FileExists("people.dbf.bak"));
  EXPECT_EQ(Check().status, 0);
}

TEST_F(ToolTest, MemoFreeListIsRebuiltFromTheLiveMemos) {
  WriteTextFile("notes.csv", "id,note\n1,\n2,\n3,\n");
  ASSERT_EQ(RunMarlix({"import", "notes.csv", "--to", "notes.dbf", "--schema", "ID N 2, NOTE M"}).status, 0);
  // Each memo is filled with its own record's digit, 600 times, so a memo written over by another
  // shows up when it is read back.
  for (const char *rec : {"1", "2", "3"}) {
    ASSERT_EQ(RunMarlix({"memo", "put", "notes.dbf", rec}, std::string(600, rec[0])).status, 0);
  }
  ASSERT_EQ(RunMarlix({"memo", "put", "notes.dbf", "2"}, "").status, 0);  // memo 2 freed
  ASSERT_EQ(RunMarlix({"check", "notes.dbf"}).status, 0);
  // The next-free number is the first four bytes, low byte first. Pointing it at a memo in use
  // means that the next memo put could be written over record 1's text.
  std::vector<uint8_t> memo = ReadFileBytes("notes.dbt");
  memo[0] = 1;  // next-free names block 1, a live memo
  memo[1] = memo[2] = memo[3] = 0;
  WriteFileBytes("notes.dbt", memo);
  ToolResult check = RunMarlix({"check", "notes.dbf"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("notes.dbf: memo: free run 1 is a memo block"), std::string::npos) << check.out;
  ToolResult repair = RunMarlix({"repair", "notes.dbf"});
  EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
  EXPECT_NE(repair.out.find("rebuilt the free list"), std::string::npos) << repair.out;
  EXPECT_TRUE(FileExists("notes.dbt.bak"));
  EXPECT_EQ(RunMarlix({"check", "notes.dbf"}).status, 0);
  EXPECT_EQ(RunMarlix({"memo", "get", "notes.dbf", "1"}).out, std::string(600, '1'));
  EXPECT_EQ(RunMarlix({"memo", "get", "notes.dbf", "3"}).out, std::string(600, '3'));
  // This put takes its space by the rebuilt free list. Record 1 is read again afterwards because
  // its memo is the one the false entry named.
  ASSERT_EQ(RunMarlix({"memo", "put", "notes.dbf", "2"}, "reused").status, 0);
  EXPECT_EQ(RunMarlix({"memo", "get", "notes.dbf", "1"}).out, std::string(600, '1'));
  EXPECT_EQ(RunMarlix({"check", "notes.dbf"}).status, 0);
}

TEST_F(ToolTest, PackRebuildsTheIndexesItNames) {
  MakePeople();
  uint32_t h = 0;
  // The record is deleted through the engine's own calls, and the file is closed before the tool
  // works on it.
  ASSERT_EQ(OpenData("people.dbf", &h), 0);
  int32_t rec_no = 2;
  ASSERT_EQ(RecordCall(DELETE_RECORD_XB, h, &rec_no, nullptr), 0);
  ASSERT_EQ(CloseData(h), 0);
  ToolResult pack = RunMarlix({"pack", "people.dbf", "--index", "name.ix3", "--index", "age.ix3"});
  // Removing Bob, record 2, moves Carol and Dave up to records 2 and 3. The old index entries
  // would then name wrong records, so the Check below passes only if both indexes were rebuilt.
  EXPECT_EQ(pack.status, 0) << pack.err;
  EXPECT_NE(pack.out.find("3 records, 1 deleted records removed"), std::string::npos) << pack.out;
  EXPECT_EQ(Check().status, 0);
  EXPECT_EQ(RunMarlix({"dump", "people.dbf", "--index", "name.ix3"}).out.find("Bob"), std::string::npos);
}

TEST_F(ToolTest, CharacterFieldsAreDecodedFromTheirCodePage) {
  WriteTextFile("w.csv", "word\nx\n");
  ASSERT_EQ(RunMarlix({"import", "w.csv", "--to", "w.dbf", "--schema", "WORD C 4"}).status, 0);
  std::vector<uint8_t> b = ReadFileBytes("w.dbf");
  // Start of the only record: the file ends with one end byte, and before it come five bytes, the
  // deletion flag and the four of WORD. `rec + 1` is thus the first character.
  const size_t rec = b.size() - 1 - 5;
  b[rec + 1] = 0x81;  // u with diaeresis in CP437, unassigned in CP1252
  b[rec + 2] = 0xE1;  // sharp s in CP437, a with acute in CP1252
  WriteFileBytes("w.dbf", b);
  // The same two bytes are read in three ways: with the language byte import left, with an
  // --encoding that overrides it, and with the language byte changed to Windows ANSI.
  EXPECT_EQ(RunMarlix({"dump", "w.dbf"}).out, "WORD\n\xC3\xBC\xC3\x9F\n");
  // The header line "WORD\n" takes five bytes, and the replacement character U+FFFD that stands
  // for an unassigned byte takes three in UTF-8.
  EXPECT_EQ(RunMarlix({"dump", "w.dbf", "--encoding", "CP1252"}).out.substr(5, 3), "\xEF\xBF\xBD");  // 0x81 unassigned
  b[29] = 0x03;  // language byte: Windows ANSI
  WriteFileBytes("w.dbf", b);
  EXPECT_EQ(RunMarlix({"dump", "w.dbf"}).out.substr(5), "\xEF\xBF\xBD\xC3\xA1\n");
  // Import writes the code page it was given and says so in the language byte.
  WriteTextFile("u.csv", "word\n\xC3\xBC\n");
  ASSERT_EQ(RunMarlix({"import", "u.csv", "--to", "u.dbf", "--encoding", "CP850"}).status, 0);
  EXPECT_EQ(ReadFileBytes("u.dbf")[29], 0x02);
  // No --encoding is given, so the letter comes back right only if dump takes the code page from
  // the language byte.
  EXPECT_EQ(RunMarlix({"dump", "u.dbf"}).out, "WORD\n\xC3\xBC\n");
}

TEST_F(ToolTest, ExportMakesAnSqliteTableWithItsIndexes) {
  MakePeople();
  // A key joined from two fields, to see that export turns it into an index over two terms, substr
  // of NAME and then BORN, rather than over one joined string.
  ASSERT_EQ(
      RunMarlix({"create-index", "people.dbf", "sub.ix3", "--key", "SUBSTR(NAME,1,2)+BORN", "--duplicates"}).status, 0);
  ToolResult r = RunMarlix({"export", "people.dbf", "--sqlite", "people.db", "--index", "name.ix3", "--index",
                            "age.ix3", "--index", "sub.ix3"});
  ASSERT_EQ(r.status, 0) << r.err;
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open("people.db", &db), SQLITE_OK);
  // Runs one statement and gives its rows as text, columns parted by "|". It uses EXPECT because a
  // fatal ASSERT needs a function returning void. If the statement cannot be prepared, `stmt`
  // stays null, the first step returns no row and the result is empty.
  auto query = [db](const char *sql) {
    std::string out;
    sqlite3_stmt *stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char *t = sqlite3_column_text(stmt, i);
        // SQLite gives a null pointer for NULL, which std::string must not be built from. The text
        // is copied at once because the next step invalidates the pointer.
        out += (i ? "|" : "") + std::string(t != nullptr ? reinterpret_cast<const char *>(t) : "NULL");
      }
      out += "\n";
    }
    sqlite3_finalize(stmt);
    return out;
  };
  // SQLite has no logical type, so OK appears as 1 or 0, and empty fields are stored as NULL. PAY
  // is a number there and loses the fixed decimals: 1234.5, not 1234.50.
  EXPECT_EQ(query("SELECT NAME, AGE, BORN, OK, PAY FROM people ORDER BY NAME"),
            "Alice|30|1990-05-17|1|1234.5\nBob|41|NULL|0|0.0\nCarol|NULL|2001-01-02|NULL|-3.25\n"
            "Dave|7|1969-12-31|1|99999.99\n");
  // The index names are the file names without .ix3. The one created without --duplicates becomes
  // UNIQUE, and the key functions turn into SQL expressions over the quoted columns.
  EXPECT_EQ(query("SELECT name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name"),
            "age|CREATE INDEX \"age\" ON \"people\" (\"AGE\")\n"
            "name|CREATE UNIQUE INDEX \"name\" ON \"people\" (upper(\"NAME\"))\n"
            "sub|CREATE INDEX \"sub\" ON \"people\" (substr(\"NAME\",1,2), \"BORN\")\n");
  // Closing succeeds only when no statement is open any more, which is why `query` finalizes each
  // one before it returns.
  sqlite3_close(db);
}

}  // namespace
}  // namespace marlix::test
