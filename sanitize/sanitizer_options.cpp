// How the sanitizers of a sanitizer build behave, read by their run-time
// libraries at start-up (the environment's ASAN_OPTIONS and the like still
// come on top).  Reports go to files (LOOKOUT_SANITIZER_LOG.<pid>), so that
// a finding in a program that a test runs is seen even when the test reads
// only its exit status, and a program's own messages stay as they are.
// Exit statuses are the sanitizers' own, never 1, which is a fatal error's.
#define LOOKOUT_COMMON_OPTIONS "log_path=" LOOKOUT_SANITIZER_LOG ":print_stacktrace=1"

extern "C" {

// Large requests fail as they do without the sanitizer (null, or
// std::bad_alloc), so that running out of memory stays a clean fatal error.
const char *__asan_default_options() {
    return LOOKOUT_COMMON_OPTIONS
        ":detect_leaks=1:allocator_may_return_null=1:exitcode=86:strict_string_checks=1:"
        "check_initialization_order=1";
}

const char *__ubsan_default_options() { return LOOKOUT_COMMON_OPTIONS ":exitcode=87"; }

const char *__lsan_default_options() {
    return LOOKOUT_COMMON_OPTIONS ":suppressions=" LOOKOUT_LEAK_SUPPRESSIONS
                                  ":print_suppressions=0:exitcode=88";
}
}
