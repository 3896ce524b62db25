#include "platform/core.hpp"

namespace kelto::platform::detail {

bool handle_core_command(Core& /*core*/, PageCall& /*call*/) { return false; }

}  // namespace kelto::platform::detail
