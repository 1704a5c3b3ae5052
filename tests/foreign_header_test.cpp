// Data file headers with bytes between the 0x0D terminator and the header
// length (as FoxPro writes them): the field count ends at the terminator,
// and no header write touches the bytes behind it.
#include <cstring>

#include "support/data_checks.h"

namespace marlix::test {
namespace {

class ForeignHeaderTest : public DataFileTest {
 protected:
  // A file with fields NAME C(8) and N N(4) whose header carries `extra`
  // bytes of 0x5A behind the terminator; the header length counts them.
  void MakeFile(const std::string &name, uint32_t extra) {
    ASSERT_EQ(CreateData(name, {Field("NAME", 'C', 8), Field("N", 'N', 4)}, 0x30), 0);
    std::vector<uint8_t> b = ReadFileBytes(name);
    const uint32_t header_length = 32 * 2 + 33;
    b.insert(b.begin() + header_length, extra, 0x5A);
    uint32_t new_length = header_length + extra;
    b[8] = static_cast<uint8_t>(new_length);
    b[9] = static_cast<uint8_t>(new_length >> 8);
    WriteFileBytes(name, b);
  }
};

TEST_F(ForeignHeaderTest, TheFieldCountEndsAtTheTerminator) {
  // 263 bytes: FoxPro's block; 31 and 32: just short of and exactly one
  // descriptor more; 0: the terminator where the header length says.
  for (uint32_t extra : {263u, 32u, 31u, 1u, 0u}) {
    SCOPED_TRACE(extra);
    std::string name = "t" + std::to_string(extra) + ".dbf";
    MakeFile(name, extra);
    uint32_t h = 0;
    ASSERT_EQ(OpenData(name, &h), 0);
    SDP sdp{};
    ASSERT_EQ(StatData(h, &sdp), 0);
    EXPECT_EQ(sdp.fields, 2u);
    EXPECT_EQ(sdp.recordLength, 13u);

    DP dp{};
    dp.func = GET_DESCRIPTOR_XB;
    dp.handle = h;
    dp.fieldNumber = 3;
    EXPECT_EQ(Call(&dp), MLX_FIELD_OUT_OF_RANGE);

    // Records go behind the whole header; header writes leave the bytes
    // behind the terminator alone.
    std::string record = " ALICE   0042";
    int32_t rec_no = 0;
    ASSERT_EQ(RecordCall(ADD_RECORD_XB, h, &rec_no, record.data()), 0);
    ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);
    ASSERT_EQ(CloseData(h), 0);
    std::vector<uint8_t> b = ReadFileBytes(name);
    const uint32_t header_length = 97 + extra;
    ASSERT_EQ(b.size(), header_length + 13 + 1);
    EXPECT_EQ(b[96], 0x0D);
    for (uint32_t i = 97; i < header_length; ++i) ASSERT_EQ(b[i], 0x5A) << "byte " << i;
    EXPECT_EQ(std::string(b.begin() + header_length, b.begin() + header_length + 13), record);
    EXPECT_EQ(b.back(), 0x1A);

    ASSERT_EQ(OpenData(name, &h), 0);
    char read_back[14] = {};
    rec_no = 1;
    EXPECT_EQ(RecordCall(GET_RECORD_XB, h, &rec_no, read_back), 0);
    EXPECT_EQ(std::string(read_back, 13), record);
    ASSERT_EQ(CloseData(h), 0);
  }
}

TEST_F(ForeignHeaderTest, ATerminatorBeforeAnyFieldIsRefused) {
  MakeFile("t.dbf", 263);
  std::vector<uint8_t> b = ReadFileBytes("t.dbf");
  b[32] = 0x0D;
  WriteFileBytes("t.dbf", b);
  uint32_t h = 0;
  EXPECT_EQ(OpenData("t.dbf", &h), MLX_FIELD_OUT_OF_RANGE);
}

}  // namespace
}  // namespace marlix::test
