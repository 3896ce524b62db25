// The page's five sign-in commands; all but `kelto_signin_forget` answer only the own page. Each
// takes the page call over and answers it exactly once; every rejection of their own is a bare
// error word. `kelto_signin_state` is answered on the calling (main) thread; the other four are the
// bodies of async tasks and hand their blocking work to the runtime's blocking pool, never waiting
// for it on the task's thread.
#pragma once

#include <functional>

#include "platform/app.hpp"
#include "platform/page_call.hpp"
#include "signin/jobs.hpp"

namespace kelto::signin {

// {"signed_in":true|false}: whether the credential store holds a valid shared record. Reads the
// store on the calling thread without the device lock; false with the switch off.
void kelto_signin_state(platform::PageCall call);

// `access`: the page's access token, made into the family's shared session.
void kelto_signin_mint(platform::PageCall call);

// `ticket`: a hand-off ticket, adopted as the family's shared session.
void kelto_signin_share(platform::PageCall call);

// Signs out every shell of the family; no caller check. This shell's own watcher then clears
// its page like any other's.
void kelto_signin_forget(platform::PageCall call);

// Signs out everywhere, then at once clears the calling web view's browsing data and sends it
// to the built-in panel address (also with the switch off).
void kelto_signin_forget_here(platform::PageCall call);

// The forget operation both forget commands await: false at once with the switch off, else
// `forget_job` on the blocking pool; `done` gets its result ("worker" when it delivered none),
// on a task-pool thread.
void forget_shared_signin(const platform::App& app, std::function<void(JobResult)> done);

}  // namespace kelto::signin
