#pragma once
// The store arrays the heat routines walk every heat step, fetched once per
// call: point temperatures (state variables), point volumes, element masses,
// failure flags, parts and materials of the solid families. The loops index
// these arrays directly instead of looking each value up through the store.
#include <cstdint>

// One solid family's arrays (nullptr when the family has no elements).
struct ThermalFamily {
  double* history = nullptr;        // state variables, all elements
  const int64_t* lochis = nullptr;  // first state variable of each element (from 1)
  const double* volume = nullptr;   // per point
  const double* mass = nullptr;     // per element
  const int32_t* fail = nullptr;    // per element
  const int32_t* pid = nullptr;     // per element
  float* eint = nullptr;            // per point
  int32_t elements = 0;
  int32_t points = 0;  // per element
};

// The temperatures of one element: point p (from 1) at first[(p - 1) * stride].
struct PointTemperatures {
  double* first = nullptr;
  int32_t stride = 0;
  double& at(int32_t p) const { return first[int64_t{p - 1} * stride]; }
  explicit operator bool() const { return first != nullptr; }
};

struct ThermalView {
  ThermalFamily fam[10];
  const int32_t* part_matid = nullptr;
  const int32_t* mat_type = nullptr;
  const double* mat_parm = nullptr;
  int32_t parts = 0;
  int32_t materials = 0;

  // Material (from 1) of an element; 0 when it has none.
  int32_t material(int32_t e, int32_t f) const {
    const ThermalFamily& F = fam[f];
    if (F.pid == nullptr || e < 1 || e > F.elements) return 0;
    const int32_t p = F.pid[e - 1];
    if (p < 1 || p > parts || part_matid == nullptr) return 0;
    const int32_t m = part_matid[p - 1];
    return m >= 1 && m <= materials ? m : 0;
  }
  int32_t part(int32_t e, int32_t f) const {
    const ThermalFamily& F = fam[f];
    return F.pid != nullptr && e >= 1 && e <= F.elements ? F.pid[e - 1] : 0;
  }
  // Material record (200 reals, 0-based) of an element; nullptr without one.
  const double* parm(int32_t e, int32_t f) const {
    const int32_t m = material(e, f);
    return m != 0 && mat_parm != nullptr ? mat_parm + 200 * int64_t{m - 1} : nullptr;
  }
  int32_t type(int32_t e, int32_t f) const {
    const int32_t m = material(e, f);
    return m != 0 && mat_type != nullptr ? mat_type[m - 1] : 0;
  }
  bool failed(int32_t e, int32_t f) const { return fam[f].fail != nullptr && fam[f].fail[e - 1] == 1; }
  double volume(int32_t e, int32_t f, int32_t p) const {
    return fam[f].volume[int64_t{e - 1} * fam[f].points + (p - 1)];
  }
  double element_volume(int32_t e, int32_t f) const {
    const double* v = fam[f].volume + int64_t{e - 1} * fam[f].points;
    double s = 0.0;
    for (int32_t p = 0; p < fam[f].points; ++p) s += v[p];
    return s;
  }
  // Temperatures of an element at a given position among its state
  // variables (from 1); empty when its material keeps none there.
  PointTemperatures temperatures(int32_t e, int32_t f, int32_t position) const;
  // The temperatures at the position its material type keeps them.
  PointTemperatures temperatures(int32_t e, int32_t f) const;
};

// The arrays of the current store; fetch again after anything that may grow
// a heap.
ThermalView thermal_view();

// Heat capacity C = V rho c(T) of a point, for the exchanges of the contact
// and tie heat transfer: 1e50 in place of a capacity of exactly 0.
double exchange_capacity(const double* parm, double volume, double temperature);
