"""Lookout's line of sight for numpy arrays.

viewshed() is what the lookout module writes for one observer, cumulative()
what lookout-many writes for many, bit for bit, on a grid held in memory;
viewshed_file() reads only the cells it needs of any raster GDAL reads (one
in latitude and longitude warped as lookout-ws run warps it); write() puts
a result in a file as the programs write their maps.  lookout.xarray takes
and returns xarray DataArrays, lookout.dask spreads many observers over a
Dask cluster.

Grids are 2-D arrays, row 0 north, null cells NaN, masked or nodata; a GDAL
geotransform or an Affine places them (without one, cells are 1 x 1 with
the north-west corner at x 0, y = rows), in a coordinate system anything
GDAL or pyproj understands.  Results are float32 with NaN null (angles) or
int32 with NULL_CELL null (binary, count, any, observers), as the maps hold
them, or masked arrays.  A bad argument raises ValueError with the module's
own message, a file that cannot be read OSError; the engine runs with the
GIL released, and Ctrl-C stops it (KeyboardInterrupt).
"""

import importlib
import math
import numbers
import os
import warnings

import numpy as np

from . import _lookout
from ._version import __version__

__all__ = ["viewshed", "profile", "cumulative", "viewshed_file", "read_points", "write", "NULL_CELL",
           "LookoutWarning", "FileView"]

#: The null of integer results, as in the module's CELL maps.
NULL_CELL = _lookout.NULL_CELL


class LookoutWarning(UserWarning):
    """What the module says as a warning: a point skipped, a sphere assumed."""


class FileView(tuple):
    """What viewshed_file() returns: (cells, transform), with .cells,
    .transform and .crs, the WKT of the grid's coordinate system."""

    def __new__(cls, cells, transform, crs):
        view = super().__new__(cls, (cells, transform))
        view.crs = crs
        return view

    def __getnewargs__(self):
        return (self[0], self[1], self.crs)

    @property
    def cells(self):
        return self[0]

    @property
    def transform(self):
        return self[1]


def _message(name, *texts):
    """A message of the package, translated as the module's are."""
    return _lookout.message(name, [str(t) for t in texts])


def _flag(keyword, value):
    if not isinstance(value, (bool, np.bool_)):
        raise ValueError(_message("flag", keyword, value))
    return bool(value)


def _elevations(dem, nodata=None):
    """The grid as the engine reads it: 32-bit floats, null as NaN, as are
    masked cells and those holding nodata (compared as lookout-ws import
    compares a band's cells with its nodata value: as a number of the
    array's type when it holds floats, as a number when it holds integers)."""
    null = None
    if isinstance(dem, np.ma.MaskedArray):
        null = np.ma.getmaskarray(dem)
        dem = dem.data
    dem = np.asarray(dem)
    if dem.dtype.kind not in "iuf":
        raise ValueError(_message("numbers", dem.dtype))
    if nodata is not None:
        if isinstance(nodata, (bool, np.bool_)) or not isinstance(nodata, numbers.Real):
            raise ValueError(_message("number", "nodata", nodata))
        with np.errstate(over="ignore"):
            held = dem == (dem.dtype.type(nodata) if dem.dtype.kind == "f" else nodata)
        null = held if null is None else null | held
    if null is None or not null.any():
        return np.ascontiguousarray(dem, dtype=np.float32)
    elev = np.array(dem, dtype=np.float32, order="C")
    elev[null] = np.nan
    return elev


def _transform(transform):
    """A GDAL geotransform as given, or made from an Affine (rasterio's or
    affine's): its .to_gdal(), or its coefficients a to f."""
    if callable(getattr(transform, "to_gdal", None)):
        return tuple(transform.to_gdal())
    if all(hasattr(transform, k) for k in "abcdef"):
        return (transform.c, transform.a, transform.b, transform.f, transform.d, transform.e)
    if isinstance(transform, (list, tuple, np.ndarray)):
        return tuple(transform)
    return transform


def _grid(elev, transform):
    rows, cols = elev.shape if elev.ndim == 2 else (1, 1)
    if transform is None:
        transform = (0.0, 1.0, 0.0, float(rows), 0.0, -1.0)
    return {"rows": rows, "cols": cols, "transform": transform}


