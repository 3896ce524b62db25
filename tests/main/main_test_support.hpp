#pragma once

// Shared pieces of the shell's unit tests: the in-memory platform with the manifest's real
// access policy, environment variables set for one test, and small programs on a private PATH.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <kelto/build_config.hpp>
#include <memory>
#include <optional>
#include <string>

#include "config/platform_manifest.hpp"
#include "main/dispatch.hpp"
#include "platform/testing/test_app.hpp"

namespace kelto::test_support {

inline const config::AppManifest& manifest() {
  static const config::AppManifest m =
      config::build_app_manifest(config::builtin_asset_table(), own_command_names());
  return m;
}

// The platform as the shell configures it: the dispatcher and the manifest's access policy.
inline platform::PlatformConfig shell_platform_config() {
  platform::PlatformConfig c;
  c.info = config::platform_app_info(manifest());
  c.policy = std::make_shared<const config::ManifestAccessPolicy>(manifest().access.policy);
  c.invoke_handler = CommandDispatcher{};
  return c;
}

inline std::string panel_origin() { return std::string("https://") + build::WEB_HOST; }
inline std::string panel_url(std::string_view rest = "/app/insurance-risk") {
  return panel_origin() + std::string(rest);
}

inline url::Url parsed(std::string_view text) {
  auto u = url::parse(text);
  if (!u) std::abort();
  return *u;
}

// A window showing `address`, as a page of the panel would be.
inline platform::WindowConfig remote_window(std::string label, std::string_view address) {
  platform::WindowConfig w;
  w.label = std::move(label);
  w.content = parsed(address);
  return w;
}

// Sets (or, with nullopt, unsets) one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A private folder of small shell-script programs, removed at the end.
class ProgramDir {
 public:
  ProgramDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelto-main-test-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ProgramDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ProgramDir(const ProgramDir&) = delete;
  ProgramDir& operator=(const ProgramDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes an executable /bin/sh script named `name` with `body`.
  std::filesystem::path add_program(const std::string& name, const std::string& body) const {
    const auto file = path_ / name;
    std::ofstream(file) << "#!/bin/sh\n" << body;
    ::chmod(file.c_str(), 0700);
    return file;
  }

  std::string read(const std::string& name) const {
    std::ifstream in(path_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kelto::test_support
