#!/usr/bin/python3
"""Times lookout.dask.cumulative on local Dask clusters of 1, 2, 4, ...
worker processes with one thread each, for bench/many.sh.

Each cluster is started, made to import the package on every worker and
warmed with a small call before the timed calls; the cluster's start is not
timed.  Prints one tab-separated line a cluster: the workers, the median
seconds and every timed run's seconds.  With --expect, every result must
equal that map's cells, bit for bit (exit status 1 otherwise).

Run with Debian's /usr/bin/python3 and PYTHONPATH=build/python.
"""

import argparse
import csv
import statistics
import sys
import time

import numpy as np
from osgeo import gdal

import distributed
import lookout
import lookout.dask


def read_points(path):
    with open(path, newline="") as f:
        return [{"name": row["name"], "x": float(row["x"]), "y": float(row["y"])}
                for row in csv.DictReader(f)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dem", required=True, help="the DEM, a raster file")
    parser.add_argument("--points", required=True, help="a CSV of name,x,y")
    parser.add_argument("--workers", default="1,2,4", help="cluster sizes (default 1,2,4)")
    parser.add_argument("--reps", type=int, default=3, help="timed calls a cluster (default 3)")
    parser.add_argument("--obs-elev", type=float, default=10.0)
    parser.add_argument("--max-dist", type=float, default=2000.0)
    parser.add_argument("--expect", help="a map (GeoTIFF) every result must equal")
    args = parser.parse_args()

    observers = read_points(args.points)
    want = None
    if args.expect:
        # The dataset must outlive its band.
        expected = gdal.Open(args.expect)
        want = expected.GetRasterBand(1).ReadAsArray()

    failed = False
    for workers in (int(w) for w in args.workers.split(",")):
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      dashboard_address=None, silence_logs=50) as cluster, \
                distributed.Client(cluster) as client:
            client.run(lambda: __import__("lookout.dask"))
            lookout.dask.cumulative(args.dem, observers[:4 * workers], client=client,
                                    obs_elev=args.obs_elev, max_dist=args.max_dist)
            seconds = []
            for _ in range(args.reps):
                start = time.perf_counter()
                got = lookout.dask.cumulative(args.dem, observers, client=client,
                                              obs_elev=args.obs_elev, max_dist=args.max_dist)
                seconds.append(time.perf_counter() - start)
                if want is not None and not np.array_equal(got, want):
                    print("MISMATCH: %d workers: %d cells differ from %s" %
                          (workers, np.count_nonzero(got != want), args.expect), file=sys.stderr)
                    failed = True
        print("%d\t%.3f\t%s" % (workers, statistics.median(seconds),
                                " ".join("%.3f" % s for s in seconds)), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
