// The marlix tool and other programs' DBF readers and writers agree:
// `marlix dump --format csv --deleted` of files written by python3-dbf and
// Perl XBase gives the values dbfread, dbf and XBase read from them, and the
// files `marlix import` writes are read by all three as the CSV says.  The
// comparison goes through the readers' canonical dump
// (tests/oracle/dbf_canonical.py): the tool's CSV is turned into the same
// lines here.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_test.h"
#include "support/tool_runner.h"

namespace marlix::test {
namespace {

const std::string kOracleDir = std::string(MARLIX_SOURCE_DIR) + "/tests/oracle/";
const std::vector<std::pair<std::string, std::string>> kReaders = {
    {"dbfread", "/usr/bin/python3 -B " + kOracleDir + "dbf_dump_dbfread.py"},
    {"dbf", "/usr/bin/python3 -B " + kOracleDir + "dbf_dump_dbf.py"},
    {"XBase", "perl " + kOracleDir + "dbf_dump_xbase.pl"},
};

std::vector<std::string> CsvCells(const std::string &line) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cells.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cells.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

struct FieldLine {
  char type;
  int decimals;
};

// The canonical record lines of the tool's CSV (with the _DELETED column),
// typed by the FIELD lines of a reader's dump: live records first, then
// deleted ones, each in file order.
std::string CanonicalRecords(const std::string &csv, const std::vector<FieldLine> &fields) {
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  std::string live, deleted;
  while (std::getline(in, line)) {
    std::vector<std::string> cells = CsvCells(line);
    std::string out;
    for (size_t i = 1; i < cells.size() && i - 1 < fields.size(); ++i) {
      std::string v = cells[i];
      switch (fields[i - 1].type) {
        case 'D':
          if (v.size() == 10) v = v.substr(0, 4) + v.substr(5, 2) + v.substr(8, 2);
          break;
        case 'L':
          v = v == "true" ? "T" : v == "false" ? "F" : "";
          break;
        case 'N':
        case 'F':
          if (!v.empty()) {
            char text[64];
            if (fields[i - 1].decimals > 0) {
              std::snprintf(text, sizeof text, "%.*f", fields[i - 1].decimals, std::stod(v));
            } else {
              std::snprintf(text, sizeof text, "%lld", static_cast<long long>(std::stod(v)));
            }
            v = text;
          }
          break;
      }
      out += (i > 1 ? "|" : "") + v;
    }
    (cells[0] == "true" ? deleted : live) += (cells[0] == "true" ? "D " : "L ") + out + "\n";
  }
  return live + deleted;
}

// The FIELD lines and the record lines of a reader's canonical dump.
void SplitDump(const std::string &dump, std::vector<FieldLine> *fields, std::string *records) {
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("FIELD ", 0) == 0) {
      char name[32], type[4];
      int length = 0, decimals = 0;
      std::sscanf(line.c_str(), "FIELD %31s %3s %d %d", name, type, &length, &decimals);
      fields->push_back(FieldLine{type[0], decimals});
    } else if (line.rfind("L ", 0) == 0 || line.rfind("D ", 0) == 0) {
      *records += line + "\n";
    }
  }
}

class ToolInteropTest : public EngineTest {};

TEST_F(ToolInteropTest, DumpOfOtherProgramsFilesGivesWhatTheyRead) {
  const std::pair<const char *, std::string> writers[] = {
      {"dbf", "/usr/bin/python3 -B " + kOracleDir + "dbf_write_dbf.py"},
      {"XBase", "perl " + kOracleDir + "dbf_write_xbase.pl"},
  };
  for (const auto &[name, command] : writers) {
    SCOPED_TRACE(name);
    const std::string file = std::string("w_") + name + ".dbf";
    ASSERT_EQ(RunShell(command + " " + file), "");
    ToolResult dump = RunMarlix({"dump", file, "--format", "csv", "--deleted"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    for (const auto &[reader, read] : kReaders) {
      SCOPED_TRACE(reader);
      std::vector<FieldLine> fields;
      std::string records;
      SplitDump(RunShell(read + " " + file), &fields, &records);
      ASSERT_FALSE(fields.empty());
      EXPECT_EQ(CanonicalRecords(dump.out, fields), records) << dump.out;
    }
    EXPECT_EQ(RunMarlix({"check", file}).status, 0) << RunMarlix({"check", file}).out;
  }
}

TEST_F(ToolInteropTest, ImportedFilesAreReadAsTheCsvSays) {
  WriteTextFile("in.csv",
                "name,age,born,ok,pay\n"
                "Alice,30,1990-05-17,true,1234.5\n"
                "\"Bob, Jr.\",41,,false,0\n"
                "Carol,,2001-01-02,,-3.25\n");
  ToolResult r = RunMarlix({"import", "in.csv", "--to", "imp.dbf"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string want =
      "FIELD NAME C 8 0\nFIELD AGE N 2 0\nFIELD BORN D 8 0\nFIELD OK L 1 0\nFIELD PAY N 8 2\nCOUNT 3\n"
      "L Alice|30|19900517|T|1234.50\n"
      "L Bob, Jr.|41||F|0.00\n"
      "L Carol||20010102||-3.25\n";
  for (const auto &[reader, read] : kReaders) {
    SCOPED_TRACE(reader);
    EXPECT_EQ(RunShell(read + " imp.dbf"), want);
  }
}

// The memo files of the three layouts python3-dbf writes: dBASE III (memo
// numbers as digits), FoxPro 0xF5 (digits) and 0x30 (binary memo numbers
// in 4-byte fields).  The tool reads every memo, and a memo it puts is read
// back by python3-dbf with the other records' memos unchanged.
TEST_F(ToolInteropTest, MemosOfOtherProgramsFilesAreReadAndWritten) {
  const char *const kinds[] = {"db3", "fp", "vfp"};
  const std::string py = "/usr/bin/python3 -B -c ";
  for (const char *kind : kinds) {
    SCOPED_TRACE(kind);
    const std::string file = std::string("m_") + kind + ".dbf";
    ASSERT_EQ(RunShell(py +
                       "\"import dbf\n"
                       "t = dbf.Table('" +
                       file + "', 'NAME C(8); NOTES M', dbf_type='" + kind +
                       "')\n"
                       "t.open(dbf.READ_WRITE)\n"
                       "for row in [('a', 'first memo'), ('b', ''), ('c', 'third, with a comma')]: t.append(row)\n"
                       "t.close()\""),
              "");
    ToolResult dump = RunMarlix({"dump", file, "--format", "jsonl"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.out,
              "{\"NAME\":\"a\",\"NOTES\":\"first memo\"}\n"
              "{\"NAME\":\"b\",\"NOTES\":\"\"}\n"
              "{\"NAME\":\"c\",\"NOTES\":\"third, with a comma\"}\n");

    // Their headers are sound: python3-dbf keeps 263 bytes behind the
    // descriptors of its 0xF5 and 0x30 tables.
    ToolResult check = RunMarlix({"check", file});
    EXPECT_EQ(check.out.find("header:"), std::string::npos) << check.out;

    ToolResult put = RunMarlix({"memo", "put", file, "2"}, "a memo put by the tool");
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(RunShell(py +
                       "\"import dbf\n"
                       "t = dbf.Table('" +
                       file +
                       "')\n"
                       "t.open(dbf.READ_ONLY)\n"
                       "print('|'.join(r.notes.strip() for r in t))\""),
              "first memo|a memo put by the tool|third, with a comma\n");
  }
}

}  // namespace
}  // namespace marlix::test
