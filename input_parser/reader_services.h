#pragma once
// The deck reader's own services behind the command model's service seam.
#include "input_parser/command_services.h"

namespace input_parser {

// Installs the reader's services (once per process); script and object
// library calls go on to whatever services were installed before.
void installReaderServices();

}  // namespace input_parser
