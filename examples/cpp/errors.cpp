// What a refused value and a failed engine call look like.
#include <cstdio>

#include "marlix.hpp"

int main() {
  marlix::Engine engine;
  auto table = marlix::Table::create("prices.dbf", {marlix::Field::numeric("PRICE", 6, 2)});
  marlix::Record rec = table.new_record();
  int caught = 0;
  try {
    rec.set("PRICE", 12345.0);  // needs 8 characters, the field has 6
  } catch (const marlix::FieldError &e) {
    std::printf("%s (field %s, value %s)\n", e.what(), e.field().c_str(), e.value().c_str());
    ++caught;
  }
  try {
    marlix::Table::open("no_such_file.dbf");
  } catch (const marlix::Error &e) {
    std::printf("%s: code %d from %s\n", e.what(), e.code(), e.function().c_str());
    ++caught;
  }
  return caught == 2 && rec.is_blank("PRICE") ? 0 : 1;
}
