#pragma once

#include <filesystem>
#include <functional>

#include "platform/os.hpp"
#include "platform/page_call.hpp"

namespace kelto {

// Where kelto_open_app_window finds the program to start; the running executable in the shell.
using ExecutableLookup = std::function<platform::os::OsResult<std::filesystem::path>()>;

// kelto_open_app_window with the program taken from `executable`: a second, independent instance
// on the normalised form of the page's "https" address of the panel's host.
void open_app_instance(platform::PageCall call, const ExecutableLookup& executable);

}  // namespace kelto
