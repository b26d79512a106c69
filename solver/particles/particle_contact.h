// Contacts of the particles with the structure faces of the domain: soil
// and smoothed particles by penalty, gas particles by reflection, and the
// loading of the structure by the face impulses. Internal to
// solver/particles.
#pragma once

#include <cstdint>
#include <vector>

#include "solver/particles/particle_arrays.h"

namespace pdomain {

// The domain's exterior faces for the contact on the GPU engine: 16 nodes
// per face counted from 0 (-1 beyond its count) in an order whose normal
// points out of the structure, the face type counted from 0 and the part
// counted from 0. False when a face is of no known type (the first such
// face in `face`).
bool contact_face_table(std::vector<int32_t>& nodes, std::vector<int32_t>& type, std::vector<int32_t>& part,
                        int32_t& face);

// Room the GPU engine's face contact needs for every face of the domain,
// exterior now or laid bare by erosion later: faces of a known type, their
// contact triangles and the triangles' face-node entries.
void contact_face_capacity(int32_t& faces, int32_t& triangles, int64_t& entries);
// The domain's exterior faces of now to the engine's face contact, which
// regroups its triangles on them in the next particle step. False when they
// do not fit the room of the set-up (faces or nodes made in the run).
bool hand_faces_to_gpu();
// With contact type 1 on the GPU engine: the impulses the particles gave
// the faces in the last particle step, booked for the blast-load export as
// the host contacts book theirs, and the export sampled.
void book_gpu_face_impulses_for_export();

// Soil (and smoothed) particles against the structure faces, before the
// particle-particle step; builds the face bucket grid of the step.
void particle_domain_ss(Arrays& A);
// Gas particles against the structure faces, then the face impulses of the
// step turned into node forces.
void particle_domain_gs(Arrays& A);

}  // namespace pdomain
