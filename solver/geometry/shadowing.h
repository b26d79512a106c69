// Faces exposed to a point source (direct, or once reflected by a plane),
// and the ray/triangle test behind it.
#pragma once

// Line from origin along the unit direction against triangle (p1, p2, p3).
// hit is set to 1 on a hit (never cleared); mode 0 asks only whether the line
// meets the triangle, any other mode also needs the meeting point ahead of
// the origin and writes its distance. tolerance in area coordinates (0: 0.01).
void shadow_parloc_tri(const double* p1, const double* p2, const double* p3, const double* origin,
                       const double* direction, int& hit, int mode, double& distance, double tolerance);

// Model data read by the shadowing worker.
struct ShadowModel {
    const double* face_center = nullptr;  // three per face
    const double* face_norm = nullptr;    // three per face
    const double* face_area = nullptr;    // one per face
    const double* csys_rdat = nullptr;    // 100 per coordinate system
    const int* face1 = nullptr;           // six per face
    const double* node_coord = nullptr;   // three per node
    const int* sensor_idata = nullptr;    // 20 per sensor
    double* sensor_rdata = nullptr;       // 100 per sensor
    int sensors = 0;
};

// Faces of the list that the source does not reach are negated.
void shadowing_1(int csys, double* source, int* faces, int count, double& nearest, int mode,
                 const double* plane_point, double* axis, double grazing, int sensor_switch, double offset,
                 double factor, double* sensor_direction, int slot, double tolerance, const ShadowModel& model);
void shadowing(int csys, double* source, int* faces, int count, double& nearest, int mode,
               const double* plane_point, double* axis, double grazing, int sensor_switch, double offset,
               double factor, double* sensor_direction, int slot, double tolerance);
