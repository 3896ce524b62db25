// The platform's own command groups, "plugin:<group>|<command>".

#include <algorithm>
#include <string_view>

#include "platform/concat.hpp"
#include "platform/core.hpp"
#include "platform/core_groups.hpp"
#include "platform/paths.hpp"

namespace kelto::platform::detail {

namespace {

// The version of this platform layer, reported by "plugin:app|platform_version".
constexpr std::string_view k_platform_version = "1.0.0";

using json = nlohmann::json;

void answer(PageCall& call, const Result<json>& result) {
  if (result) {
    call.reply.resolve(*result);
  } else {
    call.reply.reject(result.error().message);
  }
}

// The raw member `key` of the call's JSON arguments (nullptr when absent or null).
Result<const json*> raw_arg(const PageCall& call, std::string_view key) {
  if (std::holds_alternative<Bytes>(call.payload)) {
    return fail(argument_error_text(call.name, key,
                                    concat({"command ", call.name, " expected a value for key ",
                                            key, " but the IPC call used a bytes payload"})));
  }
  const json* value = json_get(std::get<json>(call.payload), key);
  if (value != nullptr && value->is_null()) value = nullptr;
  return value;
}

Result<std::uint64_t> arg_u64(const PageCall& call, std::string_view key) {
  auto value = arg_opt_u64(call, key);
  if (!value) return std::unexpected(value.error());
  const auto& given = *value;
  if (!given) {
    return fail(argument_error_text(
        call.name, key, concat({"command ", call.name, " missing required key ", key})));
  }
  return *given;
}

Result<std::vector<std::string>> arg_strings(const PageCall& call, std::string_view key) {
  auto value = raw_arg(call, key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) {
    return fail(argument_error_text(
        call.name, key, concat({"command ", call.name, " missing required key ", key})));
  }
  if (!(*value)->is_array()) {
    return fail(argument_error_text(call.name, key, "invalid type, expected a sequence"));
  }
  std::vector<std::string> parts;
  for (const json& item : **value) {
    if (!item.is_string()) {
      return fail(argument_error_text(call.name, key, "invalid type, expected a string"));
    }
    parts.push_back(item.get<std::string>());
  }
  return parts;
}

json size_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }
json position_json(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }
json monitor_json(const std::optional<MonitorInfo>& m) {
  if (!m) return nullptr;
  return {{"name", m->name ? json(*m->name) : json(nullptr)},
          {"size", size_json(m->size)},
          {"position", position_json(m->position)},
          {"scaleFactor", m->scale_factor}};
}

// The window named by the optional `label` argument, else the calling window.
Result<Window> target_window(Core& core, const PageCall& call) {
  auto label = arg_opt_string(call, "label");
  if (!label) return std::unexpected(label.error());
  const auto& named = *label;
  if (!named) return call.window;
  if (auto found = core.find_window(*named)) return *found;
  return fail(concat({"window not found: ", *named}));
}

Result<json> window_query(Core& core, const PageCall& call, std::string_view command) {
  if (command == "get_all_windows") {
    json labels = json::array();
    for (const Window& w : core.windows()) labels.push_back(w.label());
    return labels;
  }
  if (command == "available_monitors") {
    json all = json::array();
    for (const auto& m : core.backend().monitors()) all.push_back(monitor_json(m));
    return all;
  }
  if (command == "primary_monitor") return monitor_json(core.backend().primary_monitor());
  if (command == "cursor_position") {
    auto at = core.backend().cursor_position();
    if (!at) return fail("the cursor position is not available");
    return position_json(*at);
  }
  if (command == "monitor_from_point") {
    auto x = arg_opt_f64(call, "x");
    if (!x) return std::unexpected(x.error());
    auto y = arg_opt_f64(call, "y");
    if (!y) return std::unexpected(y.error());
    double px = x->value_or(0), py = y->value_or(0);
    for (const auto& m : core.backend().monitors()) {
      if (px >= m.position.x && py >= m.position.y && px < m.position.x + double(m.size.width) &&
          py < m.position.y + double(m.size.height)) {
        return monitor_json(m);
      }
    }
    return json(nullptr);
  }
  if (command == "activity_name") return fail("this shell has no activities");
  if (command == "scene_identifier") return fail("this shell has no scenes");

  auto window = target_window(core, call);
  if (!window) return std::unexpected(window.error());
  auto snap = window->snapshot();
  if (!snap) return std::unexpected(snap.error());
  const WindowSnapshot& s = *snap;
  if (command == "title") return s.title;
  if (command == "inner_size") return size_json(s.inner_size);
  if (command == "outer_size") return size_json(s.outer_size);
  if (command == "inner_position") return position_json(s.inner_position);
  if (command == "outer_position") return position_json(s.outer_position);
  if (command == "scale_factor") return s.scale_factor;
  if (command == "current_monitor") return monitor_json(s.monitor);
  if (command == "theme") return s.theme ? json(*s.theme) : json(nullptr);
  if (command == "is_maximized") return s.maximized;
  if (command == "is_minimized") return s.minimized;
  if (command == "is_fullscreen") return s.fullscreen;
  if (command == "is_decorated") return s.decorated;
  if (command == "is_focused") return s.focused;
  if (command == "is_visible") return s.visible;
  if (command == "is_resizable") return s.resizable;
  if (command == "is_maximizable") return s.maximizable;
  if (command == "is_minimizable") return s.minimizable;
  if (command == "is_closable") return s.closable;
  if (command == "is_always_on_top") return s.always_on_top;
  if (command == "is_enabled") return s.enabled;
  if (command == "internal_toggle_maximize") {
    if (!s.resizable) return json(nullptr);
    auto toggled = s.maximized ? window->unmaximize() : window->maximize();
    if (!toggled) return std::unexpected(toggled.error());
    return json(nullptr);
  }
  return fail("");  // not a command of the group: see the caller
}

bool is_window_command(std::string_view command) {
  return std::ranges::find(WINDOW_QUERY_COMMANDS, command) != WINDOW_QUERY_COMMANDS.end();
}

bool webview_group(Core& core, PageCall& call, std::string_view command) {
  if (command == "get_all_webviews") {
    json all = json::array();
    for (const Window& w : core.windows()) {
      all.push_back({{"label", w.label()}, {"windowLabel", w.label()}});
    }
    call.reply.resolve(all);
    return true;
  }
  if (command == "internal_toggle_devtools") {
    call.reply.reject("this shell has no developer tools");
    return true;
  }
  if (command != "webview_position" && command != "webview_size") return false;
  auto window = target_window(core, call);
  if (!window) {
    reject_with(call, window.error());
    return true;
  }
  auto snap = window->snapshot();
  if (!snap) {
    reject_with(call, snap.error());
    return true;
  }
  call.reply.resolve(command == "webview_size" ? size_json(snap->webview_size)
                                               : position_json(snap->webview_position));
  return true;
}

// The target of "emit_to": a label as text, or {"kind": ..., "label": ...}; absent: every one.
Result<EventTarget> read_target(const PageCall& call) {
  auto value = raw_arg(call, "target");
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return EventTarget::any();
  const json& target = **value;
  if (target.is_string()) return EventTarget::to_label(target.get<std::string>());
  if (target.is_object()) {
    const json* label = json_get(target, "label");
    if (label == nullptr || label->is_null()) return EventTarget::any();
    if (label->is_string()) return EventTarget::to_label(label->get<std::string>());
  }
  return fail(argument_error_text(call.name, "target", "invalid type, expected a label"));
}

// A page listener on the calling document's event channel ("channel", 0 when absent), tied to
// the origin the engine gave the call: only a poll from that origin receives its events.
Result<json> listen(Core& core, const PageCall& call, const std::string& event,
                    std::uint64_t handler) {
  auto channel = arg_opt_u64(call, "channel");
  if (!channel) return std::unexpected(channel.error());
  return core.listen_page(
      ChannelKey{call.window.id(), channel->value_or(0), origin_key(call.origin)},
      call.webview_label, event, handler);
}

Result<json> event_group(Core& core, PageCall& call, std::string_view command) {
  auto event = arg_string(call, "event");
  if (!event) return std::unexpected(event.error());
  if (auto checked = event_name_check(*event); !checked) return std::unexpected(checked.error());
  if (command == "listen") {
    auto handler = arg_u64(call, "handler");
    if (!handler) return std::unexpected(handler.error());
    return listen(core, call, *event, *handler);
  }
  if (command == "unlisten") {
    auto id = arg_u64(call, "eventId");
    if (!id) return std::unexpected(id.error());
    core.unlisten_page(call.window.id(), *id);
    return json(nullptr);
  }
  // emit, emit_to
  EventTarget target = EventTarget::any();
  if (command == "emit_to") {
    auto read = read_target(call);
    if (!read) return std::unexpected(read.error());
    target = *read;
  }
  auto payload = raw_arg(call, "payload");
  if (!payload) return std::unexpected(payload.error());
  json value = *payload == nullptr ? json(nullptr) : **payload;
  auto emitted = core.emit(target, *event, value);
  if (!emitted) return std::unexpected(emitted.error());
  return json(nullptr);
}

Result<json> app_group(Core& core, PageCall& call, std::string_view command) {
  const AppInfo& info = core.info();
  if (command == "name") return info.product_name;
  if (command == "version") return info.version;
  if (command == "identifier") return info.identifier;
  if (command == "bundle_type") return info.package_kind;
  if (command == "platform_version") return k_platform_version;
  if (command == "supports_multiple_windows") return true;
  // App-level events reach the page like any event of that name.
  auto event = arg_string(call, "event");
  if (!event) return std::unexpected(event.error());
  if (auto checked = event_name_check(*event); !checked) return std::unexpected(checked.error());
  auto handler = arg_u64(call, "handler");
  if (!handler) return std::unexpected(handler.error());
  if (command == "register_listener") return listen(core, call, *event, *handler);
  core.unlisten_page(call.window.id(), *handler);
  return json(nullptr);
}

Result<json> path_group(Core& core, PageCall& call, std::string_view command) {
  if (command == "join" || command == "resolve") {
    auto parts = arg_strings(call, "paths");
    if (!parts) return std::unexpected(parts.error());
    if (command == "join") return paths::join(*parts);
    auto resolved = paths::resolve(*parts);
    if (!resolved) return std::unexpected(resolved.error());
    return *resolved;
  }
  if (command == "resolve_directory") {
    auto directory = arg_u64(call, "directory");
    if (!directory) return std::unexpected(directory.error());
    auto path = arg_opt_string(call, "path");
    if (!path) return std::unexpected(path.error());
    auto resolved = paths::resolve_directory(*directory, path->value_or(""), core.info());
    if (!resolved) return std::unexpected(resolved.error());
    return *resolved;
  }
  auto path = arg_string(call, "path");
  if (!path) return std::unexpected(path.error());
  if (command == "is_absolute") return paths::is_absolute(*path);
  if (command == "normalize") return paths::normalize(*path);
  Result<std::string> out = fail("");
  if (command == "basename") {
    auto ext = arg_opt_string(call, "ext");
    if (!ext) return std::unexpected(ext.error());
    out = paths::basename(*path, ext->value_or(""));
  } else if (command == "dirname") {
    out = paths::dirname(*path);
  } else {
    out = paths::extname(*path);
  }
  if (!out) return std::unexpected(out.error());
  return *out;
}

bool one_of(std::string_view command, std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    if (name == command) return true;
  }
  return false;
}

}  // namespace

