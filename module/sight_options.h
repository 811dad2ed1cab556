/*
 * The options of a line of sight that every program running one takes
 * alike (lookout, lookout-many): keys, defaults, ranges, descriptions, and
 * the checks beyond the parser's, which return their message so that a
 * caller taking the values another way (a point file's attributes, the
 * Python package) reports the same text its own way.
 */
#pragma once

#include <string>

#include <lookout/gis.h>

/* The ranges the parser checks, as its options text them. */
namespace sight_range {
constexpr const char *max_dist = "0-5000000";
constexpr const char *tgt_elev = "-1000000-1000000";
constexpr const char *refraction = "0-1";
constexpr const char *min_dist = "0-5000000";
constexpr const char *azimuth = "0-360";
constexpr const char *vertical = "0-180";
}  // namespace sight_range

/* A floating-point option with a default (or none) and a range (or none). */
struct Option *number_option(const char *key, const char *answer, const char *range,
                             const char *description);

/* A text option: one of the comma-separated choices, answer by default. */
struct Option *choice_option(const char *key, const char *answer, const char *choices,
                             const char *description);

struct Option *define_obs_elev_option();
struct Option *define_max_dist_option();
struct Flag *define_curvature_flag();
struct Option *define_tgt_elev_option();
struct Option *define_refraction_option();
struct Flag *define_exact_eye_flag();

/* An option record that is not the parser's, for G_option_problem. */
struct Option sight_option(const char *key, const char *range);

/* Why these values cannot make a run, or the empty text: an eye height
 * the engines' integer cannot hold (answer is obs_elev as given), or
 * refraction without curvature. */
std::string obs_elev_problem(double obs_elev, const char *answer);
std::string refraction_problem(double refraction, bool curvature);
/* Viewing angles from low to high, answer as given. */
std::string vertical_problem(double low, double high, const char *answer);
