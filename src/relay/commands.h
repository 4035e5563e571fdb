/*
 * Asynchronous relay commands, each answering a Json value or an error; connect and disconnect
 * change the shared configuration and wake the one background connection task.
 */
#pragma once
// The relay commands.
#include <string>

#include "json/json.h"
#include "runtime/runtime.h"

namespace zc::relay {

rt::Task<Result<Json>> relay_connect(std::string session_code);
rt::Task<Result<Json>> relay_update_code(std::string session_code);
// Fails with "Not connected (…)" and the last error when no connection is live.
rt::Task<Result<Json>> relay_send(Json message);
rt::Task<Result<Json>> relay_disconnect();
rt::Task<Result<Json>> relay_status();
rt::Task<Result<Json>> relay_last_error();

}  // namespace zc::relay
