// Placeholder until client discovery is built.
#include "main/shell_commands.h"
namespace zc::shell_commands {
Result<Json> bench_lcu() { return Error{"not implemented yet"}; }
}
