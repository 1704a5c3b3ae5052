// Finding keys: the descent from the root, EqualKey, EqualOrGreaterKey,
// EqualOrLesserKey, LastKey and GetKeyForRecord.
//
// The descent reads one node per level and scans its entries from the first
// for the first one that does not compare below the key; the compare routine
// is never called with an entry beyond that one (an installed routine sees
// exactly the calls of a scan, in node order).  With the built-in order,
// which no one can watch, a binary search finds the same entry in a sound
// node (its keys ascend strictly) with fewer comparisons.  A key may be found in an
// inner node.  Not found, the descent ends at a zero child; the position is
// then just before the first greater entry of that node, which is where the
// key would be stored.
#include <cstring>

#include "engine/index/btree.h"
#include "engine/index/btree_internal.h"
#include "engine/index/key_builder.h"
#include "engine/state/sysvars.h"
#include "marlix.h"

namespace marlix {
namespace bt {

uint32_t FindInNode(const IndexControlBlock *icb, const KeyCompare &cmp, const void *key, bool *found) {
  NodeView v = NodeBufferView(icb);
  const uint32_t count = v.Count();
  *found = false;
  if (cmp.routine == nullptr) {
    uint32_t low = 0, high = count;  // the first entry not below the key lies in [low, high]
    while (low < high) {
      const uint32_t middle = low + (high - low) / 2;
      if (cmp(v.Key(middle), key) < 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    *found = low < count && cmp(v.Key(low), key) == 0;
    return low;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const int c = cmp(v.Key(i), key);
    if (c < 0) continue;
    *found = c == 0;
    return i;
  }
  return count;
}

int32_t Search(IndexControlBlock *icb, const KeyCompare &cmp, const void *key, Cursor *cur) {
  if (KeyCount(icb) == 0) return MLX_INDEX_EMPTY;
  ++icb->search_count;
  cur->depth = 0;
  cur->pos = IndexPosition{};
  uint32_t node = RootNode(icb);
  for (;;) {
    int32_t rc = ReadTreeNode(icb, node);
    if (rc != MLX_OK) return rc;
    bool found = false;
    const uint32_t i = FindInNode(icb, cmp, key, &found);
    if (found) {
      cur->pos = IndexPosition{node, static_cast<int32_t>(i), 0};
      return MLX_OK;
    }
    cur->pos = IndexPosition{node, static_cast<int32_t>(i), 1};
    const uint32_t child = NodeBufferView(icb).LeftChild(i);
    if (child == 0) return MLX_KEY_NOT_FOUND;
    if (cur->depth >= ix::kMaxDepth) return MLX_TREE_TOO_DEEP;
    cur->path[cur->depth++] = cur->pos;
    node = child;
  }
}

namespace {

// Search from the root with the index's compare routine; 8505 before the
// routine is looked up, so that an empty index never needs one.
int32_t SearchKey(IndexControlBlock *icb, const void *key, Cursor *cur) {
  if (KeyCount(icb) == 0) return MLX_INDEX_EMPTY;
  KeyCompare cmp{};
  int32_t rc = ResolveCompare(icb, &cmp);
  if (rc != MLX_OK) return rc;
  return Search(icb, cmp, key, cur);
}

// EqualOrGreaterKey and EqualOrLesserKey.
int32_t EqualOr(IndexControlBlock *icb, void *key, uint32_t *rec_no, bool greater) {
  Cursor cur;
  int32_t rc = SearchKey(icb, key, &cur);
  if (rc == MLX_OK) {
    Conclude(icb, cur, rc);
    *rec_no = icb->current_rec_no;
    return rc;
  }
  if (rc != MLX_KEY_NOT_FOUND) return Conclude(icb, cur, rc);
  rc = Conclude(icb, cur, greater ? StepNext(icb, &cur) : StepPrev(icb, &cur));
  if (rc == MLX_OK) CopyCurrentKey(icb, key, rec_no);
  return rc;
}

}  // namespace
}  // namespace bt

int32_t EqualKey(IndexControlBlock *icb, const void *key, uint32_t *rec_no) {
  bt::Cursor cur;
  int32_t rc = bt::Conclude(icb, cur, bt::SearchKey(icb, key, &cur));
  if (rc == MLX_OK) *rec_no = icb->current_rec_no;
  return rc;
}

int32_t EqualOrGreaterKey(IndexControlBlock *icb, void *key, uint32_t *rec_no) {
  return bt::EqualOr(icb, key, rec_no, true);
}

int32_t EqualOrLesserKey(IndexControlBlock *icb, void *key, uint32_t *rec_no) {
  return bt::EqualOr(icb, key, rec_no, false);
}

int32_t LastKey(IndexControlBlock *icb, void *key, uint32_t *rec_no) {
  const uint8_t *largest = nullptr;
  int32_t rc = LargestKey(icb, &largest);
  if (rc != MLX_OK) {
    InvalidateNodeBuffer(icb);
    return rc;
  }
  // The routine's buffer lives only until its next call, and the search
  // calls it again: work on a copy.
  uint8_t wanted[ix::kMaxKeyLength];
  std::memcpy(wanted, largest, KeyLength(icb));
  bt::Cursor cur;
  rc = bt::SearchKey(icb, wanted, &cur);
  if (rc == MLX_KEY_NOT_FOUND) rc = bt::StepPrev(icb, &cur);
  rc = bt::Conclude(icb, cur, rc);
  if (rc == MLX_OK) bt::CopyCurrentKey(icb, key, rec_no);
  return rc;
}

int32_t GetKeyForRecord(IndexControlBlock *icb, uint32_t rec_no, const void *record, void *key) {
  if (record == nullptr) return MLX_NULL_RECORD_BUFFER;
  if (SysVar(SYSVAR_KEY_BUILDER) == 0) return MLX_NO_KEY_BUILDER;
  if (icb->xb_link == -1) return MLX_NO_LINKED_DATA_FILE;
  int32_t rc = BuildKeyForRecord(icb, record, key);
  if (rc != MLX_OK && rc != MLX_SKIP_TAG) return rc;

  const uint32_t key_length = KeyLength(icb);
  bt::Cursor cur;
  rc = bt::SearchKey(icb, key, &cur);
  if (rc == MLX_OK && NodeBufferView(icb).RecNo(static_cast<uint32_t>(cur.pos.index)) == rec_no) {
    bt::Conclude(icb, cur, rc);
    std::memcpy(key, icb->current_key, key_length);
    return MLX_OK;
  }
  const bool duplicates = DuplicatesAllowed(icb) && key_length > ix::kEnumeratorSize;
  if (rc == MLX_INDEX_EMPTY && !duplicates) {
    // The empty index is reset like any search of it; a unique index then
    // simply holds no key for the record.
    bt::Conclude(icb, cur, rc);
    return MLX_KEY_NOT_FOUND;
  }
  if (rc != MLX_OK && rc != MLX_KEY_NOT_FOUND) return bt::Conclude(icb, cur, rc);
  if (!duplicates) return bt::Conclude(icb, cur, MLX_KEY_NOT_FOUND);
  // Walk the run of stored keys whose value (the key less its enumerator)
  // equals the built key's: byte for byte, or under a built-in order by that
  // order, where keys of other bytes may hold the same value ("Osaka" and
  // "OSAKA" in a national order).  A run holds at most 65536 keys; the bound
  // also ends the walk on a damaged tree.
  const uint32_t value_length = key_length - ix::kEnumeratorSize;
  KeyCompare order{};
  const bool by_order = ResolveCompare(icb, &order) == MLX_OK && order.routine == nullptr;
  auto same_value = [&](const uint8_t *stored) {
    if (std::memcmp(stored, key, value_length) == 0) return true;
    if (!by_order) return false;
    uint8_t probe[ix::kMaxKeyLength];
    std::memcpy(probe, key, value_length);
    std::memcpy(probe + value_length, stored + value_length, ix::kEnumeratorSize);
    return order(stored, probe) == 0;
  };
  for (uint32_t steps = 0; steps <= 0x10000u; ++steps) {
    rc = bt::StepNext(icb, &cur);
    if (rc != MLX_OK) return bt::Conclude(icb, cur, rc);
    NodeView v = NodeBufferView(icb);
    const uint32_t i = static_cast<uint32_t>(cur.pos.index);
    if (!same_value(v.Key(i))) return bt::Conclude(icb, cur, MLX_KEY_NOT_FOUND);
    if (v.RecNo(i) == rec_no) {
      bt::Conclude(icb, cur, MLX_OK);
      std::memcpy(key, icb->current_key, key_length);
      return MLX_OK;
    }
  }
  return bt::Conclude(icb, cur, MLX_BAD_NODE_POSITION);
}

}  // namespace marlix
