// The contact step runs on a worker thread of its own between c_contact_ and
// c_thread_join_, or on the main thread when asked to run inline.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "solver/contact/contact.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "tests/solver/database_test_support.h"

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

TEST_F(ContactThread, NoContactQueuesNothingAndJoinLeavesTheTimeAlone) {
  iglobal(w::contact_count) = 0;
  iglobal(w::contact_tasks) = 0;
  float seconds = 7.0f;
  c_contact_(iglobal(w::contact_tasks), iglobal(w::contact_count));
  c_thread_join_(iglobal(w::contact_tasks), iglobal(w::contact_count), seconds);
  EXPECT_EQ(seconds, 7.0f);
}

}  // namespace
