// Initial damage and yield-stress distributions: *INITIAL_DAMAGE_RANDOM,
// *INITIAL_DAMAGE_FUNCTION, *INITIAL_DAMAGE_SURFACE_RANDOM and
// *INITIAL_YIELD_STRESS_RANDOM, and the random flow-stress factors of
// *RANDOM_FLOW_STRESS_VARIATION, applied once at set-up to the state
// variables of the solid elements.
#include "solver/materials/damage_initial.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "solver/expr/parser.h"
#include "solver/geometry/set_definitions.h"
#include "solver/materials/mat_history_info.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/bucket_cell.h"
#include "solver/report/echo_fields.h"

namespace initial_damage {

using preprocess::record_fcn;
using preprocess::record_int;
using preprocess::record_real;
using preprocess::record_text;
using preprocess::records;

namespace {
using namespace korvane::echo_fields;

constexpr int32_t kRandom = 86, kYield = 98, kSurface = 102, kFunction = 114;
// Corner integration points of the solid families 1 to 9.
constexpr int32_t kCornerPoints[10] = {0, 1, 8, 4, 8, 4, 8, 6, 6, 6};





// Internal index of a curve or function user id; message 10 at the field.
int32_t curve_index(int32_t kw, int32_t record, int32_t line, int32_t field, int32_t id) {
    // An id of zero or less skips the lookup and is reported in the same way as an unknown one.
    const int32_t c = id > 0 ? curve_u2i(id, 0) : 0;
    if (c < 1) korvane::error1(kw, record, line, field, 10, 1, id, 0, 0);
    return c;
}

double curve_at(int32_t c, double x) {
    double y = 0.0;
    load_curve(c, x, y);
    return y;
}

// Integration points per element of a family, read from the global words that start at 260 for
// family 1.
int32_t points_of(int32_t family) { return iglobal(259 + family); }

// History position of the damage variable a selector names (0 the level,
// 1 the first, 2 the second damage variable); 0 when the type has none.
int32_t damage_slot(int32_t type, int32_t selector) {
    if (type < 1 || type > 100) return 0;
    // For the level, location 1 tells whether the type has one, and location 3, where set, is the
    // place to use instead.
    if (selector == 0) {
        if (damage_location(type, 1) == 0) return 0;
        return damage_location(type, 3) != 0 ? damage_location(type, 3) : damage_location(type, 1);
    }
    if (selector == 1) return damage_location(type, 4);
    if (selector == 2) return damage_location(type, 5);
    return 0;
}

double damage_value(int32_t e, int32_t f, int32_t ip, int32_t selector) {
    const int32_t slot = damage_slot(element_mat_type(e, f), selector);
    double v = 0.0;
    if (slot > 0) get_history_variable(e, f, ip, slot, v);
    return v;
}

// Node marks of an entity; an entity that does not exist stops the run with
// the message of its type against line 1, field 2.
std::vector<int> mark_entity(int32_t kw, int32_t record, int32_t type, int32_t id) {
    // The marks are indexed by node number minus one, as nodes_marked reads them.
    std::vector<int> marks(static_cast<size_t>(std::max(iglobal(w::node_count), 1)) + 1, 0);
    if (type == 2 && mat_u2i(id) == 0) korvane::error1(kw, record, 1, 2, 3, 1, id, 0, 0);
    // Copies are passed because the marking call reports a missing entity by writing -1 into its
    // arguments; id keeps the user's number for the message.
    int kind = type, entity = id;
    mark_nodes_in_entity(marks.data(), kind, entity, 0);
    if (entity == -1 || kind == -1) {
        const int32_t message = type == 6 ? 1 : type == 7 ? 2 : type == 8 ? 89 : 5;
        korvane::error1(kw, record, 1, 2, message, 1, id, 0, 0);
    }
    return marks;
}

// An element is selected when its first count nodes are all marked, so one that merely touches the
// entity is left out. Callers choose how strict this is by passing the full node count or the
// corner count. A node number below 1 rejects the element.
bool nodes_marked(const std::vector<int>& marks, int32_t e, int32_t f, int32_t count) {
    int32_t nodes[64];
    element_nodes(e, f, nodes);
    for (int32_t k = 0; k < count; ++k)
        if (nodes[k] < 1 || marks[static_cast<size_t>(nodes[k] - 1)] == 0) return false;
    return true;
}

struct Element {
    int32_t e, f;
};

// Centres of a list of elements, three per element.
std::vector<double> centres_of(const std::vector<Element>& list) {
    std::vector<double> c(3 * list.size());
    for (size_t k = 0; k < list.size(); ++k) element_center(list[k].e, list[k].f, &c[3 * k]);
    return c;
}

// Elements sorted by the cell of their centre: start offsets per cell
// (cells + 1 entries) and the element positions in cell order.
struct Buckets {
    // Cell c owns the items from start[c] up to but not including start[c + 1]; an empty cell has
    // two equal offsets.
    std::vector<int64_t> start;
    std::vector<int32_t> items;
};

// A counting sort. Counts are entered one place further on, so the running sum turns them into
// start offsets: cells with 2, 0 and 3 elements give 0, 2, 2, 5. The items are positions in the
// list behind centres, so both must keep the same order.
Buckets bucket(const Grid& g, const std::vector<double>& centres) {
    Buckets b;
    const int64_t n = static_cast<int64_t>(centres.size() / 3);
    std::vector<int64_t> cell(static_cast<size_t>(n));
    b.start.assign(static_cast<size_t>(g.cells()) + 1, 0);
    for (int64_t k = 0; k < n; ++k) {
        int32_t c[3];
        g.cell(&centres[static_cast<size_t>(3 * k)], c);
        cell[static_cast<size_t>(k)] = g.index(c);
        ++b.start[static_cast<size_t>(cell[static_cast<size_t>(k)]) + 1];
    }
    for (size_t k = 1; k < b.start.size(); ++k) b.start[k] += b.start[k - 1];
    b.items.resize(static_cast<size_t>(n));
    // A copy of the offsets serves as the write position of each cell, which leaves start intact
    // for the lookups.
    std::vector<int64_t> fill(b.start.begin(), b.start.end() - 1);
    for (int64_t k = 0; k < n; ++k) b.items[static_cast<size_t>(fill[static_cast<size_t>(cell[static_cast<size_t>(k)])]++)] =
        static_cast<int32_t>(k);
    return b;
}

double distance2(const double* a, const double* b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// Neighbourhood extreme of a value over the points of listed elements: for
// every point i (of the elements `apply` lets through) the value is raised
// (largest) or lowered (smallest) to that of every point j of a listed
// element in the cells `below` .. `above` around the reference cell, within
// `radius(element of i)`, for which `pair` holds. The cell is that of the
// point itself (own_cell) or of its element's centre. All values are found
// before any is returned.
struct Points {
    // Has one entry more than there are elements, so first[k + 1] ends the range of element k.
    // Elements with 8 and 1 points give 0, 8, 9.
    std::vector<int64_t> first;   // per listed element, its first point
    std::vector<double> x;        // three per point
    std::vector<double> value;    // per point
};

template <class Value>
Points gather(const std::vector<Element>& list, Value value) {
    Points p;
    // Takes a snapshot of coordinates and values through the value callback. It must run after the
    // changes it is meant to see, and the result does not follow later ones.
    p.first.resize(list.size() + 1, 0);
    for (size_t k = 0; k < list.size(); ++k) p.first[k + 1] = p.first[k] + points_of(list[k].f);
    p.x.resize(3 * static_cast<size_t>(p.first.back()));
    p.value.resize(static_cast<size_t>(p.first.back()));
    for (size_t k = 0; k < list.size(); ++k) {
        for (int32_t i = 1; i <= points_of(list[k].f); ++i) {
            const size_t at = static_cast<size_t>(p.first[k] + i - 1);
            ip_coord(list[k].e, list[k].f, i, &p.x[3 * at]);
            p.value[at] = value(list[k].e, list[k].f, i);
        }
    }
    return p;
}

template <class Pair, class Applies, class Radius>
std::vector<double> neighbourhood(const std::vector<Element>& list, const Points& p, const Grid& g,
                                  const Buckets& b, const std::vector<double>& centres, bool own_cell, int32_t below,
                                  int32_t above, bool largest, Pair pair, Applies applies, Radius radius) {
    // Starting from a copy lets points that applies rejects keep their own value.
    std::vector<double> out(p.value);
    for (size_t k = 0; k < list.size(); ++k) {
        const double r = radius(k);
        const double r2 = r * r;
        for (int64_t i = p.first[k]; i < p.first[k + 1]; ++i) {
            if (!applies(k, static_cast<int32_t>(i - p.first[k] + 1))) continue;
            const double* xi = &p.x[3 * static_cast<size_t>(i)];
            int32_t c[3];
            // The reference cell only decides which cells are searched. The distance test further
            // down is measured from the point itself in both modes.
            g.cell(own_cell ? xi : &centres[3 * k], c);
            double v = p.value[static_cast<size_t>(i)];
            int32_t lo[3], hi[3];
            for (int a = 0; a < 3; ++a) {
                // The cell range is cut off at the edge of the grid, so g.index gets coordinates
                // inside it.
                lo[a] = std::max(c[a] - below, 0);
                hi[a] = std::min(c[a] + above, g.n[a] - 1);
            }
            int32_t q[3];
            for (q[2] = lo[2]; q[2] <= hi[2]; ++q[2])
                for (q[1] = lo[1]; q[1] <= hi[1]; ++q[1])
                    for (q[0] = lo[0]; q[0] <= hi[0]; ++q[0]) {
                        const int32_t cell = g.index(q);
                        for (int64_t s = b.start[static_cast<size_t>(cell)]; s < b.start[static_cast<size_t>(cell) + 1];
                             ++s) {
                            const size_t m = static_cast<size_t>(b.items[static_cast<size_t>(s)]);
                            // The element itself is among the candidates too, so points of one
                            // element can influence each other.
                            if (!pair(k, m)) continue;
                            for (int64_t j = p.first[m]; j < p.first[m + 1]; ++j) {
                                const double vj = p.value[static_cast<size_t>(j)];
                                // The comparison comes first because it is cheaper than the
                                // distance. Values are read from p and not from out, so an extreme
                                // spreads by one radius at most and the order of the points has no
                                // effect.
                                if ((largest ? vj > v : vj < v) && distance2(&p.x[3 * static_cast<size_t>(j)], xi) <= r2)
                                    v = vj;
                            }
                        }
                    }
            out[static_cast<size_t>(i)] = v;
        }
    }
    return out;
}

// Elements of the solid families in family and index order.
template <class Body>
void for_each_solid(Body body) {
    // The random laws draw while walking this loop, so its order decides which number an element
    // gets. Changing it would change the results for the same seed.
    for (int32_t f = 1; f <= 9; ++f)
        for (int32_t e = 1; e <= iglobal(f); ++e) body(e, f);
}

// The value of the function law's density.
struct Density {
    int32_t curve;
};
double density_at(double d, void* data) {
    // The function may read the damage as an engine variable, so that is set before the
    // evaluation; d is also passed as the abscissa.
    curve_engine_variable(engine_var_dmg, d);
    return curve_at(static_cast<Density*>(data)->curve, d);
}

// One record of *INITIAL_DAMAGE_RANDOM as stored.
struct RandomRecord {
    int32_t type = 0, id = 0, cid = 0, did = 0, element_level = 0, function_id = 0;
    double a = 0.0, b = 0.0, d_max = 0.0, radius = 0.0;
    int32_t curve = 0, function = 0;  // internal indices
};

RandomRecord random_record(int32_t r) {
    RandomRecord c;
    c.type = record_int(kRandom, 1, r);
    c.id = record_int(kRandom, 2, r);
    c.cid = record_int(kRandom, 3, r);
    c.did = record_int(kRandom, 4, r);
    c.element_level = record_int(kRandom, 5, r);
    c.a = record_real(kRandom, 1, r);
    c.b = record_real(kRandom, 2, r);
    c.d_max = record_real(kRandom, 3, r);
    c.radius = record_real(kRandom, 4, r);
    c.function_id = record_fcn(kRandom, 1, r);
    return c;
}

void echo_random(int32_t r, const RandomRecord& c) {
    echo_i("  COMMAND ID", r);
    echo_c("  Entity type", entity_name(c.type));
    echo_i("  Entity ID", c.id);
    if (c.function_id != 0) echo_i("  A (function)", c.function_id);
    else echo_r("  A", c.a);
    echo_r("  B", c.b);
    echo_r("  D_max", c.d_max);
    echo_r("  R", c.radius);
    echo_i("  cid", c.cid);
    echo_i("  did", c.did);
    echo_c("  Element level", c.element_level != 0 ? "yes" : "no");
    korvane::write_blank();
}

// Returns the random number and hands the damage back through d. A function takes precedence over
// the constants a and b, and the law named in draw matters for the first number of a run, where
// the generator is set up.
float draw_damage(const RandomRecord& c, double volume, double& d) {
    if (c.function != 0) {
        const float u = draw(Law::function);
        Density density{c.function};
        d = function_law(u, volume, c.d_max, density_at, &density);
        return u;
    }
    const float u = draw(Law::volume);
    d = volume_law(u, volume, c.a, c.b, c.d_max);
    return u;
}

// A record that reached elements none of which keeps the state variable it
// writes changes nothing: a warning against its line.
void warn_unheld(int32_t kw, int32_t r, int64_t reached, int64_t held) {
    if (reached > 0 && held == 0) korvane::warning0(kw, r, 1, 2, 613);
}

bool holds_damage(int32_t e, int32_t f, int32_t selector) { return damage_slot(element_mat_type(e, f), selector) > 0; }

// Tells whether the element's material stores a yield level. The result is added up as 0 or 1 to
// find records that have no effect.
bool holds_level(int32_t e, int32_t f) {
    const int32_t t = element_mat_type(e, f);
    return t >= 1 && t <= 100 && location_of_weldsim_yield_stress(t) > 0;
}

void random_element_pass(int32_t r, const RandomRecord& c) {
    const std::vector<int> marks = mark_entity(kRandom, r, c.type, c.id);
    std::vector<Element> counted;
    int64_t reached = 0, held = 0;
    for_each_solid([&](int32_t e, int32_t f) {
        // All nodes of the element must be marked here, including those that are not corners.
        if (!nodes_marked(marks, e, f, db_family_nodes[f])) return;
        ++reached;
        // Counted for the warning at the end. An element without the variable still draws its
        // numbers, so the sequence for the following elements does not depend on its material.
        held += holds_damage(e, f, c.did);
        if (c.radius != 0.0) counted.push_back({e, f});
        const int32_t nip = points_of(f);
        double d = 0.0;
        // At element level a single draw uses the whole volume and its result goes to every
        // integration point.
        if (c.element_level != 0) {
            draw_damage(c, element_volume(e, f), d);
            const double s = c.curve != 0 ? curve_at(c.curve, d) : 0.0;
            for (int32_t i = 1; i <= nip; ++i) {
                add_damage_level(e, f, i, d, c.did);
                if (c.curve != 0) set_sigy_level(e, f, i, s);
            }
            return;
        }
        // Otherwise the corner points draw independently, each for an equal share of the volume: a
        // volume of 8 with 8 corner points gives 1 each. Points after the corners draw nothing and
        // can gain damage through the smoothing below.
        const int32_t corners = std::min(kCornerPoints[f], nip);
        const double volume = element_volume(e, f) / corners;
        for (int32_t i = 1; i <= corners; ++i) {
            draw_damage(c, volume, d);
            add_damage_level(e, f, i, d, c.did);
            if (c.curve != 0) set_sigy_level(e, f, i, curve_at(c.curve, d));
        }
    });
    warn_unheld(kRandom, r, reached, held);
    if (counted.empty()) return;
    // Smoothing: every point takes the largest damage within R.
    const std::vector<double> centres = centres_of(counted);
    const Grid g = make_grid(centres.data(), static_cast<int64_t>(counted.size()), c.radius);
    const Buckets b = bucket(g, centres);
    // Read back after the draws have been stored, so the smoothing also sees damage that was there
    // before this record.
    const Points p = gather(counted, [&](int32_t e, int32_t f, int32_t i) { return damage_value(e, f, i, c.did); });
    // Points are visited in cell order; the result does not depend on it.
    const std::vector<double> v =
        neighbourhood(counted, p, g, b, centres, true, 2, 3, true, [](size_t, size_t) { return true; },
                      [](size_t, int32_t) { return true; }, [&](size_t) { return c.radius; });
    for (size_t k = 0; k < counted.size(); ++k) {
        for (int64_t i = p.first[k]; i < p.first[k + 1]; ++i) {
            const int32_t ip = static_cast<int32_t>(i - p.first[k] + 1);
            const double vi = v[static_cast<size_t>(i)];
            // add_damage_level adds to what is stored, so the difference is passed: a point at 0.1
            // with a neighbour at 0.3 receives 0.2.
            add_damage_level(counted[k].e, counted[k].f, ip, vi - p.value[static_cast<size_t>(i)], c.did);
            if (c.curve != 0) set_sigy_level(counted[k].e, counted[k].f, ip, curve_at(c.curve, vi));
        }
    }
}

// Record fields shared by the entity-driven commands.
void check_entity_type(int32_t kw, int32_t r, int32_t type) {
    // Accepts type 2 and types 6 to 9; anything else is reported at the first field.
    if (type != 2 && (type < 6 || type > 9)) korvane::error1(kw, r, 1, 1, 11, 1, type, 0, 0);
}

}  // namespace

// Draws the largest flaw of a volume whose flaw density is a * exp(b * d) below d_max, by solving
// for the damage above which -ln(u) flaws are expected. A u near 1 or a larger volume moves the
// result towards d_max.
double volume_law(float u, double volume, double a, double b, double d_max) {
    if (u == 0.0f) return 0.0;
    const double flaws = -static_cast<double>(std::log(u));
    // Written as a negated comparison so that a product that is not a number is turned away
    // together with zero and negative ones.
    const double av = a * volume;
    if (!(av > 0.0)) return 0.0;
    double d;
    // With d_max = 0.5, a * volume = 10 and u = 0.1, flaws is 2.303, and b = 0 gives 0.5 - 0.230 =
    // 0.270. With b = 2 the logarithm is taken of 0.368 + 0.461 = 0.828, which gives 0.094. A
    // negative b can make that argument negative; the result is then not finite and becomes 0.
    if (b == 0.0) d = d_max - flaws / av;
    else d = -(1.0 / b) * std::log(std::exp(-b * d_max) + (b / av) * flaws);
    return std::isfinite(d) ? std::max(d, 0.0) : 0.0;
}

// The same law for an arbitrary density: integrates it downwards from d_max until the expected
// number of flaws per volume equals -ln(u) / volume. If the density runs out before that, the
// damage is 0.
double function_law(float u, double volume, double d_max, double (*density)(double, void*), void* data) {
    if (u == 0.0f) return 0.0;
    double d = d_max;
    double g = density(d, data);
    if (d <= 0.0) return 0.0;
    const double target = -static_cast<double>(std::log(u)) / volume;
    // A hundredth of d_max per step; the trapezoid reuses the density from the end of the step
    // before, so a step costs one evaluation.
    const double h = d_max / 100.0;
    double count = 0.0;
    do {
        d -= h;
        const double g1 = density(d, data);
        const double m = 0.5 * h * (g + g1);
        count += m;
        g = g1;
        if (count > target) {
            // Steps back by the overshot fraction of the last slice. With a constant density of
            // 10, d_max = 1 and a target of 0.25 the sum passes 0.2 and reaches 0.3 at d = 0.97,
            // and half a step back gives 0.975. m cannot be 0 here, because this slice carried the
            // sum over the target.
            d += h * (count - target) / m;
            break;
        }
    } while (d > 0.0);
    return std::max(d, 0.0);
}

// A Weibull law in which a small u means high damage, the reverse of volume_law. With a = 0.5, b =
// 2, area = 1 and u = 0.5, x is 0.833 and the damage 0.584. u = 1 would take the logarithm of 0
// and is answered first. b must not be 0, which the caller checks.
double surface_law(float u, double area, double a, double b, double d_max) {
    if (u == 1.0f) return 0.0;
    const double x = std::pow(-std::log(1.0 - static_cast<double>(u)) / area, 1.0 / b);
    const double d = 1.0 - a * x;
    if (std::isnan(d)) return 0.0;
    return std::min(std::max(d, 0.0), d_max);
}

double yield_law(float u, double volume, double a, double m, double s_min, double s_max) {
    // u = 0 gives x = 0, so the level is the lower bound, not 0.
    const double x = u == 0.0f ? 0.0 : std::pow(-std::log(1.0 - static_cast<double>(u)) / volume, 1.0 / m);
    // A Weibull strength, cut to the given range: a = 500, m = 2, volume = 1 and u = 0.5 give 416.
    // The lower bound is applied last and wins if the two bounds cross.
    const double s = a * x;
    if (std::isnan(s)) return s_min;
    return std::max(std::min(s, s_max), s_min);
}

// Sets the generator up on the first draw after random_seeded was cleared and simply continues the
// sequence afterwards. The law of that first draw decides the set-up, so the order in which the
// commands run affects the numbers.
float draw(Law law) {
    if (iglobal(w::random_seeded) == 0) {
        iglobal(w::random_seeded) = 1;
        double v = 0.0;
        int pos = 1;
        // The name is padded with blanks to the 20 characters that are passed as its length.
        char text[21] = "%seed               ";
        get_variable_value(text, pos, 1, 20, v, 2, 20);
        const int32_t seed = static_cast<int32_t>(std::lround(v));
        // The volume and function laws restart the generator from the seed; the surface and yield
        // laws go on from its present state. The number of values thrown away also depends on the
        // law, so both choices are part of reproducing a run.
        if (law == Law::volume || law == Law::function) reseed_random_generator(seed);
        const int discard = law == Law::volume ? 10 : law == Law::surface ? 4 : 0;
        for (int k = 0; k < discard; ++k) next_random_uniform();
    }
    return next_random_uniform();
}

void Grid::cell(const double* x, int32_t* c) const {
    for (int a = 0; a < 3; ++a) {
        // An axis of zero width has no cells to tell apart, so the division is avoided and cell 0
        // is used. Points may lie outside the box, which is built from element centres, hence the
        // limits passed on the next line.
        const double t = width[a] > 0.0 ? std::floor((x[a] - low[a]) / width[a]) : 0.0;
        c[a] = korvane::bucket_cell(t, 0, n[a] - 1);
    }
}

// Reads the first centre without a check, so count must be at least 1; the callers return or move
// on when their list is empty.
Grid make_grid(const double* centres, int64_t count, double radius) {
    Grid g;
    double lo[3] = {centres[0], centres[1], centres[2]}, hi[3] = {centres[0], centres[1], centres[2]};
    for (int64_t k = 1; k < count; ++k)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], centres[3 * k + a]);
            hi[a] = std::max(hi[a], centres[3 * k + a]);
        }
    const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    double length[3];
    for (int a = 0; a < 3; ++a) {
        // The margin is a share of the largest extent, so a flat or straight arrangement still
        // gets some length along its thin axes. It stays zero when all centres coincide.
        lo[a] -= 0.001 * extent;
        hi[a] += 0.001 * extent;
        length[a] = hi[a] - lo[a];
    }
    const double box = length[0] * length[1] * length[2];
    // The cell edge aims at one element per cell on average but is not smaller than the radius,
    // which limits how many cells a search has to visit.
    const double size = std::max(std::cbrt(box / static_cast<double>(std::max<int64_t>(count, 1))), std::fabs(radius));
    for (int a = 0; a < 3; ++a) {
        g.low[a] = lo[a];
        // A cell edge of zero (no extent and no radius) leaves one cell.
        const double cells = size > 0.0 ? std::floor(length[a] / size) + 1.0 : 1.0;
        // At least one and at most 1000 cells are requested per axis. The width is then fitted to
        // the box: a length of 10 with an edge of 3 gives 4 cells of 2.5.
        g.n[a] = korvane::bucket_cell(cells, 1, 1000);
        g.width[a] = length[a] / g.n[a];
    }
    return g;
}

