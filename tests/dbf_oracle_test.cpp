// Independent DBF readers and writers agree with the engine: Python's dbfread
// and dbf modules (Debian's /usr/bin/python3) and Perl's XBase module read the
// files the engine writes, and the engine reads the files they write.  Every
// party produces the same canonical dump (tests/oracle/dbf_canonical.py):
// field names, types, lengths, decimals, the record count, and the values of
// the live and the deleted records in file order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "marlix.h"
#include "support/data_checks.h"
#include "support/tool_runner.h"

namespace marlix::test {
namespace {

// Checks the engine's data files against outside tools by comparing text dumps. In one direction a
// file is built through engine calls and the reader scripts are run on it; in the other, scripts
// write files that the engine opens, dumps and extends. EngineDump renders an open handle in the
// format the scripts print, so the checks come down to comparing strings. The tools run as
// separate processes and see just what is in the file, so the header is flushed or the handle
// closed before they read.
const std::string kOracleDir = std::string(MARLIX_SOURCE_DIR) + "/tests/oracle/";

struct Tool {
  const char *name;
  std::string command;  // the file name is appended
};

// The order matters: tests pick entry 0 for dbfread, which keeps the case of field names, and
// entry 2 for XBase, which upper-cases them. The list is built on the first call, after kOracleDir
// has been initialised.
const std::vector<Tool> &Readers() {
  static const std::vector<Tool> readers = {
      {"dbfread", "/usr/bin/python3 -B " + kOracleDir + "dbf_dump_dbfread.py"},
      {"dbf", "/usr/bin/python3 -B " + kOracleDir + "dbf_dump_dbf.py"},
      {"XBase", "perl " + kOracleDir + "dbf_dump_xbase.pl"},
  };
  return readers;
}

// Strips spaces at both ends; blank or empty input gives an empty string, which lets a blank
// number be told apart from 0.
std::string Trim(const std::string &s) {
  size_t begin = s.find_first_not_of(' ');
  if (begin == std::string::npos) return std::string();
  return s.substr(begin, s.find_last_not_of(' ') + 1 - begin);
}

// The canonical dump of an open data file as the engine reads it.
std::string EngineDump(uint32_t handle) {
  SDP sdp;
  EXPECT_EQ(StatData(handle, &sdp), 0);
  struct F {
    std::string name;
    char type;
    uint32_t offset, length, decimals;
  };
  std::vector<F> fields;
  std::string out;
  for (uint32_t i = 1; i <= sdp.fields; ++i) {
    DP dp{};
    dp.func = GET_DESCRIPTOR_XB;
    dp.handle = handle;
    dp.fieldNumber = i;
    EXPECT_EQ(MARLIX(&dp), 0);
    // A name that fills all 11 bytes has no terminating NUL, so strnlen bounds it. When fieldLen
    // is 0 the length is taken from altFieldLength.
    F f{std::string(dp.FD.fieldName, strnlen(dp.FD.fieldName, 11)), dp.FD.fieldType, dp.fieldOffset,
        static_cast<uint32_t>(dp.FD.fieldLen != 0 ? dp.FD.fieldLen : dp.FD.altFieldLength), dp.FD.fieldDC};
    out += "FIELD " + f.name + " " + f.type + " " + std::to_string(f.length) + " " + std::to_string(f.decimals) + "\n";
    fields.push_back(f);
  }
  out += "COUNT " + std::to_string(sdp.records) + "\n";
  std::string live, deleted;
  std::string rec(sdp.recordLength, 0);
  for (int32_t n = 1; n <= static_cast<int32_t>(sdp.records); ++n) {
    int32_t rec_no = n;
    EXPECT_EQ(RecordCall(GET_RECORD_XB, handle, &rec_no, rec.data()), 0);
    std::string line;
    for (const F &f : fields) {
      // Offsets count from the start of the record, whose byte 0 is the deletion flag, so they
      // apply to rec as it stands.
      std::string raw = rec.substr(f.offset, f.length);
      std::string cell;
      switch (f.type) {
        case 'C': {
          // Trailing spaces and NULs count as padding, leading spaces as data. The length 2 is
          // needed because the literal would otherwise end at its NUL.
          size_t end = raw.find_last_not_of(std::string(" \0", 2));
          cell = end == std::string::npos ? std::string() : raw.substr(0, end + 1);
          break;
        }
        case 'N': {
          // Numbers are parsed and printed again with the field's own decimals, so " 30" becomes
          // 30 and, with 2 decimals, "1.5" becomes 1.50. A blank field stays empty and does not
          // turn into 0.
          std::string t = Trim(raw);
          if (!t.empty()) {
            char buf[64];
            double v = std::strtod(t.c_str(), nullptr);
            if (f.decimals != 0) {
              std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(f.decimals), v);
            } else {
              std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
            }
            cell = buf;
          }
          break;
        }
        case 'D':
          cell = Trim(raw);
          break;
        case 'L':
          // Any other byte, such as '?' or a space, is an unset value and gives an empty cell.
          cell = std::string("TtYy").find(raw[0]) != std::string::npos   ? "T"
                 : std::string("FfNn").find(raw[0]) != std::string::npos ? "F"
                                                                         : "";
          break;
        default:
          cell = raw;
      }
      line += (line.empty() ? "" : "|") + cell;
    }
    (rec[0] == '*' ? deleted : live) += (rec[0] == '*' ? "D " : "L ") + line + "\n";
  }
  // Live records come first and deleted ones after, each group in file order: with 2 and 4 deleted
  // out of four, the order is 1, 3, 2, 4.
  return out + live + deleted;
}

class DbfOracleTest : public DataFileTest {
 protected:
  // A fatal failure here keeps the test body from running, so a missing module does not show up as
  // a mismatch between dumps.
  void SetUp() override {
    DataFileTest::SetUp();
    ASSERT_EQ(RunShell("/usr/bin/python3 -c 'import dbfread, dbf'"), "")
        << "the Debian packages python3-dbfread and python3-dbf are needed";
    ASSERT_EQ(RunShell("perl -MXBase -e 1"), "") << "the Debian package libdbd-xbase-perl is needed";
  }

