#pragma once
// Standard Base64 (with padding) of test bytes: the form of the assets the bridge answers,
// of minisign files in update manifests and of the built-in key.
#include <string>
#include <string_view>

namespace zc::test {

std::string base64(std::string_view bytes);

}  // namespace zc::test