def _wkt(crs):
    """Anything GDAL or pyproj understands as a coordinate system, as WKT: a
    text (EPSG:32616, WKT, a PROJ string), an EPSG code, an
    osr.SpatialReference, an object with .to_wkt() (pyproj's and rasterio's
    CRS) or, with pyproj installed, whatever pyproj.CRS takes."""
    if crs is None or (isinstance(crs, str) and not crs):
        return ""
    if callable(getattr(crs, "to_wkt", None)):
        crs = crs.to_wkt()
    elif callable(getattr(crs, "ExportToWkt", None)):
        crs = crs.ExportToWkt()
    elif isinstance(crs, numbers.Integral) and not isinstance(crs, (bool, np.bool_)):
        crs = "EPSG:%d" % crs
    refusal = None
    if isinstance(crs, str):
        try:
            return _lookout.crs_wkt(crs)
        except ValueError as e:
            refusal = e
    try:
        import pyproj
        return _lookout.crs_wkt(pyproj.CRS.from_user_input(crs).to_wkt())
    except ImportError:
        pass
    except (pyproj.exceptions.CRSError, TypeError, ValueError):
        pass
    if refusal:
        raise refusal
    return _lookout.crs_wkt(repr(crs))


def _plane(wkt):
    """Refuses a coordinate system of latitude and longitude, as the module
    does."""
    problem = _lookout.crs_problem(wkt)
    if problem:
        raise ValueError(problem)


def _placed(dem, nodata, transform, crs):
    """The grid as the engine reads it, placed: (elevations, transform,
    grid, crs as WKT), a latitude-longitude crs refused."""
    elev = _elevations(dem, nodata)
    transform = _transform(transform)
    grid = _grid(elev, transform)
    wkt = _wkt(crs)
    _plane(wkt)
    return elev, transform, grid, wkt


def _masked(cells):
    """Cells as a masked array, the null ones masked."""
    null = np.isnan(cells) if cells.dtype.kind == "f" else cells == NULL_CELL
    return np.ma.MaskedArray(cells, mask=null)


def _warn(messages):
    """The module's warnings, as the caller's."""
    for message in messages:
        warnings.warn(message, LookoutWarning, stacklevel=3)


def _document(function, door):
    """The options of a front door at the end of its docstring, from the
    option table (not under python -OO, which drops docstrings)."""
    if function.__doc__:
        function.__doc__ += "\n    ".join("%s=%s: %s" % o for o in _lookout.options(door))


def viewshed(dem, observer, transform=None, *, crs=None, nodata=None, lonlat=False,
             masked=False, ellps_a=None, threads=None, progress=None, **options):
    """The line of sight of one observer over dem, as lookout writes it.

    observer is (row, col) without a transform, (x, y) in map coordinates
    with one, (longitude, latitude) in WGS 84 with lonlat=True (which needs
    the transform and crs).  transform: a GDAL geotransform or an Affine.
    crs: the grid's coordinate system, anything GDAL or pyproj understands.
    nodata: a value of dem that is null.  masked=True returns a masked
    array, the null cells masked.  The options are lookout's, listed below
    (curvature is -c, exact_eye -e, azimuth=(from, to), vertical=(low,
    high)).  With curvature the earth is the ellipsoid of crs, or a sphere
    of ellps_a metres, or else the module's sphere of 6370997 m.  threads:
    the engine's threads (all cores by default).  progress: a callable given
    the share of the work done, 0 to 1, on this thread as the run goes on
    (at least every 50 ms, the same share again between steps); an
    exception it raises stops the run and comes out of this call, as does
    Ctrl-C (KeyboardInterrupt).

    Options (default: meaning):
    """
    elev, transform, grid, wkt = _placed(dem, nodata, transform, crs)
    if _flag("lonlat", lonlat):
        observer = _lookout.place_observer(observer, wkt if transform is not None else "", "",
                                           "")
    masked = _flag("masked", masked)
    _, cells, messages = _lookout.view(elev, 0, 0, grid, observer, transform is not None,
                                       options, wkt, ellps_a, threads, progress, True)
    _warn(messages)
    return _masked(cells) if masked else cells


