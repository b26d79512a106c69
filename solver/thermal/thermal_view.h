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
  const int32_t* node = nullptr;    // nodes of each element
  double* tstiff = nullptr;         // thermal stiffness per element
  const double* stress = nullptr;   // six per point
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
  const double* coord = nullptr;  // node coordinates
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
  // Pressure of a point: minus the mean of its normal stresses.
  double pressure(int32_t e, int32_t f, int32_t p) const {
    if (fam[f].stress == nullptr) return 0.0;
    const double* s = fam[f].stress + 6 * (int64_t{e - 1} * fam[f].points + (p - 1));
    return -(s[0] + s[1] + s[2]) / 3.0;
  }
  // Mean of an element's temperatures weighted by the points' volume shares.
  double mean_temperature(int32_t e, int32_t f, const PointTemperatures& T) const;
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
  // Centre of an element: the mean of its corner nodes.
  void centre(int32_t e, int32_t f, double* x) const;
};

// The arrays of the current store; fetch again after anything that may grow
// a heap.
ThermalView thermal_view();

// Heat capacity C = V rho c(T) of a point, for the exchanges of the contact
// and tie heat transfer: 1e50 in place of a capacity of exactly 0.
double exchange_capacity(const double* parm, double volume, double temperature);

// The face table as the heat routines read it.
struct ThermalFaces {
  const int32_t* f2 = nullptr;  // first side of each face in f3 (from 1), count + 1 entries
  const int32_t* f3 = nullptr;  // sides: element, family
  const int32_t* ext = nullptr;
  const double* area = nullptr;
  const double* normal = nullptr;
  const double* centre = nullptr;
  double* shield = nullptr;
  int64_t count = 0;
};
ThermalFaces thermal_faces();

// The points of a face's owner element next to the face: the owner is the
// face's first side, or the side after it when its exterior flag is -1.
struct FaceState {
  int32_t element = 0, family = 0, local = 0, count = 0;
  int32_t ip[16] = {};
  PointTemperatures T;
  const double* parm = nullptr;
};
// False when the owner keeps no temperatures or the face has no points.
bool face_state(const ThermalView& v, const ThermalFaces& F, int32_t face, FaceState& s);
// Local face number (1 to 6) of a face in one of its side elements; 0 when
// the element does not have it.
int32_t local_face_of(int32_t element, int32_t family, int32_t face);
