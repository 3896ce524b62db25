#include "platform/app.hpp"

#include "platform/concat.hpp"
#include "platform/core.hpp"

namespace kelto::platform {

const AppInfo& App::info() const { return core_->info(); }

Result<Window> App::build_window(WindowConfig config) const {
  return core_->build_window(std::move(config));
}

std::optional<Window> App::get_window(std::string_view label) const {
  return core_->find_window(label);
}

std::vector<Window> App::windows() const { return core_->windows(); }

bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  return core_->manage(type, std::move(value));
}

void* App::state_erased(std::type_index type) const { return core_->state(type); }

std::string App::state_missing_text(std::type_index type) {
  return detail::concat({"state not managed for type `", type.name(), "`"});
}

Result<void> App::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
  return core_->emit(EventTarget::any(), event, payload);
}

Result<void> App::emit_to(const EventTarget& target, std::string_view event,
                          const nlohmann::ordered_json& payload) const {
  return core_->emit(target, event, payload);
}

Result<ListenerId> App::listen(std::string_view event, EventHandler handler) const {
  return core_->listen_native(event, std::move(handler));
}

void App::unlisten(ListenerId id) const { core_->unlisten_native(id); }

Result<void> App::request_exit(int code) const { return core_->request_exit(code); }

void App::cleanup_before_exit() const { core_->cleanup_before_exit(); }

Runtime& App::runtime() const { return core_->runtime(); }

bool App::on_main_thread() const { return core_->on_main_thread(); }

Result<void> App::post(std::function<void()> routine) const {
  if (core_->on_main_thread()) {
    routine();
    return {};
  }
  return core_->post(std::move(routine));
}

Result<void> App::call_on_main_erased(const std::function<void()>& routine) const {
  return core_->call_on_main(routine);
}

}  // namespace kelto::platform