void initial_damage_distribution(int32_t pass) {
    // Clearing the flag makes the next draw set the generator up again, so the numbers do not
    // depend on what was drawn before this call.
    iglobal(w::random_seeded) = 0;
    const int32_t count = records(kRandom);
    bool titled = false;
    for (int32_t r = 1; r <= count; ++r) {
        RandomRecord c = random_record(r);
        // References to functions and curves are resolved in every pass, so a bad id is reported
        // even in a pass that applies nothing.
        if (c.function_id != 0) c.function = curve_index(kRandom, r, 1, 3, c.function_id);
        if (c.cid != 0) c.curve = curve_index(kRandom, r, 1, 7, c.cid);
        if (pass != 1) continue;  // the element pass draws for every record
        // Only elements take the damage: a node, node set, every part or the
        // smoothed particles as the entity would be read and given nothing.
        check_entity_type(kRandom, r, c.type);
        // Such a record describes no flaws. It is skipped before it can draw, so it does not shift
        // the numbers of the records after it.
        if ((c.function == 0 && c.a == 0.0) || c.d_max == 0.0) continue;
        if (c.did < 0 || c.did > 2) korvane::error1(kRandom, r, 1, 8, 603, 1, c.did, 0, 0);
        if (c.radius < 0.0) korvane::error0(kRandom, r, 1, 6, 604, 1);
        if (!titled) {
            korvane::write_iinfo("[ INITIAL DAMAGE RANDOM ]", 0, 25, 0);
            korvane::write_blank();
            titled = true;
        }
        echo_random(r, c);
        if (c.type == 2 || (c.type >= 6 && c.type <= 9)) random_element_pass(r, c);
    }
}

