#pragma once

// Self-update: the page downloads a newer installer, hands it over in base64 chunks
// (kelto_update_begin, kelto_update_chunk), and asks for it to be started
// (kelto_update_install); the shell then exits so that the installer can replace it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/app.hpp"
#include "platform/error.hpp"
#include "platform/os.hpp"
#include "posix/fd.hpp"

namespace kelto::update {

// The files one download owns from its begin to the end of the process (or the next begin).
// The bytes go to a private file of its own, created new by begin; install renames it to the
// installer's name. The lock file keeps every other process from beginning the same name
// meanwhile, so nobody else can rename other bytes over the installer this shell started.
struct Download {
  posix::UniqueFd folder;  // the checked download folder
  posix::UniqueFd lock;    // ".<name>.lock", locked exclusively
  posix::UniqueFd data;    // read-only: ".<name>.part" until install, then the installer itself
  std::string name;
  std::string part_name;
  std::filesystem::path path;  // the installer's full name, which begin answers and install starts
};

// The one download in progress. Registered empty in the state store by the setup hook and kept
// for the life of the application; only the three update commands use it.
struct UpdateSlot {
  // Announced size in bytes; 0 when unknown.
  std::uint64_t total = 0;
  // Bytes appended since the last begin.
  std::uint64_t received = 0;
  // The files of the download in progress; empty when there is none.
  std::shared_ptr<const Download> files;
  std::mutex mutex;

  UpdateSlot() = default;
  // The state store moves the slot in once, before any command can lock it.
  UpdateSlot(UpdateSlot&& other) noexcept
      : total(other.total), received(other.received), files(std::move(other.files)) {}
  UpdateSlot& operator=(UpdateSlot&&) = delete;
};

// The accepted installer name endings, in the order they are tested (lower case).
inline constexpr std::string_view INSTALLER_KINDS[] = {".exe", ".msi", ".appimage", ".deb"};
inline constexpr std::size_t MAX_INSTALLER_NAME = 128;
inline constexpr std::string_view DOWNLOAD_FOLDER = "kelto-update";
// The answer to a begin whose name another process is downloading or has installed.
inline constexpr std::string_view INSTALLER_BUSY = "installer in use by another download";
inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "kelto://update-progress";

// The last path component of `filename`, with only ASCII letters, digits, '-', '.' and '_'
// kept and leading and trailing dots removed. May be empty.
std::string clean_installer_name(std::string_view filename);

// True when the ASCII lower-case form of `name` ends with one of INSTALLER_KINDS.
bool is_installer_kind(std::string_view name);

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

// Where the download folder lives: the user's cache folder ($XDG_CACHE_HOME when it is an
// absolute path, else ~/.cache). It is on disk and belongs to this user alone, unlike the shared
// temporary folder, where another user's "kelto-update" would lock this user out; the runtime
// folder is a small tmpfs, too small for an installer.
platform::os::OsResult<std::filesystem::path> download_base();

// The folder "kelto-update" under `base`, created 0700 when missing (with missing parents, also
// 0700), and opened. It must be a real folder (not a link) owned by the current user; a folder
// that other users could enter is narrowed to 0700. The failure is the operating system's error.
struct DownloadFolder {
  std::filesystem::path path;
  posix::UniqueFd fd;
};
platform::os::OsResult<DownloadFolder> ensure_download_folder(const std::filesystem::path& base);

}  // namespace kelto::update
