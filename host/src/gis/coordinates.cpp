/*
 * Reading eastings and northings typed by users: a decimal number in a
 * projected or XY workspace; in a latitude-longitude workspace also degrees
 * with a hemisphere letter, as decimal degrees or degrees:minutes[:seconds]
 * (12:30:15.5W).
 */
#include <cctype>
#include <string>
#include <string_view>

#include "lookout/gis.h"
#include "lookout/strict_number.h"

namespace {

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

/* positive and negative are the hemisphere letters (E/W or N/S); limit the
 * largest number of degrees. */
bool scan_degrees(std::string_view text, char positive, char negative, double limit,
                  double &value) {
    int sign = 0;
    if (!text.empty()) {
        char h = static_cast<char>(toupper(static_cast<unsigned char>(text.back())));
        if (h == positive || h == negative) {
            sign = h == positive ? 1 : -1;
            text.remove_suffix(1);
        }
    }
    size_t colon = text.find(':');
    double degrees = 0.0;
    if (colon == std::string_view::npos) {
        if (!lookout::parse_strict_double(text, degrees)) return false;
        /* With a hemisphere letter the number itself carries no sign. */
        if (sign != 0 && (text[0] == '-' || text[0] == '+')) return false;
    } else {
        if (sign == 0) return false;
        std::string_view deg = text.substr(0, colon);
        std::string_view rest = text.substr(colon + 1);
        size_t colon2 = rest.find(':');
        std::string_view min = rest.substr(0, colon2);
        std::string_view sec =
            colon2 == std::string_view::npos ? std::string_view() : rest.substr(colon2 + 1);
        int d = 0, m = 0;
        double s = 0.0;
        if (!all_digits(deg) || !lookout::parse_strict_int(deg, d)) return false;
        if (!all_digits(min) || !lookout::parse_strict_int(min, m) || m >= 60) return false;
        if (colon2 != std::string_view::npos &&
            (sec.empty() || sec[0] == '-' || sec[0] == '+' ||
             !lookout::parse_strict_double(sec, s) || s >= 60.0))
            return false;
        degrees = d + m / 60.0 + s / 3600.0;
    }
    if (sign != 0 && degrees > limit) return false;
    value = sign < 0 ? -degrees : degrees;
    return true;
}

}  // namespace

int G_scan_easting(const char *buf, double *easting, int proj) {
    if (!buf) return 0;
    if (proj == PROJECTION_LL) return scan_degrees(buf, 'E', 'W', 180.0, *easting) ? 1 : 0;
    return lookout::parse_strict_double(buf, *easting) ? 1 : 0;
}

int G_scan_northing(const char *buf, double *northing, int proj) {
    if (!buf) return 0;
    if (proj == PROJECTION_LL) {
        double v = 0.0;
        if (!scan_degrees(buf, 'N', 'S', 90.0, v) || v > 90.0 || v < -90.0) return 0;
        *northing = v;
        return 1;
    }
    return lookout::parse_strict_double(buf, *northing) ? 1 : 0;
}
