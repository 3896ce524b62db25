#pragma once

// Self-update: the page downloads a newer installer, hands it over in base64 chunks
// (kelto_update_begin, kelto_update_chunk), and asks for it to be started
// (kelto_update_install); the shell then exits so that the installer can replace it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/error.hpp"
#include "platform/os.hpp"

namespace kelto::update {

// The one download in progress. Registered empty in the state store by the setup hook and kept
// for the life of the application; only the three update commands use it.
struct UpdateSlot {
  // Absent: no download in progress.
  std::optional<std::filesystem::path> path;
  // Announced size in bytes; 0 when unknown.
  std::uint64_t total = 0;
  // Bytes appended since the last begin.
  std::uint64_t received = 0;
  std::mutex mutex;

  UpdateSlot() = default;
  // The state store moves the slot in once, before any command can lock it.
  UpdateSlot(UpdateSlot&& other) noexcept
      : path(std::move(other.path)), total(other.total), received(other.received) {}
  UpdateSlot& operator=(UpdateSlot&&) = delete;
};

// The accepted installer name endings, in the order they are tested (lower case).
inline constexpr std::string_view INSTALLER_KINDS[] = {".exe", ".msi", ".appimage", ".deb"};
inline constexpr std::size_t MAX_INSTALLER_NAME = 128;
inline constexpr std::string_view DOWNLOAD_FOLDER = "kelto-update";
inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "kelto://update-progress";
inline constexpr std::chrono::milliseconds EXIT_DELAY{900};

// The last path component of `filename`, with only ASCII letters, digits, '-', '.' and '_'
// kept and leading and trailing dots removed. May be empty.
std::string clean_installer_name(std::string_view filename);

// True when the ASCII lower-case form of `name` ends with one of INSTALLER_KINDS.
bool is_installer_kind(std::string_view name);

// Standard base64 (padding optional, TAB/LF/CR/space skipped, the first '=' ends the text,
// leftover bits dropped). The bytes, or std::nullopt for a byte outside the alphabet.
std::optional<std::string> decode_base64_chunk(std::string_view data);

// The payload of the progress event.
struct UpdateProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::int32_t percent = -1;
};

// -1 for an unknown total, else received / total * 100 rounded half away from zero, at most 100.
std::int32_t update_percent(std::uint64_t received, std::uint64_t total);

// Emits "kelto://update-progress" to every listener; the failure is the caller's to ignore.
platform::Result<void> emit_update_progress(const platform::App& app,
                                            const UpdateProgress& progress);

// The folder "kelto-update" under `temp`, created 0700 when missing, with its missing parents.
// It must be a real folder (not a link) owned by the current user; a folder that other users
// could enter is narrowed to 0700. The failure is the operating system's error.
platform::os::OsResult<std::filesystem::path> ensure_download_folder(
    const std::filesystem::path& temp);

// How the installer at `path` is started: by its file name's kind.
platform::os::Command installer_command(const std::filesystem::path& path);

// What the exit-timer thread holds.
struct ExitTimer {
  platform::App app;
  std::chrono::nanoseconds delay = EXIT_DELAY;
};

// Sleeps, then asks the application to exit with code 0; when the event loop is gone, cleans up
// and ends the process with code 0 itself.
void run_exit_timer(const ExitTimer& timer);

// Runs run_exit_timer on a new detached thread; the process ends when no thread can be started.
void start_exit_timer(ExitTimer timer);

}  // namespace kelto::update
