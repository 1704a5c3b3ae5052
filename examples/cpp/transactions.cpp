// An atomic key change over two indexes, and a refused one that changes nothing.
#include <cstdio>

#include "marlix.hpp"

int main() {
  marlix::Engine engine;
  auto table =
      marlix::Table::create("staff.dbf", {marlix::Field::character("ID", 6), marlix::Field::character("NAME", 12)});
  auto by_id = marlix::Index::create(table, "staff_id.ix3", "ID");
  auto by_name = marlix::Index::create(table, "staff_nm.ix3", "NAME", {marlix::order::bytes, /*duplicates=*/true});

  marlix::Record rec = table.new_record();
  marlix::InsertTransaction insert;
  insert.add(by_id, rec).add(by_name, rec);
  for (const char *id : {"A1", "B2"}) {
    rec.clear();
    rec.set("ID", id);
    rec.set("NAME", "Lee");
    insert.commit();
  }

  marlix::Record lee = *by_id.find("A1");
  marlix::UpdateTransaction update;
  update.add(by_id, lee).add(by_name, lee);
  lee.set("ID", "C3");
  update.commit();  // record and both keys change together
  std::printf("A1 now %s\n", by_id.find("A1") ? "present" : "gone");

  lee.set("ID", "B2");  // already taken: the unique index refuses
  try {
    update.commit();
  } catch (const marlix::TransactionError &e) {
    std::printf("refused: %s\n", e.what());
  }
  return by_id.find("C3") && table.read(1).text("ID") == "C3" ? 0 : 1;
}
