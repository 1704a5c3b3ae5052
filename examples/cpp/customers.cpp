// The whole round: customers with a memo, two indexes, a look-up, a range
// walk, an atomic key change, a delete and a pack.
#include <cstdio>

#include "marlix.hpp"

using namespace std::chrono;

int main() {
  marlix::Engine engine;  // Init; Exit when it goes
  auto customers = marlix::Table::create(
      "customers.dbf", {marlix::Field::character("NAME", 30), marlix::Field::numeric("BALANCE", 10, 2),
                        marlix::Field::date("JOINED"), marlix::Field::logical("ACTIVE"), marlix::Field::memo("NOTES")});
  auto by_name = marlix::Index::create(customers, "cust_name.ix3", "UPPER(NAME)", {.duplicates = true});
  auto by_balance = marlix::Index::create(customers, "BALANCE", marlix::order::numeric);

  marlix::Record rec = customers.new_record();
  marlix::InsertTransaction insert;  // one record, its key in both indexes
  insert.add(by_name, rec).add(by_balance, rec);
  const struct {
    const char *name;
    double balance;
    const char *notes;
  } rows[] = {{"Ada Byron", -10.5, "Prefers letters to calls."}, {"Bob Stone", 100, ""}, {"Carl Frey", 3.25, "VIP"}};
  for (const auto &row : rows) {
    rec.clear();
    rec.set("NAME", row.name);
    rec.set("BALANCE", row.balance);
    rec.set("JOINED", 2024y / 3 / 1);
    rec.set("ACTIVE", true);
    customers.set_memo(rec, "NOTES", row.notes);
    insert.commit();  // rec.number() is the new record's number
  }

  std::optional<marlix::Record> ada = by_name.find("ada byron");  // UPPER(NAME): any case finds it
  if (!ada) return 1;
  std::printf("%s owes %.2f: %s\n", std::string(ada->text("NAME")).c_str(), -ada->number("BALANCE"),
              customers.memo(*ada, "NOTES").c_str());
  for (const marlix::Record &r : by_balance.range(-100.0, 50.0))
    std::printf("  %-10s %s\n", std::string(r.text("NAME")).c_str(), std::string(r.text("BALANCE")).c_str());

  marlix::UpdateTransaction update;  // the record and both of its keys, or nothing
  update.add(by_name, *ada).add(by_balance, *ada);
  ada->set("NAME", "Ada Lovelace");
  ada->set("BALANCE", 0);
  update.commit();

  customers.remove(by_name.find("BOB STONE")->number());
  customers.pack();  // record numbers change: rebuild the indexes
  marlix::reindex({&by_name, &by_balance});

  for (const marlix::Record &r : by_name.all()) std::printf("  %s\n", std::string(r.text("NAME")).c_str());
  return customers.record_count() == 2 && by_name.find("ADA LOVELACE") && !by_name.find("ADA BYRON") ? 0 : 1;
}
