/*
 * Fills in the parser's option and flag records and checks values its range texts cannot judge.
 * The option definitions go through number_option to optional_option, which marks them not
 * required. The _problem functions return a message, or an empty string when the values will do,
 * so each caller chooses how to report it.
 */
#include "sight_options.h"

#include <cmath>

#include "text_format.h"

namespace {

/* An optional option of a type, with a default (or none) and its allowed
 * values (or none). */
struct Option *optional_option(const char *key, int type, const char *answer, const char *allowed,
                               const char *description) {
    struct Option *opt = G_define_option();
    opt->key = key;
    opt->type = type;
    opt->required = NO;
    opt->answer = answer;
    opt->options = allowed;
    opt->description = description;
    return opt;
}

}  // namespace

struct Option *number_option(const char *key, const char *answer, const char *range,
                             const char *description) {
    return optional_option(key, TYPE_DOUBLE, answer, range, description);
}

struct Option *choice_option(const char *key, const char *answer, const char *choices,
                             const char *description) {
    return optional_option(key, TYPE_STRING, answer, choices, description);
}

// No range is given here, so the limit on the height comes from obs_elev_problem, which callers
// run on the parsed value.
struct Option *define_obs_elev_option() {
    return number_option("obs_elev", "1.75", NULL, _("Viewing position height above the ground"));
}

struct Option *define_max_dist_option() {
    return number_option("max_dist", "10000", sight_range::max_dist,
                         _("Maximum distance from the viewing point (meters)"));
}

struct Flag *define_curvature_flag() {
    struct Flag *flag = G_define_flag();
    flag->key = 'c';
    flag->description = _("Consider earth curvature (current ellipsoid)");
    return flag;
}

struct Option *define_tgt_elev_option() {
    return number_option("tgt_elev", "0", sight_range::tgt_elev,
                         _("Height above the ground of the target seen at each cell"));
}

// The curvature drop is multiplied by 1 - refraction: 0.13 leaves 87% of it, and the default 0
// leaves it whole.
struct Option *define_refraction_option() {
    return number_option("refraction", "0", sight_range::refraction,
                         _("Refraction coefficient, with -c: the share of the curvature drop "
                           "that refraction lifts (0.13 is usual for visible light)"));
}

// Without this flag an eye at 101.75 is worked with as 101.
struct Flag *define_exact_eye_flag() {
    struct Flag *flag = G_define_flag();
    flag->key = 'e';
    flag->description = _("Use the eye elevation exactly, not cut to a whole unit");
    return flag;
}

struct Option sight_option(const char *key, const char *range) {
    // The braces zero the fields not set below; a caller may still fill in more, such as multiple
    // and count for a pair.
    struct Option opt {};
    opt.key = key;
    opt.type = TYPE_DOUBLE;
    opt.options = range;
    return opt;
}

// Tests the height alone, before any ground is added. A NaN fails the comparison and so gets the
// message too.
std::string obs_elev_problem(double obs_elev, const char *answer) {
    /* The engines hold the eye elevation in an int: a height beyond its
     * range can only give a wrong map. */
    if (std::fabs(obs_elev) < 2147483648.0) return std::string();
    return format_text(
        _("obs_elev=%s is beyond the +/-2147483647 that the line of sight can work with"), answer);
}

std::string refraction_problem(double refraction, bool curvature) {
    // Zero is the default and changes nothing, so it passes without curvature; 0.13 without it is
    // refused.
    if (refraction == 0.0 || curvature) return std::string();
    return _("refraction= only lessens the earth's curvature: give -c with it");
}

std::string vertical_problem(double low, double high, const char *answer) {
    // Equal bounds pass, as in 90,90. Unlike azimuths, these angles do not wrap, so 100,80 is
    // refused.
    if (low <= high) return std::string();
    return format_text(_("vertical=%s: the lower viewing angle comes first"), answer);
}
