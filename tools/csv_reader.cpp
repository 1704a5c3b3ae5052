/*
 * Splits a whole CSV text into rows in one forward pass, with a single index moving through the
 * text and a line counter for messages. The outer loop makes one row per turn, the inner one a
 * cell per turn until no comma follows. Rows are appended to the caller's vector, so those before
 * an error stay there.
 */
#include "tools/csv_reader.h"

namespace marlix::tool {

bool ParseCsv(const std::string &text, std::vector<CsvRow> *rows, std::string *why) {
  size_t i = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  uint64_t line = 1;
  const size_t n = text.size();
  while (i < n) {
    CsvRow row;
    row.line = line;
    for (;;) {
      std::string cell;
      if (i < n && text[i] == '"') {
        const uint64_t start_line = line;
        ++i;
        for (;;) {
          if (i >= n) {
            *why = "line " + std::to_string(start_line) + ": a quoted field is not closed";
            return false;
          }
          if (text[i] == '"') {
            if (i + 1 < n && text[i + 1] == '"') {
              cell += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          if (text[i] == '\n') ++line;
          cell += text[i++];
        }
        if (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
          *why = "line " + std::to_string(line) + ", column " + std::to_string(row.cells.size() + 1) +
                 ": text after a closing quote";
          return false;
        }
      } else {
        while (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') cell += text[i++];
      }
      row.cells.push_back(std::move(cell));
      if (i < n && text[i] == ',') {
        // After a comma another cell always follows, so "a," gives two cells, the second empty. A
        // blank line gives one empty cell.
        ++i;
        continue;
      }
      break;
    }
    if (i < n && text[i] == '\r') ++i;
    if (i < n && text[i] == '\n') {
      ++i;
      ++line;
    }
    rows->push_back(std::move(row));
  }
  return true;
}

}  // namespace marlix::tool
