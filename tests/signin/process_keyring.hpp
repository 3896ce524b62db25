// One test keyring for the whole test process.
#pragma once

#include <gtest/gtest.h>

#include "test_keyring.hpp"

namespace kelto::signin {

// Started on first use and stopped when the process ends: GLib keeps the first session bus it
// connects to, so a process cannot move to a second keyring. Null (with a failure) when it
// cannot be started.
inline const testing::TestKeyring* process_keyring() {
  static const auto started = testing::TestKeyring::start();
  if (!started) ADD_FAILURE() << "no test keyring: " << started.error();
  return started ? started->get() : nullptr;
}

}  // namespace kelto::signin
