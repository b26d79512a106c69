// Bolt components (`*COMPONENT_BOLT`): a hexagon-head bolt, a hexagon nut and
// two washers from template meshes for a bolt of diameter 12, scaled to the
// bolt diameter and length, the plate and washer thickness, and placed once
// (global or coordinate-system frame) or once per row of a table of points
// and directions.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <cstring>
#include <vector>

#include "solver/components/component.h"
#include "solver/deck/keyword.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"

namespace {

constexpr int32_t kCode = 2003;
constexpr double kPi = 3.141592653589793;
constexpr int32_t kNoHole = 17170;

// A bolt placed by the generator: the points of its axis on the top face of
// the plates it clamps and at their bottom, the bolt diameter there, and its
// command and row for the warning.
struct PlacedBolt {
  double top[3], bottom[3], D;
  int32_t position, line, field, row;
};
std::vector<PlacedBolt> g_placed;
std::vector<int32_t> g_bolt_parts;  // user ids of the parts of every bolt command

}  // namespace

// ------------------------------------------------------------ templates

namespace component_bolt_templates {

// A template mesh in its own frame: axis y from the tip to the head, the
// bearing face of the head at y = 0; elements of eight node numbers (from 1)
// with positive volume.
struct Template {
  std::vector<std::array<double, 3>> nodes;
  std::vector<std::array<int32_t, 8>> elements;
};

namespace {

using Section = std::vector<std::array<double, 2>>;  // (x, z) per section node
using Quads = std::vector<std::array<int32_t, 4>>;   // section node numbers, from 0

// Point at radius r and angle a (degrees) of the section plane.
std::array<double, 2> polar(double r, double a) { return {r * std::cos(a * kPi / 180.0), r * std::sin(a * kPi / 180.0)}; }

// Hexagon of circumradius 10.392 (18 across flats) with corners at 0, 60, ...
// degrees: the point in direction a.
std::array<double, 2> hexagon(double a) {
  const double rc = 10.392;
  double m = std::fmod(a, 60.0);
  if (m < 0.0) m += 60.0;
  return polar(rc * std::cos(kPi / 6.0) / std::cos((m - 30.0) * kPi / 180.0), a);
}

// Shank section: the axis node, six nodes at radius 3.0 (0, 60, ... degrees),
// six at 3.72 (30, 90, ...) and twelve at 6.0 (every 30 degrees); six quads
// round the axis and a ring of twelve out to radius 6.
void shank_section(Section& s, Quads& q) {
  s.push_back({0.0, 0.0});
  for (int m = 0; m < 6; ++m) s.push_back(polar(3.0, 60.0 * m));
  for (int m = 0; m < 6; ++m) s.push_back(polar(3.72, 60.0 * m + 30.0));
  for (int m = 0; m < 12; ++m) s.push_back(polar(6.0, 30.0 * m));
  auto in = [](int m) { return 1 + (m % 6); };
  auto mid = [](int m) { return 7 + (m % 6); };
  auto ring = [&](int t) { return t % 2 == 0 ? in(t / 2) : mid(t / 2); };  // radius 3.0/3.72 at 30 t degrees
  auto out = [](int t) { return 13 + (t % 12); };
  for (int m = 0; m < 6; ++m) q.push_back({0, in(m), mid(m), in(m + 1)});
  for (int t = 0; t < 12; ++t) q.push_back({ring(t), out(t), out(t + 1), ring(t + 1)});
}

// Ring of fifteen quads from twelve nodes at radius 6 (given as section
// numbers first + t, t every 30 degrees) out to eighteen hexagon nodes
// (appended, every 20 degrees): per third of a turn four quads between the
// circle and the hexagon and one at the hexagon corner in its middle.
void hexagon_ring(Section& s, Quads& q, int32_t circle_first) {
  const int32_t hex_first = static_cast<int32_t>(s.size());
  for (int t = 0; t < 18; ++t) s.push_back(hexagon(20.0 * t));
  auto o = [&](int t) { return circle_first + (t % 12); };
  auto h = [&](int t) { return hex_first + (t % 18); };
  for (int third = 0; third < 3; ++third) {
    const int a = 4 * third, b = 6 * third;
    q.push_back({o(a), h(b), h(b + 1), o(a + 1)});
    q.push_back({o(a + 1), h(b + 1), h(b + 2), o(a + 2)});
    q.push_back({o(a + 2), h(b + 2), h(b + 3), h(b + 4)});
    q.push_back({o(a + 2), h(b + 4), h(b + 5), o(a + 3)});
    q.push_back({o(a + 3), h(b + 5), h(b + 6), o(a + 4)});
  }
}

// Sign of the volume: the Jacobian at the element's centre.
double signed_volume(const Template& t, const std::array<int32_t, 8>& e) {
  auto x = [&](int a, int c) { return t.nodes[static_cast<size_t>(e[static_cast<size_t>(a - 1)] - 1)][c]; };
  double g[3][3];
  for (int c = 0; c < 3; ++c) {
    g[0][c] = x(2, c) + x(3, c) + x(6, c) + x(7, c) - x(1, c) - x(4, c) - x(5, c) - x(8, c);
    g[1][c] = x(3, c) + x(4, c) + x(7, c) + x(8, c) - x(1, c) - x(2, c) - x(5, c) - x(6, c);
    g[2][c] = x(5, c) + x(6, c) + x(7, c) + x(8, c) - x(1, c) - x(2, c) - x(3, c) - x(4, c);
  }
  return g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) - g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
         g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
}

// Extrudes a section between consecutive levels (from the highest down):
// nodes level by level, elements layer by layer (the section's quads of the
// layer), turned so that every element has a positive volume. `quads_of`
// gives the quads of the layer between level l and l + 1.
template <class QuadsOf>
Template extrude(const std::vector<Section>& sections, const std::vector<double>& levels, QuadsOf quads_of) {
  Template t;
  std::vector<int32_t> first;
  for (size_t l = 0; l < levels.size(); ++l) {
    first.push_back(static_cast<int32_t>(t.nodes.size()) + 1);
    for (const auto& p : sections[l]) t.nodes.push_back({p[0], levels[l], p[1]});
  }
  for (size_t l = 0; l + 1 < levels.size(); ++l) {
    for (const auto& quad : quads_of(l)) {
      std::array<int32_t, 8> e{};
      // Lower level first, then the upper one.
      for (int a = 0; a < 4; ++a) {
        e[static_cast<size_t>(a)] = first[l + 1] + quad[static_cast<size_t>(a)];
        e[static_cast<size_t>(a + 4)] = first[l] + quad[static_cast<size_t>(a)];
      }
      if (signed_volume(t, e) < 0.0) {
        std::swap(e[1], e[3]);
        std::swap(e[5], e[7]);
      }
      t.elements.push_back(e);
    }
  }
  return t;
}

}  // namespace

