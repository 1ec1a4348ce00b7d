#pragma once

// AddressSanitizer reserves terabytes of shadow address space, so a test that caps the
// process's address space (ulimit -v, RLIMIT_AS) cannot run under it: the cap hits the
// sanitizer first. Such tests skip themselves in the sanitizer build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif
