/*
 * GDAL loaded on demand: the trampolines' slots filled from the library.
 *
 * The program is linked without GDAL and PROJ; each of their functions it
 * calls is a stub (make_stubs.py) that jumps through a slot.  The first
 * call through an empty slot, on whatever thread, comes to
 * lookout_gdal_bind, which has the library loaded once (GDAL brings PROJ)
 * and every slot filled before the call goes on.  A run that reads and
 * writes only the workspace's own maps makes no such call, and never pays
 * the 40 ms of CPU that loading GDAL and its hundred-odd libraries takes.
 * (Loading it on a thread of its own from the start gained nothing: the
 * dynamic linker holds a lock that thread creation needs, and its mapping
 * of the libraries contends with the engine's page faults on every core.)
 */
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>

#include "gis/host_messages.h"
#include "lookout/gis.h"

extern "C" {
/* In the stubs' assembly: a slot per function, their names, one after the
 * other, each ended by a NUL, the list by an empty name, and the library
 * to load (GDAL's, by its soname). */
extern void *lookout_gdal_slots[];
extern const char lookout_gdal_names[];
extern const char lookout_gdal_library[];
/* Called by the stubs on a first call. */
void lookout_gdal_bind();
}

namespace {

struct Loading {
    std::once_flag once;
    std::string failure; /* why the library could not be had; set within once */
};

Loading &loading() {
    static Loading state;
    return state;
}

void load() {
    Loading &state = loading();
    /* Bound lazily, as a program linked with GDAL binds it: binding the
     * hundred-odd libraries' every function at once costs a program that
     * reads a point file some milliseconds more than it would otherwise. */
    void *library = dlopen(lookout_gdal_library, RTLD_LAZY | RTLD_GLOBAL);
    if (!library) {
        state.failure = dlerror();
        return;
    }
    size_t slot = 0;
    for (const char *name = lookout_gdal_names; *name; name += std::strlen(name) + 1, ++slot) {
        void *function = dlsym(library, name);
        if (!function) {
            state.failure = std::string(lookout_gdal_library) + ": " + name;
            return;
        }
        /* A stub that reads the slot before this store goes the slow way,
         * through once, which waits for the loading to end. */
        __atomic_store_n(&lookout_gdal_slots[slot], function, __ATOMIC_RELEASE);
    }
}

}  // namespace

extern "C" void lookout_gdal_bind() {
    Loading &state = loading();
    std::call_once(state.once, load);
    if (!state.failure.empty())
        G_fatal_error(lookout::host_text("Cannot load the GDAL library: %s"),
                      state.failure.c_str());
}
