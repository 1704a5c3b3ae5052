// Walking transaction lists and the touched-files table.
#include "engine/txn/transaction_list.h"

namespace marlix::txn {

bool IsBadLink(const AP *link) { return link == static_cast<const AP *>(MARLIX_BAD_LINK); }

void CollectPacks(AP *first, PackList *out) {
  out->count = 0;
  out->too_many = false;
  out->extra = nullptr;
  out->bad_link = false;
  AP *pack = first;
  while (pack != nullptr) {
    // The test comes before the store, so a list of exactly 256 packs ends with too_many false. A
    // 257th pack is only noted in extra; its nextFlag is not read.
    if (out->count == kMaxPacks) {
      out->too_many = true;
      out->extra = pack;
      return;
    }
    out->packs[out->count++] = pack;
    AP *next = pack->nextFlag;
    // The pack holding the bad link is already counted, so count is its 1-based position.
    if (IsBadLink(next)) {
      out->bad_link = true;
      return;
    }
    pack = next;
  }
}

bool TouchedFiles::Contains(uint32_t data_handle) const {
  for (uint32_t i = 0; i < count_; ++i) {
    if (entries_[i].data_handle == data_handle) return true;
  }
  return false;
}

int32_t TouchedFiles::Enter(uint32_t data_handle, uint32_t saved_count) {
  // This must precede the full-table test: a file already entered succeeds even at 256 entries,
  // and its first saved count stays.
  if (Contains(data_handle)) return MLX_OK;
  if (count_ == kMaxPacks) return MLX_TOO_MANY_PACKS;
  entries_[count_++] = Entry{data_handle, saved_count};
  return MLX_OK;
}

void IndexCounts::Enter(uint32_t index_handle, uint32_t key_count) {
  for (uint32_t i = 0; i < count_; ++i) {
    // Keeping the first count matters, since a later one could include keys this call has stored.
    if (entries_[i].index_handle == index_handle) return;
  }
  // One entry per pack at most, so the table cannot overflow.
  if (count_ < kMaxPacks) entries_[count_++] = Entry{index_handle, key_count};
}

uint16_t ReadEnumerator(const uint8_t *key, uint32_t key_length) {
  // Last bytes 0x01 0x02 read as 258.
  return static_cast<uint16_t>((key[key_length - 2] << 8) | key[key_length - 1]);
}

void StoreEnumerator(uint8_t *key, uint32_t key_length, uint16_t value) {
  key[key_length - 2] = static_cast<uint8_t>(value >> 8);
  key[key_length - 1] = static_cast<uint8_t>(value & 0xFF);
}

}  // namespace marlix::txn
