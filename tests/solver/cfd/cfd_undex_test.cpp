// The bubble mass control of the gas grid on a row of four cells of unit
// volume: the first call only records the bubble's mass, a call after the
// bubble lost mass hands what the buffers hold to the cells that are all
// bubble (products fraction above 0.99) in proportion to their density, a
// call after a gain hands nothing back; every call empties the buffers and
// books what it took and gave.
#include <gtest/gtest.h>

#include <cstdint>

#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace {

class BubbleMassControl : public ::testing::Test {
 protected:
  void SetUp() override {
    db_release_all();
    reset_global_blocks();
    db_startup();
    db_expand_long("ip_cfd_idata", 0, 100, "i");
    db_expand_long("ip_cfd_rdata", 0, 100, "s");
    for (const char* s : {"ip_cfd_densg", "ip_cfd_enrg", "ip_cfd_dbuf", "ip_cfd_ebuf", "ip_cfd_eta"})
      db_expand_long(s, 0, 4, "s");
    db_expand_long("ip_cfd_velo", 0, 16, "s");
    auto id = db_segment(ip_cfd_idata);
    auto rd = db_segment(ip_cfd_rdata);
    id(2) = 4, id(3) = 1, id(4) = 1;
    for (int a = 0; a < 3; ++a) rd(12 + a) = 0.0f;
    rd(15) = 4.0f, rd(16) = 1.0f, rd(17) = 1.0f;
    id(gasgrid::iw::undex) = 1;
    // The products fraction: two cells all bubble, one exactly at the
    // limit, one half bubble.
    const float w[4] = {1.0f, 1.0f, 0.99f, 0.5f};
    for (int c = 1; c <= 4; ++c) db_segment(ip_cfd_eta)(c) = w[c - 1];
  }
  void TearDown() override { db_release_all(); }
  void set(const float* rho, const float* e, const float* drho, const float* de) {
    for (int c = 1; c <= 4; ++c) {
      db_segment(ip_cfd_densg)(c) = rho[c - 1];
      db_segment(ip_cfd_enrg)(c) = e[c - 1];
      db_segment(ip_cfd_dbuf)(c) = drho[c - 1];
      db_segment(ip_cfd_ebuf)(c) = de[c - 1];
    }
  }
  static double bubble_mass(const float* rho) {
    const double w[4] = {1.0f, 1.0f, 0.99f, 0.5f};
    double m = 0.0;
    for (int c = 0; c < 4; ++c) m += static_cast<double>(rho[c]) * w[c];
    return m;
  }
  static void expect_empty_buffers() {
    for (int c = 1; c <= 4; ++c) {
      EXPECT_EQ(db_segment(ip_cfd_dbuf)(c), 0.0f) << "mass buffer of cell " << c;
      EXPECT_EQ(db_segment(ip_cfd_ebuf)(c), 0.0f) << "energy buffer of cell " << c;
    }
  }
};

TEST_F(BubbleMassControl, LostMassReturnsToTheCellsThatAreAllBubble) {
  const double w[4] = {1.0f, 1.0f, 0.99f, 0.5f};
  // First call: the mass is recorded, nothing goes back.
  const float rho0[4] = {2.0f, 1.0f, 3.0f, 4.0f}, e0[4] = {5.0f, 6.0f, 7.0f, 8.0f};
  const float drho0[4] = {0.1f, 0.0f, 0.0f, 0.0f}, de0[4] = {10.0f, 0.0f, 0.0f, 5.0f};
  set(rho0, e0, drho0, de0);
  gasgrid::cfd_undex_control();
  EXPECT_FLOAT_EQ(db_segment(ip_cfd_rdata)(gasgrid::rw::bubble), static_cast<float>(bubble_mass(rho0)));
  for (int c = 1; c <= 4; ++c) {
    EXPECT_EQ(db_segment(ip_cfd_densg)(c), rho0[c - 1]) << "density of cell " << c << " on the first call";
    EXPECT_EQ(db_segment(ip_cfd_enrg)(c), e0[c - 1]) << "energy of cell " << c << " on the first call";
  }
  expect_empty_buffers();
  EXPECT_DOUBLE_EQ(rglobal(w::gas_handed_energy), -15.0) << "the buffers' energy left the gas";

  // The bubble lost mass: the weighted buffers go to cells 1 and 2 in the
  // ratio of their densities over the bubble's mass; cell 3 (0.99) and
  // cell 4 keep their state.
  const float rho1[4] = {1.5f, 1.0f, 3.0f, 4.0f};
  const float drho1[4] = {0.0f, 0.2f, 0.4f, 1.0f}, de1[4] = {3.0f, 0.0f, 6.0f, 2.0f};
  set(rho1, e0, drho1, de1);
  double S_rho = 0.0, S_e = 0.0;
  for (int c = 0; c < 4; ++c) S_rho += static_cast<double>(drho1[c]) * w[c], S_e += static_cast<double>(de1[c]) * w[c];
  const double M = bubble_mass(rho1);
  gasgrid::cfd_undex_control();
  double returned = 0.0;
  for (int c = 1; c <= 4; ++c) {
    const double share = c <= 2 ? rho1[c - 1] / M : 0.0;
    EXPECT_NEAR(db_segment(ip_cfd_densg)(c), rho1[c - 1] + share * S_rho, 1e-6) << "density of cell " << c;
    EXPECT_NEAR(db_segment(ip_cfd_enrg)(c), e0[c - 1] + share * S_e, 1e-5) << "energy of cell " << c;
    returned += share * S_e;
  }
  EXPECT_GT(returned, 3.0);
  expect_empty_buffers();
  EXPECT_FLOAT_EQ(db_segment(ip_cfd_rdata)(gasgrid::rw::bubble), static_cast<float>(M));
  EXPECT_DOUBLE_EQ(rglobal(w::gas_handed_energy), -15.0 - 11.0);
  // The returned energy is booked with the grid's sums of the next gas step.
  EXPECT_NEAR(db_segment(ip_cfd_rdata)(91), returned, 1e-5) << "pending handed energy";

  // The bubble gained mass: the buffers are emptied, nothing goes back.
  float rho2[4], e2[4];
  for (int c = 1; c <= 4; ++c) rho2[c - 1] = db_segment(ip_cfd_densg)(c) + 0.5f, e2[c - 1] = db_segment(ip_cfd_enrg)(c);
  set(rho2, e2, drho1, de1);
  gasgrid::cfd_undex_control();
  for (int c = 1; c <= 4; ++c) {
    EXPECT_EQ(db_segment(ip_cfd_densg)(c), rho2[c - 1]) << "density of cell " << c << " after a gain";
    EXPECT_EQ(db_segment(ip_cfd_enrg)(c), e2[c - 1]) << "energy of cell " << c << " after a gain";
  }
  expect_empty_buffers();
  EXPECT_DOUBLE_EQ(rglobal(w::gas_handed_energy), -15.0 - 11.0 - 11.0);

  // Switched off, the control touches nothing.
  db_segment(ip_cfd_idata)(gasgrid::iw::undex) = 0;
  set(rho1, e0, drho1, de1);
  gasgrid::cfd_undex_control();
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(db_segment(ip_cfd_ebuf)(c), de1[c - 1]) << "control off, cell " << c;
}

}  // namespace
