// The built-in compare routine (sort types 1..6), the largest keys of the
// built-in orders, the lookup of an index's compare routine, and the collate
// table of a new index.
#include "engine/index/collation.h"

#include <cstring>

#include "engine/core/engine_state.h"
#include "engine/index/builtin_routines.h"
#include "engine/platform/services.h"
#include "engine/state/sysvars.h"

namespace marlix {

namespace {

// Byte order: the difference of the first differing bytes.
int ByteOrder(const uint8_t *a, const uint8_t *b, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
  }
  return 0;
}

// Two big-endian enumerators as unsigned numbers: -1, 0 or +1.
int EnumeratorOrder(const uint8_t *a, const uint8_t *b) {
  uint16_t x = Get16Be(a);
  uint16_t y = Get16Be(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int NationalOrder(bool duplicates, const uint8_t *collate, const uint8_t *a, const uint8_t *b, uint32_t length) {
  const bool has_enumerator = duplicates && length >= ix::kEnumeratorSize;
  const uint32_t value_length = has_enumerator ? length - ix::kEnumeratorSize : length;
  for (uint32_t i = 0; i < value_length; ++i) {
    int d = static_cast<int>(collate[a[i]]) - static_cast<int>(collate[b[i]]);
    if (d != 0) return d;
  }
  return has_enumerator ? EnumeratorOrder(a + value_length, b + value_length) : 0;
}

int IntegerOrder(uint32_t sort_type, bool duplicates, const uint8_t *a, const uint8_t *b, uint32_t length) {
  const uint32_t width = ix::IntegerWidth(sort_type);
  // A key shorter than its integer (possible only for an index whose keys
  // the caller supplies) is compared as bytes rather than read past its end.
  if (length < width) return ByteOrder(a, b, length);
  int64_t x = 0;
  int64_t y = 0;
  switch (sort_type) {
    case ix::kSortSigned16:
      x = static_cast<int16_t>(Get16Le(a));
      y = static_cast<int16_t>(Get16Le(b));
      break;
    case ix::kSortUnsigned16:
      x = Get16Le(a);
      y = Get16Le(b);
      break;
    case ix::kSortSigned32:
      x = static_cast<int32_t>(Get32Le(a));
      y = static_cast<int32_t>(Get32Le(b));
      break;
    default:
      x = Get32Le(a);
      y = Get32Le(b);
      break;
  }
  if (x != y) return x < y ? -1 : 1;
  if (duplicates && length >= width + ix::kEnumeratorSize) return EnumeratorOrder(a + width, b + width);
  return 0;
}

// The engine-wide largest keys.  The fixed ones never change; the national
// one is rebuilt on each request (the caller holds the engine mutex).
struct LargestKeys {
  uint8_t all_ff[ix::kMaxKeyLength];
  uint8_t signed16[ix::kMaxKeyLength];
  uint8_t signed32[ix::kMaxKeyLength];
  uint8_t national[ix::kMaxKeyLength];
};

LargestKeys MakeLargestKeys() {
  LargestKeys k{};
  std::memset(k.all_ff, 0xFF, sizeof k.all_ff);
  std::memset(k.signed16, 0xFF, sizeof k.signed16);
  k.signed16[1] = 0x7F;  // FF 7F, then enumerator FF FF
  std::memset(k.signed32, 0xFF, sizeof k.signed32);
  k.signed32[3] = 0x7F;  // FF FF FF 7F, then enumerator FF FF
  return k;
}

LargestKeys g_largest = MakeLargestKeys();

}  // namespace

int BuiltinOrder(uint32_t sort_type, bool duplicates, const uint8_t *collate, const uint8_t *key1, const uint8_t *key2,
                 uint32_t key_length) {
  if (key_length == 0) return 0;
  if (sort_type == ix::kSortNational && collate != nullptr) {
    return NationalOrder(duplicates, collate, key1, key2, key_length);
  }
  if (ix::IsIntegerSort(sort_type)) return IntegerOrder(sort_type, duplicates, key1, key2, key_length);
  return ByteOrder(key1, key2, key_length);
}

const uint8_t *BuiltinLargestKey(uint32_t sort_type, bool duplicates, const uint8_t *collate, uint32_t key_length) {
  switch (sort_type) {
    case ix::kSortSigned16:
      return g_largest.signed16;
    case ix::kSortSigned32:
      return g_largest.signed32;
    case ix::kSortNational:
      break;
    default:
      return g_largest.all_ff;
  }
  if (collate == nullptr || collate[255] == 0 || collate[255] == 0xFF) return g_largest.all_ff;
  // The byte of the highest weight; the highest byte value among equals.
  uint32_t best = 0;
  for (uint32_t b = 1; b < 256; ++b) {
    if (collate[b] >= collate[best]) best = b;
  }
  if (key_length > ix::kMaxKeyLength) key_length = ix::kMaxKeyLength;
  const bool has_enumerator = duplicates && key_length >= ix::kEnumeratorSize;
  const uint32_t value_length = has_enumerator ? key_length - ix::kEnumeratorSize : key_length;
  std::memset(g_largest.national, 0xFF, sizeof g_largest.national);
  std::memset(g_largest.national, static_cast<int>(best), value_length);
  return g_largest.national;
}

// The routine Init installs in system variables 1..6.  It finds the index by
// its handle for the sort type, the duplicates bit and the collate table; a
// handle that names no open index is compared in byte order.
intptr_t MARLIX_CALLBACK BuiltinCompare(const void *key1, const void *key2, uint32_t key_length, uint32_t handle) {
  uint32_t sort_type = ix::kSortByte;
  bool duplicates = false;
  const uint8_t *collate = nullptr;
  void *block = nullptr;
  if (FindHandle(handle, nullptr, &block) == MLX_OK && block != nullptr && !IsDataFileBlock(block)) {
    const auto *icb = static_cast<const IndexControlBlock *>(block);
    sort_type = SortTypeOf(icb);
    duplicates = DuplicatesAllowed(icb);
    collate = CollateTable(icb);
  }
  if (key1 == nullptr && key2 == nullptr) {
    return reinterpret_cast<intptr_t>(BuiltinLargestKey(sort_type, duplicates, collate, key_length));
  }
  if (key1 == nullptr || key2 == nullptr) return key1 == nullptr ? -1 : 1;
  return BuiltinOrder(sort_type, duplicates, collate, static_cast<const uint8_t *>(key1),
                      static_cast<const uint8_t *>(key2), key_length);
}

int32_t ResolveCompare(const IndexControlBlock *icb, KeyCompare *compare) {
  const uint32_t sort_type = SortTypeOf(icb);
  if (sort_type == 0 || sort_type > SYSVAR_COMPARE_LAST) return MLX_BAD_SORT_TYPE;
  const uintptr_t routine = SysVar(sort_type);
  if (routine == 0) return MLX_BAD_SORT_TYPE;
  compare->routine =
      routine == reinterpret_cast<uintptr_t>(&BuiltinCompare) ? nullptr : reinterpret_cast<MarlixCompareFn>(routine);
  compare->collate = CollateTable(icb);
  compare->key_length = KeyLength(icb);
  compare->handle = icb->handle;
  compare->sort_type = sort_type;
  compare->duplicates = DuplicatesAllowed(icb);
  compare->in_use = &const_cast<IndexControlBlock *>(icb)->in_use;
  return MLX_OK;
}

int32_t CompareKeys(const IndexControlBlock *icb, const void *key1, const void *key2, int *result) {
  KeyCompare compare{};
  int32_t rc = ResolveCompare(icb, &compare);
  if (rc != MLX_OK) return rc;
  *result = compare(key1, key2);
  return MLX_OK;
}

int32_t LargestKey(const IndexControlBlock *icb, const uint8_t **key) {
  KeyCompare compare{};
  int32_t rc = ResolveCompare(icb, &compare);
  if (rc != MLX_OK) return rc;
  if (compare.routine == nullptr) {
    *key = BuiltinLargestKey(compare.sort_type, compare.duplicates, compare.collate, compare.key_length);
    return MLX_OK;
  }
  FileInUse guard(compare.in_use);
  intptr_t address = compare.routine(nullptr, nullptr, compare.key_length, compare.handle);
  if (address == 0) return MLX_BAD_SORT_TYPE;
  *key = reinterpret_cast<const uint8_t *>(address);
  return MLX_OK;
}

int32_t SettleCollateTable(uint32_t sort_function, uint32_t code_page, uint32_t country, const uint8_t *table,
                           uint32_t *out_code_page, uint32_t *out_country, uint8_t out_table[ix::kCollateSize]) {
  const uint32_t ansi = (sort_function & ix::kAnsiCharacterSet) != 0 ? 1 : 0;
  if (code_page == 0xFFFFFFFFu) code_page = 0;
  if (country == 0xFFFFFFFFu) country = 0;
  if (code_page == 0 || country == 0) {
    int32_t rc = svc::GetCountryInfo(&code_page, &country, ansi);
    if (rc != MLX_OK) return rc;
  }
  if (table != nullptr) {
    std::memcpy(out_table, table, ix::kCollateSize);
  } else {
    int32_t rc = svc::GetCollateTable(code_page, country, out_table, ansi);
    if (rc != MLX_OK) return rc;
  }
  *out_code_page = code_page;
  *out_country = country;
  return MLX_OK;
}

}  // namespace marlix
