#pragma once

// The WebKitGTK backend of the platform. This header carries no GTK or WebKit type, so the
// shell's start-up can create the backend without seeing the engine.

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/backend.hpp"

namespace kelto::platform::gtk {

// Local assets are served as "kelto://localhost/<path>" from the application's asset table;
// a page there is local content for the access policy.
inline constexpr std::string_view k_asset_scheme = "kelto";
inline constexpr std::string_view k_asset_origin = "kelto://localhost";
// Page calls are POSTed to this scheme. It is separate from the asset scheme because a
// same-scheme request carries no Origin header, and it never serves a document.
inline constexpr std::string_view k_command_scheme = "kelto-ipc";
inline constexpr std::string_view k_command_endpoint = "kelto-ipc://localhost/invoke";
// A listening document's open request for its events: "?channel=<its number>".
inline constexpr std::string_view k_events_endpoint = "kelto-ipc://localhost/events";
// The engine hands the call body over whole; larger bodies are refused before parsing. The cap
// bounds the memory of a call, and admits a self-update chunk of up to 32 MiB of installer: its
// base64 text (4 bytes for every 3) and the call's JSON around it.
inline constexpr std::size_t k_max_installer_chunk = 32u << 20;
inline constexpr std::size_t k_max_call_body = 43u << 20;
static_assert(k_max_call_body >= (k_max_installer_chunk + 2) / 3 * 4 + (64u << 10));

// The backend; one per process, run on the thread that becomes the main thread.
std::unique_ptr<Backend> make_gtk_backend();

// The page-side object `window.__KELTO_SHELL__` ({invoke, listen}) that the backend puts into
// every frame of every page before the page's own scripts: the one copy of it.
std::string_view page_api_script();

}  // namespace kelto::platform::gtk
