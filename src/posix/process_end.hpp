// Ending the process at once.
#pragma once

namespace kelto::posix {

// Flushes standard output and error and ends the process with `code`, running no static
// destructors or exit handlers: other threads (a runtime's, a library's) may still be running
// and using what those would tear down.
[[noreturn]] void end_process(int code);

}  // namespace kelto::posix
