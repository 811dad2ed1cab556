// The main() of the benchmark's programs: run on the arguments, and any
// failure one ERROR line with exit status 2.
#pragma once

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace lookout::bench {

template <typename Run>
int program_main(int argc, char **argv, Run run) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "ERROR: not enough memory\n");
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ERROR: %s\n", e.what());
        return 2;
    }
}

}  // namespace lookout::bench
