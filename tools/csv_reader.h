// A CSV reader: comma-separated fields, double quotes around a field that
// holds commas, quotes ("" inside) or line ends; CRLF or LF line ends; a
// UTF-8 byte-order mark at the start is skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace marlix::tool {

struct CsvRow {
  uint64_t line = 0;  // line where the row starts, from 1
  std::vector<std::string> cells;
};

// Splits `text` into rows.  Returns false with *why (naming the line) for a
// quote that is never closed or text after a closing quote.
bool ParseCsv(const std::string &text, std::vector<CsvRow> *rows, std::string *why);

}  // namespace marlix::tool
