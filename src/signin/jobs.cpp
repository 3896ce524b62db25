/*
 * Turns an access token or a ticket into the shared record, or removes that record, and reports a
 * bool or an error word. Mint and adopt both pass through `write_record_job`, which checks the
 * input, takes the device lock, calls the given `redeem` step and lets `store_session` save what
 * came back. They differ only in that step: mint first trades its token for a ticket. Forget
 * leaves its work to `sign_out_everywhere` and takes no lock of its own here.
 */
#include "signin/jobs.hpp"

#include <optional>
#include <string_view>

#include "platform/error.hpp"
#include "shared-signin/src/error.hpp"
#include "shared-signin/src/lock.hpp"
#include "shared-signin/src/net/service.hpp"
#include "shared-signin/src/record.hpp"
#include "shared-signin/src/sign_out.hpp"
#include "shared-signin/src/store.hpp"
#include "signin/watcher.hpp"
#include "text/text.hpp"

namespace kelto::signin {
namespace {

using shared_signin::SigninContext;
using shared_signin::SigninError;

using SessionResult = std::expected<shared_signin::SessionReply, shared_signin::ReplyFailure>;

// The steps that mint and adopt share once a ticket is in hand: its session becomes the record.
std::expected<void, SigninError> store_session(const SigninContext& context,
                                               const SessionResult& session) {
  // A failed mint or redeem call arrives here too. It returns before anything is stored, so a
  // record already in place stays as it was.
  if (!session) return std::unexpected(shared_signin::from_reply_failure(session.error()));
  // The reply's access token is the page's business; only the refresh token is shared.
  const auto record = shared_signin::new_shared_record(session->user_id, session->refresh_token);
  if (!record) return std::unexpected(SigninError::no_vault());
  if (!shared_signin::store_record(context, shared_signin::record_to_json(*record))) {
    return std::unexpected(SigninError::no_vault());
  }
  return {};
}

// One body for mint and adopt: `blank_word` rejects an input that is only white space before
// any lock is taken; `redeem` turns the untrimmed input into a session under the lock.
template <class Redeem>
JobResult write_record_job(const ContextFactory& make_context, shared_signin::SigninDir dir,
                           const std::string& input, std::string_view blank_word,
                           std::string_view log_name, Redeem redeem) {
  // Declared outside the block so that it outlives the context and the lock; each branch below
  // assigns it.
  std::expected<void, SigninError> outcome;
  {
    const SigninContext context = make_context(std::move(dir));
    // Trimming serves this test only: for mint, an input of two spaces ends as "bad-token" without
    // waiting for the lock or calling the service.
    if (text::trim_white_space(input).empty()) {
      outcome = std::unexpected(SigninError::text(std::string(blank_word)));
    } else if (auto lock = shared_signin::acquire_device_lock(context.dir, context.lock_wait);
               !lock) {
      outcome = std::unexpected(SigninError::busy());
    } else {
      // Must come after the lock is held: a sign-out that finished earlier is then in the stamp
      // read here, and the watcher won't clear the page over it once the new record is stored.
      StampSeenByWriter seen(context.dir);
      outcome = store_session(context, redeem(context));
      // Without this call the destructor gives the stamp back, which is right only when no record
      // was written.
      if (outcome) seen.written();
      shared_signin::release_device_lock(*lock);
    }
  }
  std::string message(log_name);
  if (outcome) {
    message += ": shared record written";
    shared_signin::signin_log(message);
    return true;
  }
  message += ": ";
  message += outcome.error().word();
  shared_signin::signin_log(message);
  return std::unexpected(outcome.error().word());
}

const shared_signin::SigninHttpClient& client_of(const SigninContext& context) {
  if (!context.http) platform::fatal("kelto-signin: a sign-in context without its HTTP client");
  return *context.http;
}

}  // namespace

JobResult mint_job(const ContextFactory& make_context, shared_signin::SigninDir dir,
                   std::string access) {
  return write_record_job(make_context, std::move(dir), access, "bad-token", "mint",
                          [&](const SigninContext& context) -> SessionResult {
                            // Both calls run under the lock, and either failure leaves as the same
                            // `SessionResult` error. Capturing `access` by reference is fine
                            // because `redeem` runs before `write_record_job` returns.
                            const auto& client = client_of(context);
                            const auto ticket = shared_signin::mint_ticket(client, access);
                            if (!ticket) return std::unexpected(ticket.error());
                            return shared_signin::client_session(client, *ticket);
                          });
}

JobResult adopt_job(const ContextFactory& make_context, shared_signin::SigninDir dir,
                    std::string ticket) {
  return write_record_job(make_context, std::move(dir), ticket, "bad-ticket", "adopt",
                          [&](const SigninContext& context) {
                            return shared_signin::client_session(client_of(context), ticket);
                          });
}

JobResult forget_job(const ContextFactory& make_context, shared_signin::SigninDir dir) {
  std::expected<bool, SigninError> outcome;
  {
    const SigninContext context = make_context(std::move(dir));
    // No `StampSeenByWriter` here, so the sign-out's new stamp stays unseen and this process's own
    // watcher can act on it.
    outcome = shared_signin::sign_out_everywhere(context);
  }
  if (!outcome) {
    shared_signin::signin_log("forget: " + outcome.error().word());
    return std::unexpected(outcome.error().word());
  }
  // Finding no record is a success with the value false, not an error word.
  shared_signin::signin_log(*outcome ? "forget: record removed" : "forget: no record");
  return *outcome;
}

}  // namespace kelto::signin
