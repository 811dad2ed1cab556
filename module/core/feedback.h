/*
 * How a run talks to whoever started it, which may cancel it: progress, the
 * messages of a run (what the programs print), and debug lines.  The core
 * calls it only from the thread that runs the plan, at every step and at
 * least every tick_ms between steps, so that a front door can notice an
 * interrupt (Ctrl-C in Python, Cancel in QGIS) while the work goes on.
 */
#pragma once

#include <string>

namespace core {

class Feedback {
public:
    /* The longest the core goes without calling progress(). */
    static constexpr int tick_ms = 50;

    virtual ~Feedback() = default;
    /* The share of the work done, 0 to 1, again with the same share between
     * steps; false stops the run, which then ends with a problem of kind
     * cancelled. */
    virtual bool progress(double /*fraction*/) { return true; }
    /* A message of the run, translated (the distance used, the eye cut). */
    virtual void message(const std::string & /*text*/) {}
    /* A debug line of that level (1 the least detail), untranslated. */
    virtual void debug(int /*level*/, const std::string & /*text*/) {}
};

}  // namespace core
