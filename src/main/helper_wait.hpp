#pragma once

#include <chrono>

namespace kelto {

// How long the shell waits for a helper program that it runs on the main thread (the speech
// probe and cancel call, the registry query at start-up). A helper that hangs would freeze the
// window or its start, so past this it is ended and its run counts as failed.
inline constexpr std::chrono::milliseconds HELPER_WAIT_LIMIT{2000};

}  // namespace kelto
