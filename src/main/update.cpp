#include "main/update.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include "main/commands.hpp"
#include "main/installer.hpp"
#include "platform/page_call.hpp"
#include "posix/private_dir.hpp"
#include "text/base64.hpp"
#include "text/text.hpp"

namespace kelto::update {

namespace os = platform::os;

namespace {

// ---------------------------------------------------------------- names

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// ---------------------------------------------------------------- files

std::unexpected<os::OsError> failure(int code) { return std::unexpected(os::os_error(code)); }
std::unexpected<os::OsError> last_error() { return failure(errno); }

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Appends to the download's own file: opened again through its descriptor, so that it is the
// very file begin made whatever has its name now, and closed again, so that no writer is left
// open when an AppImage is started. A file that was removed meanwhile is gone for this download
// too, as if it had been opened by its name.
os::OsResult<void> append_to_download(const Download& files, std::string_view bytes) {
  struct stat info {};
  if (::fstat(files.data.get(), &info) != 0) return last_error();
  if (info.st_nlink == 0) return failure(ENOENT);
  std::string self = "/proc/self/fd/" + std::to_string(files.data.get());
  posix::UniqueFd file(::open(self.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!file) return last_error();
  if (auto written = posix::write_all(file.get(), bytes); !written) {
    return failure(written.error().code);
  }
  return {};
}

// The size of the download's own file, or nothing when it is no longer on disk.
std::optional<std::uint64_t> download_size(const Download& files) {
  struct stat info {};
  if (::fstat(files.data.get(), &info) != 0 || info.st_nlink == 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// Puts the download's file at the installer's name, unless it is there already (an install
// whose installer could not start is tried again). The rename replaces whatever had the name,
// a link included, without following it.
os::OsResult<void> place_download(const Download& files) {
  struct stat own {};
  struct stat named {};
  if (::fstat(files.data.get(), &own) != 0) return last_error();
  if (::fstatat(files.folder.get(), files.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(own, named)) {
    return {};
  }
  if (::renameat(files.folder.get(), files.part_name.c_str(), files.folder.get(),
                 files.name.c_str()) != 0) {
    return last_error();
  }
  return {};
}

// Gives the owner execute permission on the download's own file.
os::OsResult<void> make_owner_executable(const Download& files) {
  struct stat info {};
  if (::fstat(files.data.get(), &info) != 0) return last_error();
  if ((info.st_mode & S_IXUSR) != 0) return {};
  if (::fchmod(files.data.get(), (info.st_mode & 07777) | S_IXUSR) != 0) return last_error();
  return {};
}

std::string path_text(const std::filesystem::path& path) {
  return text::utf8_decode_lossy(path.native());
}

void reject_os(platform::PageCall& call, const os::OsError& error) {
  call.reply.reject(error.message);
}

}  // namespace

std::string clean_installer_name(std::string_view filename) {
  if (auto slash = filename.find_last_of("/\\"); slash != std::string_view::npos) {
    filename.remove_prefix(slash + 1);
  }
  std::string name;
  for (char c : filename) {
    if (is_name_char(c)) name += c;
  }
  auto first = name.find_first_not_of('.');
  if (first == std::string::npos) return {};
  auto last = name.find_last_not_of('.');
  return name.substr(first, last - first + 1);
}

bool is_installer_kind(std::string_view name) {
  return text::ends_with_any(text::ascii_lower(name), INSTALLER_KINDS);
}

std::int32_t update_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
  percent = std::min(std::round(percent), 100.0);
  // Saturating: the value is at least 0 and at most 100 here.
  return static_cast<std::int32_t>(percent);
}

platform::Result<void> emit_update_progress(const platform::App& app,
                                            const UpdateProgress& progress) {
  // In this order on the page.
  const nlohmann::ordered_json payload = {
      {"received", progress.received},
      {"total", progress.total},
      {"percent", progress.percent},
  };
  return app.emit(UPDATE_PROGRESS_EVENT, payload);
}

os::OsResult<std::filesystem::path> download_base() {
  // Relative values are to be ignored, as the base-directory rules say.
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return std::filesystem::path(cache);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".cache";
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
  if (found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] != '/') {
    return std::unexpected(os::os_error(rc != 0 ? rc : ENOENT));
  }
  return std::filesystem::path(entry.pw_dir) / ".cache";
}

os::OsResult<DownloadFolder> ensure_download_folder(const std::filesystem::path& base) {
  if (auto made = posix::make_private_dirs(base); !made) return failure(made.error().code);
  std::filesystem::path folder = base / DOWNLOAD_FOLDER;
  // A folder of another user's is refused as "Permission denied", like any folder this user may
  // not use.
  auto dir = posix::open_private_dir(folder, {.create = true, .narrow = true});
  if (!dir) return failure(dir.error().code);
  return DownloadFolder{std::move(folder), std::move(*dir)};
}

namespace {

bool same_folder(int a, int b) {
  struct stat first {};
  struct stat second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && same_file(first, second);
}

// The files of a new download of `name` in `folder`: the name's lock, taken over from `current`
// when this shell holds it already, and a new private file for the bytes.
os::OsResult<Download> open_download(DownloadFolder& folder, const std::string& name,
                                     const std::shared_ptr<const Download>& current) {
  Download files;
  files.name = name;
  files.part_name = "." + name + ".part";
  files.path = folder.path / name;
  if (current && current->name == name && same_folder(current->folder.get(), folder.fd.get())) {
    // This shell holds the name already: the lock passes to the new download.
    files.lock = posix::UniqueFd(::fcntl(current->lock.get(), F_DUPFD_CLOEXEC, 0));
    if (!files.lock) return last_error();
  } else {
    std::string lock_name = "." + name + ".lock";
    files.lock = posix::UniqueFd(::openat(folder.fd.get(), lock_name.c_str(),
                                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!files.lock) return last_error();
    // Never removed: a lock file that could vanish could be locked twice.
    while (::flock(files.lock.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) {
        return std::unexpected(os::OsError{EWOULDBLOCK, std::string(INSTALLER_BUSY)});
      }
      return last_error();
    }
  }
  // What a killed download left under the part name is nobody's any more; a fresh file is made
  // so that no descriptor from before reaches the new bytes.
  if (::unlinkat(folder.fd.get(), files.part_name.c_str(), 0) != 0 && errno != ENOENT) {
    return last_error();
  }
  // Read-only: it names the file for the chunks and install, and writes go through a
  // descriptor of their own.
  files.data =
      posix::UniqueFd(::openat(folder.fd.get(), files.part_name.c_str(),
                               O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!files.data) return last_error();
  files.folder = std::move(folder.fd);
  return files;
}

}  // namespace

}  // namespace kelto::update

namespace kelto::commands {

using update::UpdateSlot;

void register_update_slot(const platform::App& app) { app.manage(UpdateSlot{}); }

void kelto_update_begin(platform::PageCall call) {
  auto slot = call.app.state<UpdateSlot>();
  if (!slot) return platform::reject_with(call, slot.error());
  auto filename = platform::arg_string(call, "filename");
  if (!filename) return platform::reject_with(call, filename.error());
  auto total = platform::arg_opt_u64(call, "total");
  if (!total) return platform::reject_with(call, total.error());

  std::string name = update::clean_installer_name(*filename);
  if (name.empty() || name.size() > update::MAX_INSTALLER_NAME) {
    call.reply.reject("bad installer name");
    return;
  }
  if (!update::is_installer_kind(name)) {
    call.reply.reject("unsupported installer kind");
    return;
  }
  auto base = update::download_base();
  if (!base) return update::reject_os(call, base.error());
  auto folder = update::ensure_download_folder(*base);
  if (!folder) return update::reject_os(call, folder.error());
  std::shared_ptr<const update::Download> current;
  {
    std::lock_guard lock((*slot)->mutex);
    current = (*slot)->files;
  }
  auto files = update::open_download(*folder, name, current);
  std::string path_text;
  if (!files) return update::reject_os(call, files.error());
  current.reset();
  {
    std::lock_guard lock((*slot)->mutex);
    (*slot)->total = total->value_or(0);
    (*slot)->received = 0;
    // The earlier download's files close here; a different name's lock is let go.
    (*slot)->files = std::make_shared<const update::Download>(std::move(*files));
    path_text = update::path_text((*slot)->files->path);
  }
  call.reply.resolve(path_text);
}

void kelto_update_chunk(platform::PageCall call) {
  auto app = platform::arg_app_handle(call);
  if (!app) return platform::reject_with(call, app.error());
  auto slot = call.app.state<UpdateSlot>();
  if (!slot) return platform::reject_with(call, slot.error());
  // Taken, not copied: a chunk's text can be tens of MiB.
  auto data = platform::take_arg_string(call, "data");
  if (!data) return platform::reject_with(call, data.error());

  auto bytes = text::decode_base64_chunk(*data);
  if (!bytes) {
    call.reply.reject("bad base64");
    return;
  }
  update::UpdateProgress progress;
  {
    UpdateSlot& s = **slot;
    std::lock_guard lock(s.mutex);
    if (!s.files) {
      call.reply.reject("no download in progress");
      return;
    }
    if (auto written = update::append_to_download(*s.files, *bytes); !written) {
      return update::reject_os(call, written.error());
    }
    s.received += bytes->size();
    progress.received = s.received;
    progress.total = s.total;
  }
  progress.percent = update::update_percent(progress.received, progress.total);
  // The chunk is written; a progress event that cannot be emitted does not undo it.
  (void)update::emit_update_progress(*app, progress);
  call.reply.resolve(progress.received);
}

void kelto_update_install(platform::PageCall call) {
  auto app = platform::arg_app_handle(call);
  if (!app) return platform::reject_with(call, app.error());
  auto slot = call.app.state<UpdateSlot>();
  if (!slot) return platform::reject_with(call, slot.error());

  std::uint64_t total = 0;
  std::uint64_t received = 0;
  std::shared_ptr<const update::Download> files;
  {
    UpdateSlot& s = **slot;
    std::lock_guard lock(s.mutex);
    if (!s.files) {
      call.reply.reject("no download in progress");
      return;
    }
    total = s.total;
    received = s.received;
    files = s.files;
  }
  const std::filesystem::path& path = files->path;
  // The size is read from this download's own file, never from whatever has its name now.
  auto size = update::download_size(*files);
  if (!size || *size == 0 || *size != received) {
    call.reply.reject("incomplete download");
    return;
  }
  if (total != 0 && total != received) {
    call.reply.reject("size mismatch");
    return;
  }
  if (auto placed = update::place_download(*files); !placed) {
    call.reply.reject("Failed to start installer: " + placed.error().message);
    return;
  }
  auto command = update::installer_command(path);
  if (command.program == path.native()) {
    // A downloaded AppImage has no execute permission, and without it it cannot start.
    if (auto made = update::make_owner_executable(*files); !made) {
      call.reply.reject("Failed to start installer: " + made.error().message);
      return;
    }
  }
  if (auto started = platform::os::process_spawn(command); !started) {
    call.reply.reject("Failed to start installer: " + started.error().message);
    return;
  }
  update::start_exit_timer(update::ExitTimer{*app});
  call.reply.resolve(update::path_text(path));
}

}  // namespace kelto::commands
