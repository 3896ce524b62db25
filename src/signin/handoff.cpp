#include "signin/handoff.hpp"

#include <malloc.h>

#include "platform/error.hpp"
#include "shared-signin/src/error.hpp"
#include "shared-signin/src/lock.hpp"
#include "shared-signin/src/net/service.hpp"
#include "shared-signin/src/record.hpp"
#include "shared-signin/src/stamp.hpp"
#include "shared-signin/src/store.hpp"
#include "shared-signin/src/url/safe_next_path.hpp"
#include "shared-signin/src/url/session_url.hpp"
#include "signin/watcher.hpp"

namespace kelto::signin {
namespace {

using shared_signin::ReplyFailure;
using shared_signin::SigninContext;

// A refusal ends the shared session for the whole family; any other failed call leaves it be.
StartStatus after_failed_call(const SigninContext& context, ReplyFailure failure) {
  if (failure != ReplyFailure::Refused) return StartStatus::Offline;
  // The outcome is Refused whether or not the record could be deleted.
  (void)shared_signin::clear_record(context);
  return StartStatus::Refused;
}

// With the lock held by the caller: from reading the record to the hand-off address.
std::expected<std::string, StartStatus> handoff_under_lock(const SigninContext& context,
                                                           std::string_view start_address,
                                                           StampSeenByWriter& seen) {
  const auto loaded = shared_signin::load_record(context);
  if (!loaded) return std::unexpected(StartStatus::NoVault);
  const auto& record = *loaded;
  if (!record) return std::unexpected(StartStatus::NoRecord);
  if (!context.http) platform::fatal("kelto-signin: a sign-in context without its HTTP client");

  // The two calls go over one connection.
  const shared_signin::KeptConnection connection;
  const auto refreshed = shared_signin::auth_refresh(*context.http, record->refresh_token);
  if (!refreshed) return std::unexpected(after_failed_call(context, refreshed.error()));
  const auto renewed = shared_signin::new_shared_record(record->user_id, refreshed->refresh_token);
  if (!renewed) return std::unexpected(StartStatus::NoVault);
  if (!shared_signin::store_record(context, shared_signin::record_to_json(*renewed))) {
    return std::unexpected(StartStatus::NoVault);
  }
  seen.written();

  const auto ticket = shared_signin::mint_ticket(*context.http, refreshed->token);
  if (!ticket) return std::unexpected(after_failed_call(context, ticket.error()));
  return shared_signin::session_url(context.http->config().service_base, *ticket,
                                    shared_signin::safe_next_path(start_address));
}

}  // namespace

std::string_view start_status_word(StartStatus status) {
  switch (status) {
    case StartStatus::NoRecord:
      return "no-record";
    case StartStatus::Refused:
      return "refused";
    case StartStatus::Offline:
      return "offline";
    case StartStatus::Busy:
      return "busy";
    case StartStatus::NoVault:
      return "no-vault";
  }
  return "offline";
}

std::expected<std::string, StartStatus> start_signin_handoff(const SigninServices& services,
                                                             std::string_view start_address) {
  std::expected<std::string, StartStatus> outcome;
  {
    const SigninContext context = services.make_context(services.dir());
    // First of all, so that a sign-out made before this shell started is never acted upon.
    last_seen_signed_out.exchange(shared_signin::signed_out_at(context.dir));
    if (auto lock = shared_signin::acquire_device_lock(context.dir, context.lock_wait); !lock) {
      outcome = std::unexpected(StartStatus::Busy);
    } else {
      StampSeenByWriter seen(context.dir);
      outcome = handoff_under_lock(context, start_address, seen);
      shared_signin::release_device_lock(*lock);
    }
    if (outcome) {
      shared_signin::signin_log("start: shared session \u2192 ticket hand-off");
    } else {
      shared_signin::signin_log("start: own sign-in (" +
                                std::string(start_status_word(outcome.error())) + ")");
    }
  }
  return outcome;
}

bool startup_signin_step(const platform::App& app, std::string start_address, StepDone done) {
  if (!services_of(app).enabled()) {
    shared_signin::signin_log("start: off");
    return false;
  }
  (void)app.runtime().blocking_spawn(
      [app, start = std::move(start_address), done = std::move(done)]() mutable {
        auto handoff = start_signin_handoff(services_of(app), start);
        // The TLS stack's certificate parsing leaves several MiB free in this pool thread's
        // malloc arena, which nothing on this thread would reuse: it goes back to the system.
        ::malloc_trim(0);
        std::optional<std::string> address;
        if (handoff) address = std::move(*handoff);
        // A loop that has ended has no window left to give the address to.
        (void)app.post([done = std::move(done), address = std::move(address)]() mutable {
          done(std::move(address));
        });
      });
  return true;
}

}  // namespace kelto::signin
