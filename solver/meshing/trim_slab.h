// *TRIM_SLAB: once during the run, when its function of time turns positive,
// a command cuts its parts flat along the plane through the origin of its
// coordinate system normal to the system's local x axis: the material beyond
// the plane leaves the model, the uncovered nodes are pulled onto the plane,
// the nodes near the cut are smoothed, the state is carried onto the
// reshaped elements, they take their new shape as stress-free, and sensors
// of removed elements move to a surviving one.
#pragma once

#include <cstdint>
#include <vector>

// Set-up: checks and echoes every command ("[ TRIM SLAB ]") and stores its
// slab record (ip_trim_islab, 100 words per command); sets the command count
// (iglobal 1975).
void init_trim_slab();

// Per step, after the contact step has been joined: carries out every
// waiting command whose function is positive now.
void trim_slab();

// Ten sweeps of weighted smoothing of the new positions (3 per node) of the
// nodes of mark 1 that are not cut, surface nodes kept in their tangent plane
// and nodes on a surface edge on that edge.
void trim_slab_smooth(double* x, const std::vector<int32_t>& mark, const std::vector<int32_t>& cut,
                      const std::vector<double>& weight);

// Stresses and history variables of the elements with a corner of mark 1
// mapped from their old configuration (ip_node_coord) onto the new one that
// the caller has put into ip_node_ini_coord.
void trim_slab_map(const std::vector<int32_t>& mark);
