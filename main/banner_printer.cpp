/*
 * Formats the start-up line directly into the caller's stream, without flushing it, and keeps no
 * state between calls.
 */
#include "main/banner_printer.h"

namespace korvane {

void BannerPrinter::printStartupBanner(const std::string& name, int major, int minor, int patch,
                                       const std::string& text, std::ostream& os) {
  os << " " << name << ", version " << major << "." << minor << "." << patch << " [" << text << "]\n\n";
}

}  // namespace korvane
