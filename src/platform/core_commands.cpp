// The platform's own command groups, "plugin:<group>|<command>".

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "platform/concat.hpp"
#include "platform/core.hpp"
#include "platform/core_groups.hpp"
#include "platform/paths.hpp"

namespace kelto::platform {
namespace detail {
namespace {

// The version of this platform layer, reported by "plugin:app|platform_version".
constexpr std::string_view k_platform_version = "1.0.0";

using json = nlohmann::json;

// Turns a handler's outcome into the page's reply. A value resolves the call, and an error rejects
// it with the message text alone, so whatever a handler puts in its Error is what the page reads.
void answer(PageCall& call, const Result<json>& result) {
  if (result) {
    call.reply.resolve(*result);
  } else {
    call.reply.reject(result.error().message);
  }
}

// The raw member `key` of the call's JSON arguments (nullptr when absent or null).
Result<const json*> raw_arg(const PageCall& call, std::string_view key) {
  // A bytes payload has no named members, and std::get<json> below would throw on it, so this test
  // has to come first.
  if (std::holds_alternative<Bytes>(call.payload)) {
    return fail(argument_error_text(call.name, key,
                                    concat({"command ", call.name, " expected a value for key ",
                                            key, " but the IPC call used a bytes payload"})));
  }
  const json* value = json_get(std::get<json>(call.payload), key);
  // An explicit null is folded into absence, so callers test one pointer for both. The pointer is
  // borrowed rather than a copy of the value.
  if (value != nullptr && value->is_null()) value = nullptr;
  return value;
}

// The required form of arg_opt_u64: its error is passed on unchanged, and only an absent value
// becomes the "missing required key" text.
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

// Builds the list only if every item is a string; a single number or null inside the array fails
// the whole argument. An empty array is accepted and gives an empty list, unlike a missing key,
// which is an error.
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

// The nested braces make an object: nlohmann::json reads a list of pairs that each start with a
// string as members, not as an array of arrays.
json size_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }
json position_json(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }
// Takes an optional so that a missing monitor becomes JSON null. A plain MonitorInfo converts
// implicitly, which lets the monitor lists use the same function. The "name" member is present
// even when the monitor has no name, with null as its value.
json monitor_json(const std::optional<MonitorInfo>& m) {
  if (!m) return nullptr;
  return {{"name", m->name ? json(*m->name) : json(nullptr)},
          {"size", size_json(m->size)},
          {"position", position_json(m->position)},
          {"scaleFactor", m->scale_factor}};
}

// The window named by the optional `label` argument, else the calling window.
Result<Window> target_window(Core& core, const PageCall& call) {
  // A `label` that cannot be read is an error here and does not fall back to the calling window,
  // so a malformed argument cannot act on a window the page did not mean.
  auto label = arg_opt_string(call, "label");
  if (!label) return std::unexpected(label.error());
  const auto& named = *label;
  if (!named) return call.window;
  // An unknown label is also an error. Only an absent label selects the calling window.
  if (auto found = core.find_window(*named)) return *found;
  return fail(concat({"window not found: ", *named}));
}

// The target of "emit_to": a label as text, or {"kind": ..., "label": ...}; absent: every one.
Result<EventTarget> read_target(const PageCall& call) {
  auto value = raw_arg(call, "target");
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return EventTarget::any();
  const json& target = **value;
  if (target.is_string()) return EventTarget::to_label(target.get<std::string>());
  // Only "label" decides the target, and "kind" is not read. For example, {"kind": "Any"} reaches
  // every listener, while {"kind": "Window", "label": "main"} reaches those of "main". A label of
  // another type, such as 7, falls through to the error at the end.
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
  // The window, the channel number and the origin together form the key, so two documents that
  // both use channel 0 still differ if their window or origin does.
  return core.listen_page(
      ChannelKey{call.window.id(), channel->value_or(0), origin_key(call.origin)},
      call.webview_label, event, handler);
}

using Handler = Result<json> (*)(Core&, PageCall&);
using SnapshotQuery = json (*)(const WindowSnapshot&);

// One command of a group: a handler, or for a window query the field of the target window's
// snapshot that answers it.
struct GroupCommand {
  // Matched exactly against the text after the bar, and also the name that core_group_commands
  // lists.
  std::string_view name;
  // When set, this is used and `query` is ignored.
  Handler run = nullptr;
  // Has to be set when `run` is null, because the dispatcher then calls it without a further test.
  SnapshotQuery query = nullptr;
};

// Runs a window query: it finds the target window, takes one snapshot and lets `query` pick the
// field. A failure to find the window or to take the snapshot is returned before `query` is
// called, so the query functions need no error path.
Result<json> answer_snapshot(Core& core, PageCall& call, SnapshotQuery query) {
  auto window = target_window(core, call);
  if (!window) return std::unexpected(window.error());
  auto snap = window->snapshot();
  if (!snap) return std::unexpected(snap.error());
  return query(*snap);
}

// Finds the first listed monitor that contains the point, so when monitors overlap the order of
// the backend's list decides.
Result<json> monitor_from_point(Core& core, PageCall& call) {
  auto x = arg_opt_f64(call, "x");
  if (!x) return std::unexpected(x.error());
  auto y = arg_opt_f64(call, "y");
  if (!y) return std::unexpected(y.error());
  // A missing coordinate counts as 0, so a call without arguments asks about the origin.
  double px = x->value_or(0), py = y->value_or(0);
  for (const auto& m : core.backend().monitors()) {
    // The left and top edges are inside, the right and bottom edges outside. With monitors at x =
    // 0 and x = 1920, the first 1920 wide, 1919.5 belongs to the first and 1920 to the second,
    // never to both. The cast keeps the sum in floating point, so a monitor at x = -1920 with
    // width 1280 ends at -640 as it should.
    if (px >= m.position.x && py >= m.position.y && px < m.position.x + double(m.size.width) &&
        py < m.position.y + double(m.size.height)) {
      return monitor_json(m);
    }
  }
  // A point on no monitor is a normal answer, null, rather than a rejection.
  return json(nullptr);
}

// Reads the current state from a snapshot and asks for the opposite. A window that is not
// resizable is left alone, yet the call still resolves with null, so the page cannot tell that
// case from a completed toggle.
Result<json> toggle_maximize(Core& core, PageCall& call) {
  auto window = target_window(core, call);
  if (!window) return std::unexpected(window.error());
  auto snap = window->snapshot();
  if (!snap) return std::unexpected(snap.error());
  if (!snap->resizable) return json(nullptr);
  auto toggled = snap->maximized ? window->unmaximize() : window->maximize();
  if (!toggled) return std::unexpected(toggled.error());
  return json(nullptr);
}

// The window group's queries and its maximise toggle; what a page may change about a window goes
// through the shell's own commands instead.
constexpr GroupCommand k_window[] = {
    {"activity_name",
     [](Core&, PageCall&) -> Result<json> { return fail("this shell has no activities"); }},
    {"available_monitors",
     [](Core& core, PageCall&) -> Result<json> {
       // Starts as an explicit array because a default json is null: with no monitors the page
       // must still get [] and not null.
       json all = json::array();
       for (const auto& m : core.backend().monitors()) all.push_back(monitor_json(m));
       return all;
     }},
    {"current_monitor", nullptr, [](const WindowSnapshot& s) { return monitor_json(s.monitor); }},
    {"cursor_position",
     [](Core& core, PageCall&) -> Result<json> {
       auto at = core.backend().cursor_position();
       // The backend may have no pointer to ask about; that is a rejection here, whereas the
       // monitor commands answer null.
       if (!at) return fail("the cursor position is not available");
       return position_json(*at);
     }},
    {"get_all_windows",
     [](Core& core, PageCall&) -> Result<json> {
       json labels = json::array();
       for (const Window& w : core.windows()) labels.push_back(w.label());
       return labels;
     }},
    {"inner_position", nullptr,
     [](const WindowSnapshot& s) { return position_json(s.inner_position); }},
    {"inner_size", nullptr, [](const WindowSnapshot& s) { return size_json(s.inner_size); }},
    {"internal_toggle_maximize", toggle_maximize},
    {"is_always_on_top", nullptr, [](const WindowSnapshot& s) { return json(s.always_on_top); }},
    {"is_closable", nullptr, [](const WindowSnapshot& s) { return json(s.closable); }},
    {"is_decorated", nullptr, [](const WindowSnapshot& s) { return json(s.decorated); }},
    {"is_enabled", nullptr, [](const WindowSnapshot& s) { return json(s.enabled); }},
    {"is_focused", nullptr, [](const WindowSnapshot& s) { return json(s.focused); }},
    {"is_fullscreen", nullptr, [](const WindowSnapshot& s) { return json(s.fullscreen); }},
    {"is_maximizable", nullptr, [](const WindowSnapshot& s) { return json(s.maximizable); }},
    {"is_maximized", nullptr, [](const WindowSnapshot& s) { return json(s.maximized); }},
    {"is_minimizable", nullptr, [](const WindowSnapshot& s) { return json(s.minimizable); }},
    {"is_minimized", nullptr, [](const WindowSnapshot& s) { return json(s.minimized); }},
    {"is_resizable", nullptr, [](const WindowSnapshot& s) { return json(s.resizable); }},
    {"is_visible", nullptr, [](const WindowSnapshot& s) { return json(s.visible); }},
    {"monitor_from_point", monitor_from_point},
    {"outer_position", nullptr,
     [](const WindowSnapshot& s) { return position_json(s.outer_position); }},
    {"outer_size", nullptr, [](const WindowSnapshot& s) { return size_json(s.outer_size); }},
    {"primary_monitor",
     [](Core& core, PageCall&) -> Result<json> {
       return monitor_json(core.backend().primary_monitor());
     }},
    {"scale_factor", nullptr, [](const WindowSnapshot& s) { return json(s.scale_factor); }},
    {"scene_identifier",
     [](Core&, PageCall&) -> Result<json> { return fail("this shell has no scenes"); }},
    {"theme", nullptr,
     [](const WindowSnapshot& s) { return s.theme ? json(*s.theme) : json(nullptr); }},
    {"title", nullptr, [](const WindowSnapshot& s) { return json(s.title); }},
};

constexpr GroupCommand k_webview[] = {
    {"get_all_webviews",
     [](Core& core, PageCall&) -> Result<json> {
       json all = json::array();
       for (const Window& w : core.windows()) {
         // Each window is listed as having one web view under the window's own label, so both
         // members carry the same text.
         all.push_back({{"label", w.label()}, {"windowLabel", w.label()}});
       }
       return all;
     }},
    {"internal_toggle_devtools",
     [](Core&, PageCall&) -> Result<json> { return fail("this shell has no developer tools"); }},
    {"webview_position", nullptr,
     [](const WindowSnapshot& s) { return position_json(s.webview_position); }},
    {"webview_size", nullptr, [](const WindowSnapshot& s) { return size_json(s.webview_size); }},
};

// The checked `event` argument that every event command reads first.
Result<std::string> event_arg(const PageCall& call) {
  auto event = arg_string(call, "event");
  if (!event) return std::unexpected(event.error());
  // The name is checked before the caller does anything else, so a name such as "a b" neither
  // emits nor registers.
  if (auto checked = event_name_check(*event); !checked) return std::unexpected(checked.error());
  return event;
}

// Serves both emit commands. With `targeted` false the event goes to every listener and a `target`
// argument is not looked at.
Result<json> emit_to(Core& core, PageCall& call, bool targeted) {
  auto event = event_arg(call);
  if (!event) return std::unexpected(event.error());
  EventTarget target = EventTarget::any();
  if (targeted) {
    auto read = read_target(call);
    if (!read) return std::unexpected(read.error());
    target = *read;
  }
  // An absent payload and an explicit null both reach the listeners as null. Only a payload that
  // cannot be read as JSON arguments, such as a bytes call, is an error.
  auto payload = raw_arg(call, "payload");
  if (!payload) return std::unexpected(payload.error());
  json value = *payload == nullptr ? json(nullptr) : **payload;
  auto emitted = core.emit(target, *event, value);
  if (!emitted) return std::unexpected(emitted.error());
  return json(nullptr);
}

// Listening and its undoing; `id_key` names the argument that identifies the listener.
Result<json> listen_with(Core& core, PageCall& call, std::string_view id_key) {
  // Arguments are read in a fixed order, event first, so when both are wrong the page is told
  // about the event name.
  auto event = event_arg(call);
  if (!event) return std::unexpected(event.error());
  auto handler = arg_u64(call, id_key);
  if (!handler) return std::unexpected(handler.error());
  return listen(core, call, *event, *handler);
}

// The event name must be present and valid even though it is not passed on: the calling window and
// the id are what select the listener. The answer is null whatever the id was.
Result<json> unlisten_with(Core& core, PageCall& call, std::string_view id_key) {
  auto event = event_arg(call);
  if (!event) return std::unexpected(event.error());
  auto id = arg_u64(call, id_key);
  if (!id) return std::unexpected(id.error());
  core.unlisten_page(call.window.id(), *id);
  return json(nullptr);
}

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr. Here "unlisten" names its listener by "eventId", while "remove_listener" of the app
// group uses "handler".
constexpr GroupCommand k_event[] = {
    {"emit", [](Core& core, PageCall& call) { return emit_to(core, call, false); }},
    {"emit_to", [](Core& core, PageCall& call) { return emit_to(core, call, true); }},
    {"listen", [](Core& core, PageCall& call) { return listen_with(core, call, "handler"); }},
    {"unlisten", [](Core& core, PageCall& call) { return unlisten_with(core, call, "eventId"); }},
};

// App-level events reach the page like any event of that name.
constexpr GroupCommand k_app[] = {
    {"bundle_type", [](Core& core, PageCall&) -> Result<json> { return core.info().package_kind; }},
    {"identifier", [](Core& core, PageCall&) -> Result<json> { return core.info().identifier; }},
    {"name", [](Core& core, PageCall&) -> Result<json> { return core.info().product_name; }},
    {"platform_version", [](Core&, PageCall&) -> Result<json> { return k_platform_version; }},
    {"register_listener",
     [](Core& core, PageCall& call) { return listen_with(core, call, "handler"); }},
    {"remove_listener",
     [](Core& core, PageCall& call) { return unlisten_with(core, call, "handler"); }},
    {"supports_multiple_windows", [](Core&, PageCall&) -> Result<json> { return true; }},
    {"version", [](Core& core, PageCall&) -> Result<json> { return core.info().version; }},
};

// Two overloads for what path functions return. Overload resolution prefers the more specialised
// Result<T> form, which unwraps the value or passes the error on; a plain value, such as a bool,
// takes the other one and cannot fail.
template <class T>
Result<json> as_json(Result<T> out) {
  if (!out) return std::unexpected(out.error());
  return std::move(*out);
}
template <class T>
Result<json> as_json(T out) {
  return std::move(out);
}

// A path command on the required `path` argument alone, or on the required `paths` list.
template <auto body>
Result<json> on_path(Core&, PageCall& call) {
  // `body` is a template argument, so each path function gives its own instantiation with the
  // Handler signature and can stand in the table directly. It must name a single function, since
  // an overload set could not be deduced.
  auto path = arg_string(call, "path");
  if (!path) return std::unexpected(path.error());
  return as_json(body(*path));
}
// The list counterpart: a missing `paths` is rejected before `body` runs, but an empty list is
// handed to it.
template <auto body>
Result<json> on_paths(Core&, PageCall& call) {
  auto parts = arg_strings(call, "paths");
  if (!parts) return std::unexpected(parts.error());
  return as_json(body(*parts));
}

constexpr GroupCommand k_path[] = {
    {"basename",
     [](Core&, PageCall& call) -> Result<json> {
       auto path = arg_string(call, "path");
       if (!path) return std::unexpected(path.error());
       auto ext = arg_opt_string(call, "ext");
       if (!ext) return std::unexpected(ext.error());
       // An absent `ext` is passed as the empty string, so one call covers both forms of the
       // command.
       return as_json(paths::basename(*path, ext->value_or("")));
     }},
    {"dirname", on_path<paths::dirname>},
    {"extname", on_path<paths::extname>},
    {"is_absolute", on_path<paths::is_absolute>},
    {"join", on_paths<paths::join>},
    {"normalize", on_path<paths::normalize>},
    {"resolve", on_paths<paths::resolve>},
    {"resolve_directory",
     [](Core& core, PageCall& call) -> Result<json> {
       // The directory is a required number, passed on as given; the path is optional and becomes
       // empty when absent.
       auto directory = arg_u64(call, "directory");
       if (!directory) return std::unexpected(directory.error());
       auto path = arg_opt_string(call, "path");
       if (!path) return std::unexpected(path.error());
       return as_json(paths::resolve_directory(*directory, path->value_or(""), core.info()));
     }},
};

// A core group: the commands the platform answers, or the one text with which it rejects every
// command of a group it has nothing behind.
struct Group {
  // The text between "plugin:" and the bar, compared exactly.
  std::string_view name;
  // A view of one of the static tables above, so nothing is copied or owned.
  std::span<const GroupCommand> commands;
  // A non-empty text marks the group as refused: the dispatcher then rejects with it and does not
  // look at `commands`.
  std::string_view absent_text;
};

constexpr Group k_groups[] = {
    {"app", k_app, {}},
    {"event", k_event, {}},
    {"image", {}, "this shell has no image support"},
    {"menu", {}, "this shell has no menus"},
    {"path", k_path, {}},
    {"resources", {}, "this shell has no resource table"},
    {"tray", {}, "this shell has no tray icons"},
    {"webview", k_webview, {}},
    {"window", k_window, {}},
};

// The result points into the static table, so it stays valid for the whole run; null means the
// name is not a core group.
const Group* find_group(std::string_view name) {
  for (const Group& group : k_groups) {
    if (group.name == name) return &group;
  }
  return nullptr;
}

}  // namespace

// Returns true when the call was taken and its reply used, even for a rejection. False means no
// core command matched and the reply is untouched, so the caller still has to answer the call.
bool handle_core_command(Core& core, PageCall& call) {
  std::string_view name = call.name;
  // The caller must have established that the name starts with "plugin:". These seven characters
  // are dropped without a look, and remove_prefix on a shorter name is undefined.
  name.remove_prefix(std::string_view("plugin:").size());
  // The first bar separates group and command. "plugin:window|is_focused" is now
  // "window|is_focused", the bar is at 6, and the parts are "window" and "is_focused".
  std::size_t bar = name.find('|');
  if (bar == std::string_view::npos) return false;
  const Group* group = find_group(name.substr(0, bar));
  if (group == nullptr) return false;
  // Tested before the command lookup, since a refused group has an empty table: "plugin:menu|"
  // followed by anything gets the group's text instead of counting as unknown.
  if (!group->absent_text.empty()) {
    call.reply.reject(group->absent_text);
    return true;
  }
  const std::string_view command = name.substr(bar + 1);
  const auto found = std::ranges::find(group->commands, command, &GroupCommand::name);
  if (found == group->commands.end()) return false;
  // The entry holds either a handler or a snapshot query, and both paths end in the same Result,
  // so the reply is given in one place.
  answer(call, found->run != nullptr ? found->run(core, call)
                                     : answer_snapshot(core, call, found->query));
  return true;
}

}  // namespace detail

// An unknown group and a refused one both give an empty list. The views refer to string literals
// in the static tables, so they outlive the vector.
std::vector<std::string_view> core_group_commands(std::string_view group) {
  std::vector<std::string_view> names;
  if (const detail::Group* found = detail::find_group(group)) {
    for (const auto& command : found->commands) names.push_back(command.name);
  }
  // Sorted here so that the result does not depend on the order in which the tables are written.
  std::ranges::sort(names);
  return names;
}

}  // namespace kelto::platform
