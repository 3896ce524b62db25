#include "signin/commands.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "panel/panel.hpp"
#include "shared-signin/src/error.hpp"
#include "shared-signin/src/stamp.hpp"
#include "signin/modes.hpp"
#include "signin/services.hpp"
#include "signin/watcher.hpp"
#include "url/url.hpp"

namespace kelto::signin {
namespace {

using Job = JobResult (*)(const ContextFactory&, shared_signin::SigninDir, std::string);

// Queues `job` on the blocking pool and hands its result to `done` on the task pool, so that no
// task thread waits for the lock, the network or the credential store.
template <class F>
void run_job(const platform::App& app, F job, std::function<void(JobResult)> done) {
  app.runtime()
      .blocking_spawn(std::move(job))
      .then([done = std::move(done)](platform::JoinResult<JobResult> joined) {
        done(joined ? std::move(*joined) : JobResult(std::unexpected("worker")));
      });
}

void answer(platform::Reply& reply, const JobResult& result) {
  if (result) {
    reply.resolve_json(platform::reply_json_bool(*result));
  } else {
    reply.reject(result.error());
  }
}

// The calling window when it passes the own-page check. Otherwise the call is rejected: with the
// platform's argument error when there is no calling window, with "no" when it fails the check.
std::optional<platform::Window> own_page_window(platform::PageCall& call) {
  auto window = platform::arg_webview_window(call);
  if (!window) {
    platform::reject_with(call, window.error());
    return std::nullopt;
  }
  if (!panel::is_own_main_page(*window, call.origin)) {
    call.reply.reject("no");
    return std::nullopt;
  }
  return std::move(*window);
}

// Mint and share: one body, differing in the argument and the job.
void write_record_command(platform::PageCall call, std::string_view key, Job job) {
  const auto window = platform::arg_webview_window(call);
  if (!window) return platform::reject_with(call, window.error());
  auto input = platform::arg_string(call, key);
  if (!input) return platform::reject_with(call, input.error());
  if (!panel::is_own_main_page(*window, call.origin)) {
    call.reply.reject("no");
    return;
  }
  const SigninServices& services = services_of(call.app);
  if (!services.enabled()) {
    call.reply.resolve_json(platform::reply_json_bool(false));
    return;
  }
  auto reply = std::make_shared<platform::Reply>(std::move(call.reply));
  run_job(
      call.app,
      [job, make_context = services.make_context, dir = services.dir(),
       input = std::move(*input)]() mutable {
        return job(make_context, std::move(dir), std::move(input));
      },
      [reply](JobResult result) { answer(*reply, result); });
}

}  // namespace

void forget_shared_signin(const platform::App& app, std::function<void(JobResult)> done) {
  const SigninServices& services = services_of(app);
  if (!services.enabled()) {
    done(false);
    return;
  }
  run_job(
      app,
      [make_context = services.make_context, dir = services.dir()]() mutable {
        return forget_job(make_context, std::move(dir));
      },
      std::move(done));
}

void kelto_signin_state(platform::PageCall call) {
  if (!own_page_window(call)) return;
  bool signed_in = false;
  const SigninServices& services = services_of(call.app);
  if (services.enabled()) {
    signed_in = holds_shared_record(services.make_context(services.dir()));
  }
  call.reply.resolve(nlohmann::json{{"signed_in", signed_in}});
}

void kelto_signin_mint(platform::PageCall call) {
  write_record_command(std::move(call), "access", mint_job);
}

void kelto_signin_share(platform::PageCall call) {
  write_record_command(std::move(call), "ticket", adopt_job);
}

void kelto_signin_forget(platform::PageCall call) {
  auto reply = std::make_shared<platform::Reply>(std::move(call.reply));
  forget_shared_signin(call.app, [reply](JobResult result) { answer(*reply, result); });
}

void kelto_signin_forget_here(platform::PageCall call) {
  const auto window = own_page_window(call);
  if (!window) return;
  auto reply = std::make_shared<platform::Reply>(std::move(call.reply));
  forget_shared_signin(call.app, [reply, window = *window](JobResult result) {
    if (!result) {
      reply->reject(result.error());
      return;
    }
    // The stamp this sign-out wrote is accounted for here, so the watcher does not clear again.
    last_seen_signed_out.exchange(shared_signin::signed_out_at(services_of(window.app()).dir()));
    shared_signin::signin_log("forget: this app clears its cookies now");
    // Handed to the event loop and not waited for; failures change nothing for the page.
    (void)window.with_web_view([](platform::WebView& view) {
      (void)view.clear_browsing_data();
      if (const url::Url* address = panel::builtin().url()) (void)view.navigate(*address);
    });
    answer(*reply, result);
  });
}

}  // namespace kelto::signin
