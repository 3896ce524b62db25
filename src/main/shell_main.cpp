#include "main/shell_main.hpp"

#include <string>
#include <vector>

#include "main/startup.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace kelto {

// The one place that picks the engine: the shell runs on WebKitGTK.
void shell_main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  const BackendFactory backend = [] { return platform::gtk::make_gtk_backend(); };
  run_shell(std::move(arguments), backend);
}

}  // namespace kelto
