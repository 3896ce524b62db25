// The blocking jobs of the sign-in commands. Each runs on the runtime's blocking pool, assembles
// its own context, does its device-locked work, writes its one log line after the lock and the
// context are released, and delivers true/false or an error word.
#pragma once

#include <expected>
#include <string>

#include "shared-signin/src/dir.hpp"
#include "signin/services.hpp"

namespace kelto::signin {

// A job's result: a bool, or the error word that the page is rejected with.
using JobResult = std::expected<bool, std::string>;

// Mints a ticket for the page's access token, redeems it for a session and stores that session
// as the shared record. True when the record was written.
JobResult mint_job(const ContextFactory& make_context, shared_signin::SigninDir dir,
                   std::string access);

// Redeems a hand-off ticket for a session and stores it as the shared record.
JobResult adopt_job(const ContextFactory& make_context, shared_signin::SigninDir dir,
                    std::string ticket);

// Signs out everywhere. True when a record was removed, false when there was none.
JobResult forget_job(const ContextFactory& make_context, shared_signin::SigninDir dir);

}  // namespace kelto::signin
