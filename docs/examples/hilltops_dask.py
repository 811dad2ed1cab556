"""The hilltops' count map on a local Dask cluster of two worker processes,
and the same map computed in this process: run from the top of the
repository with the lookout package on PYTHONPATH."""

import numpy as np
from distributed import Client, LocalCluster
from osgeo import gdal

import lookout
import lookout.dask

DEM = "data/jacksboro_utm16.tif"
POINTS = "docs/examples/hilltops.csv"

if __name__ == "__main__":
    with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            spread = lookout.dask.cumulative(DEM, POINTS, client=client, max_dist=15000,
                                             observers_per_task=2)
    print("on the cluster:", spread.dtype, spread.shape, "at most", spread.max(),
          "observers see a cell;", (spread >= 1).sum(), "cells are seen")

    ds = gdal.Open(DEM)
    here = lookout.cumulative(ds.ReadAsArray(), POINTS, transform=ds.GetGeoTransform(),
                              max_dist=15000)
    print("the same in this process:", np.array_equal(spread, here))
