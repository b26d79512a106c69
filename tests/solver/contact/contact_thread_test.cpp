// The contact step runs on a worker thread of its own between c_contact_ and
// c_thread_join_, or on the main thread when asked to run inline.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "solver/contact/contact.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "tests/solver/database_test_support.h"
#include "tests/solver/mesh_setup_support.h"

namespace {

class ContactThread : public StoreTest {};

std::size_t this_thread_hash() { return std::hash<std::thread::id>()(std::this_thread::get_id()); }

TEST_F(ContactThread, StepRunsOnTheWorkerOrInline) {
  // One contact definition without triangles: a step is queued and returns at once.
  iglobal(w::contact_count) = 1;
  iglobal(w::contact_tasks) = 0;
  init_mesh::size_segment(ip_csup_idat, 100);
  init_mesh::size_segment(ip_csup_rdat, 100);
  for (bool inline_run : {false, true, false}) {
    contact_set_inline(inline_run);
    float seconds = -1.0f;
    c_contact_(iglobal(w::contact_tasks), iglobal(w::contact_count));
    c_thread_join_(iglobal(w::contact_tasks), iglobal(w::contact_count), seconds);
    EXPECT_GE(seconds, 0.0f) << "the join returns the step's time";
    if (inline_run)
      EXPECT_EQ(contact_last_thread_hash(), this_thread_hash()) << "inline step ran on another thread";
    else
      EXPECT_NE(contact_last_thread_hash(), this_thread_hash()) << "contact step ran on the main thread";
  }
  contact_set_inline(false);
}

TEST_F(ContactThread, FaceCoordinatesFilledByTheStepAreThoseOfTheSetUp) {
  // A 2 x 2 x 1 block; faces inside, outside and outside reversed.
  mesh_setup::Model m;
  mesh_setup::hex_block(m, 2, 2, 1);
  m.part({1}, 1);
  m.materials.push_back({1, 1, 1.0});
  mesh_setup::run_setup(m, {false, false});
  const int32_t nf = iglobal(w::face_count), nn = iglobal(w::node_count);
  ASSERT_GT(nf, 10);
  init_mesh::size_segment(ip_face_ext, nf);
  for (int32_t f = 1; f <= nf; ++f) db_segment(ip_face_ext)(f) = f % 3 == 0 ? 0 : f % 3 == 1 ? 1 : -1;
  init_mesh::size_segment(ip_node_old_coord, 3 * nn);
  for (int64_t i = 1; i <= 3 * int64_t{nn}; ++i)
    db_segment(ip_node_old_coord)(i) = db_segment(ip_node_coord)(i) - 0.01 * static_cast<double>(i % 7);
  iglobal(w::contact_count) = 1;
  iglobal(w::contact_tasks) = 0;
  init_mesh::size_segment(ip_csup_idat, 100);
  init_mesh::size_segment(ip_csup_rdat, 100);
  // Every face carries a row of its four nodes.
  init_mesh::size_segment(ip_csup_xf_ptr, int64_t{nf} + 1);
  for (int32_t f = 1; f <= nf + 1; ++f) db_segment(ip_csup_xf_ptr)(f) = 4 * (f - 1);
  struct Case {
    const char* name;
    double time;
    int32_t renew;
  };
  // At the start, after the surfaces changed, an ordinary step.
  for (const Case c : {Case{"start", 0.0, 0}, Case{"renewed", 1e-3, 1}, Case{"ordinary", 1e-3, 0}})
    for (bool inline_run : {false, true}) {
      const std::string what = std::string(c.name) + (inline_run ? ", inline" : ", contact thread");
      rglobal(w::start_time) = 0.0;
      // Rows of faces that are not exterior keep what they held.
      std::vector<double> held(48 * static_cast<size_t>(nf));
      for (size_t i = 0; i < held.size(); ++i) held[i] = 7.0 + 0.001 * static_cast<double>(i);
      std::vector<double> cur = held, prev = held, cur_step = held, prev_step = held;
      rglobal(w::time) = c.time;
      iglobal(w::contact_renew) = c.renew;
      csup_face_coord(cur.data(), prev.data());
      csup_face_coord_defer(cur_step.data(), prev_step.data());
      // The step's values count, not those at the time the fill runs.
      rglobal(w::time) = 5.0;
      iglobal(w::contact_renew) = 1 - c.renew;
      contact_set_inline(inline_run);
      float seconds = 0.0f;
      c_contact_(iglobal(w::contact_tasks), iglobal(w::contact_count));
      c_thread_join_(iglobal(w::contact_tasks), iglobal(w::contact_count), seconds);
      EXPECT_EQ(std::memcmp(cur.data(), cur_step.data(), cur.size() * sizeof(double)), 0) << what;
      EXPECT_EQ(std::memcmp(prev.data(), prev_step.data(), prev.size() * sizeof(double)), 0) << what;
      EXPECT_NE(cur, held) << what;
      EXPECT_EQ(prev == held, std::string(c.name) == "ordinary") << what;
      // Taken once: the next step without a set-up fills nothing.
      for (size_t i = 0; i < held.size(); ++i) cur_step[i] = -1.0;
      c_contact_(iglobal(w::contact_tasks), iglobal(w::contact_count));
      c_thread_join_(iglobal(w::contact_tasks), iglobal(w::contact_count), seconds);
      EXPECT_EQ(cur_step, std::vector<double>(held.size(), -1.0)) << what;
    }
  contact_set_inline(false);
}

TEST_F(ContactThread, NoContactQueuesNothingAndJoinLeavesTheTimeAlone) {
  iglobal(w::contact_count) = 0;
  iglobal(w::contact_tasks) = 0;
  float seconds = 7.0f;
  c_contact_(iglobal(w::contact_tasks), iglobal(w::contact_count));
  c_thread_join_(iglobal(w::contact_tasks), iglobal(w::contact_count), seconds);
  EXPECT_EQ(seconds, 7.0f);
}

}  // namespace
