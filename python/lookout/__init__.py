"""Lookout's line of sight for numpy arrays.

viewshed() is what the lookout module writes for one observer, cumulative()
what lookout-many writes for many, bit for bit, on a grid held in memory;
viewshed_file() reads only the cells it needs of any raster GDAL reads.
lookout.dask spreads many observers over a Dask cluster.

Grids are 2-D arrays, row 0 north, null cells NaN (or masked); a GDAL
geotransform places them (without one, cells are 1 x 1 with the north-west
corner at x 0, y = rows).  Results are float32 with NaN null (angles) or
int32 with NULL_CELL null (binary, count, any, observers), as the maps hold
them.  A bad argument raises ValueError with the module's own message, a
file that cannot be read OSError; the engine runs with the GIL released,
and Ctrl-C stops it (KeyboardInterrupt).
"""

import os
import warnings

import numpy as np

from . import _lookout

__all__ = ["viewshed", "cumulative", "viewshed_file", "read_points", "NULL_CELL",
           "LookoutWarning"]

#: The null of integer results, as in the module's CELL maps.
NULL_CELL = _lookout.NULL_CELL


class LookoutWarning(UserWarning):
    """What the module says as a warning: a point skipped, a sphere assumed."""


def _elevations(dem):
    """The grid as the engine reads it: 32-bit floats, null as NaN."""
    if isinstance(dem, np.ma.MaskedArray):
        dem = np.ma.asarray(dem, dtype=np.float32).filled(np.nan)
    dem = np.asarray(dem)
    if dem.dtype.kind not in "iuf":
        raise ValueError("The elevations must be numbers, not %s" % dem.dtype)
    return np.ascontiguousarray(dem, dtype=np.float32)


def _grid(elev, transform):
    rows, cols = elev.shape if elev.ndim == 2 else (1, 1)
    if transform is None:
        transform = (0.0, 1.0, 0.0, float(rows), 0.0, -1.0)
    return {"rows": rows, "cols": cols, "transform": tuple(transform)}


def _wkt(crs):
    """Anything GDAL understands as a coordinate system, as WKT."""
    if crs is None or crs == "":
        return ""
    from osgeo import osr

    srs = osr.SpatialReference()
    if srs.SetFromUserInput(str(crs)) != 0:
        raise ValueError("Not a coordinate system: %s" % (crs,))
    return srs.ExportToWkt()


def _warn(messages):
    """The module's warnings, as the caller's."""
    for message in messages:
        warnings.warn(message, LookoutWarning, stacklevel=3)


def _document(function, door):
    """The options of a front door at the end of its docstring, from the
    option table (not under python -OO, which drops docstrings)."""
    if function.__doc__:
        function.__doc__ += "\n    ".join("%s=%s: %s" % o for o in _lookout.options(door))


def viewshed(dem, observer, transform=None, *, crs=None, ellps_a=None, threads=None,
             progress=None, **options):
    """The line of sight of one observer over dem, as lookout writes it.

    observer is (row, col) without a transform, (x, y) in map coordinates
    with one.  The options are lookout's, listed below (curvature is -c,
    exact_eye -e, azimuth=(from, to), vertical=(low, high)).  With
    curvature the earth is the ellipsoid of crs, or a sphere of ellps_a
    metres, or else the module's sphere of 6370997 m.  threads: the
    engine's threads (all cores by default).  progress: a callable given
    the share of the work done, 0 to 1, on this thread as the run goes on
    (at least every 50 ms, the same share again between steps); an
    exception it raises stops the run and comes out of this call, as does
    Ctrl-C (KeyboardInterrupt).

    Options (default: meaning):
    """
    elev = _elevations(dem)
    grid = _grid(elev, transform)
    _, cells, messages = _lookout.view(elev, 0, 0, grid, observer, transform is not None,
                                       options, _wkt(crs), ellps_a, threads, progress, True)
    _warn(messages)
    return cells


def read_points(path, crs=None):
    """The observers of a point file (any vector format GDAL reads; a CSV
    with x and y columns) as dicts, moved into crs when given."""
    return _lookout.read_points(path, _wkt(crs))


def _points(observers, wkt):
    if isinstance(observers, (str, os.PathLike)):
        return _lookout.read_points(observers, wkt)
    return observers


