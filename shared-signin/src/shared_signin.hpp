// Everything the family's sign-in library offers, for users that want all of it.
#pragma once

#include "shared-signin/src/clock.hpp"
#include "shared-signin/src/context.hpp"
#include "shared-signin/src/credential_store.hpp"
#include "shared-signin/src/dir.hpp"
#include "shared-signin/src/error.hpp"
#include "shared-signin/src/lock.hpp"
#include "shared-signin/src/net/client.hpp"
#include "shared-signin/src/net/service.hpp"
#include "shared-signin/src/record.hpp"
#include "shared-signin/src/sign_out.hpp"
#include "shared-signin/src/stamp.hpp"
#include "shared-signin/src/store.hpp"
#include "shared-signin/src/url/pct_encode.hpp"
#include "shared-signin/src/url/safe_next_path.hpp"
#include "shared-signin/src/url/session_url.hpp"
