#include "main/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "config/platform_manifest.hpp"
#include "main/boot_language.hpp"
#include "main/dispatch.hpp"
#include "main/setup.hpp"
#include "main/start_address.hpp"
#include "platform/app.hpp"
#include "posix/process_end.hpp"
#include "signin/modes.hpp"

namespace kelto {
namespace {

constexpr std::size_t k_manifest_stack_bytes = std::size_t{8} * 1024 * 1024;

void set_env_to_one(const char* name) {
  if (::setenv(name, "1", 1) != 0) platform::fatal(std::string("cannot set ") + name);
}

struct ManifestJob {
  config::AssetTable assets;
  std::optional<config::AppManifest> manifest;
};

void* build_manifest_thread(void* raw) {
  auto* job = static_cast<ManifestJob*>(raw);
  job->manifest.emplace(config::build_app_manifest(std::move(job->assets), own_command_names()));
  return nullptr;
}

// The manifest's resolution is deep work; it gets a thread with a large stack of its own, and
// start-up waits for it at once.
config::AppManifest build_manifest_on_own_thread() {
  ManifestJob job{config::builtin_asset_table(), std::nullopt};
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0 ||
      pthread_attr_setstacksize(&attributes, k_manifest_stack_bytes) != 0 ||
      pthread_create(&thread, &attributes, build_manifest_thread, &job) != 0) {
    platform::fatal("cannot start the manifest thread");
  }
  pthread_attr_destroy(&attributes);
  if (pthread_join(thread, nullptr) != 0 || !job.manifest) {
    platform::fatal("the manifest thread failed");
  }
  return std::move(*job.manifest);
}

}  // namespace

void apply_environment_defaults() {
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
    if (std::getenv(name) == nullptr) set_env_to_one(name);
  }
}

void run_shell(std::vector<std::string> arguments, const BackendFactory& make_backend) {
  if (auto mode = signin::command_line_mode(arguments)) signin::run_command_line_mode(*mode);
  apply_environment_defaults();

  const std::optional<std::string_view> first_argument =
      arguments.size() > 1 ? std::optional<std::string_view>(arguments[1]) : std::nullopt;
  std::string start_address = choose_start_address(first_argument, panel::builtin());
  std::string title = localized_window_title();
  arguments.clear();

  config::AppManifest manifest = build_manifest_on_own_thread();

  platform::PlatformConfig platform_config;
  platform_config.info = config::platform_app_info(manifest);
  platform_config.policy =
      std::make_shared<const config::ManifestAccessPolicy>(manifest.access.policy);
  platform_config.invoke_handler = CommandDispatcher{};
  auto hooks = shell_hooks(
      SetupHook{std::move(title), std::move(start_address), boot_language_keys(manifest.config)});
  platform_config.prelude = std::move(hooks.prelude);
  platform_config.setup = std::move(hooks.setup);

  auto backend = make_backend();
  if (!backend) {
    std::fputs("error while running kelto desktop shell: no window backend\n", stderr);
    posix::end_process(1);
  }
  auto ended = platform::run(*backend, std::move(platform_config));
  if (!ended) {
    const std::string line =
        "error while running kelto desktop shell: " + ended.error().message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    posix::end_process(1);
  }
  // Other threads (the runtime's, a watcher) may still run: no static destructors.
  posix::end_process(*ended);
}

}  // namespace kelto
