// Create a table, add records with typed values and a memo, read them back.
#include <cstdio>

#include "marlix.hpp"

using namespace std::chrono;

int main() {
  marlix::Engine engine;
  auto table = marlix::Table::create(
      "customers.dbf", {marlix::Field::character("NAME", 20), marlix::Field::numeric("BALANCE", 10, 2),
                        marlix::Field::date("JOINED"), marlix::Field::logical("ACTIVE"), marlix::Field::memo("NOTES")});
  marlix::Record rec = table.new_record();
  rec.set("NAME", "Ada Byron");
  rec.set("BALANCE", -10.5);
  rec.set("JOINED", 2024y / 3 / 1);
  rec.set("ACTIVE", true);
  // The memo text goes in through the table, not through rec.set, and before append, so that the
  // record is complete when it is added.
  table.set_memo(rec, "NOTES", "Prefers letters to calls.");
  table.append(rec);

  // The name is printed with an explicit length through %.*s, which needs an int and does not rely
  // on a terminating zero.
  for (const marlix::Record &r : table.records())
    std::printf("%d %.*s %.2f %d-%02u-%02u %s memo: %s\n", r.number(), static_cast<int>(r.text("NAME").size()),
                r.text("NAME").data(), r.number("BALANCE"), static_cast<int>(r.date("JOINED").year()),
                static_cast<unsigned>(r.date("JOINED").month()), static_cast<unsigned>(r.date("JOINED").day()),
                r.boolean("ACTIVE") ? "active" : "inactive", table.memo(r, "NOTES").c_str());
  // The exit status tells a calling script whether exactly one record was counted.
  return table.record_count() == 1 ? 0 : 1;
}
