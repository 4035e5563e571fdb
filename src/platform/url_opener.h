#pragma once
// The system's URL opener: hands one text to the desktop's default handler ("xdg-open"),
// started directly with the text as its one argument (no shell in between) and with the
// standard streams as its only descriptors. The opener is started and waited for on a
// thread of its own, so that no caller is held while it runs.
#include <functional>
#include <string>

#include "runtime/result.h"

namespace zc::platform {

// The opener's outcome: success when it exited with status 0, or when it is still running
// after 3 s (without a desktop environment "xdg-open" runs the browser itself and stays in
// the foreground for the browser's whole life: it has started, which counts as opened);
// otherwise a failure text.
using OpenerReport = std::function<void(Status)>;

// Starts the opener and returns at once. `report` is called exactly once with the outcome,
// from the opener's thread; only when no thread can be made is it called before this
// returns, with that failure. The thread collects the opener whenever it ends, also long
// after the report, so that it never stays a zombie.
void open_url_async(std::string text, OpenerReport report);

// The same, waiting for the outcome.
Status open_url(const std::string& text);

// Tests only: makes the opener start `program` (looked up in PATH like "xdg-open") instead of
// "xdg-open", so that no real browser opens; an empty text restores "xdg-open".
void set_url_opener_program_for_tests(std::string program);

}  // namespace zc::platform