const Template& bolt() {
  static const Template t = [] {
    Section shank;
    Quads shank_quads;
    shank_section(shank, shank_quads);
    Section head = shank;
    Quads head_quads = shank_quads;
    hexagon_ring(head, head_quads, 13);
    // Head top, bearing face (both with the hexagon), then the shank levels.
    const std::vector<Section> sections = {head, head, shank, shank, shank};
    const std::vector<double> levels = {6.253, 0.0, -10.5, -21.0, -27.253};
    return extrude(sections, levels, [&](size_t l) { return l == 0 ? head_quads : shank_quads; });
  }();
  return t;
}

const Template& nut() {
  static const Template t = [] {
    Section s;
    Quads q;
    for (int m = 0; m < 12; ++m) s.push_back(polar(6.0, 30.0 * m));
    hexagon_ring(s, q, 0);
    return extrude({s, s}, {-19.8, -26.053}, [&](size_t) { return q; });
  }();
  return t;
}

const Template& washer() {
  static const Template t = [] {
    Section s;
    Quads q;
    for (int m = 0; m < 12; ++m) s.push_back(polar(6.33, 30.0 * m));
    for (int m = 0; m < 12; ++m) s.push_back(polar(11.28, 30.0 * m));
    for (int m = 0; m < 12; ++m) q.push_back({m, 12 + m, 12 + (m + 1) % 12, (m + 1) % 12});
    return extrude({s, s}, {-0.08, -1.956}, [&](size_t) { return q; });
  }();
  return t;
}

}  // namespace component_bolt_templates

