/* Memory that is never null: running out is a fatal error naming the caller. */
#include <cstdlib>

#include "gis/host_messages.h"
#include "lookout/gis.h"

void *G__malloc(const char *file, int line, size_t n) {
    /* malloc(0) may return null; a caller of G_malloc never expects that. */
    void *buf = malloc(n > 0 ? n : 1);
    if (!buf)
        G_fatal_error(lookout::host_text("Out of memory: %zu bytes requested at %s:%d"), n, file,
                      line);
    return buf;
}

void G_free(void *buf) { free(buf); }
