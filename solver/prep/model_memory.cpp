#include "solver/prep/model_memory.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/deck/m_parser.h"
#include "solver/prep/preprocess.h"
#include "solver/prep/preprocess_keywords.h"
#include "solver/report/error.h"
#include "solver/step/compute.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace preprocess {

namespace {

// The most state variables a point of the deck's materials keeps (each
// material command's record holds its type second).
int32_t most_state_variables_of_records() {
  int32_t most = 0;
  for (int32_t r = 1; r <= records(kw::mat); ++r) {
    const int32_t t = record_int(kw::mat, 2, r);
    if (t >= 1 && t <= number_of_state_variables_words) most = std::max(most, number_of_state_variables(t));
  }
  return most;
}

// The material type of powder burn.
constexpr int32_t kPowderBurn = 39;

bool powder_burn_in_records() {
  for (int32_t r = 1; r <= records(kw::mat); ++r)
    if (record_int(kw::mat, 2, r) == kPowderBurn) return true;
  return false;
}

bool may_form(const ModelSize& size) { return size.solids[2] > 0.0 && !size.powder_burn; }

// A run whose element work goes to the GPU engine keeps no points'
// derivatives of its linear hexahedra on the host: the engine forms and
// keeps its own, and no host pass reads the host's (were the work to stay
// on the host, its force pass would form them again, to the same bits).
void derivatives_on_the_engine(ModelSize& s) { s.hexl_derivatives_formed = s.gpu_elements && may_form(s); }

// A run on the CPU path whose only elements are linear hexahedra of elastic
// or Johnson-Cook materials steps them batch by batch (hexl_step_in_batches),
// each batch's derivatives in a scratch: the store keeps none. (Should the
// run not step them so after all, the set-up's end makes them where they fit.)
void derivatives_in_batches(ModelSize& s) {
  double others = s.shells;
  for (int f = 1; f <= 9; ++f)
    if (f != 2) others += s.solids[static_cast<size_t>(f)];
  if (!(may_form(s) && others == 0.0 && s.elastic_or_jc)) return;
  if (!s.gpu_elements) s.hexl_derivatives_formed = true;
  // Their deformation gradients too, each batch's in a scratch (and on the
  // GPU path the engine forms its own), but where section cuts or the
  // J-integral or trims read them between the steps (hexl_gradients_held)
  // or the set-up gives them from initial-state cards, state files or a
  // mapping of an earlier run's results.
  s.hexl_gradients_formed = records(kw::output_section) == 0 && records(kw::output_j_integral) == 0 &&
                            records(kw::initial_state) == 0 && records(kw::include_binary) == 0 && records(kw::remap) == 0 &&
                            records(kw::trim) == 0 && records(kw::trim_slab) == 0;
}

bool elastic_or_jc_type(int32_t t) { return t == 1 || t == 2; }

// Free bytes of the devices this run may use and whether they are the
// host's memory, asked once: the requested device, else every device.
struct Devices {
  bool asked = false;
  double free = 0.0;
  bool in_host = true;
};
const Devices& devices() {
  static Devices d;
  if (!d.asked) {
    d.asked = true;
    int32_t device = iglobal(w::gpu_device) >= 0 ? iglobal(w::gpu_device) : -1;
    int64_t bytes = 0;
    int32_t host = 1;
    // A failing device call ends the run as the engine's do.
    gpu_set_stop_hook([](int status) { korvane::stop_code(status); });
    gpu_device_free_memory_(device, bytes, host);
    d.free = static_cast<double>(bytes);
    d.in_host = host != 0;
  }
  return d;
}

// Whether the run puts the solids' element work on the GPU engine. A model
// check leaves the engine's switches off: it reads them as the run would,
// so that it refuses what the run's devices cannot hold.
bool run_elements_on_gpu() {
  if (iglobal(w::model_check) == 0) return iglobal(w::gpu_elements) > 0;
  if (iglobal(w::vaa_count) > 0) return false;
  if (records(kw::gpu_advanced) > 0) return record_int(kw::gpu_advanced, 9) >= 1;
  if (records(kw::gpu) > 0 && record_int(kw::gpu, 2, records(kw::gpu)) > 0) return true;
  return records(kw::gpu_device) == 0 && iglobal(w::gpu_device) >= 0;
}

// The GPU engine alone keeps the stretches of the solids' points where it
// updates every material and none of the model's reads them on the host
// (keep_point_arrays_on_gpu); counted only for models of elastic and
// Johnson-Cook materials without an equation of state, whose updates the
// engine has.
void stretches_on_the_engine(ModelSize& s, const int32_t* types, int64_t count) {
  s.stretches_on_the_engine = false;
  if (!s.gpu_elements || iglobal(w::gpu_materials) != 1 || records(kw::eos) > 0) return;
  for (int64_t m = 0; m < count; ++m)
    if (types[m] != 1 && types[m] != 2) return;
  s.stretches_on_the_engine = true;
  // The strain increments and deformation gradients too where every keyword
  // of the deck leaves the engine's arrays alone between launches.
  s.formed_arrays_on_the_engine = s.shells == 0 && quiet_keywords_only();
  // Their stress and strain too where every material is elastic or
  // Johnson-Cook (an elastic material with a strain law keeps them on the
  // host: the estimate is then short by their room).
  s.point_state_on_the_engine = s.formed_arrays_on_the_engine && s.elastic_or_jc;
}

double element_total(const ModelSize& s) {
  double n = s.shells;
  for (int f = 1; f <= 9; ++f) n += s.solids[static_cast<size_t>(f)];
  return n;
}

}  // namespace

