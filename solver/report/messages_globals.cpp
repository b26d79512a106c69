/*
 * Forwards each index unchanged and returns the global word by reference.
 */
#include "solver/report/messages_globals.h"

#include "solver/store/globals.h"

namespace korvane::msg {

std::int32_t& ig(int k) { return ::iglobal(k); }
double& rg(int k) { return ::rglobal(k); }

}  // namespace korvane::msg
