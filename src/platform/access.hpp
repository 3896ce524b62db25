#pragma once

#include <optional>
#include <string_view>

#include "url/url.hpp"

namespace kelto::platform {

// Where a page call comes from, as the engine reports it (never as the page claims): the shell's
// own asset content, or a remote document whose origin names a host. Anything else (no Origin
// header, "null", an origin without a host) is no origin at all, and such a call is refused
// before the policy is asked.
class CallOrigin {
 public:
  static CallOrigin local() { return CallOrigin(std::nullopt); }
  // The remote document at `address`; nothing when the address names no host.
  static std::optional<CallOrigin> remote(url::Url address);

  bool is_local() const { return !address_.has_value(); }
  // The remote document's address; null for local content.
  const url::Url* address() const { return address_ ? &*address_ : nullptr; }

 private:
  explicit CallOrigin(std::optional<url::Url> address) : address_(std::move(address)) {}
  std::optional<url::Url> address_;
};

// Decides for every page call whether it may run. Called on the main thread; must be
// safe to call from any thread (implementations are read-only after construction).
class AccessPolicy {
 public:
  virtual ~AccessPolicy() = default;
  // Whether the call may run.
  virtual bool admits(std::string_view command, std::string_view window_label,
                      std::string_view webview_label, const CallOrigin& origin) const = 0;
};

// Stand-in until the application's own policy is plugged in: every command from the window
// "main" (any origin, local or remote), nothing from any other window.
class StandInAccessPolicy final : public AccessPolicy {
 public:
  bool admits(std::string_view command, std::string_view window_label,
              std::string_view webview_label, const CallOrigin& origin) const override;
};

}  // namespace kelto::platform
