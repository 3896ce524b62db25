#pragma once

// Reading a call body from the engine's body stream.

#include <gio/gio.h>

#include <cstddef>

#include "platform/call_body.hpp"

namespace kelto::platform::gtk {

// Reads the body of a call into `into` (replacing what it held), at most `limit` + 1 bytes, so
// that a larger body shows as one; a null stream is an empty body. False when the stream fails
// or the memory cannot be had. Each read asks for all the free room of `into`, so a body that
// fits what the buffer kept from earlier calls is copied once.
bool read_call_body(GInputStream* stream, std::size_t limit, CallBodyBuffer& into);

}  // namespace kelto::platform::gtk
