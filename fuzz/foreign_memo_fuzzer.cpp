// Fuzz target: a memo file of the layouts without a free list beside a sound
// data file.  The first input byte picks the layout (even: dBASE III, the
// data file's version byte 0x83 and a .dbt; odd: FoxPro, 0xF5 and a .fpt);
// the rest is the memo file.  Memos the records name and a few numbers taken
// from the input are sized and read, then memos are added, rewritten in
// place and moved, shortened and deleted, and the headers written back.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace marlix::fuzz {
namespace {

std::vector<uint32_t> MemoNumbers(const uint8_t *data, size_t size) {
  std::vector<uint32_t> numbers = {1, 2, 3, 8, 9};
  for (size_t i = 0; i + 4 <= size && i < 64; i += 16) {
    uint32_t n;
    std::memcpy(&n, data + i, 4);
    numbers.push_back(n);
  }
  return numbers;
}

void Exercise(uint32_t handle, const std::vector<uint32_t> &numbers) {
  std::vector<uint8_t> buffer(4096 + 16, 0x5A);
  for (uint32_t memo_no : numbers) {
    uint32_t no = memo_no, bytes = 0;
    (void)MemoCall(GET_MEMO_SIZE_XB, handle, &no, 0, &bytes, nullptr);
    for (uint32_t offset : {0u, 7u, 600u}) {
      no = memo_no;
      bytes = 4096;
      if (MemoCall(GET_MEMO_XB, handle, &no, offset, &bytes, buffer.data()) == MLX_OK && bytes > 4096) __builtin_trap();
      for (size_t i = 4096; i < buffer.size(); ++i)
        if (buffer[i] != 0x5A) __builtin_trap();
    }
  }
  static const char kText[] = "a memo written over a damaged file, long enough for two reads";
  std::vector<char> longer(700, 'x');
  for (size_t i = 0; i < numbers.size() && i < 4; ++i) {
    uint32_t no = numbers[i], bytes = sizeof kText - 1;
    (void)MemoCall(UPDATE_MEMO_XB, handle, &no, 3, &bytes, const_cast<char *>(kText));
    no = numbers[i];
    bytes = static_cast<uint32_t>(longer.size());
    (void)MemoCall(UPDATE_MEMO_XB, handle, &no, 5, &bytes, longer.data());
    no = numbers[i];
    bytes = 2;
    (void)MemoCall(UPDATE_MEMO_XB, handle, &no, 0, &bytes, nullptr);
    no = numbers[i];
    uint32_t none = 0;
    (void)MemoCall(DELETE_MEMO_XB, handle, &no, 0, &none, nullptr);
  }
  uint32_t added = 0, bytes = sizeof kText - 1;
  (void)MemoCall(ADD_MEMO_XB, handle, &added, 0, &bytes, const_cast<char *>(kText));
  (void)HandleCall(FLUSH_DATA_HEADER_XB, handle);
}

}  // namespace
}  // namespace marlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace marlix::fuzz;
  if (size < 1 || size > (1u << 20)) return 0;
  const bool fox = (data[0] & 1) != 0;
  const char *memo_name = fox ? "f.fpt" : "f.dbt";
  std::vector<uint8_t> table = EmployeeTemplate().data;
  table[0] = fox ? 0xF5 : 0x83;
  WriteWholeFile("f.dbf", table.data(), table.size());
  WriteWholeFile(memo_name, data + 1, size - 1);
  {
    EngineSession session;
    if (!session.ok()) return 0;
    uint32_t handle = 0;
    (void)OpenData("f.dbf", &handle);
    if (handle != 0) {
      Exercise(handle, MemoNumbers(data + 1, size - 1));
      (void)HandleCall(CLOSE_DATA_XB, handle);
    }
  }
  // A damaged header must not make the engine write far past the file: at
  // most the memos written here (one add and four moves), each in blocks of
  // up to 65535 bytes.
  if (ReadWholeFile(memo_name).size() > size + 6 * 65536) __builtin_trap();
  RemoveFile("f.dbf");
  RemoveFile(memo_name);
  return 0;
}
