// Placeholders until the commands are built.
#include "lcu/current_summoner.h"
#include "lcu/game_state.h"
namespace zc::lcu {
rt::Task<Result<Json>> get_game_state() { co_return Error{"not implemented yet"}; }
rt::Task<Result<Json>> get_current_summoner() { co_return Error{"not implemented yet"}; }
}
