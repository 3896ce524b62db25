#pragma once

namespace kelto {

// The program's whole run: command-line modes, start-up and the event loop. Never returns.
[[noreturn]] void shell_main(int argc, char** argv);

}  // namespace kelto
