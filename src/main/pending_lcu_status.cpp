// Placeholder until the command is built.
#include "lcu/status.h"
namespace zc::lcu {
rt::Task<Result<Json>> get_lcu_status() { co_return Error{"not implemented yet"}; }
}
