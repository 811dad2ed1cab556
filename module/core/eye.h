/*
 * The eye of an observer from the ground under it and its height above
 * that ground, as both engines take it.
 */
#pragma once

#include <string>

#include "sight_run.h"

namespace core {

/* Sets run.exact_eye_elev (ground plus obs_elev, summed in 64 bits and
 * stored as the nearest 32-bit float) and run.viewpt_elev (that truncated
 * toward zero, which the engines use unless the run asks for the exact
 * eye).  Returns the empty text when it could, else why not: a null ground,
 * or an eye beyond what the engines' integer holds. */
std::string set_eye(SightRun &run, float ground, double obs_elev);

/* Whether cutting the eye to whole units lowers it by 0.01 or more (and the
 * run does cut it). */
bool eye_is_cut(const SightRun &run);

/* The message that says so. */
std::string eye_cut_message(const SightRun &run);

}  // namespace core
