#include "main/shell_main.hpp"

#include <string>
#include <vector>

#include "main/startup.hpp"

namespace kelto {

void shell_main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  run_shell(
      std::move(arguments), [] { return std::unique_ptr<platform::Backend>(); }, "");
}

}  // namespace kelto