ModelSize model_size_of_records(double more_nodes, double more_hexahedra, double more_prisms) {
  ModelSize s;
  s.nodes = records(kw::node) + more_nodes;
  for (int f = 1; f <= 9; ++f) s.solids[static_cast<size_t>(f)] = records(kw::element_family[f - 1]);
  s.solids[2] += more_hexahedra;
  s.solids[7] += more_prisms;
  s.shells = records(kw::element_shell);
  s.parts = std::max(records(kw::part), iglobal(w::part_count));
  s.contact = records(kw::contact) > 0;
  s.state_variables = most_state_variables_of_records();
  s.powder_burn = powder_burn_in_records();
  s.elastic_or_jc = records(kw::mat) > 0;
  for (int32_t r = 1; r <= records(kw::mat); ++r)
    if (!elastic_or_jc_type(record_int(kw::mat, 2, r))) s.elastic_or_jc = false;
  s.gpu_elements = run_elements_on_gpu();
  derivatives_on_the_engine(s);
  derivatives_in_batches(s);
  std::vector<int32_t> types;
  for (int32_t r = 1; r <= records(kw::mat); ++r) types.push_back(record_int(kw::mat, 2, r));
  stretches_on_the_engine(s, types.data(), static_cast<int64_t>(types.size()));
  return s;
}

ModelSize model_size_of_tables() {
  ModelSize s;
  s.nodes = iglobal(w::node_count);
  for (int f = 1; f <= 9; ++f) s.solids[static_cast<size_t>(f)] = iglobal(f);
  s.shells = iglobal(w::shell_count);
  // A shell card of three nodes repeats its third as its fourth. (Shells
  // of a binary mesh count as quadrilaterals, the larger figure.)
  const int32_t cards = std::min<int32_t>(records(kw::element_shell), iglobal(w::shell_count));
  for (int32_t r = 1; r <= cards; ++r)
    if (record_int(kw::element_shell, 6, r) == record_int(kw::element_shell, 5, r)) s.triangles += 1.0;
  s.parts = iglobal(w::part_count);
  s.contact = records(kw::contact) > 0;
  const auto type = db_segment(ip_mat_type);
  const int64_t materials = std::min<int64_t>(iglobal(w::material_count), type.count);
  s.elastic_or_jc = materials > 0;
  for (int64_t m = 1; m <= materials; ++m) {
    if (type(m) >= 1 && type(m) <= number_of_state_variables_words)
      s.state_variables = std::max(s.state_variables, number_of_state_variables(type(m)));
    if (type(m) == kPowderBurn) s.powder_burn = true;
    if (!elastic_or_jc_type(type(m))) s.elastic_or_jc = false;
  }
  s.gpu_elements = run_elements_on_gpu();
  derivatives_on_the_engine(s);
  derivatives_in_batches(s);
  stretches_on_the_engine(s, type.ptr, materials);
  return s;
}

