/*
 * Turns a cone of fragments into hit probabilities for the vital volumes and finds the point where
 * a trajectory with such a probability meets armour. vaa_fragment_apply_cone walks the grid cells
 * around the cone, passes each candidate face through the cone, area and visibility tests, and
 * adds the intensities per volume before updating the probability array.
 * vaa_fragment_store_hit_points reads that array, so it belongs after the cones. Both address
 * results as t - 1 + N * v, with t from 1 and v from 0. The stamps in SpallData change with every
 * cone, so one instance must not serve two cones at once.
 */
#include "solver/vaa/vaa_spall.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"

namespace vaa {

namespace {

// Ceiling for intensities and their sums, which are handed on as float.
constexpr double kFloatMax = 3.4028235e38;

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Returns the 1-based cell number in the same x-fastest order that the cell lists use. With limits
// 0 and 10 and 5 cells, 4.5 falls in cell 3, while exactly 10 would give cell 6 and counts as
// outside. On false, cell is left unchanged.
bool in_grid(const SpallData& s, const double* p, int64_t& cell) {
  int64_t c[3];
  for (int d = 0; d < 3; ++d) {
    if (p[d] < s.gmin[d] || p[d] > s.gmax[d]) return false;
    const double edge = (s.gmax[d] - s.gmin[d]) / s.cells[d];
    c[d] = static_cast<int64_t>(std::floor((p[d] - s.gmin[d]) / edge)) + 1;
    if (c[d] < 1 || c[d] > s.cells[d]) return false;
  }
  cell = c[0] + s.cells[0] * (c[1] - 1) + int64_t{s.cells[0]} * s.cells[1] * (c[2] - 1);
  return true;
}

// Samples the line between the two points and reports false at the first sample inside an armour
// element. For distance 100 and step 1 there are 9 intervals and the samples lie at 20, 30 and so
// on up to 90, so the stretch near the start and the end point itself are not tested.
bool face_visible(const SpallData& s, const double* from, const double* to, double step, int32_t first_id,
                  int32_t first_kind, int32_t second_id, int32_t second_kind) {
  const double v[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
  const double dist = std::sqrt(dot(v, v));
  const int64_t n = vaa_fragment_visibility_steps(dist, step);
  // Lines no longer than ten steps count as visible. This also catches a zero distance before the
  // division below.
  if (n == 0) return true;
  const double u[3] = {v[0] / dist, v[1] / dist, v[2] / dist};
  double xi[4];
  for (int64_t i = 1; i <= n - 1; ++i) {
    const double sd = static_cast<double>(i) * (dist - 10.0 * step) / static_cast<double>(n) + 10.0 * step;
    const double p[3] = {from[0] + sd * u[0], from[1] + sd * u[1], from[2] + sd * u[2]};
    int64_t cell = 0;
    if (!in_grid(s, p, cell)) continue;
    for (int32_t q = s.grid.begin(cell); q < s.grid.end(cell); ++q) {
      const int32_t k = s.grid.entry(q);
      int32_t id = s.grid.id(k);
      const int32_t kind = s.grid.kind(k);
      if (id == 0) continue;
      id = std::abs(id);
      // The elements at both ends are exempt, otherwise a face could be hidden by its own element.
      // Numbers repeat between families, so the kind has to match too.
      if ((id == first_id && kind == first_kind) || (id == second_id && kind == second_kind)) continue;
      const int32_t part = element_pid(id, kind);
      // The part must be valid before it indexes armour_parts, and the cheap box test spares most
      // calls of element_inside.
      if (part < 1 || s.armour_parts[part] == 0 || s.grid.outside_box(k, p)) continue;
      int32_t in = 0;
      xi[0] = xi[1] = xi[2] = xi[3] = 0.0;
      element_inside(id, kind, p, 1e-8, u, 0, xi, in);
      if (in != 0) return false;
    }
  }
  return true;
}

}  // namespace

// Equal thickness and capacity count as perforated.
bool vaa_fragment_perforated(float thickness, float capacity) { return thickness <= capacity; }

// The axis may have any positive length, and angle is the full opening in degrees. With the apex
// at the origin, axis (0, 0, 2), height 10 and angle 90, the point (3, 0, 4) has axial distance 4
// and squared radial distance 25 - 16 = 9, below 16, so it is inside; (5, 0, 4) gives 25 and is
// outside. The tolerance grows with the dimensions.
bool vaa_fragment_point_in_cone(const double* apex, const double* axis, double height, double angle,
                                const double* point) {
  const double n = std::sqrt(dot(axis, axis));
  if (!(n > 0.0)) return false;
  const double w[3] = {point[0] - apex[0], point[1] - apex[1], point[2] - apex[2]};
  const double a = (axis[0] * w[0] + axis[1] * w[1] + axis[2] * w[2]) / n;
  const double tol = std::max({1.0, height, std::fabs(a)}) * 3.814697265625e-6;
  if (a < -tol || a > height + tol) return false;
  const double r = tol + std::max(a, 0.0) * std::tan(0.5 * angle * 3.1415927 / 180.0);
  const double q = std::max(dot(w, w) - a * a, 0.0);
  return q <= r * r;
}

// A face turned away from w gives zero. With unit vectors 60 degrees apart, an area of 2 counts as
// 1.
double vaa_fragment_projected_area(double area, const double* normal, const double* w) {
  return std::max(0.0, area * dot(normal, w));
}

// Divides the projected area by the disc the cone covers at that distance: angle 60 and distance 2
// give radius 1, so an area of 0.5 yields about 0.159. Using at least one step as distance avoids
// a vanishing disc at the apex.
double vaa_fragment_face_intensity(double a, double dist, double step, double angle) {
  if (a <= 0.0) return 0.0;
  const double rho = std::max(dist, step) * std::sin(0.5 * angle * 3.1415927 / 180.0);
  const double S = 3.1415927 * rho * rho;
  // For a disc below 1 the quotient could exceed the float range, so it is compared by
  // multiplication before dividing.
  if (std::isfinite(S) && S > 0.0 && (S >= 1.0 || a < S * kFloatMax)) return a / S;
  return kFloatMax;
}

int64_t vaa_fragment_visibility_steps(double dist, double step) {
  const double b = 10.0 * step;
  if (b < dist && b > 0.0) return static_cast<int64_t>(std::ceil((dist - b) / b));
  return 0;
}

float vaa_fragment_update_probability(float P, float s, float F, float c) {
  P = std::clamp(P, 0.0f, 1.0f);
  if (P < 1.0f && s > 0.0f && F > 0.0f && c > 0.0f) {
    float f = 1.0f;
    const bool finite = std::isfinite(s) && std::isfinite(F) && std::isfinite(c);
    // The product is tested in double first; if it would overflow or reach 1, or an input is
    // infinite, f keeps its value of 1.
    if (finite && !(double{s} * F > FLT_MAX) && !(double{s} * F >= 1.0 / c)) f = std::min(1.0f, s * F * c);
    P = std::clamp(P + (1.0f - P) * f, 0.0f, 1.0f);
  }
  return P;
}

void vaa_fragment_apply_cone(SpallData& s, const double* apex, const double* direction, double step,
                             double ANG, double H, double F, int32_t source_element, int32_t source_kind, int64_t t,
                             int64_t N, float* probability) {
  const int32_t V = s.nvv;
  if (F <= 0.0 || V < 1) return;
  auto P = [&](int32_t v) -> float& { return probability[t - 1 + N * v]; };
  std::vector<char> act(static_cast<size_t>(V), 0);
  bool any = false;
  for (int32_t v = 0; v < V; ++v) {
    // Volumes without sensitivity or already at probability 1 cannot change, so they are left out,
    // and the cone is dropped when none remain.
    act[static_cast<size_t>(v)] = s.sensitivity[v] > 0.0f && P(v) < 1.0f;
    any = any || act[static_cast<size_t>(v)];
  }
  if (!any) return;
  const double L = std::sqrt(dot(direction, direction));
  if (!(L > 0.0)) return;
  const double u[3] = {direction[0] / L, direction[1] / L, direction[2] / L};
  // The factor converts the full angle in degrees to half of it in radians, giving the radius of
  // the cone's base.
  const double R = H * std::tan(ANG * 0.0087266);
  double lo[3], hi[3];
  for (int d = 0; d < 3; ++d) {
    if (!std::isfinite(R)) {
      lo[d] = s.gmin[d], hi[d] = s.gmax[d];
    } else {
      lo[d] = std::min(apex[d], apex[d] + H * u[d]) - R;
      hi[d] = std::max(apex[d], apex[d] + H * u[d]) + R;
    }
  }
  int64_t a[3], b[3];
  for (int d = 0; d < 3; ++d) {
    const double edge = (s.gmax[d] - s.gmin[d]) / s.cells[d];
    // The range is one cell wider on either side: with edge 2 and origin 0, a coordinate of 4.5
    // lies in cell 3, but the range starts at 2 or ends at 4.
    a[d] = std::max<int64_t>(1, static_cast<int64_t>(std::floor((lo[d] - s.gmin[d]) / edge)));
    b[d] = std::min<int64_t>(s.cells[d], static_cast<int64_t>(std::floor((hi[d] - s.gmin[d]) / edge)) + 2);
    if (b[d] < a[d]) return;
  }
  // A new stamp marks all elements and faces as unvisited without clearing the arrays. Once the
  // counter is below 1, old marks could match again, so they are wiped and counting restarts.
  if (++s.stamp < 1) {
    std::fill(s.element_stamp.begin(), s.element_stamp.end(), 0);
    std::fill(s.face_stamp.begin(), s.face_stamp.end(), 0);
    s.stamp = 1;
  }
  std::vector<double> sum(static_cast<size_t>(V), 0.0);
  int32_t faces[8];
  for (int64_t k = a[2]; k <= b[2]; ++k)
    for (int64_t j = a[1]; j <= b[1]; ++j)
      for (int64_t i = a[0]; i <= b[0]; ++i) {
        const int64_t cell = i + s.cells[0] * (j - 1) + int64_t{s.cells[0]} * s.cells[1] * (k - 1);
        for (int32_t q = s.grid.begin(cell); q < s.grid.end(cell); ++q) {
          const int32_t e = s.grid.entry(q);
          // An element is listed in every cell it reaches; the stamp lets it be handled once per
          // cone.
          if (e < 1 || e > s.grid.elements || s.element_stamp[static_cast<size_t>(e)] == s.stamp) continue;
          s.element_stamp[static_cast<size_t>(e)] = s.stamp;
          const int32_t id = std::abs(s.grid.id(e)), kind = s.grid.kind(e);
          if (id == 0) continue;
          const int32_t p = element_pid(id, kind);
          if (p < 1 || p >= s.rows) continue;
          bool wanted = false;
          for (int32_t v = 0; v < V && !wanted; ++v) wanted = act[static_cast<size_t>(v)] && s.volume_part[p + s.rows * v] != 0;
          if (!wanted) continue;
          int32_t count = 0;
          element_face_list(id, kind, faces, count);
          for (int32_t m = 0; m < count; ++m) {
            const int32_t f = faces[m];
            // A face shared by two elements must add its area once only.
            if (f <= 0 || s.face_ext[f - 1] == 0 || s.face_stamp[static_cast<size_t>(f)] == s.stamp) continue;
            s.face_stamp[static_cast<size_t>(f)] = s.stamp;
            const double* C = s.face_center + 3 * int64_t{f - 1};
            // The centre decides for the whole face, so a face cut by the cone's edge counts fully
            // or not at all.
            if (!vaa_fragment_point_in_cone(apex, u, H, ANG, C)) continue;
            const double wv[3] = {apex[0] - C[0], apex[1] - C[1], apex[2] - C[2]};
            const double dist = std::sqrt(dot(wv, wv));
            // If the centre coincides with the apex there is no direction between them, and the
            // reversed axis stands in.
            double w[3] = {-u[0], -u[1], -u[2]};
            if (dist > 0.0) w[0] = wv[0] / dist, w[1] = wv[1] / dist, w[2] = wv[2] / dist;
            const double area = vaa_fragment_projected_area(s.face_area[f - 1], s.face_norm + 3 * int64_t{f - 1}, w);
            if (!(area > 0.0)) continue;
            // The sight line is the costliest test, so it comes after the others.
            if (!face_visible(s, apex, C, step, source_element, source_kind, id, kind)) continue;
            const double c = vaa_fragment_face_intensity(area, dist, step, ANG);
            for (int32_t v = 0; v < V; ++v)
              if (act[static_cast<size_t>(v)] && s.volume_part[p + s.rows * v] == 1) {
                double& x = sum[static_cast<size_t>(v)];
                x = x + c >= kFloatMax ? kFloatMax : x + c;
              }
          }
        }
      }
  // The sum is applied once per volume because separate updates would differ: two shares of 0.25
  // give 0.5 together but 0.4375 one after the other.
  for (int32_t v = 0; v < V; ++v)
    if (sum[static_cast<size_t>(v)] > 0.0)
      P(v) = vaa_fragment_update_probability(P(v), s.sensitivity[v], static_cast<float>(F),
                                             static_cast<float>(sum[static_cast<size_t>(v)]));
}

void vaa_fragment_store_hit_points(const SpallData& s, const float* probability, float* hit_coord, int64_t N,
                                   int32_t frames, int32_t n, const float* angles, const double* centre, double Rd,
                                   double Rt, int64_t samples, double step) {
  double xi[4];
  for (int32_t fr = 1; fr <= frames; ++fr) {
    const double psi = angles[2 * (fr - 1)] * 0.017453292519943295;
    const double theta = angles[2 * (fr - 1) + 1] * 0.017453292519943295;
    // The two angles, in degrees, give the frame's direction and two unit vectors across it; at 0
    // and 0 these are the x, y and z axes.
    const double d[3] = {std::cos(theta) * std::cos(psi), std::cos(theta) * std::sin(psi), std::sin(theta)};
    const double e1[3] = {-std::sin(psi), std::cos(psi), 0.0};
    const double e2[3] = {-std::sin(theta) * std::cos(psi), -std::sin(theta) * std::sin(psi), std::cos(theta)};
    for (int32_t j = 1; j <= n; ++j)
      for (int32_t k = 1; k <= n; ++k) {
        // Trajectories run by frame, then j, then k: with n = 4, frame 2, j = 3 and k = 1 give 16
        // + 8 + 1 = 25.
        const int64_t t = int64_t{fr - 1} * n * n + int64_t{j - 1} * n + k;
        bool carries = false;
        for (int32_t v = 0; v < s.nvv && !carries; ++v) carries = probability[t - 1 + N * v] > 0.0f;
        if (!carries) continue;
        // Offsets spread evenly from -Rt to Rt: n = 4 and Rt = 5 give -5, -1.67, 1.67 and 5. A
        // single trajectory runs through the centre.
        const double a = n < 2 ? 0.0 : (2.0 * (k - 1) / (n - 1) - 1.0) * Rt;
        const double b = n < 2 ? 0.0 : (2.0 * (j - 1) / (n - 1) - 1.0) * Rt;
        double S[3];
        for (int q = 0; q < 3; ++q) S[q] = centre[q] + 1.5 * Rd * d[q] + a * e1[q] + b * e2[q];
        bool done = false;
        for (int64_t i = 1; i <= samples && !done; ++i) {
          // The walk starts outside at 1.5 Rd and goes against d, so the stored point can lie up
          // to one step behind the true surface.
          const double p[3] = {S[0] - i * step * d[0], S[1] - i * step * d[1], S[2] - i * step * d[2]};
          int64_t cell = 0;
          if (!in_grid(s, p, cell)) continue;
          for (int32_t q = s.grid.begin(cell); q < s.grid.end(cell) && !done; ++q) {
            const int32_t kk = s.grid.entry(q);
            const int32_t id = s.grid.id(kk), kind = s.grid.kind(kk);
            // Negative numbers are target-only elements, which do not stop the walk here.
            if (id <= 0) continue;
            const int32_t part = element_pid(id, kind);
            if (part < 1 || part >= s.rows || s.armour_parts[part] == 0) continue;
            int32_t in = 0;
            xi[0] = xi[1] = xi[2] = xi[3] = 0.0;
            element_inside(id, kind, p, 1e-8, d, 0, xi, in);
            if (in == 0) continue;
            // The point is written for all volumes of the trajectory, including those with zero
            // probability. Without a hit the stored coordinates stay as they were.
            for (int32_t v = 0; v < s.nvv; ++v)
              for (int q2 = 0; q2 < 3; ++q2) hit_coord[3 * (t - 1 + N * v) + q2] = static_cast<float>(p[q2]);
            done = true;
          }
        }
      }
  }
}

}  // namespace vaa
