// The prologue that most commands share, in the one order that decides which
// failure a call is answered with: the state, the command's argument, a copy
// of the workspace key (taken after every argument, so a bad argument is
// reported even while the workspace is locked), then the database lock.
#pragma once

#include <memory>
#include <string_view>
#include <type_traits>

#include "commands/dispatcher.h"
#include "shared/app_error.h"
#include "shared/app_state.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class Connection;

// Reads the argument under `argument_key` as Argument, copies the workspace
// key (Locked while locked), and runs `body(connection, key, argument)` under
// the database lock. The lock is given back, and the key and the argument are
// released (their secrets wiped), before the body's result is handed back, so
// the reply is written with neither lock nor key held.
template <class Argument, class Body>
auto run_with_workspace_key(CommandContext& context, std::string_view argument_key, Body&& body)
    -> std::invoke_result_t<Body&, Connection&, const SecretBuffer&, Argument&> {
  KL_ASSIGN_OR_RETURN(std::shared_ptr<AppState> state, context.state());
  KL_ASSIGN_OR_RETURN(Argument argument, context.argument<Argument>(argument_key));
  KL_ASSIGN_OR_RETURN(SecretBuffer key, context.workspace_key(*state));
  KL_ASSIGN_OR_RETURN(auto database, lock_database(*state));
  return body(**database, key, argument);
}

// As run_with_workspace_key for a command that needs no key (it reads no
// secret): works while the workspace is locked; `body(connection, argument)`.
template <class Argument, class Body>
auto run_with_database(CommandContext& context, std::string_view argument_key, Body&& body)
    -> std::invoke_result_t<Body&, Connection&, Argument&> {
  KL_ASSIGN_OR_RETURN(std::shared_ptr<AppState> state, context.state());
  KL_ASSIGN_OR_RETURN(Argument argument, context.argument<Argument>(argument_key));
  KL_ASSIGN_OR_RETURN(auto database, lock_database(*state));
  return body(**database, argument);
}

}  // namespace keyloft
