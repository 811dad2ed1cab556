// The fuzz targets' workspace and fatal errors.
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gis/host_messages.h"
#include "lookout/gis.h"
#include "lookout/workspace.h"

namespace lookout_fuzz {

const std::string &workspace() {
    // The static's initializer runs once, so later calls return the same path without touching the
    // disk or environment.
    static const std::string dir = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/lookout-fuzz-XXXXXX";
        // mkdtemp replaces the X's in place, so root holds the real directory name afterwards.
        if (!mkdtemp(root.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        // atexit takes a plain function, so its lambda cannot capture root; a static copy is
        // reachable without capture.
        static const std::string made = root;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        // The workspace sits one level below root, so files a target puts beside it are removed at
        // exit too.
        std::string ws = root + "/ws";
        G_gisinit("lookout-fuzz");
        lookout::create_workspace(ws, "");
        setenv("LOOKOUT_WORKSPACE", ws.c_str(), 1);
        unsetenv("LOOKOUT_MAPSET");
        return ws;
    }();
    return dir;
}

void refused_or_done(const std::function<void()> &work) {
    // Must outlive the call to work, so it is declared outside the try; exceptions other than
    // FatalError pass through.
    lookout::FatalErrorsThrow fatal_errors_throw;
    try {
        work();
    } catch (const lookout::FatalError &) {
    }
}

void require(bool promise, const char *why) {
    if (promise) return;
    std::fprintf(stderr, "broken promise: %s\n", why);
    std::abort();
}

void write_file(const std::string &path, const unsigned char *data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    require(static_cast<bool>(out), "the input can be written to a file");
}

}  // namespace lookout_fuzz
