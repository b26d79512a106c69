// The contact step and its thread: queued after the set-up of a step, run
// beside the element work, joined before the first use of contact forces.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "solver/contact/contact.h"
#include "solver/contact/contact_internal.h"
#include "solver/contact/contact_pass.h"
#include "gpu/include/gpu/gpu_entry.h"
#include "gpu/include/gpu/thread_pool.h"
#include "solver/report/ascii_output.h"
#include "solver/run/timer.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

using namespace contact_detail;

namespace contact_mt {

struct StopWatch {
  int64_t startTime = 0;
  int64_t stopTime = 0;
  float* accumulator = nullptr;
};

float timer = 0.0f;
StopWatch contact_stopwatch{0, 0, &timer};
// Created on first use, so that a process that never runs contact starts no
// thread. Never destroyed: a process that ends (or a forked child that exits)
// must not wait at exit for a worker it may not own; the worker idles between
// steps and ends with the process.
gpu::ThreadPool& contact_pool() {
  static gpu::ThreadPool* pool = new gpu::ThreadPool(1);
  return *pool;
}
std::vector<std::future<void>> contact_futures;

}  // namespace contact_mt

namespace {

bool g_inline = false;
bool g_deferred = false;  // the step runs at the join on the main thread
std::size_t g_last_thread = 0;
ContactScratch g_scratch;
PassData g_data;
ContactFaceCoords g_face_coords;  // the step's face coordinates to fill
// Whether the surfaces changed since the edge angles were last measured, as
// it stood when the step was queued: the element work beside the step may
// erode elements and raise the word meanwhile.
bool g_topology_changed = false;
// The nodes' penetration records as they stood when the step was queued
// (kept only while a queued step may rewrite them, for the erosion of
// elements into particles).
std::vector<float> g_npene_before;
bool g_npene_copied = false;

int64_t wall_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Curves and functions keep per-evaluation state in the global words of the
// main thread; a contact that evaluates any of them runs its step on the main
// thread at the join, so that the two never share those words.
bool contact_uses_functions() {
  for (int32_t c = 1; c <= iglobal(w::contact_count); ++c)
    for (int k : {2, 3, 5, 6, 14, 18})
      if (csup_i(c, k) != 0) return true;
  return false;
}

void timed_step() {
  contact_mt::contact_stopwatch.startTime = wall_ns();
  csup();
  contact_mt::contact_stopwatch.stopTime = wall_ns();
  const float s =
      static_cast<float>(contact_mt::contact_stopwatch.stopTime - contact_mt::contact_stopwatch.startTime) / 1e9f;
  if (s > 0.0f) *contact_mt::contact_stopwatch.accumulator += s;
}

}  // namespace

void contact_set_inline(bool inline_run) { g_inline = inline_run; }
std::size_t contact_last_thread_hash() { return g_last_thread; }

const float* contact_node_penetration_before_step(int64_t words) {
  if (g_npene_copied) return static_cast<int64_t>(g_npene_before.size()) >= words ? g_npene_before.data() : nullptr;
  const auto np = db_segment(ip_csup_npene);
  return np.count >= words ? np.ptr : nullptr;
}

void csup() {
  g_last_thread = std::hash<std::thread::id>()(std::this_thread::get_id());
  csup_face_coord_run(g_face_coords);
  g_face_coords = ContactFaceCoords{};
  if (g_data.ntri == 0 || g_data.nc == 0) return;
  if (g_topology_changed) csup_update_edge_angle();
  if (g_data.face_val_count >= 9 * g_data.nf) {
    std::fill(g_data.face_val + 6 * g_data.nf, g_data.face_val + 7 * g_data.nf, 0.0f);
    std::fill(g_data.face_val + 8 * g_data.nf, g_data.face_val + 9 * g_data.nf, 0.0f);
  }
  csup_node_penetration();
  if (g_data.gauss != nullptr && gpu_engine_exists())
    csup_gpu_pass(g_data, g_scratch);
  else
    csup_cpu_pass(g_data, g_scratch);
}

void csup_cpu() { csup_cpu_pass(g_data, g_scratch); }

void c_contact_(int32_t& count1, int32_t& count2) {
  const int32_t tasks = count1 + std::min(count2, 1);
  g_face_coords = csup_face_coord_take();
  if (tasks <= 0) {
    csup_face_coord_run(g_face_coords);
    g_face_coords = ContactFaceCoords{};
    return;
  }
  // Everything the step reads is located here, on the main thread.
  g_data = pass_data();
  g_topology_changed = iglobal(w::topology_changed) != 0;
  g_scratch.heat.assign(static_cast<size_t>(std::max<int64_t>(g_data.nf, 0)), 0.0);
  g_scratch.mass_scaling_requested = false;
  g_deferred = g_inline || contact_uses_functions() || std::getenv("KORVANE_CONTACT_INLINE") != nullptr;
  if (g_deferred) return;
  if (iglobal(w::erosion_to_particles) == 1) {
    const auto np = db_segment(ip_csup_npene);
    g_npene_before.assign(np.begin(), np.end());
    g_npene_copied = true;
  }
  for (int32_t k = 0; k < tasks; ++k) contact_mt::contact_futures.push_back(contact_mt::contact_pool().enqueue(timed_step));
}