def cumulative(dem, observers, transform=None, *, mode="count", pairs=False, crs=None,
               ellps_a=None, threads=None, progress=None, **options):
    """The line of sight of many observers summed, as lookout-many writes it.

    observers: dicts with x and y (map coordinates) and optionally
    obs_elev, tgt_elev, max_dist and name overriding the options (any other
    key is refused), or the path of a point file (moved into crs when it
    has a coordinate system of its own).  mode: "count" (how many see each
    cell), "any" (1 where one does) or "observers" (bit i where observer i
    does, up to 31).  Points outside the grid or on null cells are skipped
    with a LookoutWarning.  With pairs=True the result is (cells, pairs),
    pairs being a list of dicts: observer_a, observer_b, a_sees_b, b_sees_a,
    distance.  The options, crs, ellps_a and threads are viewshed()'s
    (threads: of the whole call); progress too, given the share of the
    observers done.

    Options (default: meaning):
    """
    elev = _elevations(dem)
    grid = _grid(elev, transform)
    wkt = _wkt(crs)
    cells, messages, table = _lookout.cumulative(elev, grid, options, _points(observers, wkt),
                                                 mode, wkt, ellps_a, threads, bool(pairs),
                                                 progress)
    _warn(messages)
    return (cells, table) if pairs else cells


def _open_raster(path):
    """A raster file opened with GDAL; one GDAL cannot open is an OSError."""
    from osgeo import gdal

    gdal.UseExceptions()
    name = _lookout.file_name(path)
    try:
        return gdal.Open(name)
    except RuntimeError as e:
        raise _lookout.unreadable(name, str(e)) from None


def _raster_grid(ds):
    """The grid of a raster dataset, refused where the module refuses it."""
    problem = _lookout.crs_problem(ds.GetProjection())
    if problem:
        raise ValueError(problem)
    return {"rows": ds.RasterYSize, "cols": ds.RasterXSize,
            "transform": tuple(ds.GetGeoTransform())}


def _band(ds, band):
    """The band of a raster dataset the elevations are read from: one it
    has, of real numbers, as lookout-ws import takes it."""
    from osgeo import gdal

    number = _lookout.band_number(ds.GetDescription(), band, ds.RasterCount)
    source = ds.GetRasterBand(number)
    problem = _lookout.band_type_problem(ds.GetDescription(), number,
                                         gdal.GetDataTypeName(source.DataType),
                                         bool(gdal.DataTypeIsComplex(source.DataType)))
    if problem:
        raise ValueError(problem)
    return source


def _read_window(band, window):
    """The cells of a window of a band as the module reads a map made from
    it: nodata (and, in Int32 bands, the CELL null) become NaN.  Cells GDAL
    cannot read (a truncated file, a missing source of a VRT) are an
    OSError."""
    r0, c0, rows, cols = window
    try:
        cells = band.ReadAsArray(c0, r0, cols, rows)
    except RuntimeError as e:
        raise _lookout.unreadable(band.GetDataset().GetDescription(), str(e)) from None
    null = np.zeros(cells.shape, dtype=bool)
    nodata = band.GetNoDataValue()
    if nodata is not None and not np.isnan(nodata):
        null |= cells == np.array(nodata).astype(cells.dtype)
    if cells.dtype == np.int32:
        null |= cells == NULL_CELL
    cells = cells.astype(np.float32)
    cells[null] = np.nan
    return cells


def viewshed_file(path, observer, band=1, *, ellps_a=None, threads=None, progress=None,
                  **options):
    """viewshed() of a band of any raster GDAL reads (not one of complex
    numbers), of which only the observer's window is read; observer is
    (x, y) in the file's coordinate system, whose ellipsoid curvature
    takes.  Returns (cells, geotransform)."""
    ds = _open_raster(path)
    grid = _raster_grid(ds)
    source = _band(ds, band)
    window = _lookout.window(grid, observer, True, options, ds.GetProjection(), ellps_a)
    elev = _read_window(source, window)
    _, cells, messages = _lookout.view(elev, window[0], window[1], grid, observer, True, options,
                                       ds.GetProjection(), ellps_a, threads, progress, True)
    _warn(messages)
    return cells, grid["transform"]


_document(viewshed, "view")
_document(cumulative, "many")
