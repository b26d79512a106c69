// Function store, curve and function records, and the transform offsets the
// compiler reads.
#include <algorithm>
#include <cstring>

#include "solver/util/curve.h"
#include "solver/expr/parser.h"
#include "solver/store/globals.h"
#include "solver/expr/parser_shim.h"

// The function count is the smallest number that all five segments have room for, so a slot
// counted here exists in each of them. With room for 3 lengths but types for 2 functions, the
// count is 2; segments without room give 0.
FunctionStore function_store() {
  FunctionStore s;
  s.type = db_segment(ip_function_type);
  s.ival = db_segment(ip_function_ival);
  s.rval = db_segment(ip_function_rval);
  s.length = db_segment(ip_function_length);
  s.oper = db_segment(ip_function_oper);
  int64_t n = s.length.count;
  n = std::min({n, s.type.count / kParserSlots, s.ival.count / kParserSlots, s.rval.count / kParserSlots,
                s.oper.count / (kParserSlots * kParserRecordWords)});
  s.functions = static_cast<int>(std::max<int64_t>(n, 0));
  return s;
}

namespace {
// Sets the room of a segment to `room` elements.
void set_room(const char* name, const char* heap, int64_t have, int64_t room) {
  // The change is passed as a signed difference, so a segment larger than asked gets a negative
  // one.
  if (room != have) db_expand_long(name, 0, room - have, heap);
}
}  // namespace

// Sets the store to exactly n functions, cutting it back if it was larger; requests below 1 still
// leave one slot, which the callers here use as scratch.
void function_store_resize(int n) {
  if (n < 1) n = 1;
  const FunctionStore s = function_store();
  const int64_t un = n;
  set_room("ip_function_type", "i", s.type.count, un * kParserSlots);
  set_room("ip_function_ival", "i", db_segment(ip_function_ival).count, un * kParserSlots);
  set_room("ip_function_rval", "r", db_segment(ip_function_rval).count, un * kParserSlots);
  set_room("ip_function_length", "i", db_segment(ip_function_length).count, un);
  set_room("ip_function_oper", "i", db_segment(ip_function_oper).count, un * kParserSlots * kParserRecordWords);
}

// Short record form: d lands in word 3 and e in word 4, while words 5 to 9 become zero.
void store_operation(int a, int b, int c, int d, int32_t* block, int& counter, int write, int e) {
  store_operation_long(a, b, c, 0, 0, 0, 0, 0, d, block, counter, write, e);
}

void store_operation_long(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9,
                          int32_t* block, int& counter, int write, int a13) {
  // With write 0 neither the block nor the counter changes.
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
  // Argument order and word order differ: a9 and a13 go to words 3 and 4, and a4 to a8 follow
  // them. Code that reads the records relies on this layout.
  r[3] = a9;
  r[4] = a13;
  r[5] = a4;
  r[6] = a5;
  r[7] = a6;
  r[8] = a7;
  r[9] = a8;
  ++counter;
}

CurveRecords curve_records() {
  CurveRecords c;
  c.idat = db_segment(ip_lc_idat);
  c.rdat = db_segment(ip_lc_rdat);
  return c;
}

void curve_records_resize(int n) {
  if (n < 1) n = 1;
  set_room("ip_lc_idat", "i", db_segment(ip_lc_idat).count, 10 * int64_t{n});
  set_room("ip_lc_rdat", "r", db_segment(ip_lc_rdat).count, 10 * int64_t{n});
}

int32_t& lc_idat(int id, int field) {
  const auto v = db_segment(ip_lc_idat);
  // Ids and fields count from 1 and a curve takes ten words: id 3, field 2 is word 22. Both are
  // checked, since a field of 11 would otherwise reach into the next curve.
  const int64_t k = 10 * int64_t{id - 1} + field;
  if (id < 1 || field < 1 || field > 10 || k > v.count) parser_fatal_id(143, id);
  return v(k);
}

double& lc_rdat(int id, int field) {
  const auto v = db_segment(ip_lc_rdat);
  const int64_t k = 10 * int64_t{id - 1} + field;
  if (id < 1 || field < 1 || field > 10 || k > v.count) parser_fatal_id(143, id);
  return v(k);
}

void parser_transform_offsets(int transform_id, int32_t* offsets) {
  // Zeroed first, so that each early return leaves five zero offsets for the caller.
  for (int i = 0; i < 5; ++i) offsets[i] = 0;
  if (transform_id < 1) return;
  // Six words per include transform; the first five are the id offsets.
  const auto idat = db_segment(ip_transform_idat);
  // Transform 2 starts after 6 words, so its offsets are words 7 to 11. The test needs just those
  // five to be present, not the sixth.
  const int64_t at = 6 * int64_t{transform_id - 1};
  if (idat.data() == nullptr || at + 5 > idat.count) return;
  for (int i = 0; i < 5; ++i) offsets[i] = idat(at + 1 + i);
}

void parser_set_transform_offsets(int transform_id, const int32_t* offsets) {
  if (transform_id < 1) return;
  const int64_t need = 6 * int64_t{transform_id};
  const int64_t have = db_segment(ip_transform_idat).count;
  if (need > have) db_expand_long("ip_transform_idat", 0, need - have, "i");
  // Taken after the growth, so that the view covers the words just added.
  const auto idat = db_segment(ip_transform_idat);
  for (int i = 0; i < 5; ++i) idat(6 * int64_t{transform_id - 1} + 1 + i) = offsets[i];
}

void parser_tokenise_reset();
void parser_evaluate_reset();

namespace {

// Adapter for the curve hooks: asks for one value and returns it as the result, or 0 if the
// evaluation stores none.
double evaluate_for_curves(int id, int cache_mode) {
  double v = 0.0;
  function_evaluate(id, &v, nullptr, 1, 0, 0, cache_mode, 1, 1);
  return v;
}

}  // namespace

void parser_engine_startup() {
  // A store that already holds functions is kept; the hooks are set in either case.
  if (function_store().functions < 1) function_store_resize(1);
  set_curve_function_hooks(evaluate_for_curves, parser_set_variable);
}

void init_expression_engine() { init_parameter_table(); }

// Brings the engine back to one empty function and one zeroed curve record. The parameter table is
// set up last, after scopes, stores and script engine have been reset.
void parser_reset() {
  parser_scope_data() = ParserScopeData{};
  function_store_resize(1);
  {
    const FunctionStore fs = function_store();
    for (int64_t k = 0; k < fs.type.count; ++k) fs.type[k] = 0;
    for (int64_t k = 0; k < fs.oper.count; ++k) fs.oper[k] = 0;
    // Types, operation records and the length are cleared here; the integer and real values of the
    // slot are not.
    fs.length[0] = 0;
  }
  curve_records_resize(1);
  {
    const CurveRecords c = curve_records();
    for (int64_t k = 0; k < c.idat.count; ++k) c.idat[k] = 0;
    for (int64_t k = 0; k < c.rdat.count; ++k) c.rdat[k] = 0.0;
  }
  parser_tokenise_reset();
  parser_evaluate_reset();
  // From here on the tokeniser looks dotted names up in its name table alone, until an engine is
  // set again.
  parser_set_script_engine(nullptr);
  init_expression_engine();
}
