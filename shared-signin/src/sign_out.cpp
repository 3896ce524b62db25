/*
 * Runs the whole sign-out under the device lock, so each return after the lock is taken must
 * release it first.
 */
#include "shared-signin/src/sign_out.hpp"

#include "shared-signin/src/clock.hpp"
#include "shared-signin/src/lock.hpp"
#include "shared-signin/src/net/service.hpp"
#include "shared-signin/src/stamp.hpp"
#include "shared-signin/src/store.hpp"

namespace kelto::shared_signin {

std::expected<bool, SigninError> sign_out_everywhere(const SigninContext& context) {
  auto lock = acquire_device_lock(context.dir, context.lock_wait);
  if (!lock) return std::unexpected(SigninError::busy());
  const auto record = load_record_for_removal(context);
  if (!record) {
    release_device_lock(*lock);
    return std::unexpected(SigninError::no_vault());
  }
  // With no record or no HTTP client the call is skipped, but the clearing and the stamp still
  // follow.
  if (const auto& stored = *record; stored && context.http) {
    auth_logout(*context.http, stored->refresh_token);
  }
  if (!clear_record(context)) {
    release_device_lock(*lock);
    return std::unexpected(SigninError::no_vault());
  }
  // If the clock went back, the stamp still grows: now 4000 after 5000 gives 5001.
  write_stamp(context.dir, next_stamp(now_ms(), signed_out_at(context.dir)));
  release_device_lock(*lock);
  return record->has_value();
}

}  // namespace kelto::shared_signin
