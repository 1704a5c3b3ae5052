// Fuzz target: the input is a memo file beside a sound data file of the
// engine's own making.  Every memo number the records name, and a few taken
// from the input, is sized and read; then memos are added, changed, shortened
// and deleted, and the headers written back.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace marlix::fuzz {
namespace {

// The memo numbers to try: those the first records name (NOTES is the last
// 10 bytes of each 44-byte record) and some read from the input itself.
std::vector<uint32_t> MemoNumbers(uint32_t handle, const uint8_t *data, size_t size) {
  std::vector<uint32_t> numbers = {1, 2, 3};
  char record[64];
  for (int32_t r = 1; r <= 8; ++r) {
    int32_t rec_no = r;
    if (RecordCall(GET_RECORD_XB, handle, &rec_no, record) != MLX_OK) break;
    uint32_t n = 0;
    for (int i = 34; i < 44; ++i)
      if (record[i] >= '0' && record[i] <= '9') n = n * 10 + static_cast<uint32_t>(record[i] - '0');
    numbers.push_back(n);
  }
  for (size_t i = 0; i + 4 <= size && i < 64; i += 16) {
    uint32_t n;
    std::memcpy(&n, data + i, 4);
    numbers.push_back(n);
  }
  return numbers;
}

void ReadMemos(uint32_t handle, const std::vector<uint32_t> &numbers) {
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
}

void ChangeMemos(uint32_t handle, const std::vector<uint32_t> &numbers) {
  static const char kText[] = "a memo written over a damaged file, long enough for two reads";
  uint32_t added = 0, bytes = sizeof kText - 1;
  (void)MemoCall(ADD_MEMO_XB, handle, &added, 0, &bytes, const_cast<char *>(kText));
  for (size_t i = 0; i < numbers.size() && i < 4; ++i) {
    uint32_t no = numbers[i];
    bytes = sizeof kText - 1;
    (void)MemoCall(UPDATE_MEMO_XB, handle, &no, 3, &bytes, const_cast<char *>(kText));
    no = numbers[i];
    bytes = 2;
    (void)MemoCall(UPDATE_MEMO_XB, handle, &no, 0, &bytes, nullptr);
  }
  for (size_t i = 0; i < numbers.size() && i < 3; ++i) {
    uint32_t no = numbers[i], none = 0;
    (void)MemoCall(DELETE_MEMO_XB, handle, &no, 0, &none, nullptr);
  }
  bytes = 700;
  std::vector<char> longer(bytes, 'x');
  added = 0;
  (void)MemoCall(ADD_MEMO_XB, handle, &added, 0, &bytes, longer.data());
  (void)HandleCall(FLUSH_DATA_HEADER_XB, handle);
}

}  // namespace
}  // namespace marlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace marlix::fuzz;
  const Template &t = EmployeeTemplate();
  if (size > (1u << 20)) return 0;
  WriteWholeFile("m.dbf", t.data.data(), t.data.size());
  WriteWholeFile("m.dbt", data, size);
  {
    EngineSession session;
    if (!session.ok()) return 0;
    uint32_t handle = 0;
    (void)OpenData("m.dbf", &handle);
    if (handle != 0) {
      auto numbers = MemoNumbers(handle, data, size);
      ReadMemos(handle, numbers);
      ChangeMemos(handle, numbers);
      (void)HandleCall(CLOSE_DATA_XB, handle);
    }
  }
  // A damaged header must not make the engine write far past the file: the
  // list's end may lie up to 1 MB beyond it (where a failed append left it),
  // and the few memos written here take at most a block (64 KB) each.
  if (ReadWholeFile("m.dbt").size() > size + (1u << 20) + 8 * (1u << 16)) __builtin_trap();
  RemoveFile("m.dbf");
  RemoveFile("m.dbt");
  return 0;
}
