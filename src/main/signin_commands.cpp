// The page's sign-in commands: their bodies live in the sign-in layer, the own-page check that
// most of them add is the shell's.

#include "main/commands.hpp"
#include "main/own_page.hpp"
#include "signin/commands.hpp"

namespace kelto::commands {

void kelto_signin_state(platform::PageCall call) {
  signin::kelto_signin_state(std::move(call), is_own_main_page);
}
void kelto_signin_mint(platform::PageCall call) {
  signin::kelto_signin_mint(std::move(call), is_own_main_page);
}
void kelto_signin_share(platform::PageCall call) {
  signin::kelto_signin_share(std::move(call), is_own_main_page);
}
void kelto_signin_forget(platform::PageCall call) { signin::kelto_signin_forget(std::move(call)); }
void kelto_signin_forget_here(platform::PageCall call) {
  signin::kelto_signin_forget_here(std::move(call), is_own_main_page);
}

}  // namespace kelto::commands
