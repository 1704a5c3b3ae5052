// Lock guards, delete, pack and reindex with a progress callback, and the
// non-throwing form for a loop that expects misses.
#include <cstdio>

#include "marlix.hpp"

int main() {
  marlix::Engine engine;
  auto table = marlix::Table::create("items.dbf", {marlix::Field::numeric("CODE", 6)});
  auto by_code = marlix::Index::create(table, "CODE", marlix::order::numeric);
  {
    auto lock = table.lock_exclusive();  // released at the end of the block
    marlix::Record rec = table.new_record();
    marlix::InsertTransaction insert;
    insert.add(by_code, rec);
    for (int code = 1; code <= 1000; ++code) {
      rec.set("CODE", code);
      insert.commit();
    }
  }
  for (int n = 1; n <= 1000; n += 2) table.remove(n);  // odd records
  table.pack([](uint32_t percent) { std::printf("pack %u%%\n", percent); });
  marlix::reindex({&by_code}, [](uint32_t percent) {
    if (percent == 0) std::printf("reindex done\n");
  });

  marlix::Record out = table.new_record();
  int found = 0;
  for (int code = 1; code <= 1000; ++code) {
    marlix::Result<void> r = by_code.try_find(out, code);
    if (r)
      ++found;
    else if (r.code() != MLX_KEY_NOT_FOUND)
      r.value();  // anything else is an error
  }
  std::printf("%u records, %d found\n", table.record_count(), found);
  return found == 500 ? 0 : 1;
}
