// Function store, curve and function records, and the transform offsets the
// compiler reads.
#include <cstring>
#include <map>
#include <array>

#include "solver/parser.h"
#include "solver/parser_shim.h"

FunctionStore& function_store() {
  static FunctionStore store;
  return store;
}

// Grows or shrinks all arrays together. Entries that remain keep their index and value and only
// new ones are zeroed, but pointers and references into the arrays may become invalid.
void function_store_resize(int n) {
  FunctionStore& s = function_store();
  if (n < 1) n = 1;
  const size_t un = static_cast<size_t>(n);
  s.type.resize(un * kParserSlots, 0);
  s.ival.resize(un * kParserSlots, 0);
  s.rval.resize(un * kParserSlots, 0.0);
  s.length.resize(un, 0);
  s.oper.resize(un * kParserSlots * kParserRecordWords, 0);
  s.functions = n;
}

// Short form of a record: d lands in word 3, e in word 4, and words 5 to 9 are zero.
void store_operation(int a, int b, int c, int d, int32_t* block, int& counter, int write, int e) {
  store_operation_long(a, b, c, 0, 0, 0, 0, 0, d, block, counter, write, e);
}

// counter is both the number of records stored so far and the index of the next one. With write 0
// neither the block nor counter changes.
void store_operation_long(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9,
                          int32_t* block, int& counter, int write, int a13) {
  if (write == 0) return;
  if (counter >= kParserRecords) {
    // A function holds 100 records.
    parser_fatal(49);
    return;
  }
  int32_t* r = block + static_cast<size_t>(counter) * kParserRecordWords;
  r[0] = a1;
  r[1] = a2;
  r[2] = a3;
  r[3] = a9;
  r[4] = a13;
  r[5] = a4;
  r[6] = a5;
  r[7] = a6;
  r[8] = a7;
  r[9] = a8;
  ++counter;
}

CurveRecords& curve_records() {
  static CurveRecords records;
  return records;
}

void curve_records_resize(int n) {
  CurveRecords& c = curve_records();
  if (n < 1) n = 1;
  c.idat.resize(static_cast<size_t>(n) * 10, 0);
  c.rdat.resize(static_cast<size_t>(n) * 10, 0.0);
}

// Id and field count from 1: id 3, field 2 is element 21. An id below 1 makes k wrap, but it is
// caught before k is used, and parser_fatal_id does not return. The reference holds until the
// records are resized or reset.
int32_t& lc_idat(int id, int field) {
  CurveRecords& c = curve_records();
  const size_t k = static_cast<size_t>(id - 1) * 10 + static_cast<size_t>(field - 1);
  if (id < 1 || field < 1 || field > 10 || k >= c.idat.size()) {
    parser_fatal_id(143, id);
  }
  return c.idat[k];
}

double& lc_rdat(int id, int field) {
  CurveRecords& c = curve_records();
  const size_t k = static_cast<size_t>(id - 1) * 10 + static_cast<size_t>(field - 1);
  if (id < 1 || field < 1 || field > 10 || k >= c.rdat.size()) {
    parser_fatal_id(143, id);
  }
  return c.rdat[k];
}

namespace {
std::map<int, std::array<int32_t, 5>>& transforms() {
  static std::map<int, std::array<int32_t, 5>> t;
  return t;
}
}  // namespace

// An id that was never set gives five zeros, the same as id 0, so the caller cannot tell the two
// apart.
void parser_transform_offsets(int transform_id, int32_t* offsets) {
  for (int i = 0; i < 5; ++i) offsets[i] = 0;
  if (transform_id == 0) return;
  auto it = transforms().find(transform_id);
  if (it == transforms().end()) return;
  for (int i = 0; i < 5; ++i) offsets[i] = it->second[static_cast<size_t>(i)];
}

// Replaces an earlier entry of the same id.
void parser_set_transform_offsets(int transform_id, const int32_t* offsets) {
  std::array<int32_t, 5> a{};
  for (int i = 0; i < 5; ++i) a[static_cast<size_t>(i)] = offsets[i];
  transforms()[transform_id] = a;
}

void parser_tokenise_reset();
void parser_evaluate_reset();

// The stores are replaced by empty ones before the resize because resizing alone would keep the
// old first entry; afterwards each has room for one id.
void parser_reset() {
  parser_shim_reset();
  function_store() = FunctionStore{};
  function_store_resize(1);
  curve_records() = CurveRecords{};
  curve_records_resize(1);
  transforms().clear();
  parser_tokenise_reset();
  parser_evaluate_reset();
  parser_model_view() = ParserModelView{};
  parser_set_script_engine(nullptr);
  init_parameter_table();
}
