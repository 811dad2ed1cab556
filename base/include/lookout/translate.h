/* Translation through gettext, for every library of Lookout: catalogues
 * live in the install prefix's share/locale, the prefix being found from the
 * running program's own path (PREFIX/bin/PROGRAM), so that an installed
 * tree can be moved as a whole. */
#pragma once

namespace lookout {

/* msgid as the user should read it, from the catalogue of domain. */
const char *translate(const char *domain, const char *msgid);

}  // namespace lookout
