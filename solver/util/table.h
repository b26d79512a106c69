// Tables: small matrices of numbers with optional text cells, looked up by
// id from expressions, features and scripts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// One *TABLE command as read: id, data columns (0 means 16), a third integer,
// title, rows of 16 reals and the 16 cell texts (20 characters) of each row.
struct TableCommand {
  int32_t id = 0;
  int32_t columns = 0;
  int32_t third = 0;
  std::string title;
  std::vector<double> rows;    // 16 per row
  std::vector<std::string> texts;  // 16 per row
  int32_t first_line = 0;      // deck line of the first data line (reports)
};

// Pass 1 checks the commands, fills the records of ip_table_idata (100
// integers per table) and counts the values; pass 2 packs the values into
// ip_table_val and echoes each table. Both size their segments.
void init_table(std::span<const TableCommand> commands, int pass, int64_t& count);

// Cell (id, row, column), each argument rounded; result[0] is the value.
// An unknown id gives 0.
void get_table_value(const double* arguments, double* result);
// Two-way interpolation: id, row key x, column key y, mode (bit 0: log in
// x; mode >= 2: log in y).
void get_table_fcn_value(const double* arguments, double& result);
// 1 when the id names a table and the row and column lie inside it.
int python_table_request_valid(int id, int row, int column);
// Number of packed tables.
int table_count();
