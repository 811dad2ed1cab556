"""What the package's tests share: generated terrains as GeoTIFFs, and
workspaces in which the module's programs run on them, so that the arrays
the package returns can be held against the maps the programs write."""

import os
import subprocess

import numpy as np
import pytest
from osgeo import gdal, osr

gdal.UseExceptions()

LOOKOUT = os.environ.get("LOOKOUT_BIN", "lookout")
LOOKOUT_MANY = os.environ.get("LOOKOUT_MANY_BIN", "lookout-many")
LOOKOUT_WS = os.environ.get("LOOKOUT_WS_BIN", "lookout-ws")
DATA_DIR = os.environ.get("LOOKOUT_DATA_DIR", os.path.join(os.path.dirname(__file__), "..",
                                                           "..", "data"))
JACKSBORO = os.path.join(DATA_DIR, "jacksboro_utm16.tif")


def terrain(rows, cols, seed, relief=80.0):
    """Hills and valleys: noise smoothed a few times, with a null patch."""
    rng = np.random.default_rng(seed)
    z = rng.normal(size=(rows, cols))
    for _ in range(6):
        z = (z + np.roll(z, 1, 0) + np.roll(z, -1, 0) + np.roll(z, 1, 1) + np.roll(z, -1, 1)) / 5
    z = (z - z.min()) / (z.max() - z.min()) * relief + 300.0
    z = z.astype(np.float32)
    z[rows // 5:rows // 5 + 3, cols // 6:cols // 6 + 4] = np.nan
    return z


def write_geotiff(path, cells, transform, crs="EPSG:32616"):
    kind = gdal.GDT_Float32 if cells.dtype == np.float32 else gdal.GDT_Int32
    ds = gdal.GetDriverByName("GTiff").Create(str(path), cells.shape[1], cells.shape[0], 1, kind)
    ds.SetGeoTransform(transform)
    srs = osr.SpatialReference()
    srs.SetFromUserInput(crs)
    ds.SetProjection(srs.ExportToWkt())
    band = ds.GetRasterBand(1)
    band.SetNoDataValue(float("nan") if kind == gdal.GDT_Float32 else -2147483648)
    band.WriteArray(cells)
    ds.FlushCache()


class Workspace:
    """A workspace made from a raster file, the region its grid, the map
    named dem."""

    def __init__(self, directory, dem_file):
        self.dir = str(directory / "ws")
        self.env = dict(os.environ, LOOKOUT_WORKSPACE=self.dir)
        self.env.pop("LOOKOUT_MAPSET", None)
        subprocess.run([LOOKOUT_WS, "init", self.dir, "--from", str(dem_file)], check=True,
                       capture_output=True, env=self.env)
        self.dem = os.path.splitext(os.path.basename(str(dem_file)))[0]

    def run(self, program, *args):
        done = subprocess.run([program, *args, "--overwrite", "--quiet"], capture_output=True,
                              text=True, env=self.env)
        assert done.returncode == 0, done.stderr
        return done

    def read(self, name):
        ds = gdal.Open(os.path.join(self.dir, "base", "maps", name + ".tif"))
        return ds.GetRasterBand(1).ReadAsArray()


def same_bits(a, b):
    """Equal arrays, NaN for NaN with the same bits."""
    assert a.dtype == b.dtype and a.shape == b.shape
    if a.dtype == np.float32:
        a, b = a.view(np.uint32), b.view(np.uint32)
    differ = np.argwhere(a != b)
    assert differ.size == 0, "%d cells differ, first at %s: %r, %r" % (
        len(differ), differ[0], a[tuple(differ[0])], b[tuple(differ[0])])


@pytest.fixture(scope="module")
def grid(tmp_path_factory):
    """A 121 x 131 terrain of 10 m cells in UTM zone 16N, and its workspace."""
    directory = tmp_path_factory.mktemp("grid")
    dem = terrain(121, 131, seed=7)
    transform = (500000.0, 10.0, 0.0, 4100000.0, 0.0, -10.0)
    path = directory / "dem.tif"
    write_geotiff(path, dem, transform)
    return dem, transform, path, Workspace(directory, path)