// ------------------------------------------------------------ generator

namespace {

using component_bolt_templates::Template;

struct Frame {
  double O[3], q[3], d[3], p[3];
};

void cross3(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace

void component_bolt(const ComponentCommand& cmd, ComponentCounters& n) {
  const int32_t first = cmd.line_number(1), second = cmd.line_number(2);
  const int32_t parts[4] = {cmd.ifield(1, 2), cmd.ifield(1, 3), cmd.ifield(1, 4), cmd.ifield(1, 5)};
  const int32_t csys = cmd.ifield(1, 6), table = cmd.ifield(1, 7);
  const double D = cmd.field(2, 1), Lb = cmd.field(2, 2), T = cmd.field(2, 3), tw = cmd.field(2, 4);
  const double Do = cmd.field(2, 5), Di = cmd.field(2, 6) == 0.0 ? 1.05 * D : cmd.field(2, 6);

  if ((parts[2] != 0 || parts[3] != 0) && tw == 0.0) error0(kCode, cmd.position, second, 4, 91, 1);
  for (int k = 0; k < 4; ++k)
    if (parts[k] != 0 && part_u2i(parts[k], 0) == 0) error1(kCode, cmd.position, first, 2 + k, 1, 1, parts[k], 0, 0);
  if (!(D > 0.0) || !std::isfinite(D)) error0(kCode, cmd.position, second, 1, 95, 1);
  if (!(Lb > 0.0) || !std::isfinite(Lb)) error0(kCode, cmd.position, second, 2, 95, 1);
  // Thicknesses and washer diameters that would turn or overlap the parts.
  if (!(T >= 0.0) || !std::isfinite(T)) error0(kCode, cmd.position, second, 3, 171, 1);
  if (!(tw >= 0.0) || !std::isfinite(tw)) error0(kCode, cmd.position, second, 4, 171, 1);
  if (!(Do >= 0.0) || !std::isfinite(Do)) error0(kCode, cmd.position, second, 5, 171, 1);
  if (!(Di > 0.0) || !std::isfinite(Di) || (Do != 0.0 && Do <= Di)) error0(kCode, cmd.position, second, Do != 0.0 && Do <= Di ? 5 : 6, 171, 1);
  int32_t rows = 1;
  const double* values = nullptr;
  int32_t columns = 0;
  if (table != 0) {
    const int32_t t = table_u2i(table);
    if (t == 0) error1(kCode, cmd.position, first, 7, 216, 1, table, 0, 0);
    const auto rec = db_segment(ip_table_idata);
    const auto val = db_segment(ip_table_val);
    const int64_t r = 100LL * (t - 1);
    columns = rec[r + 1];
    rows = rec[r + 2];
    const int64_t at = rec[r + 3];
    if (columns != 6 && columns != 7) error1(kCode, cmd.position, first, 7, 267, 1, columns, 0, 0);
    if (rows < 1 || at < 1 || at - 1 + int64_t{rows} * columns > val.count) error1(kCode, cmd.position, first, 7, 171, 1, rows, 0, 0);
    values = val.data() + (at - 1);
  }
  if (n.pass == 1) {
    const std::string_view title = keyword::trim_text(cmd.title);
    korvane::write_cinfo(component_label("TITLE"), title, 30, static_cast<int32_t>(title.size()));
    korvane::write_iinfo(component_label("Component ID"), cmd.ifield(1, 1), 30, 1);
    korvane::write_cinfo(component_label("Component type"), "bolt", 30, 4);
    korvane::write_iinfo(component_label("Bolt part ID"), parts[0], 30, 1);
    korvane::write_iinfo(component_label("Nut part ID"), parts[1], 30, 1);
    korvane::write_iinfo(component_label("Washer 1 part ID"), parts[2], 30, 1);
    korvane::write_iinfo(component_label("Washer 2 part ID"), parts[3], 30, 1);
    korvane::write_iinfo(component_label("Coordinate system ID"), csys, 30, 1);
    korvane::write_iinfo(component_label("Table ID"), table, 30, 1);
    korvane::write_rinfo(component_label("Bolt diameter"), D, 30);
    korvane::write_rinfo(component_label("Bolt length"), Lb, 30);
    korvane::write_rinfo(component_label("Plate thickness"), T, 30);
    korvane::write_rinfo(component_label("Washer thickness"), tw, 30);
    korvane::write_blank();
  }
  // Placements: one per table row, or one of the coordinate system or the
  // global frame.
  std::vector<Frame> frames;
  bool transform_nodes = false;
  if (table != 0) {
    for (int32_t r = 0; r < rows; ++r) {
      const double* row = values + int64_t{r} * columns;
      Frame f{};
      const double len = std::hypot(row[3], row[4], row[5]);
      if (!(len > 0.0) || !std::isfinite(len)) error1(kCode, cmd.position, first, 7, 171, 1, r + 1, 0, 0);
      for (int c = 0; c < 3; ++c) {
        f.O[c] = row[c];
        f.d[c] = -row[3 + c] / len;
      }
      if (std::fabs(f.d[0]) >= std::fabs(f.d[1]) && std::fabs(f.d[0]) >= std::fabs(f.d[2]))
        f.p[0] = -f.d[1], f.p[1] = f.d[0], f.p[2] = 0.0;
      else
        f.p[0] = 0.0, f.p[1] = -f.d[2], f.p[2] = f.d[1];
      const double lp = std::hypot(f.p[0], f.p[1], f.p[2]);
      for (double& v : f.p) v /= lp;
      cross3(f.d, f.p, f.q);
      keyword::include_transform_coordinate(f.O, cmd.transform);
      include_transform_linear_vector(f.q, cmd.transform);
      include_transform_linear_vector(f.d, cmd.transform);
      include_transform_linear_vector(f.p, cmd.transform);
      frames.push_back(f);
    }
  } else if (csys != 0) {
    double o[3], e1[3], e2[3], e3[3];
    component_frame(cmd, csys, 6, o, e1, e2, e3);
    const auto rd = db_segment(ip_csys_rdat);
    const int32_t s = csys_u2i(csys, 0);
    const double length = 100LL * s <= rd.count ? rd(100LL * (s - 1) + 13) : 0.0;
    Frame f{};
    for (int c = 0; c < 3; ++c) {
      f.O[c] = length == 0.0 ? o[c] : o[c] + 0.5 * length * e1[c];
      f.q[c] = e1[c];
      f.d[c] = length == 0.0 ? e2[c] : -e2[c];
      f.p[c] = length == 0.0 ? e3[c] : -e3[c];
    }
    frames.push_back(f);
  } else {
    frames.push_back(Frame{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    transform_nodes = true;
  }

  const double s = D / 12.0, ls = Lb / 27.253, delta = 1.0e-4 * T;
  const bool washer1 = parts[2] != 0, washer2 = parts[3] != 0;
  if (n.pass == 2) {
    for (int k = 0; k < 4; ++k)
      if (parts[k] != 0) g_bolt_parts.push_back(parts[k]);
    if (parts[0] != 0 && T > 0.0)
      for (size_t r = 0; r < frames.size(); ++r) {
        const Frame& f = frames[r];
        PlacedBolt b{};
        for (int c = 0; c < 3; ++c) b.top[c] = f.O[c], b.bottom[c] = f.O[c] - T * f.d[c];
        if (transform_nodes) {
          keyword::include_transform_coordinate(b.top, cmd.transform);
          keyword::include_transform_coordinate(b.bottom, cmd.transform);
        }
        const double L = std::hypot(b.top[0] - b.bottom[0], b.top[1] - b.bottom[1], b.top[2] - b.bottom[2]);
        b.D = D * L / T;
        b.position = cmd.position, b.line = first, b.field = table != 0 ? 7 : 6;
        b.row = table != 0 ? static_cast<int32_t>(r) + 1 : 0;
        g_placed.push_back(b);
      }
  }
  const Template* templates[4] = {&component_bolt_templates::bolt(), &component_bolt_templates::nut(),
                                  &component_bolt_templates::washer(), &component_bolt_templates::washer()};
  for (const Frame& f : frames)
    for (int k = 0; k < 4; ++k) {
      if (parts[k] == 0) continue;
      const Template& t = *templates[k];
      std::vector<double> xyz;
      xyz.reserve(3 * t.nodes.size());
      for (const auto& x : t.nodes) {
        double local[3] = {x[0], x[1], x[2]};
        switch (k) {
        case 0:
          local[0] = s * x[0];
          local[2] = s * x[2];
          local[1] = (x[1] > 0.0 ? s : ls) * x[1] + delta + (washer1 ? tw : 0.0);
          break;
        case 1:
          local[0] = 1.0001 * s * x[0];
          local[2] = 1.0001 * s * x[2];
          local[1] = (x[1] + 19.7999) * s - 1.0002 * T - (washer2 ? tw : 0.0);
          break;
        default: {
          local[1] = k == 2 ? tw + (x[1] + static_cast<double>(0.07722f)) * (tw / 1.876) + delta
                            : (x[1] + static_cast<double>(0.07878f)) * (tw / 1.876) - 1.0001 * T;
          double u = s;
          if (Do != 0.0) {
            const double r = std::hypot(x[0], x[2]);
            const double xi = (r - 6.33) / (11.28 - 6.33);
            u = 0.5 * ((1.0 - xi) * Di / 6.33 + xi * Do / 11.28);
          }
          local[0] = u * x[0];
          local[2] = u * x[2];
          break;
        }
        }
        double g[3];
        for (int c = 0; c < 3; ++c) g[c] = f.O[c] + local[0] * f.q[c] + local[1] * f.d[c] + local[2] * f.p[c];
        if (transform_nodes) keyword::include_transform_coordinate(g, cmd.transform);
        xyz.insert(xyz.end(), g, g + 3);
      }
      std::vector<int32_t> elements;
      elements.reserve(8 * t.elements.size());
      for (const auto& e : t.elements) elements.insert(elements.end(), e.begin(), e.end());
      const std::vector<uint8_t> hexa(t.elements.size(), 0);
      component_add_mesh(cmd, n, parts[k], xyz, elements, hexa, 2 + k,
                         component_frame_mirrors(cmd, f.q, f.d, f.p, transform_nodes));
    }
}

void check_bolt_holes() {
  std::vector<PlacedBolt> bolts;
  bolts.swap(g_placed);
  std::vector<int32_t> bolt_parts;
  bolt_parts.swap(g_bolt_parts);
  if (bolts.empty()) return;
  const int64_t nn = iglobal(w::node_count);
  const auto x = db_segment(ip_node_coord);
  if (x.count < 3 * nn) return;
  const int32_t parts = iglobal(w::part_count);
  std::vector<char> of_bolt(static_cast<size_t>(parts) + 1, 0);
  for (int32_t u : bolt_parts)
    if (const int32_t p = part_u2i(u, 0); p >= 1 && p <= parts) of_bolt[static_cast<size_t>(p)] = 1;
  // The nodes of the plates: those of the elements of every other part.
  std::vector<char> plate_node(static_cast<size_t>(nn) + 1, 0);
  struct Solid {
    int32_t e, f;
    double lo[3], hi[3];
  };
  std::vector<Solid> solids;
  int32_t nodes[64];
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      const int32_t p = element_pid(e, f);
      if (p < 1 || p > parts || of_bolt[static_cast<size_t>(p)] || element_fail(e, f) == 1) continue;
      element_nodes(e, f, nodes);
      Solid s{e, f, {1e300, 1e300, 1e300}, {-1e300, -1e300, -1e300}};
      for (int k = 0; k < db_family_nodes[f]; ++k) {
        const int32_t node = nodes[k];
        if (node < 1 || node > nn) continue;
        plate_node[static_cast<size_t>(node)] = 1;
        for (int c = 0; c < 3; ++c) {
          s.lo[c] = std::min(s.lo[c], x(3 * int64_t{node} - 2 + c));
          s.hi[c] = std::max(s.hi[c], x(3 * int64_t{node} - 2 + c));
        }
      }
      solids.push_back(s);
    }
  const int32_t shells = iglobal(w::shell_count);
  if (shells > 0) {
    const auto sn = db_segment(ip_shell_node);
    const auto sp = db_segment(ip_shell_pid);
    for (int32_t k = 1; k <= shells; ++k) {
      const int32_t p = sp(k);
      if (p < 1 || p > parts || of_bolt[static_cast<size_t>(p)]) continue;
      for (int c = 1; c <= 4; ++c)
        if (const int32_t node = sn(4 * int64_t{k - 1} + c); node >= 1 && node <= nn) plate_node[static_cast<size_t>(node)] = 1;
    }
  }
  // A model of bolts alone clamps nothing: there is no plate to look at.
  if (std::none_of(plate_node.begin(), plate_node.end(), [](char c) { return c != 0; })) return;
  for (const PlacedBolt& b : bolts) {
    double a[3] = {b.top[0] - b.bottom[0], b.top[1] - b.bottom[1], b.top[2] - b.bottom[2]};
    const double L = std::hypot(a[0], a[1], a[2]);
    if (!(L > 0.0)) continue;
    for (double& c : a) c /= L;
    // Material of another part on the shank's axis, a quarter, half and
    // three quarters down through the plates.
    int32_t through = 0;
    for (int q = 1; q <= 3 && through == 0; ++q) {
      double P[3];
      for (int c = 0; c < 3; ++c) P[c] = b.bottom[c] + 0.25 * q * L * a[c];
      for (const Solid& s : solids) {
        bool in_box = true;
        for (int c = 0; c < 3 && in_box; ++c) in_box = P[c] >= s.lo[c] && P[c] <= s.hi[c];
        if (!in_box) continue;
        double xi[4] = {0, 0, 0, 0};
        int32_t inside = 0;
        element_inside(s.e, s.f, P, 1e-8, nullptr, 0, xi, inside);
        if (inside == 1) {
          through = part_i2u(element_pid(s.e, s.f));
          break;
        }
      }
    }
    // A plate under the head: nodes of other parts within the head's reach
    // of the axis, between the top face of the plates and the nut.
    bool plate = false;
    const double reach = 1.5 * b.D, slack = 0.05 * L + 0.05 * b.D;
    for (int64_t node = 1; node <= nn && !plate; ++node) {
      if (!plate_node[static_cast<size_t>(node)]) continue;
      const double r[3] = {x(3 * node - 2) - b.bottom[0], x(3 * node - 1) - b.bottom[1], x(3 * node) - b.bottom[2]};
      const double along = r[0] * a[0] + r[1] * a[1] + r[2] * a[2];
      if (along < -slack || along > L + slack) continue;
      const double across2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2] - along * along;
      plate = across2 <= reach * reach;
    }
    if (through == 0 && plate) continue;
    auto point = [](const double* v) {
      return "(" + korvane::info_real_text(v[0]) + ", " + korvane::info_real_text(v[1]) + ", " +
             korvane::info_real_text(v[2]) + ")";
    };
    // The command as the deck wrote it, at its first data line.
    korvane::error_code(component_keyword, b.position, b.line, b.field);
    char file[101];
    std::memset(file, ' ', 100);
    file[100] = '\0';
    int32_t line = 0, unused = 0;
    get_file_and_line(component_keyword, file, line, unused);
    std::string name = record_deck_name(component_keyword, b.position);
    if (name.empty()) name = "COMPONENT_BOLT";
    const std::vector<std::string> items{
        "*" + name + (line > 0 ? " at line " + std::to_string(line) : std::string()) + " in file " +
            std::string(keyword::trim_text(std::string_view(file, 100))) +
            (b.row > 0 ? ", table row " + std::to_string(b.row) : std::string()),
        "its shank from " + point(b.top) + " down through the plates to " + point(b.bottom) + " " +
            (through != 0 ? "runs through the material of part ID " + std::to_string(through) + ", where no hole is"
                          : "has no plate under its head (none within " + korvane::info_real_text(1.5 * b.D) +
                                " of its axis down to its nut)"),
        "Hint: the bolt lies along the second axis of its coordinate system, the head towards +y and the shank "
        "towards -y from the top face of the plates at the origin (with a table, from the row's point along the "
        "row's direction, from the head to the tip); the plates need a hole of the bolt's diameter there"};
    korvane::warning_list(kNoHole, items);
  }
}
