/* The radius of the earth that a line of sight with curvature drops cells
 * on: the semi-major axis of the workspace's ellipsoid. */
#pragma once

/* The workspace's semi-major axis in metres; without an ellipsoid (an
 * unreferenced workspace) a warning, and the sphere of 6370997 m. */
double curvature_radius();
