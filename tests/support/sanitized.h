// Whether this build runs under AddressSanitizer, which reserves far more
// address space than any address-space limit a test could set.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define LOOKOUT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LOOKOUT_TEST_ASAN 1
#endif
#endif

namespace lookout_test {

#ifdef LOOKOUT_TEST_ASAN
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

}  // namespace lookout_test