def profile(dem, a, b, transform=None, *, freq=None, crs=None, nodata=None, lonlat=False,
            ellps_a=None, **options):
    """The link profile from a to b over dem, as lookout-ws profile makes it.

    a and b are (row, col) without a transform, (x, y) in map coordinates
    with one, (longitude, latitude) in WGS 84 with lonlat=True.  The options
    are lookout's obs_elev, tgt_elev (default 0), curvature, refraction and
    exact_eye; freq: the radio frequency in MHz, for the first Fresnel zone.
    Returns a dict: the samples, one per cell the segment crosses from a to
    b, as numpy arrays (distance, x, y, row, col, ground, curved_ground,
    sight_line, fresnel_radius, clearance); visible, lookout's verdict on
    b's cell; length, eye and target; obstruction, the index of the sample
    between the ends of least clearance (None when the ends are
    neighbours), least_clearance; with freq, least_fresnel_share (the least
    clearance over the zone's radius) and fresnel_clear (the 60 % rule),
    else None.
    """
    elev, transform, grid, wkt = _placed(dem, nodata, transform, crs)
    if _flag("lonlat", lonlat):
        where = wkt if transform is not None else ""
        a = _lookout.place_observer(a, where, "", "")
        b = _lookout.place_observer(b, where, "", "")
    given = {k: v for k, v in options.items() if v is not None}
    result = _lookout.profile(elev, grid, a, b, transform is not None, given, wkt, ellps_a, freq)
    _warn(result.pop("warnings"))
    return result


_POINT_FIELDS = ("x_field", "y_field", "points_crs", "obs_elev_field", "tgt_elev_field",
                 "max_dist_field", "name_field")


def read_points(path, crs=None, *, x_field=None, y_field=None, points_crs=None,
                obs_elev_field=None, tgt_elev_field=None, max_dist_field=None, name_field=None):
    """The observers of a point table as dicts (name, x, y and the settings
    each has), moved into crs when given, as lookout-many reads points=.

    Any vector format GDAL reads: a layer's point geometry (in its own
    coordinate system), or two columns of coordinates: x_field and
    y_field, or else the pair named x/y, easting/northing, east/north,
    lon/lat, long/lat, lng/lat or longitude/latitude (any case).
    points_crs: the coordinate system of a table without one (default:
    WGS 84 for columns of longitudes and latitudes, else crs).
    obs_elev_field, tgt_elev_field, max_dist_field, name_field: the
    columns of the settings and the name (default: obs_elev, tgt_elev,
    max_dist, name).  The columns left unread are named in a
    LookoutWarning."""
    fields = {k: v for k, v in locals().items() if k in _POINT_FIELDS}
    _, points, messages = _lookout.read_points(path, _wkt(crs), fields)
    _warn(messages)
    return points


def _points(observers, wkt, fields=None):
    """A point file's table, read by its fields, or the observers as given."""
    fields = {k: v for k, v in (fields or {}).items() if v is not None}
    if isinstance(observers, (str, os.PathLike)):
        table, _, messages = _lookout.read_points(observers, wkt, fields)
        _warn(messages)
        return table
    if fields:
        raise TypeError("%s apply to a point file, not to observers given as dicts"
                        % ", ".join(sorted(fields)))
    return observers


def _spacing(observers, grid):
    """grid= as the binding takes it (0: the observers given), checked
    against the observers."""
    if (observers is None) == (grid is None):
        raise ValueError(_message("no_observers" if grid is None else "observers_or_grid"))
    if grid is None:
        return 0
    if isinstance(grid, bool) or not isinstance(grid, numbers.Integral) or grid < 1:
        raise ValueError(_message("spacing", grid))
    return int(grid)


def cumulative(dem, observers=None, transform=None, *, grid=None, mode="count", pairs=False,
               crs=None, nodata=None, masked=False, ellps_a=None, threads=None, progress=None,
               x_field=None, y_field=None, points_crs=None, obs_elev_field=None,
               tgt_elev_field=None, max_dist_field=None, name_field=None, **options):
    """The line of sight of many observers summed, as lookout-many writes it.

    observers: dicts with x and y (map coordinates) and optionally
    obs_elev, tgt_elev, max_dist and name overriding the options (any other
    key is refused), or the path of a point table, read as read_points()
    reads it with its keywords x_field, y_field, points_crs,
    obs_elev_field, tgt_elev_field, max_dist_field and name_field.
    grid=SPACING instead: an observer at the centre of every cell whose
    row and column are multiples of SPACING, none on null cells.  mode:
    "count" (how many see each cell),
    "any" (1 where one does), "observers" (bit i where observer i does; with
    more than 31 observers an array of bands, (bands, rows, cols), observer
    k bit k % 31 of band k // 31) or "index" (float32: at each observer's
    cell the share of the cells within its reach that it sees, NaN
    elsewhere).  Points outside the grid or on null cells are skipped with a
    LookoutWarning.  With pairs=True the result is (cells, pairs), pairs
    being a list of dicts: observer_a, observer_b, a_sees_b, b_sees_a,
    distance.  The options, transform, crs, nodata, masked, ellps_a and
    threads are viewshed()'s (threads: of the whole call); progress too,
    given the share of the observers done.

    Options (default: meaning):
    """
    fields = {k: v for k, v in locals().items() if k in _POINT_FIELDS}
    spacing = _spacing(observers, grid)
    elev, _, dem_grid, wkt = _placed(dem, nodata, transform, crs)
    masked = _flag("masked", masked)
    cells, messages, table = _lookout.cumulative(
        elev, dem_grid, options, None if spacing else _points(observers, wkt, fields), mode, wkt,
        ellps_a, threads, bool(pairs), progress, spacing)
    _warn(messages)
    if masked:
        cells = _masked(cells)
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