  void ExpectEveryReaderSees(const std::string &file, const std::string &want) {
    for (const Tool &tool : Readers()) {
      SCOPED_TRACE(tool.name);
      EXPECT_EQ(RunShell(tool.command + " " + file), want);
    }
  }

  // Builds one raw 31-byte record: a space as the live flag, then widths 10, 3, 8, 1 and 8 to
  // match kEmployeeFields. The printf widths are minimums, so a longer argument would push the
  // later fields out of place.
  static std::string Employee(const char *name, const char *age, const char *born, char ok, const char *pay) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " %-10s%3s%-8s%c%8s", name, age, born, ok, pay);
    return buf;
  }
};

const std::vector<FD> kEmployeeFields = {Field("NAME", 'C', 10), Field("AGE", 'N', 3), Field("BORN", 'D', 8),
                                         Field("OK", 'L', 1), Field("PAY", 'N', 8, 2)};

TEST_F(DbfOracleTest, ToolsReadWhatTheEngineWrites) {
  uint32_t h = CreateAndOpen("EMP.DBF", kEmployeeFields);
  // Bob has no date, Carol has no age and a '?' for OK, so blank cells of three types are compared
  // too.
  const std::string records[] = {
      Employee("Alice", "30", "19900517", 'T', "1234.50"), Employee("Bob", "41", "", 'F', "0.00"),
      Employee("Carol", "", "20010102", '?', "-3.25"), Employee("Dave", "7", "19691231", 'T', "99999.99")};
  for (const std::string &r : records) {
    std::string rec = r;
    int32_t rec_no = 0;
    ASSERT_EQ(RecordCall(ADD_RECORD_XB, h, &rec_no, rec.data()), 0);
  }
  for (int32_t n : {2, 4}) ASSERT_EQ(RecordCall(DELETE_RECORD_XB, h, &n, nullptr), 0);

  const std::string fields = "FIELD NAME C 10 0\nFIELD AGE N 3 0\nFIELD BORN D 8 0\nFIELD OK L 1 0\nFIELD PAY N 8 2\n";
  const std::string four = fields +
                           "COUNT 4\n"
                           "L Alice|30|19900517|T|1234.50\nL Carol||20010102||-3.25\n"
                           "D Bob|41||F|0.00\nD Dave|7|19691231|T|99999.99\n";
  EXPECT_EQ(EngineDump(h), four);

  // After FlushDataHeader, with the file still open.
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);
  ExpectEveryReaderSees("EMP.DBF", four);

  // After PackRecords and CloseData.
  ASSERT_EQ(HandleCall(PACK_RECORDS_XB, h), 0);
  // Packing dropped records 2 and 4, so Eve becomes the third. No flush follows the add; the count
  // of 3 must be in the file once CloseData returns.
  std::string fifth = Employee("Eve", "99", "20261222", 'F', "1.00");
  int32_t rec_no = 0;
  ASSERT_EQ(RecordCall(ADD_RECORD_XB, h, &rec_no, fifth.data()), 0);
  ASSERT_EQ(CloseData(h), 0);
  ExpectEveryReaderSees("EMP.DBF", fields +
                                       "COUNT 3\n"
                                       "L Alice|30|19900517|T|1234.50\nL Carol||20010102||-3.25\n"
                                       "L Eve|99|20261222|F|1.00\n");
}

