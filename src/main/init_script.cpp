#include "main/init_script.hpp"

#include "text/text.hpp"

namespace kelto::embedded {
extern const std::string_view init_script_js;
}

namespace kelto {
namespace {

// A page value goes into the script only as a string literal; '<' is escaped as well so that the
// text can never end a script element.
std::string global_assignment(std::string_view name, std::string_view value) {
  std::string out = "window.";
  out += name;
  out += '=';
  out += text::script_string(value, true);
  out += ";\n";
  return out;
}

}  // namespace

std::string_view init_script_text() { return embedded::init_script_js; }

std::string main_window_init_script(std::string_view start_address,
                                    const std::optional<std::string>& boot_language) {
  std::string script = global_assignment("__KL_PANEL_URL", start_address);
  script += global_assignment("__KL_BOOT_LANG", boot_language.value_or(""));
  script += init_script_text();
  return script;
}

std::string extra_window_init_script(std::string_view panel_address) {
  std::string script = global_assignment("__KL_PANEL_URL", panel_address);
  script += init_script_text();
  return script;
}

}  // namespace kelto