def _dataset_grid(ds):
    return {"rows": ds.RasterYSize, "cols": ds.RasterXSize,
            "transform": tuple(ds.GetGeoTransform())}


def _raster_grid(ds):
    """The grid of a raster dataset, refused where the module refuses it."""
    _plane(ds.GetProjection())
    return _dataset_grid(ds)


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


def _read_piece(band, window, coverage=None, out=None):
    """The cells of a window of a band, nulls NaN, as _read_window reads
    them on one thread; with out (a float32 array of the window's shape,
    which may be a view of a larger one) they are read into it, a Float32
    band's straight from GDAL."""
    from osgeo import gdal

    r0, c0, rows, cols = window
    if out is None:
        out = np.empty((rows, cols), dtype=np.float32)
    try:
        if band.DataType == gdal.GDT_Float32:
            cells = band.ReadAsArray(c0, r0, cols, rows, buf_obj=out)
        else:
            cells = band.ReadAsArray(c0, r0, cols, rows)
        covered = None if coverage is None else coverage.ReadAsArray(c0, r0, cols, rows) != 0
    except RuntimeError as e:
        raise _lookout.unreadable(band.GetDataset().GetDescription(), str(e)) from None
    null = None
    nodata = band.GetNoDataValue()
    if nodata is not None and not np.isnan(nodata):
        null = cells == np.array(nodata).astype(cells.dtype)
    if cells.dtype == np.int32:
        null = cells == NULL_CELL if null is None else null | (cells == NULL_CELL)
    if covered is not None:
        null = ~covered if null is None else null | ~covered
        if cells.dtype.kind == "f":
            null |= ~np.isfinite(cells)
    if cells is not out:
        out[...] = cells
    if null is not None:
        out[null] = np.nan
    return out


def _read_window(band, window, coverage=None, threads=1):
    """The cells of a window of a band as the module reads a map made from
    it: nodata (and, in Int32 bands, the CELL null) become NaN, and so do
    the cells a warp's coverage band leaves out and those of a warp that
    are no finite numbers.  Cells GDAL cannot read (a truncated file, a
    missing source of a VRT) are an OSError.  With threads > 1 a band of a
    file (not a warp's) is read in pieces of whole blocks of the file, about
    four a thread, on as many threads, each with a dataset of its own
    (GDAL's are not to be shared between threads), each piece straight into
    its part of the window: by the extension, without the GIL, when float32
    holds the band's values, else here (GDAL lets go of the GIL while it
    reads, numpy mostly too)."""
    r0, c0, rows, cols = window
    if coverage is not None or threads <= 1 or rows < 2:
        return _read_piece(band, window, coverage)
    cells = _lookout.read_window(band.GetDataset().GetDescription(), band.GetBand(), window,
                                 threads)
    if cells is not None:
        return cells
    from concurrent.futures import ThreadPoolExecutor
    import threading

    from osgeo import gdal

    path, number = band.GetDataset().GetDescription(), band.GetBand()
    pieces = _lookout.window_pieces(window, tuple(band.GetBlockSize()), threads)
    cells = np.empty((rows, cols), dtype=np.float32)
    own = threading.local()

    def read(top, bottom, left, right):
        if not hasattr(own, "band"):
            try:
                own.dataset = gdal.Open(path)
            except RuntimeError as e:
                raise _lookout.unreadable(path, str(e)) from None
            own.band = own.dataset.GetRasterBand(number)
        _read_piece(own.band, (r0 + top, c0 + left, bottom - top, right - left),
                    out=cells[top:bottom, left:right])

    with ThreadPoolExecutor(min(threads, len(pieces))) as pool:
        for done in [pool.submit(read, *piece) for piece in pieces]:
            done.result()
    return cells


def _reading_threads(threads):
    """The threads a window is read on: threads= when it is a number of
    them (the engine refuses any other value), else one a core."""
    if isinstance(threads, numbers.Integral) and not isinstance(threads, bool) and threads >= 1:
        return int(threads)
    return len(os.sched_getaffinity(0))


