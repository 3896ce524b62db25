#include "main/update.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "main/commands.hpp"
#include "platform/page_call.hpp"
#include "text/text.hpp"

namespace kelto::update {

namespace os = platform::os;

namespace {

// ---------------------------------------------------------------- names

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ends_with_any(std::string_view lower, std::initializer_list<std::string_view> endings) {
  for (auto ending : endings) {
    if (lower.ends_with(ending)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- base64

// Per byte: its 6-bit value, or one of the markers below.
constexpr std::uint8_t k_skip = 0x80;
constexpr std::uint8_t k_end = 0x81;
constexpr std::uint8_t k_bad = 0xFF;

constexpr std::string_view k_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> make_base64_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = k_bad;
  for (std::size_t i = 0; i < k_alphabet.size(); ++i) {
    table[static_cast<unsigned char>(k_alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  for (char c : {'\t', '\n', '\r', ' '}) table[static_cast<unsigned char>(c)] = k_skip;
  table['='] = k_end;
  return table;
}

constexpr std::array<std::uint8_t, 256> k_base64 = make_base64_table();

// For the fast path: a character's 6 bits already in place for position `slot` of a group of
// four, or k_not_alphabet for anything that needs the careful path.
constexpr std::uint32_t k_not_alphabet = 0x01000000;

constexpr std::array<std::uint32_t, 256> make_group_table(int slot) {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t c = 0; c < 256; ++c) {
    std::uint8_t value = k_base64[c];
    table[c] = value < 64 ? std::uint32_t{value} << (18 - 6 * slot) : k_not_alphabet;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> k_group0 = make_group_table(0);
constexpr std::array<std::uint32_t, 256> k_group1 = make_group_table(1);
constexpr std::array<std::uint32_t, 256> k_group2 = make_group_table(2);
constexpr std::array<std::uint32_t, 256> k_group3 = make_group_table(3);

// The 24 bits of a group of four characters (k_not_alphabet set when one is not in the alphabet).
inline std::uint32_t group_bits(const unsigned char* in) {
  return k_group0[in[0]] | k_group1[in[1]] | k_group2[in[2]] | k_group3[in[3]];
}

// Writes the group's three bytes, and one byte of slack that the next write covers.
inline void put_group(char* out, std::uint32_t bits) {
  std::uint32_t big = __builtin_bswap32(bits << 8);
  std::memcpy(out, &big, 4);
}

// ---------------------------------------------------------------- files

std::unexpected<os::OsError> last_error() { return std::unexpected(os::os_error(errno)); }

// Writes all of `bytes`, retrying interrupted and short writes.
os::OsResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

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
  if (info.st_nlink == 0) return std::unexpected(os::os_error(ENOENT));
  std::string self = "/proc/self/fd/" + std::to_string(files.data.get());
  OwnedFd file(::open(self.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!file.ok()) return last_error();
  return write_all(file.get(), bytes);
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

// Creates `path` and its missing parents with mode 0700, as the cache folder's own are made.
os::OsResult<void> create_private_parents(const std::filesystem::path& path) {
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  }
  return {};
}

std::string path_text(const std::filesystem::path& path) {
  return text::utf8_decode_lossy(path.native());
}

void reject_os(platform::PageCall& call, const os::OsError& error) {
  call.reply.reject(error.message);
}

void* exit_timer_main(void* arg) {
  std::unique_ptr<ExitTimer> timer(static_cast<ExitTimer*>(arg));
  run_exit_timer(*timer);
  return nullptr;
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
  std::string lower = ascii_lower(name);
  for (auto kind : INSTALLER_KINDS) {
    if (lower.ends_with(kind)) return true;
  }
  return false;
}

std::optional<std::string> decode_base64_chunk(std::string_view data) {
  std::string out;
  std::optional<std::string> result;
  out.resize_and_overwrite(data.size() / 4 * 3 + 3, [&](char* buffer, std::size_t) {
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t size = data.size();
    std::size_t i = 0;
    std::size_t n = 0;
    std::uint32_t bits = 0;
    int held = 0;
    bool bad = false;
    while (i < size) {
      // Whole groups of four alphabet characters while the bit buffer is empty; the buffer has
      // room for the slack byte of every group but a last one, which is written by hand.
      if (held == 0) {
        while (i + 8 <= size) {
          std::uint32_t first = group_bits(in + i);
          std::uint32_t second = group_bits(in + i + 4);
          if (((first | second) & k_not_alphabet) != 0) break;
          put_group(buffer + n, first);
          put_group(buffer + n + 3, second);
          n += 6;
          i += 8;
        }
        while (i + 4 <= size) {
          std::uint32_t bits4 = group_bits(in + i);
          if ((bits4 & k_not_alphabet) != 0) break;
          buffer[n] = static_cast<char>(bits4 >> 16);
          buffer[n + 1] = static_cast<char>(bits4 >> 8);
          buffer[n + 2] = static_cast<char>(bits4);
          n += 3;
          i += 4;
        }
        if (i >= size) break;
      }
      std::uint8_t value = k_base64[in[i++]];
      if (value == k_skip) continue;
      if (value == k_end) break;
      if (value == k_bad) {
        bad = true;
        break;
      }
      bits = (bits << 6) | value;
      held += 6;
      if (held >= 8) {
        held -= 8;
        buffer[n++] = static_cast<char>(bits >> held);
        bits &= (1u << held) - 1;
      }
    }
    if (bad) return std::size_t{0};
    result.emplace();
    return n;
  });
  if (!result) return std::nullopt;
  return out;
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

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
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
  if (auto made = create_private_parents(base); !made) return std::unexpected(made.error());
  std::filesystem::path folder = base / DOWNLOAD_FOLDER;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  // Whatever is there now is checked through a descriptor that did not follow a link, so that a
  // folder planted by someone else is never written to.
  OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.ok()) return last_error();
  struct stat info {};
  if (::fstat(dir.get(), &info) != 0) return last_error();
  if (info.st_uid != ::geteuid()) return std::unexpected(os::os_error(EACCES));
  if ((info.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0) return last_error();
  return DownloadFolder{std::move(folder), std::move(dir)};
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
  if (current && current->name == name && same_folder(current->folder.get(), folder.fd.get())) {
    // This shell holds the name already: the lock passes to the new download.
    files.lock = OwnedFd(::fcntl(current->lock.get(), F_DUPFD_CLOEXEC, 0));
    if (!files.lock.ok()) return last_error();
  } else {
    std::string lock_name = "." + name + ".lock";
    files.lock = OwnedFd(::openat(folder.fd.get(), lock_name.c_str(),
                                  O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!files.lock.ok()) return last_error();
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
  files.data = OwnedFd(::openat(folder.fd.get(), files.part_name.c_str(),
                                O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!files.data.ok()) return last_error();
  files.folder = std::move(folder.fd);
  return files;
}

}  // namespace

os::Command installer_command(const std::filesystem::path& path) {
  std::string lower = ascii_lower(path.filename().native());
  std::string installer = path_text(path);
  os::Command command = [&] {
    if (ends_with_any(lower, {".exe", ".msi"})) {
      // No console window to keep closed on this system (CREATE_NO_WINDOW has no counterpart).
      os::Command windows("cmd");
      windows.arg("/C").arg("start").arg("").arg(installer).arg("/S").arg("/UPDATE").arg("/R");
      return windows;
    }
    if (lower.ends_with(".appimage")) return os::Command(path.native());
    os::Command opener("xdg-open");
    opener.arg(installer);
    return opener;
  }();
  command.stdin_mode = os::Stdio::Inherit;
  command.stdout_mode = os::Stdio::Null;
  command.stderr_mode = os::Stdio::Null;
  return command;
}

void run_exit_timer(const ExitTimer& timer) {
  std::this_thread::sleep_for(timer.delay);
  if (timer.app.request_exit(0)) return;
  // The loop is gone, so nobody else will end the process.
  timer.app.cleanup_before_exit();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

void start_exit_timer(ExitTimer timer) {
  auto owned = std::make_unique<ExitTimer>(std::move(timer));
  pthread_t thread{};
  int rc = ::pthread_create(&thread, nullptr, exit_timer_main, owned.get());
  if (rc != 0) platform::fatal("cannot start the exit timer: " + os::io_error_text(rc));
  // The thread owns the timer now and frees it.
  (void)owned.release();
  ::pthread_detach(thread);
}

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
  std::filesystem::path path = folder->path / name;
  auto files = update::open_download(*folder, name, current);
  if (!files) return update::reject_os(call, files.error());
  current.reset();
  {
    std::lock_guard lock((*slot)->mutex);
    (*slot)->path = path;
    (*slot)->total = total->value_or(0);
    (*slot)->received = 0;
    // The earlier download's files close here; a different name's lock is let go.
    (*slot)->files = std::make_shared<const update::Download>(std::move(*files));
  }
  call.reply.resolve(update::path_text(path));
}

void kelto_update_chunk(platform::PageCall call) {
  auto app = platform::arg_app_handle(call);
  if (!app) return platform::reject_with(call, app.error());
  auto slot = call.app.state<UpdateSlot>();
  if (!slot) return platform::reject_with(call, slot.error());
  auto data = platform::arg_string(call, "data");
  if (!data) return platform::reject_with(call, data.error());

  auto bytes = update::decode_base64_chunk(*data);
  if (!bytes) {
    call.reply.reject("bad base64");
    return;
  }
  update::UpdateProgress progress;
  {
    UpdateSlot& s = **slot;
    std::lock_guard lock(s.mutex);
    if (!s.path) {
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

  std::filesystem::path path;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  std::shared_ptr<const update::Download> files;
  {
    UpdateSlot& s = **slot;
    std::lock_guard lock(s.mutex);
    if (!s.path) {
      call.reply.reject("no download in progress");
      return;
    }
    path = *s.path;
    total = s.total;
    received = s.received;
    files = s.files;
  }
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
