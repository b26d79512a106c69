/*
 * Reads one table per command: an optional title, a header line with the id and the column count,
 * then rows of reals. parse evaluates the header fields as expressions, lets processLine shape
 * each later line to the column count, publishes the rows to the evaluator as a matrix and then
 * keeps them in data. Nothing is published or kept unless the header is valid and at least one row
 * follows.
 */
#include "input_parser/command_table.h"

#include <cmath>
#include <iostream>

#include "input_parser/command_services.h"

namespace input_parser {

namespace {

// Columns a table may have.
constexpr double kMaxColumns = 1000000.0;

}  // namespace

Table::~Table() = default;

ParseResult Table::parse() {
  // A command without lines is accepted, whereas one with a title or header but no rows is an
  // error further down.
  if (lines.empty()) return {OK, ""};
  std::string title;
  std::vector<std::vector<double>> rows;
  std::int32_t id = -1;
  std::int32_t columns = 0;
  std::int32_t counter = 0;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    std::string text = trimText(lines[j]);
    if (counter == 0) {
      std::string t;
      if (properties.has_title && title.empty() && titleLine(text, t)) {
        title = t;
        continue;
      }
      std::vector<std::string> fields = splitLine(text);
      for (std::size_t k = 0; k < fields.size(); ++k) {
        double v = 0.0;
        // An empty header field skips evaluation and counts as 0.
        if (!fields[k].empty()) {
          ParseResult r = deckServices().evaluate(evaluator, fields[k], v);
          if (r.first != OK) {
            error_line = sourceLine(j) - line;
            error_field = static_cast<std::int32_t>(k) + 1;
            lines.clear();
            return redacted(r);
          }
        }
        double rounded = std::round(v);
        // The range is checked on the double because casting an out-of-range or NaN value to int32
        // is undefined.
        bool fits = std::isfinite(rounded) && rounded >= -2147483648.0 && rounded <= 2147483647.0;
        if (k == 0) {
          if (!fits) {
            error_line = sourceLine(j) - line;
            error_field = 1;
            lines.clear();
            return {ERROR, "Integer value is out of range in command *" + name};
          }
          id = static_cast<std::int32_t>(rounded);
        } else {
          if (!fits || rounded < 0.0 || rounded > kMaxColumns) {
            error_line = sourceLine(j) - line;
            // Field numbers in errors count from 1, while k counts from 0.
            error_field = static_cast<std::int32_t>(k) + 1;
            lines.clear();
            return {ERROR, "Invalid number of columns in command *" + name};
          }
          columns = static_cast<std::int32_t>(rounded);
        }
      }
      counter = 1;
      continue;
    }
    rows.push_back(processLine(text, columns));
    ++counter;
  }
  if (counter == 0 || rows.empty()) {
    lines.clear();
    return {ERROR, "Table without rows in command *" + name};
  }
  // Must come before the rows are moved into the record below, or the evaluator would be given an
  // empty matrix.
  deckServices().setMatrix(evaluator, "table_data_" + std::to_string(id), rows, "");
  TableData d;
  d.title = title;
  d.id = id;
  d.rows = std::move(rows);
  data.push_back(std::move(d));
  lines.clear();
  return {OK, ""};
}

std::vector<double> Table::processLine(const std::string& text, std::int32_t column_count) {
  // The row starts as zeros, so a short line is padded and surplus fields are ignored: with three
  // columns, the fields 1 and 2 give 1, 2, 0. The clamp keeps a negative count from wrapping to a
  // huge size.
  std::vector<double> row(static_cast<std::size_t>(std::max(column_count, 0)), 0.0);
  if (text.empty()) return row;
  std::vector<std::string> fields = splitLine(text);
  for (std::size_t k = 0; k < fields.size() && k < row.size(); ++k) {
    double v = 0.0;
    stringToNumber(trimText(fields[k]), v);
    row[k] = v;
  }
  return row;
}

// Lists just the latest table, not the whole of data.
void Table::printCommandInfo() {
  if (data.empty()) return;
  const TableData& d = data.back();
  std::cout << "Table ID: " << d.id << std::endl;
  std::cout << "Number of columns: " << (d.rows.empty() ? 0 : d.rows.front().size()) << std::endl;
  std::cout << "Number of rows: " << d.rows.size() << std::endl;
  for (const auto& row : d.rows) {
    for (double v : row) std::cout << v << ' ';
    std::cout << std::endl;
  }
}

}  // namespace input_parser
