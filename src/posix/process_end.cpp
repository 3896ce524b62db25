/*
 * Flushes both C output streams by hand, because `std::_Exit` need not.
 */
#include "posix/process_end.hpp"

#include <cstdio>
#include <cstdlib>

namespace kelto::posix {

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace kelto::posix
