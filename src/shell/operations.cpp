/*
 * Keeps operations keyed by their full call name and availability checks keyed by group, and
 * answers the page's lookups from both maps.
 */
#include "shell/operations.h"

namespace zc::shell {

void OperationRegistry::add(OperationGroup group) {
  for (auto& [op, run] : group.operations) {
    // For example, group "window" with op "close" becomes "plugin:window|close"; an existing name
    // is overwritten.
    operations_["plugin:" + group.group + "|" + op] = std::move(run);
  }
  // An empty check stores nothing, so the group counts as available.
  if (group.available) checks_[group.group] = std::move(group.available);
}

const Operation* OperationRegistry::find(std::string_view name) const {
  auto it = operations_.find(name);
  return it == operations_.end() ? nullptr : &it->second;
}

bool OperationRegistry::available(std::string_view group) const {
  auto it = checks_.find(group);
  return it == checks_.end() || it->second();
}

}  // namespace zc::shell