def _utm_at_centre(ds):
    """The UTM zone of the centre of a dataset's grid, as lookout-ws run
    chooses it for a latitude-longitude file, as WKT."""
    from osgeo import osr

    gt = ds.GetGeoTransform()
    west, north = gt[0], gt[3]
    east, south = west + ds.RasterXSize * gt[1], north - ds.RasterYSize * -gt[5]
    own, wgs84 = osr.SpatialReference(), osr.SpatialReference()
    own.ImportFromWkt(ds.GetProjection())
    wgs84.ImportFromEPSG(4326)
    for srs in (own, wgs84):
        srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    lon, lat, _ = osr.CoordinateTransformation(own, wgs84).TransformPoint((west + east) / 2.0,
                                                                          (north + south) / 2.0)
    # Zone 1 starts at 180 degrees west; a centre on 180 east is in zone 60.
    zone = min(60, int(math.floor((lon + 180.0) / 6.0)) + 1)
    return _lookout.crs_wkt("EPSG:%d" % ((32600 if lat >= 0.0 else 32700) + zone))


def _warp(ds, number, wkt):
    """Band number of ds seen in the coordinate system wkt as lookout-ws
    import warps it: cells of the size of the file's centre cell there,
    over GDAL's suggested extent in whole cells, bilinear for floating-point
    bands and the nearest cell for integer ones, the coverage as band 2.
    Returns the warped dataset and the grid the module computes on (its
    cell size that of the region made from the warp's bounds)."""
    from osgeo import gdal, osr

    path = ds.GetDescription()
    try:
        if ds.RasterCount > 1:
            ds = gdal.Translate("", ds, format="VRT", bandList=[number])
        suggested = gdal.Warp("", ds, format="VRT", dstSRS=wkt)
        cx, cy = ds.RasterXSize / 2.0, ds.RasterYSize / 2.0
        centre, ok = gdal.Transformer(ds, None, ["DST_SRS=" + wkt]).TransformPoints(
            False, [(cx, cy, 0.0), (cx + 1.0, cy, 0.0), (cx, cy - 1.0, 0.0)])
        if not all(ok):
            raise RuntimeError("the centre cell has no place there")
        (x0, y0, _), (x1, y1, _), (x2, y2, _) = centre
        # numpy's hypot is the C library's, as the import's is.
        ew, ns = float(np.hypot(x1 - x0, y1 - y0)), float(np.hypot(x2 - x0, y2 - y0))
        sgt = suggested.GetGeoTransform()
        west, north = sgt[0], sgt[3]
        width = (west + suggested.RasterXSize * sgt[1]) - west
        height = north - (north + suggested.RasterYSize * sgt[5])
        # A hair of rounding error must not add a column of nulls.
        cols = max(1, math.ceil(width / ew - 1e-6))
        rows = max(1, math.ceil(height / ns - 1e-6))
        band = ds.GetRasterBand(1 if ds.RasterCount == 1 else number)
        integer = not gdal.GetDataTypeName(band.DataType).startswith("Float")
        nodata = band.GetNoDataValue()
        warped = gdal.Warp(
            "", ds, format="VRT", dstSRS=wkt, xRes=ew, yRes=ns, errorThreshold=0,
            outputBounds=(west, north - rows * ns, west + cols * ew, north),
            resampleAlg="near" if integer else "bilinear", workingType=band.DataType,
            dstAlpha=True, warpOptions=["INIT_DEST=" + ("NO_DATA" if nodata is not None else "0")])
    except RuntimeError as e:
        raise OSError(_message("warp", path, osr.SpatialReference(wkt).GetName(), e)) from None
    assert warped.GetGeoTransform() == (west, ew, 0.0, north, 0.0, -ns)
    east, south = west + cols * ew, north - rows * ns
    grid = {"rows": rows, "cols": cols,
            "transform": (west, (east - west) / cols, 0.0, north, 0.0, -(north - south) / rows)}
    return warped, grid


def _moved(turn, points):
    """points (n, 2) moved by the coordinate transformation turn; a point
    that cannot be moved is (inf, inf), as GDAL leaves it without
    exceptions."""
    try:
        return np.asarray(turn.TransformPoints(points))[:, :2]
    except RuntimeError:
        moved = np.full((len(points), 2), np.inf)
        for i, point in enumerate(points):
            try:
                moved[i] = turn.TransformPoint(float(point[0]), float(point[1]))[:2]
            except RuntimeError:
                pass
        return moved


