/*
 * Looks messages up with dgettext, after pointing each domain once, on its first use, at a
 * catalogue directory derived from the running executable.
 */
#include "lookout/translate.h"

#include <libintl.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <set>
#include <string>

namespace lookout {

namespace {

std::string locale_dir() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "/usr/local/share/locale";
    // readlink writes no terminating null, so the length has to come from n.
    std::string path(exe, static_cast<size_t>(n));
    // Two cuts at the last slash: /opt/x/bin/prog gives /opt/x/bin, then /opt/x.
    std::string bin = path.substr(0, path.rfind('/'));
    std::string prefix = bin.substr(0, bin.rfind('/'));
    return prefix + "/share/locale";
}

}  // namespace

const char *translate(const char *domain, const char *msgid) {
    static std::mutex lock;
    static std::set<std::string> bound;

    if (!msgid) return msgid;
    if (!domain || !*domain) return msgid;
    {
        std::lock_guard<std::mutex> guard(lock);
        // insert reports true only for a domain not yet in the set.
        if (bound.insert(domain).second) {
            static const std::string dir = locale_dir();
            bindtextdomain(domain, dir.c_str());
            bind_textdomain_codeset(domain, "UTF-8");
        }
    }
    return dgettext(domain, msgid);
}

}  // namespace lookout
