#include "main/front_end.h"

#include <cstdio>
#include <cstring>

namespace korvane {

namespace {

const char* const kHelp =
    "Usage: korvane [options]\n"
    "  -h, --help      print this help and exit\n"
    "  -v, --version   print the version and exit\n";

}  // namespace

int front_end_main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "-v") || !std::strcmp(argv[i], "--version")) {
      std::puts("korvane 0.1.0");
      return 0;
    }
    std::fprintf(stderr, "korvane: unknown option '%s' (try --help)\n", argv[i]);
    return 1;
  }
  std::fputs(kHelp, stdout);
  return 0;
}

}  // namespace korvane