bool handle_core_command(Core& core, PageCall& call) {
  std::string_view name = call.name;
  name.remove_prefix(std::string_view("plugin:").size());
  std::size_t bar = name.find('|');
  if (bar == std::string_view::npos) return false;
  std::string_view group = name.substr(0, bar);
  std::string_view command = name.substr(bar + 1);

  if (group == "event") {
    if (!one_of(command, {"listen", "unlisten", "emit", "emit_to"})) return false;
    answer(call, event_group(core, call, command));
    return true;
  }
  if (group == "app") {
    if (!one_of(command, {"name", "version", "identifier", "bundle_type", "platform_version",
                          "supports_multiple_windows", "register_listener", "remove_listener"})) {
      return false;
    }
    answer(call, app_group(core, call, command));
    return true;
  }
  if (group == "path") {
    if (!one_of(command, {"basename", "dirname", "extname", "is_absolute", "join", "normalize",
                          "resolve", "resolve_directory"})) {
      return false;
    }
    answer(call, path_group(core, call, command));
    return true;
  }
  if (group == "window") {
    if (!is_window_command(command)) return false;
    answer(call, window_query(core, call, command));
    return true;
  }
  if (group == "webview") return webview_group(core, call, command);

  // Groups this shell has nothing behind.
  static constexpr std::pair<std::string_view, std::string_view> k_absent[] = {
      {"menu", "this shell has no menus"},
      {"tray", "this shell has no tray icons"},
      {"image", "this shell has no image support"},
      {"resources", "this shell has no resource table"}};
  for (const auto& [absent, text] : k_absent) {
    if (group == absent) {
      call.reply.reject(text);
      return true;
    }
  }
  return false;
}

}  // namespace kelto::platform::detail
