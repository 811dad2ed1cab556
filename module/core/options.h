/*
 * The options of one line of sight, as values: what every front door (the
 * programs, Python, QGIS) fills in its own way and hands to plan().  Every
 * member has the default a run takes when it is not given; option_table.h
 * describes each one (key, range, help) for the front doors' parsers.
 */
#pragma once

namespace core {

/* What the result holds per cell (mode_table.h describes each). */
enum class Mode { angle, binary, height, dem };

/* The reference engine is the sector sweep done literally, through scratch
 * stores; the fast engine leaves the same result, bit for bit, quickly. */
enum class Engine { fast, reference };

/* Two numbers given together, from and to (azimuth=, vertical=). */
struct Interval {
    bool given = false;
    double from = 0.0, to = 0.0;
};

struct Options {
    /* The eye's height above the ground at the observer. */
    double obs_elev = 1.75;
    /* Cells farther than this from the observer, in map units, are not
     * considered. */
    double max_dist = 10000.0;
    /* Lower distant cells for the earth's curvature, on a sphere of radius
     * earth_radius (metres; the front door takes it from the coordinate
     * system's ellipsoid), less the share refraction that refraction lifts. */
    bool curvature = false;
    double earth_radius = 6370997.0;
    double refraction = 0.0;
    /* A cell is seen when the point tgt_elev above its ground is. */
    double tgt_elev = 0.0;
    /* Compare with the eye as a 32-bit float, not cut to whole units. */
    bool exact_eye = false;
    /* Limits of what the result shows (cells outside are null but still
     * block): nearer than min_dist; outside the azimuths from..to (degrees
     * clockwise from grid north, wrapping through north when from > to);
     * outside the viewing angles from..to (the result's degrees, 90
     * level). */
    double min_dist = 0.0;
    Interval azimuth;
    Interval vertical;
    Mode mode = Mode::angle;
    Engine engine = Engine::fast;
    /* A pattern source comes with the run: cells where it is 0 or null are
     * left out. */
    bool pattern = false;
};

}  // namespace core
