// The memo file a data file's version byte announces (file_versions.h).
#include "engine/data/file_versions.h"

namespace marlix {
namespace {

// Turns a version byte into a memo layout by exact tests tried in turn, where only the last one
// weighs the table flags and field types.
constexpr uint8_t kFreeListBits = 0x88;
constexpr uint8_t kDbase3WithMemo = 0x83;
constexpr uint8_t kFoxProWithMemo = 0xF5;
constexpr uint8_t kFoxTableFirst = 0x30;
constexpr uint8_t kFoxTableLast = 0x32;
constexpr uint8_t kFoxTableHasMemo = 0x02;

}  // namespace

bool IsMemoFieldType(uint8_t type) { return type == 'M' || type == 'G' || type == 'P' || type == 'W'; }

bool MemoLayoutForVersion(uint8_t version, uint8_t table_flags, bool has_memo_field, MemoLayout *layout) {
  // Both bits must be set: 0x8B masks to 0x88 and matches, but 0x83 and 0xF5 mask to 0x80 and go
  // on to their own tests.
  if ((version & kFreeListBits) == kFreeListBits) {
    *layout = MemoLayout::kFreeList;
    return true;
  }
  if (version == kDbase3WithMemo) {
    *layout = MemoLayout::kDbase3;
    return true;
  }
  bool fox_table = version >= kFoxTableFirst && version <= kFoxTableLast;
  // 0xF5 suffices alone, while 0x30 with table flags 0x01 and no memo field yields false.
  if (version == kFoxProWithMemo || (fox_table && ((table_flags & kFoxTableHasMemo) != 0 || has_memo_field))) {
    *layout = MemoLayout::kFoxPro;
    return true;
  }
  return false;
}

}  // namespace marlix
