// Two indexes: look a record up by name, walk a range of balances both ways.
#include <cstdio>

#include "marlix.hpp"

int main() {
  marlix::Engine engine;
  auto table = marlix::Table::create("accounts.dbf",
                                     {marlix::Field::character("NAME", 12), marlix::Field::numeric("BALANCE", 10, 2)});
  auto by_name = marlix::Index::create(table, "acc_name.ix3", "UPPER(NAME)");
  auto by_balance = marlix::Index::create(table, "BALANCE", marlix::order::numeric);  // accounts_balance.ix3

  marlix::Record rec = table.new_record();
  marlix::InsertTransaction insert;
  // Both entries name the same rec, so the loop below only refills rec and commits again for each
  // row.
  insert.add(by_name, rec).add(by_balance, rec);
  const struct {
    const char *name;
    double balance;
  } rows[] = {{"dora", 100}, {"bob", -2}, {"carl", 3.25}, {"ada", -10.5}};
  for (const auto &row : rows) {
    rec.clear();
    rec.set("NAME", row.name);
    rec.set("BALANCE", row.balance);
    insert.commit();
  }

  // The key is UPPER(NAME), so the stored "carl" is looked up as "CARL"; a miss skips the print.
  if (auto carl = by_name.find("CARL")) std::printf("carl is record %d\n", carl->number());
  // Of the four balances, -2, 3.25 and 100 lie in this range and -10.5 does not.
  for (const marlix::Record &r : by_balance.range(-5.0, 200.0))
    std::printf("up   %s\n", std::string(r.text("BALANCE")).c_str());
  for (const marlix::Record &r : by_balance.all().backward())
    std::printf("down %s\n", std::string(r.text("BALANCE")).c_str());
  // Numeric order puts -10.5 before -2, so ada must come first.
  return by_balance.first()->text("NAME") == "ada" ? 0 : 1;
}
