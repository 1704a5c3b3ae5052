// The typed C++ layer from an installed (or added) Marlix: marlix.hpp sits
// beside marlix.h and needs nothing else.
#include "marlix.hpp"

int main() {
  marlix::Engine engine;
  auto table = marlix::Table::create("hpp.dbf", {marlix::Field::character("NAME", 20)});
  auto by_name = marlix::Index::create(table, "hpp.ix3", "UPPER(NAME)", {.duplicates = true});
  marlix::Record record = table.new_record();
  record.set("NAME", "Ada");
  marlix::InsertTransaction().add(by_name, record).commit();
  return by_name.find("ada") ? 0 : 1;
}
