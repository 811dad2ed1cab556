/* One process-wide set of texts whose addresses never change. */
#include "gis/interned_text.h"

#include <mutex>
#include <set>

namespace lookout {

const char *intern(const std::string &text) {
    static std::mutex lock;
    static std::set<std::string> texts; /* set nodes never move */
    std::lock_guard<std::mutex> guard(lock);
    return texts.insert(text).first->c_str();
}

}  // namespace lookout
