#include "platform/core.hpp"
