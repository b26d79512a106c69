#pragma once

#include <ostream>
#include <string>

namespace korvane {

// Start-up banner: " <name>, version <major>.<minor>.<patch> [<text>]" and an empty line.
class BannerPrinter {
 public:
  static void printStartupBanner(const std::string& name, int major, int minor, int patch, const std::string& text,
                                 std::ostream& os);
};

}  // namespace korvane