void initial_damage_function() {
    const int32_t count = records(kFunction);
    for (int32_t r = 1; r <= count; ++r) {
        const int32_t type = record_int(kFunction, 1, r), id = record_int(kFunction, 2, r);
        const int32_t fid = record_int(kFunction, 3, r);
        // A record that names no function has nothing to evaluate.
        const int32_t fn = curve_index(kFunction, r, 1, 3, fid);
        check_entity_type(kFunction, r, type);
        const std::vector<int> marks = mark_entity(kFunction, r, type, id);
        int64_t reached = 0, held = 0;
        for_each_solid([&](int32_t e, int32_t f) {
            // Only the corner nodes must be marked here, whereas the random command asks for all
            // nodes.
            if (!nodes_marked(marks, e, f, db_family_corners[f])) return;
            ++reached;
            held += holds_damage(e, f, 0);
            for (int32_t i = 1; i <= points_of(f); ++i) {
                double x[3];
                ip_coord(e, f, i, x);
                for (int a = 0; a < 3; ++a) {
                    // The function takes the position from engine variables and not from its
                    // argument, so both sets, 152 to 154 and 176 to 178, must be filled before the
                    // call for this point. The abscissa passed is a plain 0.
                    curve_engine_variable(152 + a, x[a]);
                    curve_engine_variable(176 + a, x[a]);
                }
                add_damage_level(e, f, i, curve_at(fn, 0.0), 0);
            }
        });
        warn_unheld(kFunction, r, reached, held);
        // No record is skipped in this loop, so the first one is certain to print the title.
        if (r == 1) {
            korvane::write_iinfo("[ INITIAL DAMAGE FUNCTION ]", 0, 27, 0);
            korvane::write_blank();
        }
        echo_i("  COMMAND ID", r);
        echo_c("  Entity type", entity_name(type));
        echo_i("  Entity ID", id);
        echo_i("  fid", fid);
        korvane::write_blank();
    }
}

