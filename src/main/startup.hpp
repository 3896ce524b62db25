#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.hpp"

namespace kelto {

// Sets each of WEBKIT_DISABLE_DMABUF_RENDERER and WEBKIT_DISABLE_COMPOSITING_MODE to "1" when it
// is absent; a variable that is present, even empty, stays as it is.
void apply_environment_defaults();

// Makes the engine backend once the environment is final (the engine reads it when it starts).
using BackendFactory = std::function<std::unique_ptr<platform::Backend>()>;

// The whole windowed run: command-line modes, environment defaults, start address, title,
// manifest (built on its own 8 MiB thread), then the platform with the shell's dispatcher and
// setup hook. `arguments` holds the program path first. Ends the process.
[[noreturn]] void run_shell(std::vector<std::string> arguments, const BackendFactory& backend);

}  // namespace kelto
