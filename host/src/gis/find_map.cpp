/* The C interface to map lookup and the current mapset. */
#include "gis/interned_text.h"
#include "lookout/gis.h"
#include "lookout/workspace.h"

namespace {

const char *find(const char *name, const char *mapset) {
    if (!name) return nullptr;
    // A null mapset is passed on as empty text, so find_map treats the two alike.
    std::string found = lookout::find_map(name, mapset ? mapset : "");
    // The local string dies on return, so callers get the interned copy, which they must not free;
    // an empty result becomes null.
    return found.empty() ? nullptr : lookout::intern(found);
}

}  // namespace

const char *G_find_raster(const char *name, const char *mapset) { return find(name, mapset); }

const char *G_find_raster2(const char *name, const char *mapset) { return find(name, mapset); }

const char *G_mapset(void) { return lookout::intern(lookout::current_mapset()); }
