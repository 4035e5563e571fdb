#pragma once
// The system's URL opener: hands one text to the desktop's default handler ("xdg-open"),
// started directly with the text as its one argument (no shell in between) and with the
// standard streams as its only descriptors, and waits for it.
#include <string>

#include "runtime/result.h"

namespace zc::platform {

// Success when the opener started and exited with status 0; otherwise a failure text.
Status open_url(const std::string& text);

// Tests only: makes `open_url` start `program` (looked up in PATH like "xdg-open") instead of
// "xdg-open", so that no real browser opens; an empty text restores "xdg-open".
void set_url_opener_program_for_tests(std::string program);

}  // namespace zc::platform