void initial_damage_distribution_surface() {
    const int32_t count = records(kSurface);
    for (int32_t r = 1; r <= count; ++r) {
        const int32_t type = record_int(kSurface, 1, r), id = record_int(kSurface, 2, r);
        const int32_t cid = record_int(kSurface, 3, r);
        const double a = record_real(kSurface, 1, r), b = record_real(kSurface, 2, r);
        const double d_max = record_real(kSurface, 3, r), radius = record_real(kSurface, 4, r);
        const int32_t curve = cid != 0 ? curve_index(kSurface, r, 1, 7, cid) : 0;
        if (a == 0.0 || d_max == 0.0) continue;
        check_entity_type(kSurface, r, type);
        if (b == 0.0) korvane::error0(kSurface, r, 1, 4, 605, 1);
        if (radius < 0.0) korvane::error0(kSurface, r, 1, 6, 604, 1);
        const std::vector<int> marks = mark_entity(kSurface, r, type, id);
        // Exterior faces whose nodes are all marked (and not split open).
        const int32_t faces = iglobal(w::face_count);
        // Indexed by face number from 1, with entry 0 unused. A face stays at 0 unless it passes
        // the tests below.
        std::vector<char> surface(static_cast<size_t>(faces) + 1, 0);
        const auto ext = db_segment(ip_face_ext);
        const bool split = iglobal(w::split_group_count) > 0;
        for (int32_t F = 1; F <= faces && F <= ext.count; ++F) {
            if (ext(F) != 1) continue;
            // With node splitting active, a face that has a split neighbour entry is not treated
            // as part of the original surface.
            if (split && db_word(ip_split_face_neigh, F) >= 1) continue;
            int32_t nodes[16];
            get_face_nodes(F, nodes);
            bool all = true;
            for (int k = 0; k < 4 && all; ++k) {
                // A triangular face has no fourth node; its third is tested again in that place.
                const int32_t n = k == 3 && nodes[3] == 0 ? nodes[2] : nodes[k];
                all = n >= 1 && marks[static_cast<size_t>(n - 1)] != 0;
            }
            surface[static_cast<size_t>(F)] = all ? 1 : 0;
        }
        // Finds up to three exterior faces of a point with their areas and sets those outside the
        // marked surface to 0. Callers can then take any nonzero face as selected, and the return
        // value tells whether one is left.
        auto on_surface = [&](int32_t e, int32_t f, int32_t i, double* area, int32_t* face) {
            ip_external_face(e, f, i, face, area);
            bool any = false;
            for (int k = 0; k < 3; ++k) {
                if (face[k] >= 1 && surface[static_cast<size_t>(face[k])]) any = true;
                else face[k] = 0;
            }
            return any;
        };
        std::vector<Element> counted;
        int64_t reached = 0, held = 0;
        for_each_solid([&](int32_t e, int32_t f) {
            bool touches = false;
            const int32_t corners = std::min(kCornerPoints[f], points_of(f));
            for (int32_t i = 1; i <= corners; ++i) {
                int32_t face[3];
                double area[3];
                if (!on_surface(e, f, i, area, face)) continue;
                touches = true;
                double d = 0.0;
                // A point on an edge or corner draws once for each selected face, with that face's
                // area, and keeps the worst damage.
                for (int k = 0; k < 3; ++k)
                    if (face[k] != 0) d = std::max(d, surface_law(draw(Law::surface), area[k], a, b, d_max));
                // Set even when the damage is 0, so a surface point gets the curve's level for
                // undamaged material as well.
                if (curve != 0) set_sigy_level(e, f, i, curve_at(curve, d));
                if (d != 0.0) add_damage_level(e, f, i, d, 0);
            }
            if (touches) {
                ++reached;
                held += holds_damage(e, f, 0);
            }
            // Elements that touch the surface are collected once, after their points are done, and
            // the smoothing is confined to them.
            if (touches && radius != 0.0) counted.push_back({e, f});
        });
        warn_unheld(kSurface, r, reached, held);
        if (counted.empty()) continue;
        const std::vector<double> centres = centres_of(counted);
        const Grid g = make_grid(centres.data(), static_cast<int64_t>(counted.size()), radius);
        const Buckets bk = bucket(g, centres);
        const Points p = gather(counted, [](int32_t e, int32_t f, int32_t i) { return damage_value(e, f, i, 0); });
        // Only points on the surface are raised, but they look at all points of the collected
        // elements. The search covers the cell of the element's centre and one cell to either
        // side.
        const std::vector<double> v = neighbourhood(
            counted, p, g, bk, centres, false, 1, 1, true, [](size_t, size_t) { return true; },
            [&](size_t k, int32_t i) {
                int32_t face[3];
                double area[3];
                return on_surface(counted[k].e, counted[k].f, i, area, face);
            },
            [&](size_t) { return radius; });
        for (size_t k = 0; k < counted.size(); ++k)
            for (int64_t i = p.first[k]; i < p.first[k + 1]; ++i) {
                const int32_t ip = static_cast<int32_t>(i - p.first[k] + 1);
                const double vi = v[static_cast<size_t>(i)];
                // For points that were not raised the difference is 0. The yield level is
                // nevertheless set from the curve for all points of the element, including those
                // off the surface.
                add_damage_level(counted[k].e, counted[k].f, ip, vi - p.value[static_cast<size_t>(i)], 0);
                if (curve != 0) set_sigy_level(counted[k].e, counted[k].f, ip, curve_at(curve, vi));
            }
    }
}