namespace {

std::string shortfall_of(const ModelSize& size) {
  const ModelMemory m = model_memory(size);
  const bool gpu = size.gpu_elements && m.device > 0.0;
  const Devices* d = gpu ? &devices() : nullptr;
  // Emulated devices hold their arrays in the host's memory. Under a data
  // limit the figure it counts is the one compared.
  const bool data_limited = data_limit_bytes() != UINT64_MAX;
  const double host = (data_limited ? m.data : m.host) + (d != nullptr && d->in_host ? m.device : 0.0);
  const double space = m.address_space + (d != nullptr && d->in_host ? m.device : 0.0);
  const double resident = static_cast<double>(resident_limit_bytes());
  const double available = static_cast<double>(available_memory_bytes());
  const double address = static_cast<double>(address_space_limit_bytes());
  const bool device_short = d != nullptr && d->free > 0.0 && m.device > d->free;
  if (!(host > available) && !(space > address) && !device_short) return {};
  char counts[96];
  std::snprintf(counts, sizeof counts, "%.0f nodes and %.0f elements", size.nodes, element_total(size));
  std::string text = "the model would hold " + std::string(counts) + ": about " + memory_text(host) +
                     " at set-up and its first frame";
  if (gpu) text += " (of it " + memory_text(m.device) + " on the GPU devices)";
  if (m.part_pairs >= 0.05 * host) {
    char pairs[96];
    std::snprintf(pairs, sizeof pairs, "%.0f x %.0f", size.parts, size.parts);
    text += " (of it " + memory_text(m.part_pairs) + " for the contact's table of " + pairs + " part pairs)";
  }
  if (host > resident) {
    text += "; this machine allows " + memory_text(resident);
  } else if (host > available) {
    text += "; this machine has " + memory_text(available) + " available (other processes hold the rest of its " +
            memory_text(resident) + ")";
  } else if (space > address) {
    text += ", " + memory_text(space) + " of address space; the address-space limit allows " + memory_text(address);
  } else {
    text += "; the GPU devices have " + memory_text(d->free) + " free";
  }
  return text;
}

ModelSize formed(const ModelSize& size) {
  ModelSize s = size;
  s.hexl_derivatives_formed = true;
  return s;
}

}  // namespace

std::string model_memory_shortfall(const ModelSize& size) {
  std::string kept = shortfall_of(size);
  if (kept.empty() || !may_form(size) || !shortfall_of(formed(size)).empty()) return kept;
  return {};
}

bool hexl_derivatives_fit(ModelSize size) {
  size.hexl_derivatives_formed = false;
  return shortfall_of(size).empty();
}

bool hexl_derivatives_formed(const ModelSize& size) {
  if (size.hexl_derivatives_formed) return true;
  return may_form(size) && !shortfall_of(size).empty() && shortfall_of(formed(size)).empty();
}

void refuse_model_beyond_memory(const ModelSize& linear) {
  const std::string shortfall = model_memory_shortfall(model_size_of_tables());
  if (shortfall.empty()) return;
  constexpr int32_t kModelMemory = 16262;
  korvane::error_detail(shortfall);
  iglobal(w::message_value) = -12345;
  // A model that fits but for the contact's table of part pairs stops at
  // the contact command.
  ModelSize alone = model_size_of_tables();
  alone.contact = false;
  if (records(kw::contact) > 0 && model_memory_shortfall(alone).empty())
    korvane::error0(kw::contact, 1, 1, 1, kModelMemory, 1);
  // Elements of higher order than the deck gave them, where the deck's own
  // order fits: the order change is the cause.
  if (records(kw::change_p_order) > 0 && model_memory_shortfall(linear).empty())
    korvane::error0(kw::change_p_order, 1, 1, 3, kModelMemory, 1);
  int32_t largest = kw::element_shell;
  for (const int32_t k : kw::element_family)
    if (records(k) > records(largest)) largest = k;
  // A deck of nodes alone stops at its nodes (the line of its largest node
  // id, the one line the deck reader keeps of them).
  if (records(largest) == 0 && records(kw::node) > 0) {
    const m_parser::NodeIdSource& source = m_parser::largest_node_source();
    if (iglobal(w::deck_reader) == 1 && !source.file.empty() && source.line > 0)
      korvane::error_source("NODE", source.file, source.line);
    korvane::error0(kw::node, 1, 1, 1, kModelMemory, 1);
  }
  // The deck reader keeps no line with each element record: it gives the
  // line of the command's first element.
  if (iglobal(w::deck_reader) == 1) {
    static constexpr struct {
      int32_t keyword;
      const char* name;
    } kNames[] = {{2, "ELEMENT_LTET"},   {3, "ELEMENT_SOLID"},   {4, "ELEMENT_QTET"},  {5, "ELEMENT_QHEX"},
                  {6, "ELEMENT_CTET"},   {7, "ELEMENT_CHEX"},    {26, "ELEMENT_SHELL"}, {34, "ELEMENT_LPRISM"},
                  {50, "ELEMENT_CPRISM"}, {53, "ELEMENT_QPRISM"}};
    const m_parser::NodeIdSource source = m_parser::first_element_source(largest);
    for (const auto& n : kNames)
      if (n.keyword == largest && !source.file.empty() && source.line > 0) korvane::error_source(n.name, source.file, source.line);
  }
  korvane::error0(largest, 1, 1, 1, kModelMemory, 1);
}

}  // namespace preprocess
