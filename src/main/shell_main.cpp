#include "main/shell_main.hpp"

#include <cstdlib>

namespace kelto {

void shell_main(int /*argc*/, char** /*argv*/) { std::exit(0); }

}  // namespace kelto
