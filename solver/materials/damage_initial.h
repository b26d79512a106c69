#pragma once
// Initial damage and yield-stress distributions set before the first step:
// random damage from a flaw-density law (per element or per corner point,
// optionally smoothed over a radius), damage given by a function of the
// position, random damage of the points on an entity's surface, and random
// yield-stress levels from a Weibull law. All draws come from the shared
// generator, re-seeded from the parameter `seed` where the laws say so.
#include <cstdint>

namespace initial_damage {

// Laws of one draw u in [0, 1). Volume law: the largest flaw damage in a
// volume V for a flaw density A·exp(-B·D) per unit volume and damage, cut at
// D_max (B = 0 takes the limit of small B). Surface law: damage of a face
// of area S. Yield law: Weibull level in [s_min, s_max].
double volume_law(float u, double volume, double a, double b, double d_max);
double surface_law(float u, double area, double a, double b, double d_max);
double yield_law(float u, double volume, double a, double m, double s_min, double s_max);
// Function law: the damage above which the volume holds on average -ln u
// flaws of density f(D) (f evaluated by `density`, trapezoids of D_max/100).
double function_law(float u, double volume, double d_max, double (*density)(double, void*), void* data);

// Draw kinds; the first draw of a kind while the generator is not seeded
// seeds it as the kind requires (volume: re-seed and discard 10; function:
// re-seed; surface: discard 4; yield: nothing).
enum class Law { volume, function, surface, yield };
float draw(Law law);

// Points within `radius` of each other, sorted into a regular grid of the
// given element centres (cell edge at least `radius`).
struct Grid {
    double low[3] = {};
    double width[3] = {};
    int32_t n[3] = {1, 1, 1};
    // Cell (0-based per axis, clamped to the grid) of a position.
    void cell(const double* x, int32_t* c) const;
    int32_t index(const int32_t* c) const { return c[0] + n[0] * (c[1] + n[1] * c[2]); }
    int64_t cells() const { return int64_t{n[0]} * n[1] * n[2]; }
};
// Box of the centres enlarged by 0.001 of its largest extent on every side;
// cell size max((box volume / count)^(1/3), radius).
Grid make_grid(const double* centres, int64_t count, double radius);

// Set-up passes, in the order the pre-processing calls them. Element pass
// (pass 1) of *INITIAL_DAMAGE_RANDOM with its echo; pass 2 is the particle
// pass.
void initial_damage_distribution(int32_t pass);
void initial_damage_distribution_surface();
void initial_damage_function();
void initial_sigy_distribution();
// *RANDOM_FLOW_STRESS_VARIATION: a random flow-stress factor (state variable
// 24 of material type 50) per point, its scatter shrinking with the point
// volume; the generator is re-seeded from `seed` first.
void random_flow_stress_variation();

}  // namespace initial_damage
