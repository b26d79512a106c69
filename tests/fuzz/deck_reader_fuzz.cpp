// libFuzzer target: one deck read by both deck routes from a fresh store
// each time. Route 1 is the program's default: the deck reader (commands,
// expressions, control lines), its hand-over into the keyword store, then
// the keyword route. Route 2 is the keyword route alone
// (--disable-new-parser). A reader that refuses the deck and ends the run is
// an answer; a crash or a sanitizer report is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "input_parser/parser_interface.h"
#include "solver/deck/keyword.h"
#include "solver/deck/m_parser.h"
#include "solver/deck/zellib.h"
#include "solver/expr/parser.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "tests/fuzz/stop_guard.h"

namespace {

std::string g_deck;

// A store as a fresh run has it before the decks are read.
void fresh_store(int32_t deck_reader) {
  db_release_all();
  reset_global_blocks();
  (void)db_set_output_folder("out/");
  db_startup();
  parser_reset();
  zellib::clear_line_buffer();
  zellib::clear_side_files();
  zellib::unload_object_library();
  iglobal(w::deck_reader) = deck_reader;
}

void keyword_route() {
  keyword::MergeInput input;
  input.files.push_back(g_deck);
  keyword::merge_keyword(input);
  iglobal(w::keyword_route_stage) = 0;
  keyword::read_keyword();
}

void deck_reader_route() {
  char names[200] = {};
  g_deck.copy(names, sizeof names - 1);
  input_parser_read(names, "", 1, 0, 0, 100);
  // Decks with unit conversion blocks are taken from the keyword route.
  if (input_parser_unit_conversion_used() == 1)
    iglobal(w::deck_reader) = 0;
  else
    m_parser::parser_read_commands();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The decks and whatever the readers write live in a folder of their own.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("korvane_deck_fuzz_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "out");
  std::filesystem::current_path(dir);
  g_deck = (dir / "deck.k").string();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (std::FILE* f = std::fopen(g_deck.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  fresh_store(1);
  (void)FUZZ_READ({
    deck_reader_route();
    keyword_route();
  });
  fresh_store(0);
  (void)FUZZ_READ(keyword_route());
  return 0;
}
