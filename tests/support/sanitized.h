#pragma once
// ZOBRIN_SANITIZED is defined in builds under AddressSanitizer (with UndefinedBehaviorSanitizer
// beside it here) or ThreadSanitizer, whose run-time libraries need resources of their own:
// address space beyond a tight limit, and free descriptors for their checks and symbolizer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZOBRIN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZOBRIN_SANITIZED 1
#endif
#endif
