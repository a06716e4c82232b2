// SPDX-License-Identifier: MIT
// Whether the tests and the programs they start are built with a sanitizer
// (AddressSanitizer or ThreadSanitizer), for the cases a sanitizer changes:
// its shadow memory takes terabytes of address space, so a program built
// with one does not start under a limit on it, and its stack frames are
// larger than the program's own.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif
