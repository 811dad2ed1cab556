/*
 * Translation: the host's texts and G_gettext, through Lookout's one
 * translator (lookout/translate.h).
 */
#include "gis/host_messages.h"
#include "lookout/gis.h"
#include "lookout/translate.h"

namespace {

/* The host's own texts (message prefixes, usage, standard options). */
constexpr const char *kHostDomain = "lookoutlibs";

}  // namespace

const char *G_gettext(const char *domain, const char *msgid) {
    return lookout::translate(domain, msgid);
}

namespace lookout {

const char *host_text(const char *msgid) { return G_gettext(kHostDomain, msgid); }

}  // namespace lookout