void initial_sigy_distribution() {
    const int32_t count = records(kYield);
    if (count < 1) return;
    // Parts each record names, checked once in deck order.
    const int32_t parts = std::max(iglobal(w::part_count), 1);
    // Entry 0 means that no record names the part. When several records name it, the first one
    // keeps it and the later ones have no effect there.
    std::vector<int32_t> owner(static_cast<size_t>(parts) + 1, 0);  // first record per internal part
    for (int32_t r = 1; r <= count; ++r) {
        const int32_t type = record_int(kYield, 1, r), id = record_int(kYield, 2, r);
        const double a = record_real(kYield, 1, r), m = record_real(kYield, 2, r);
        const double radius = record_real(kYield, 5, r);
        std::vector<int> list;
        if (type == 6) {
            const int32_t p = part_u2i(id, 0);
            if (p == 0) korvane::error1(kYield, r, 1, 2, 1, 1, id, 0, 0);
            list.push_back(p);
        } else if (type == 7) {
            // The set lists user ids, which are converted to internal numbers; an id without a
            // part is passed over.
            std::vector<int> users(static_cast<size_t>(parts) + 1, 0);
            int n = 0, set = id;
            mark_parts_in_set(users.data(), n, set, 0);
            if (set == -1) korvane::error1(kYield, r, 1, 2, 2, 1, id, 0, 0);
            for (int k = 0; k < n; ++k)
                if (const int32_t p = part_u2i(users[static_cast<size_t>(k)], 0); p != 0) list.push_back(p);
        } else {
            korvane::error1(kYield, r, 1, 1, 11, 1, type, 0, 0);
        }
        // m is used as 1 / m in the law, so it must be positive, unless a = 0 switches the draw
        // off.
        if (a != 0.0 && !(m > 0.0)) korvane::error0(kYield, r, 1, 4, 606, 1);
        if (radius < 0.0) korvane::error0(kYield, r, 1, 7, 604, 1);
        for (int32_t p : list)
            if (p >= 1 && p <= parts && owner[static_cast<size_t>(p)] == 0) owner[static_cast<size_t>(p)] = r;
    }
    std::vector<Element> counted;
    std::vector<double> radius_of;  // per counted element, the radius of its part's record
    std::vector<int64_t> reached(static_cast<size_t>(count) + 1, 0), held(static_cast<size_t>(count) + 1, 0);
    double r_max = 0.0;
    for_each_solid([&](int32_t e, int32_t f) {
        const int32_t part = element_pid(e, f);
        const int32_t r = part >= 1 && part <= parts ? owner[static_cast<size_t>(part)] : 0;
        if (r == 0) return;
        ++reached[static_cast<size_t>(r)];
        held[static_cast<size_t>(r)] += holds_level(e, f);
        const double a = record_real(kYield, 1, r), m = record_real(kYield, 2, r);
        const double s_min = record_real(kYield, 3, r);
        // An upper bound of 0 stands for no bound and is replaced by a very large number.
        const double s_max = record_real(kYield, 4, r) != 0.0 ? record_real(kYield, 4, r) : 1.0e20;
        const double radius = record_real(kYield, 5, r);
        // Registered before the test on a, so a record with a = 0 and a radius draws nothing but
        // still smooths the levels already stored.
        if (radius != 0.0) {
            counted.push_back({e, f});
            radius_of.push_back(radius);
            // The grid is shared by all records, so it is sized for the largest radius, while the
            // distance test uses the radius of the element's own record.
            r_max = std::max(r_max, radius);
        }
        if (a == 0.0) return;
        // Unlike the damage commands, all integration points draw here, each with its own volume.
        for (int32_t i = 1; i <= points_of(f); ++i)
            set_sigy_level(e, f, i, yield_law(draw(Law::yield), ip_volume(e, f, i), a, m, s_min, s_max));
    });
    for (int32_t r = 1; r <= count; ++r) warn_unheld(kYield, r, reached[static_cast<size_t>(r)], held[static_cast<size_t>(r)]);
    if (counted.empty()) return;
    // Smoothing: every point takes the smallest level of its part within R.
    const std::vector<double> centres = centres_of(counted);
    const Grid g = make_grid(centres.data(), static_cast<int64_t>(counted.size()), r_max);
    const Buckets b = bucket(g, centres);
    const Points p = gather(counted, [](int32_t e, int32_t f, int32_t i) { return sigy_level(e, f, i); });
    std::vector<int32_t> part_of(counted.size());
    // Part numbers are looked up once because the pair test below runs for each pair of
    // neighbouring elements. It keeps a weak spot from spreading into another part.
    for (size_t k = 0; k < counted.size(); ++k) part_of[k] = element_pid(counted[k].e, counted[k].f);
    const std::vector<double> v = neighbourhood(
        counted, p, g, b, centres, false, 1, 1, false, [&](size_t k, size_t m) { return part_of[k] == part_of[m]; },
        [](size_t, int32_t) { return true; }, [&](size_t k) { return radius_of[k]; });
    // Levels are written as values and not as differences, since set_sigy_level replaces what is
    // stored.
    for (size_t k = 0; k < counted.size(); ++k)
        for (int64_t i = p.first[k]; i < p.first[k + 1]; ++i)
            set_sigy_level(counted[k].e, counted[k].f, static_cast<int32_t>(i - p.first[k] + 1),
                           v[static_cast<size_t>(i)]);
}

