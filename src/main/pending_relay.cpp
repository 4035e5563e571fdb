// Placeholders until the commands are built.
#include "relay/commands.h"
namespace zc::relay {
// All six relay commands fail with this text whatever they are given, so the page gets an error
// answer from each through the dispatcher's task path.
rt::Task<Result<Json>> relay_connect(std::string) { co_return Error{"not implemented yet"}; }
rt::Task<Result<Json>> relay_update_code(std::string) { co_return Error{"not implemented yet"}; }
rt::Task<Result<Json>> relay_send(Json) { co_return Error{"not implemented yet"}; }
rt::Task<Result<Json>> relay_disconnect() { co_return Error{"not implemented yet"}; }
rt::Task<Result<Json>> relay_status() { co_return Error{"not implemented yet"}; }
rt::Task<Result<Json>> relay_last_error() { co_return Error{"not implemented yet"}; }
}