void c_thread_join_(int32_t& count1, int32_t& count2, float& seconds) {
  const int32_t tasks = count1 + std::min(count2, 1);
  if (tasks <= 0) return;
  if (g_deferred) {
    for (int32_t k = 0; k < tasks; ++k) timed_step();
  } else {
    for (auto& f : contact_mt::contact_futures) f.get();  // rethrows a failure of the step
    contact_mt::contact_futures.clear();
  }
  g_npene_copied = false;
  // The step's face coordinates are filled by now, whether or not it ran.
  csup_face_coord_run(g_face_coords);
  g_face_coords = ContactFaceCoords{};
  seconds = contact_mt::timer;
  contact_mt::timer = 0.0f;
  // The heat of the step and the mass-scaling request reach the shared data
  // only now, after the step has finished.
  if (auto dq = db_segment(ip_face_dq); dq.count >= static_cast<int64_t>(g_scratch.heat.size()))
    for (size_t f = 0; f < g_scratch.heat.size(); ++f) dq(static_cast<int64_t>(f) + 1) += g_scratch.heat[f];
  if (g_scratch.mass_scaling_requested) iglobal(w::contact_forces) = 1;
  contact_energy_sums();
}

void contact_energy_sums() {
  double elastic = 0.0, friction = 0.0, damping = 0.0;
  for (int32_t c = 1; c <= iglobal(w::contact_count); ++c) {
    elastic += csup_r(c, 16);
    friction += csup_r(c, 17);
    damping += csup_r(c, 18);
    // What the press of initial penetrations put into the model.
    rglobal(w::external_work) += csup_r(c, kPressWorkSlot);
    csup_r(c, kPressWorkSlot) = 0.0;
  }
  rglobal(w::contact_elastic_energy) = elastic;
  rglobal(w::contact_friction_energy) = friction;
  rglobal(w::contact_damping_energy) = damping;
}

void contact_out() {
  const int32_t nc = iglobal(w::contact_count);
  if (nc + iglobal(w::rebar_contact) + iglobal(w::contact_tasks) == 0) return;
  const bool due = rglobal(w::since_series) >= rglobal(w::series_interval) ||
                   (rglobal(w::time) >= rglobal(w::end_time) && iglobal(w::springback_running) == 0);
  if (!due) return;
  timer_start_(6);
  const int64_t nn = iglobal(w::node_count);
  const auto am = db_segment(ip_csup_addmass);
  const auto v = db_segment(ip_node_velo);
  for (int32_t c = 1; c <= nc; ++c) {
    double m = 0.0, p[3] = {}, ke = 0.0;
    if (am.count >= nn * nc && v.count >= 3 * nn)
      for (int64_t n = 0; n < nn; ++n) {
        const double a = am[n * nc + (c - 1)];
        if (a == 0.0) continue;
        m += a;
        for (int d = 0; d < 3; ++d) p[d] += a * v[3 * n + d];
        ke += 0.5 * a * (v[3 * n] * v[3 * n] + v[3 * n + 1] * v[3 * n + 1] + v[3 * n + 2] * v[3 * n + 2]);
      }
    const double dt = csup_r(c, 3) > 1e19 ? 0.0 : csup_r(c, 3);
    korvane::ascii_write(contact_out_unit, "(e13.6,i10,14e13.5,2i10,2e13.6)", rglobal(w::time), csup_i(c, 1), csup_r(c, 13),
                         csup_r(c, 14), csup_r(c, 15), csup_r(c, 16), csup_r(c, 17), csup_r(c, 18), m, p[0], p[1],
                         p[2], ke, dt, csup_r(c, 19), csup_r(c, 30), csup_i(c, 12), 0, csup_r(c, 35), csup_r(c, 36));
  }
  if (iglobal(w::rebar_contact) == 1) {
    const auto ri = db_segment(ip_rebar_cont_idata);
    const auto rr = db_segment(ip_rebar_cont_rdata);
    const double r1 = rr.count >= 5 ? rr(1) : 0.0, r2 = rr.count >= 5 ? rr(2) : 0.0, r3 = rr.count >= 5 ? rr(3) : 0.0;
    const double r4 = rr.count >= 5 ? rr(4) : 0.0, r5 = rr.count >= 5 ? rr(5) : 0.0;
    korvane::ascii_write(contact_out_unit, "(e13.6,i10,14e13.5,2i10)", rglobal(w::time), 0, r1, r2, r3, r5, 0.0, 0.0,
                         0.0, 0.0, 0.0, 0.0, 0.0, 0.0, r4, 0.0, ri.count >= 1 ? ri(1) : 0, 0);
    // The rebar contact's elastic energy of the step and the work its
    // damping has taken so far count in the contact energies.
    rglobal(w::contact_elastic_energy) += r5;
    if (rr.count >= 11) rglobal(w::contact_damping_energy) += rr(11);
  }
  timer_stop_(6);
}
