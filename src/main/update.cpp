#include "main/update.hpp"

#include <fcntl.h>
#include <pthread.h>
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

// An owned file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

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

// Creates (or truncates) the installer file inside the checked folder. Neither the folder nor
// the file is reached through a symbolic link.
os::OsResult<void> create_installer_file(const std::filesystem::path& folder,
                                         const std::string& name) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.ok()) return last_error();
  Fd file(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                   0600));
  if (!file.ok()) return last_error();
  return {};
}

os::OsResult<void> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  Fd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!file.ok()) return last_error();
  return write_all(file.get(), bytes);
}

// The installer's size, or nothing when it cannot be read (a link does not count as the file).
std::optional<std::uint64_t> installer_size(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// Gives the owner execute permission, without following a link.
os::OsResult<void> make_owner_executable(const std::filesystem::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.ok()) return last_error();
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return last_error();
  if ((info.st_mode & S_IXUSR) != 0) return {};
  if (::fchmod(file.get(), (info.st_mode & 07777) | S_IXUSR) != 0) return last_error();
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

os::OsResult<std::filesystem::path> ensure_download_folder(const std::filesystem::path& temp) {
  std::error_code error;
  std::filesystem::create_directories(temp, error);
  if (error) return std::unexpected(os::os_error(error.value()));
  std::filesystem::path folder = temp / DOWNLOAD_FOLDER;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  // The temporary directory is shared: whatever is there now is checked through a descriptor
  // that did not follow a link, so that a folder planted by someone else is never written to.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.ok()) return last_error();
  struct stat info {};
  if (::fstat(dir.get(), &info) != 0) return last_error();
  if (info.st_uid != ::geteuid()) return std::unexpected(os::os_error(EACCES));
  if ((info.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0) return last_error();
  return folder;
}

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
  auto folder = update::ensure_download_folder(platform::os::temp_dir());
  if (!folder) return update::reject_os(call, folder.error());
  if (auto created = update::create_installer_file(*folder, name); !created) {
    return update::reject_os(call, created.error());
  }
  std::filesystem::path path = *folder / name;
  {
    std::lock_guard lock((*slot)->mutex);
    (*slot)->path = path;
    (*slot)->total = total->value_or(0);
    (*slot)->received = 0;
  }
  call.reply.resolve(update::path_text(path));
}

void kelto_update_chunk(platform::PageCall call) {
  auto app = platform::arg_app_handle(call);
  if (!app) return platform::reject_with(call, app.error());
  auto slot = call.app.state<UpdateSlot>();
  if (!slot) return platform::reject_with(call, slot.error());
  // Taken, not copied: a chunk's text can be tens of MiB.
  auto data = platform::take_arg_string(call, "data");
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
    if (auto written = update::append_to_file(*s.path, *bytes); !written) {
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
  }
  auto size = update::installer_size(path);
  if (!size || *size == 0 || *size != received) {
    call.reply.reject("incomplete download");
    return;
  }
  if (total != 0 && total != received) {
    call.reply.reject("size mismatch");
    return;
  }
  auto command = update::installer_command(path);
  if (command.program == path.native()) {
    // A downloaded AppImage has no execute permission, and without it it cannot start.
    if (auto made = update::make_owner_executable(path); !made) {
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
