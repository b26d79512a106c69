// Commands whose id names one definition: once the whole deck is read, an id
// given to two commands of the same keyword stops the run at the later one
// (message 208 with the id, at the id's line and field), on both deck routes.
// An id of 0 or below (left blank, or a left-out id line) names nothing and
// may repeat.
#include <array>
#include <cstdint>
#include <string>

#include "solver/prep/preprocess.h"
#include "solver/report/error.h"

namespace preprocess {

namespace {

struct UniqueIds {
  int32_t store;    // keyword store id of the records
  int32_t kind;     // store field 2 that selects the command sharing the store; 0: every record
  int32_t keyword;  // keyword named in the message
};

// The id is integer 1 of each record and field 1 of the first data line
// after the optional title line.
constexpr std::array<UniqueIds, 15> kUniqueIds{{
    {192, 0, 192},   // DEFINE_ELEMENT_SET
    {200, 1, 9101},  // CFD_GAS (shares its store with CFD_HE)
    {169, 0, 169},   // CONNECTOR_DAMPER
    {146, 0, 146},   // CONNECTOR_SPOT_WELD
    {117, 0, 117},   // COMPONENT_REBAR
    {209, 0, 209},   // BOLT_FAILURE
    {193, 0, 193},   // CHANGE_PART_ID
    {35, 0, 35},     // MERGE
    {187, 0, 187},   // PETRIFY
    {151, 0, 151},   // REMAP
    {190, 0, 190},   // LOAD_UNDEX
    {33, 0, 33},     // LOAD_THERMAL_SURFACE
    {59, 0, 59},     // LOAD_THERMAL_BODY
    {189, 0, 189},   // LOAD_THERMAL_RADIATION
    {80, 0, 80},     // PROP_THERMAL
}};

constexpr int32_t kMultiplyDefined = 208;

bool selected(const UniqueIds& u, int32_t r) { return u.kind == 0 || record_int(u.store, 2, r) == u.kind; }

}  // namespace

void check_unique_command_ids() {
  for (const UniqueIds& u : kUniqueIds) {
    const int32_t n = records(u.store);
    for (int32_t j = 2; j <= n; ++j) {
      const int32_t id = record_int(u.store, 1, j);
      if (id <= 0 || !selected(u, j)) continue;
      for (int32_t i = 1; i < j; ++i) {
        if (record_int(u.store, 1, i) != id || !selected(u, i)) continue;
        const std::string title = record_text(u.store, 1, 160, j);
        const int32_t line = title.find_first_not_of(' ') != std::string::npos ? 2 : 1;
        korvane::error1(u.keyword, j, line, 1, kMultiplyDefined, 1, id, 0, 0);
      }
    }
  }
}

}  // namespace preprocess