void random_flow_stress_variation() {
    constexpr int32_t kFlow = 236;
    const int32_t count = records(kFlow);
    if (count < 1) return;
    // Re-seeded from the seed parameter, ten numbers discarded, whatever ran before.
    double seed = 0.0;
    int pos = 1;
    char text[21] = "%seed               ";
    get_variable_value(text, pos, 1, 20, seed, 2, 20);
    reseed_random_generator(static_cast<int32_t>(std::lround(seed)));
    for (int k = 0; k < 10; ++k) next_random_uniform();
    // Marks the generator as set up, so a later draw continues this sequence unless the flag is
    // cleared first.
    iglobal(w::random_seeded) = 1;
    bool titled = false;
    for (int32_t r = 1; r <= count; ++r) {
        const int32_t type = record_int(kFlow, 2, r), id = record_int(kFlow, 3, r);
        const double alpha = record_real(kFlow, 1, r), v_ref = record_real(kFlow, 2, r), cap = record_real(kFlow, 3, r);
        // An unknown id gives 0 for both, and the record then selects no elements but is still
        // echoed.
        const int32_t material = type == 2 ? mat_u2i(id) : 0;
        const int32_t part = type == 6 ? part_u2i(id, 0) : 0;
        // Elements in increasing user id; every point of a selected element
        // draws one number, kept only by the flow-stress factor of type 50.
        if (material != 0 || part != 0) {
            // Going by user id makes the sequence independent of the internal numbering. Ids that
            // are not in use or belong to other families are passed over without a draw.
            for (int32_t user = 1; user <= iglobal(w::largest_element_id); ++user) {
                int32_t e = 0, f = 0;
                element_u2i(user, e, f);
                if (e < 1 || !is_solid_family(f)) continue;
                if (material != 0 ? element_mat_id(e, f) != material : element_pid(e, f) != part) continue;
                const bool hss = element_mat_type(e, f) == 50;
                for (int32_t i = 1; i <= points_of(f); ++i) {
                    const double volume = ip_volume(e, f, i);
                    // Drawn before the material test, so points of other material types use up a
                    // number too.
                    const float u = next_random_uniform();
                    if (!hss) continue;
                    // A scatter that can reach a factor of zero or below
                    // would leave the point without strength.
                    const double reach = std::sqrt(v_ref / volume) * alpha;
                    // Tested on the largest possible deviation and not on the number drawn, so the
                    // outcome does not depend on the seed. The negated comparison also catches a
                    // reach that is not a number.
                    if (!((cap > 0.0 ? std::min(cap, reach) : reach) < 1.0)) {
                        // A title takes a line of its own in the record and moves the data line
                        // reported in the message from 2 to 3.
                        const bool named = record_text(kFlow, 1, 160, r).find_first_not_of(' ') != std::string::npos;
                        korvane::error0(kFlow, r, named ? 3 : 2, cap > 0.0 ? 5 : 4, 911, 1);
                    }
                    // Spreads u evenly over -reach to +reach. With v_ref / volume = 4, alpha = 0.3
                    // and u = 0.25 the deviation is -0.3 and the factor 0.7; a cap of 0.2 cuts it
                    // to -0.2 and gives 0.8. Smaller points scatter more.
                    double dev = (2.0 * u - 1.0) * std::sqrt(v_ref / volume) * alpha;
                    if (cap > 0.0 && std::fabs(dev) > cap) dev = std::copysign(cap, dev);
                    store_history_variable(e, f, i, 24, 1.0 + dev);
                }
            }
        }
        if (!titled) {
            korvane::write_iinfo("[ RANDOM FLOW STRESS VARIATION ]", 0, 32, 0);
            korvane::write_blank();
            titled = true;
        }
        std::string title = record_text(kFlow, 1, 160, r);
        title.erase(title.find_last_not_of(' ') + 1);
        echo_i("  COMMAND ID", record_int(kFlow, 1, r));
        echo_c("  TITLE", title.empty() ? std::string("-no title-") : title);
        echo_c("  Entity type", entity_name(type));
        echo_i("  Entity ID", id);
        echo_r("  alpha", alpha);
        echo_r("  V_ref", v_ref);
        echo_r("  cap", cap);
        korvane::write_blank();
    }
}

}  // namespace initial_damage
