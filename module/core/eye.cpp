#include "eye.h"

#include <cmath>

#include "text.h"

namespace core {

std::string set_eye(SightRun &run, float ground, double obs_elev) {
    if (std::isnan(ground)) return _("Elevation at the observer coordinate is null.");
    /* The sum is taken in 64 bits and stored as the nearest 32-bit float. */
    const float viewpt_elev = static_cast<float>(ground + obs_elev);

    /* The engines work with the eye truncated toward zero, in an int. */
    if (!(viewpt_elev > -2147483649.0f && viewpt_elev < 2147483648.0f))
        return format_text(_("The eye elevation %g (ground %g plus obs_elev %g) is beyond the "
                             "+/-2147483647 that the line of sight can work with"),
                           static_cast<double>(viewpt_elev), static_cast<double>(ground), obs_elev);
    run.exact_eye_elev = viewpt_elev;
    run.viewpt_elev = static_cast<int>(viewpt_elev);
    return std::string();
}

bool eye_is_cut(const SightRun &run) {
    return !run.exact_eye && run.exact_eye_elev - static_cast<float>(run.viewpt_elev) >= 0.01f;
}

std::string eye_cut_message(const SightRun &run) {
    return format_text(_("Using the eye elevation %d, the whole units of %.2f; -e uses it exactly"),
                       run.viewpt_elev, static_cast<double>(run.exact_eye_elev));
}

}  // namespace core