TEST_F(DbfOracleTest, EngineReadsWhatTheToolsWrite) {
  struct Writer {
    const char *name;
    std::string command;  // the file name is inserted before the options
    const char *options;
  };
  const Writer writers[] = {
      {"dbf", "/usr/bin/python3 -B " + kOracleDir + "dbf_write_dbf.py", ""},
      {"dbf_live", "/usr/bin/python3 -B " + kOracleDir + "dbf_write_dbf.py", " --no-deleted"},
      {"XBase", "perl " + kOracleDir + "dbf_write_xbase.pl", ""},
  };
  for (const Writer &writer : writers) {
    SCOPED_TRACE(writer.name);
    const std::string file = std::string("w_") + writer.name + ".dbf";
    ASSERT_EQ(RunShell(writer.command + " " + file + writer.options), "");
    const std::string want = RunShell(Readers()[0].command + " " + file);
    ASSERT_EQ(RunShell(Readers()[2].command + " " + file), want);  // the tools agree among themselves

    uint32_t h = 0;
    ASSERT_EQ(OpenData(file, &h), 0);
    EXPECT_EQ(EngineDump(h), want);

    // A record the engine adds (a copy of record 2, undeleted) is seen by the tools.
    SDP sdp;
    ASSERT_EQ(StatData(h, &sdp), 0);
    std::string rec(sdp.recordLength, 0);
    int32_t rec_no = 2;
    ASSERT_EQ(RecordCall(GET_RECORD_XB, h, &rec_no, rec.data()), 0);
    rec[0] = ' ';
    ASSERT_EQ(RecordCall(ADD_RECORD_XB, h, &rec_no, rec.data()), 0);
    ASSERT_EQ(CloseData(h), 0);
    // Reopening makes the dump come from the file, header included, and not from anything the
    // first handle kept.
    ASSERT_EQ(OpenData(file, &h), 0);
    const std::string after = EngineDump(h);
    ASSERT_EQ(CloseData(h), 0);
    ExpectEveryReaderSees(file, after);
    // Guards against a lost append: if the new record never reached the file, the dumps would
    // still agree with each other.
    EXPECT_NE(after, want);
  }
}

TEST_F(DbfOracleTest, LowerCaseNamesKeptOnlyWhenAsked) {
  ASSERT_EQ(RunShell("/usr/bin/python3 -B " + kOracleDir + "dbf_write_dbf.py LOW.DBF --lower"), "");
  const std::string as_written = RunShell(Readers()[0].command + " LOW.DBF");  // dbfread keeps the case
  // Without lower-case names in the file, the two opens below could not be told apart.
  ASSERT_NE(as_written.find("FIELD name C 10 0"), std::string::npos) << as_written;
  const std::string upper = RunShell(Readers()[2].command + " LOW.DBF");  // XBase upper-cases

  uint32_t h = 0;
  ASSERT_EQ(OpenData("LOW.DBF", &h, kReadWriteShared | MARLIX_KEEP_FIELD_NAMES), 0);
  EXPECT_EQ(EngineDump(h), as_written);
  ASSERT_EQ(CloseData(h), 0);
  ASSERT_EQ(OpenData("LOW.DBF", &h), 0);
  EXPECT_EQ(EngineDump(h), upper);
  ASSERT_EQ(CloseData(h), 0);
}

}  // namespace
}  // namespace marlix::test
