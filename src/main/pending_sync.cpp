// Placeholders until the commands are built.
#include "sync/commands.h"
namespace zc::sync {
// All four ignore their arguments and fail alike; the dispatcher still reads the arguments first,
// so bad ones report the argument error instead.
rt::Task<Result<Json>> link_account(LinkAccountArgs) { co_return Error{"not implemented yet"}; }
rt::Task<Result<Json>> rank_past_sync(std::vector<std::string>) { co_return Error{"not implemented yet"}; }
rt::Task<Result<Json>> games_sync(std::string) { co_return Error{"not implemented yet"}; }
rt::Task<Result<Json>> replays_sync(std::string, bool) { co_return Error{"not implemented yet"}; }
}
