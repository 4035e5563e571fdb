#pragma once
// What every call to the web service shares: the address of an endpoint and the run's
// Bearer token.
#include <string>
#include <string_view>

#include "runtime/result.h"
#include "runtime/runtime.h"

namespace zc::sync {

// SERVICE_API_URL with "?endpoint=" and `endpoint`, then `extra_query` as it stands.
std::string service_url(std::string_view endpoint, std::string_view extra_query = {});

// The stored session's token, or signed out the device token (its error when that fails).
rt::Task<Result<std::string>> run_token();

// `text` with every byte but ASCII letters, digits and "-", ".", "_", "~" written as "%"
// and two upper-case hexadecimal digits: safe as one path segment or one query value.
std::string percent_encode(std::string_view text);

// "413 Payload Too Large": the code and its standard reason phrase ("<unknown status
// code>" for a code without one).
std::string status_line(long code);

}  // namespace zc::sync
