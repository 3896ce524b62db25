#include <string_view>

#include "platform/gtk/gtk_backend.hpp"

namespace kelto::embedded {
extern const std::string_view gtk_page_api_js;
}

namespace kelto::platform::gtk {

std::string_view page_api_script() { return embedded::gtk_page_api_js; }

}  // namespace kelto::platform::gtk
