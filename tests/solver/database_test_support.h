#pragma once
// Fixture for data store tests: a fresh store after start-up, heaps not yet
// allocated, output folder in a private temporary directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "solver/store/database.h"
#include "solver/store/globals.h"

class StoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    db_release_all();
    reset_global_blocks();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Parameterised tests carry slashes in their names: one flat folder each,
    // so that the tear-down removes all of it.
    std::string name = std::string("korvane_store_") + std::to_string(::getpid()) + "_" + info->test_suite_name() +
                       "_" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(db_set_output_folder(dir_.string() + "/"));
    db_memory_check::retry_wait_ms = 0;
    db_memory_check::force_spill = false;
    db_memory_check::move_either_side = true;
    db_memory_check::tight_windows = false;
    db_memory_check::populate_threads = 0;
    db_startup();
  }
  void TearDown() override {
    db_memory_check::move_either_side = true;
    db_memory_check::tight_windows = false;
    db_memory_check::populate_threads = 0;
    db_release_all();
    reset_global_blocks();
    (void)db_set_output_folder("");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Small heaps so that resizes exercise growth.
  static void allocate_small_heaps(int64_t size = 100) {
    for (const char* h : {"l", "i", "r", "s", "c"}) db_memory_check::db_alloc(size, h);
  }
  std::filesystem::path dir_;
};

// Runs a statement whose standard output is to be matched by a death test.
#define STORE_STDOUT_TO_STDERR(stmt) \
  do {                               \
    std::fflush(stdout);             \
    ::dup2(2, 1);                    \
    stmt;                            \
  } while (0)
