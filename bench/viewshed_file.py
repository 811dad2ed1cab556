#!/usr/bin/python3
"""Times one call of lookout.viewshed_file, for bench/run.sh.

Prints the call's seconds (the package imported and the file's cells not
yet read; the process as a whole is run.sh's to time).  With --expect, the
cells must equal that raster's band 1, bit for bit (exit status 1
otherwise); with --threads, the call runs on that many threads.

Run with Debian's /usr/bin/python3 and PYTHONPATH=build/python.
"""

import argparse
import sys
import time

import numpy as np

import lookout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dem", required=True, help="the DEM, a raster file")
    parser.add_argument("--x", type=float, required=True, help="the observer's easting")
    parser.add_argument("--y", type=float, required=True, help="the observer's northing")
    parser.add_argument("--obs-elev", type=float, required=True)
    parser.add_argument("--max-dist", type=float, required=True)
    parser.add_argument("--threads", type=int, help="threads (default: every core)")
    parser.add_argument("--expect", help="a raster (GeoTIFF) the cells must equal")
    args = parser.parse_args()

    start = time.perf_counter()
    view = lookout.viewshed_file(args.dem, (args.x, args.y), obs_elev=args.obs_elev,
                                 max_dist=args.max_dist, threads=args.threads)
    seconds = time.perf_counter() - start
    print("%.6f" % seconds, flush=True)
    if args.expect:
        from osgeo import gdal

        expected = gdal.Open(args.expect)
        want = expected.GetRasterBand(1).ReadAsArray()
        got = np.asarray(view.cells)
        if got.shape != want.shape or got.dtype != want.dtype or \
                not np.array_equal(got.view(np.uint8), want.view(np.uint8)):
            print("MISMATCH: lookout.viewshed_file's cells are not %s's band 1 (%s %s against %s %s)"
                  % (args.expect, got.shape, got.dtype, want.shape, want.dtype), file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