def _on_dem_grid(cells, grid, wkt, ds):
    """cells, on the computing grid grid in wkt, put back onto the grid of
    ds as lookout-ws run puts them: the grid as a region makes it of the
    file's bounds and whole cells, each cell the computed cell under its
    centre, null where none is.  Returns the cells and their geotransform."""
    from osgeo import gdal, osr

    gt = ds.GetGeoTransform()
    rows, cols = ds.RasterYSize, ds.RasterXSize
    west, north = gt[0], gt[3]
    east, south = west + cols * gt[1], north - rows * -gt[5]
    ew, ns = (east - west) / cols, (north - south) / rows
    own, computing = osr.SpatialReference(), osr.SpatialReference()
    own.ImportFromWkt(ds.GetProjection())
    computing.ImportFromWkt(wkt)
    for srs in (own, computing):
        srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    turn = osr.CoordinateTransformation(own, computing)
    t = grid["transform"]
    null = np.nan if cells.dtype == np.float32 else NULL_CELL
    out = np.full((rows, cols), null, dtype=cells.dtype)
    x = west + (np.arange(cols) + 0.5) * ew
    gdal.PushErrorHandler("CPLQuietErrorHandler")
    try:
        for row in range(rows):
            y = north - (row + 0.5) * ns
            moved = _moved(turn, np.column_stack((x, np.full(cols, y))))
            with np.errstate(invalid="ignore"):
                c = np.floor((moved[:, 0] - t[0]) / t[1])
                r = np.floor((t[3] - moved[:, 1]) / -t[5])
            inside = (c >= 0) & (c < grid["cols"]) & (r >= 0) & (r < grid["rows"])
            out[row, inside] = cells[r[inside].astype(np.intp), c[inside].astype(np.intp)]
    finally:
        gdal.PopErrorHandler()
    return out, (west, ew, 0.0, north, 0.0, -ns)


def viewshed_file(path, observer, band=1, *, lonlat=False, masked=False, ellps_a=None,
                  threads=None, progress=None, grid="dem", **options):
    """viewshed() of a band of any raster GDAL reads (not one of complex
    numbers), of which only the observer's window is read (on all threads
    threads= gives the engine); observer is
    (x, y) in the file's coordinate system, whose ellipsoid curvature
    takes, or with lonlat=True (longitude, latitude) in WGS 84.  A file in
    latitude and longitude is warped to the UTM zone of its centre, as
    lookout-ws run warps it, and the result put back on the file's own
    grid as run puts it (each cell the computed cell under its centre), or
    with grid="workspace" kept on the UTM grid.  Returns (cells,
    geotransform), with the grid's coordinate system as .crs (WKT);
    masked=True makes the cells a masked array."""
    if grid not in ("dem", "workspace"):
        raise ValueError(_message("choice", "grid", grid, "dem,workspace"))
    ds = _open_raster(path)
    source = _band(ds, band)
    own = ds.GetProjection()
    lonlat, masked = _flag("lonlat", lonlat), _flag("masked", masked)
    on_utm = bool(_lookout.crs_problem(own))
    if on_utm:
        wkt = _utm_at_centre(ds)
        warped, computing = _warp(ds, source.GetBand(), wkt)
        source, coverage = warped.GetRasterBand(1), warped.GetRasterBand(2)
        observer = _lookout.place_observer(observer, wkt, ds.GetDescription(),
                                           "" if lonlat else own)
    else:
        wkt, computing, coverage = own, _dataset_grid(ds), None
        if lonlat:
            observer = _lookout.place_observer(observer, wkt, ds.GetDescription(), "")
    window = _lookout.window(computing, observer, True, options, wkt, ellps_a)
    elev = _read_window(source, window, coverage, _reading_threads(threads))
    _, cells, messages = _lookout.view(elev, window[0], window[1], computing, observer, True,
                                       options, wkt, ellps_a, threads, progress, True)
    _warn(messages)
    transform = computing["transform"]
    if on_utm and grid == "dem":
        cells, transform = _on_dem_grid(cells, computing, wkt, ds)
        wkt = own
    return FileView(_masked(cells) if masked else cells, transform, wkt)


def __getattr__(name):
    """lookout.xarray and lookout.dask, imported when first used."""
    if name in ("xarray", "dask"):
        return importlib.import_module("." + name, __name__)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


_document(viewshed, "view")
_document(cumulative, "many")

from .output import write  # noqa: E402  (it uses the helpers above)
