// Small linear algebra of the solver core: 3-vectors, 3x3 matrices stored
// column by column (element (i, j), from 1, is value 3(j-1)+i), symmetric
// tensors as six reals xx, yy, zz, xy, yz, zx. Pure routines on caller storage.
#pragma once

// Vectors and matrices.
// c = a - b (3-vectors).
inline void sub(const double* a, const double* b, double* c) {
    c[0] = a[0] - b[0];
    c[1] = a[1] - b[1];
    c[2] = a[2] - b[2];
}
void normalize(double* v, double& length);
void cross(const double* a, const double* b, double* c);
double dot(const double* a, const double* b);
double dot6(const double* s, const double* t);
double determinant(const double* a);
double det_symm(const double* t);
void inv_3x3(const double* a, double* inv, double& det);
bool is_nan(double x);
// Smaller of a running minimum and a new value; a value that is not a number
// replaces the minimum and stays, so one anywhere in a loop is seen after it.
inline double min_keeping_nan(double running, double value) {
  return (value < running || value != value) ? value : running;
}

// Rotations; flag 1 selects the transpose of q.
void transform_vector(const double* v, double* vp, const double* q, int flag);
void transform_coordinate(const double* x, double* xp, const double* o, const double* q, int flag);
void transform_tensor(const double* t, const double* q, double& xx, double& yy, double& zz,
                      double& xy, double& yz, double& zx, int flag);
void transform_tensor2(const double* t, const double* q, double* tp, int flag);
void transform_tensor3(const double* t, const double* q, double* tp, int flag);
void matrix_multiplication(const double* a, const double* b, double* c, int m, int k, int ldb, int n);

// Strain increment and effective measures.
void strain_increment(const double* u_new, const double* u_old, const double* v_new,
                      const double* v_old, double* inc);
double eff_strain_rate(const double* d);
double eff_mises(const double* s);
double eff_tresca(const double* s);

// Eigen and polar decompositions.
// Eigenvalues in the order largest, smallest, middle.
void eigval_3x3_symm(const double* t, double* ev);
// Three unit vectors (nine reals) for the three eigenvalues as given.
void eigvec_3x3_symm(const double* t, const double* ev, double* vec);
void eigvec_3x3_symm_2(const double* t, const double* ev, double* vec);
// F = R U; U and U^-1 as symmetric tensors.
void polar_decomposition(const double* f, double* r, double* u, double* u_inv);
double max_inner_product(const double* m);
void r_to_vector_and_angle(const double* r, double* axis, double& angle);

// Fits and special functions.
void leastsquare(const double* a, double* x, const double* b, int m, int n);
void leastsquare2(const double* a, double* x, const double* b, int m, int flag);
double inverf(double z);
double cubic_root_max(double a, double b, double c, double d);
