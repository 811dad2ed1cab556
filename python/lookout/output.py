"""lookout.write: a result of the package into a raster file of any format
GDAL writes, on its grid, its null cells the file's nodata, with the
metadata the programs give their maps (title, units, categories), as
lookout-ws export writes them, so that gdalinfo, lookout-ws import and
other GIS read it as they read the programs' results."""

import numbers
import errno
import os
import secrets

import numpy as np

from . import NULL_CELL, _grid, _lookout, _message, _transform, _wkt

# As lookout-ws export makes a GeoTIFF, before the caller's options.
_GEOTIFF = {"TILED": "YES", "COMPRESS": "DEFLATE", "BIGTIFF": "IF_SAFER"}
_PREDICTOR = {"int32": "2", "float32": "3"}


def _mode(name):
    """The row of a mode of viewshed() ("view") or cumulative() ("many"),
    with its door."""
    rows = [dict(m, door=door) for door in ("view", "many") for m in _lookout.modes(door)]
    for row in rows:
        if isinstance(name, str) and row["name"] == name:
            return row
    raise ValueError(_message("choice", "mode", name, ",".join(r["name"] for r in rows)))


def _number_text(value):
    """A coordinate as it would be typed: 743895, 36.56635."""
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        return np.format_float_positional(float(value), trim="-")
    return str(value)


def _title(mode, observer, obs_elev, names):
    """The title the program gives a result of the mode: of the eye height
    and the observer, or of the number of observers; None when they are not
    given."""
    if mode["door"] == "many":
        return None if names is None else mode["title"] % len(names)
    if observer is None:
        return None
    if isinstance(observer, (str, bytes)) or len(observer) != 2:
        raise ValueError(_message("pair"))
    if obs_elev is None:
        obs_elev = dict((o[0], o[1]) for o in _lookout.options("view"))["obs_elev"]
    elif isinstance(obs_elev, (bool, np.bool_)) or not isinstance(obs_elev, numbers.Real):
        raise ValueError(_message("number", "obs_elev", obs_elev))
    return mode["title"] % (float(obs_elev), ",".join(_number_text(v) for v in observer))


def _names(observers):
    """The observers' names: of dicts with a name, or texts; None for none."""
    if observers is None:
        return None
    return [str(o["name"]) if isinstance(o, dict) else str(o) for o in observers]


def _categories(mode, names):
    """The category items of a result of the mode as the programs write
    them: a view's when it has a label format or labels, always for many
    observers (whose bits are named in mode=observers)."""
    labels = list(mode["labels"])
    if mode["name"] == "observers" and names is not None:
        labels = [(float(1 << i), name) for i, name in enumerate(names)]
    if mode["door"] == "view" and not (mode["category_format"] or labels):
        return {}
    items = {"CATEGORY_COEFFICIENTS": "1 0 0 0" if mode["category_format"] else "0 0 0 0"}
    if mode["category_format"]:
        items["CATEGORY_FORMAT"] = mode["category_format"]
    for i, (value, text) in enumerate(labels):
        items["CATEGORY_LABEL_%d" % (i + 1)] = "%.17g %s" % (value, text)
    return items


def _band_items(mode, names, band, bands):
    """The title and category items of band band (from 0) of bands bands of
    mode=observers, as lookout-many gives its map of the band: which
    observers it holds, and each bit's name."""
    per = _lookout.OBSERVERS_PER_BAND
    first = band * per
    last = min(len(names), first + per)
    items = _categories(mode, None)
    for i, name in enumerate(names[first:last]):
        items["CATEGORY_LABEL_%d" % (i + 1)] = "%.17g %s" % (float(1 << i), name)
    return items, _message("band_title", first + 1, last, len(names), band + 1, bands)


def _creation_options(given):
    """Creation options given as a dict, a "KEY=VALUE" text or a list of
    them, as "KEY=VALUE" texts."""
    if given is None:
        return []
    if isinstance(given, dict):
        return ["%s=%s" % item for item in given.items()]
    if isinstance(given, str):
        return [given]
    return [str(o) for o in given]


def _is_dataarray(array):
    return type(array).__module__.split(".")[0] == "xarray" and hasattr(array, "dims")


def write(path, array, transform=None, crs=None, *, mode=None, observer=None, obs_elev=None,
          observers=None, title=None, units=None, format=None, creation_options=None):
    """Writes a result to a raster file as lookout-ws export writes the
    programs' maps, and returns its path.

    array: what viewshed(), cumulative() or viewshed_file() returned (a
    masked array too), or a DataArray of lookout.xarray.viewshed(), which
    brings its grid, coordinate system and metadata.  The bands of
    cumulative()'s mode=observers beyond 31 observers, (bands, rows, cols),
    become the file's bands, each with the title (its description) and
    categories of lookout-many's map of it in its own metadata (observer k
    is bit k % 31 of band k // 31 + 1).  transform and crs are viewshed()'s.
    mode: the mode that made it (viewshed's angle, binary, height or dem,
    cumulative's count, any, observers or index): the file then has the
    mode's units and categories, and its title with observer (x, y
    as given) and obs_elev (default 1.75) for a view, with observers (their
    dicts or names, as placed) for many, whose names label the bits of
    mode=observers.  title and units replace the mode's.  format: a GDAL
    format (default: the one the file's extension names, GTiff for .tif);
    creation_options: a dict or "KEY=VALUE" texts, over a GeoTIFF's tiles,
    DEFLATE and predictor.
    """
    from osgeo import gdal

    gdal.UseExceptions()
    if _is_dataarray(array):
        from .xarray import _crs, _north_up

        attrs = array.attrs
        cells, placed, _ = _north_up(array, _transform(transform))
        transform = placed
        crs = _crs(array) if crs is None else crs
        mode = attrs.get("lookout_mode") if mode is None else mode
        title = attrs.get("long_name") if title is None else title
        units = attrs.get("units") if units is None else units
    else:
        cells = array
    name = _lookout.file_name(path)
    info = None if mode is None else _mode(mode)
    cell_type = str(np.asarray(cells).dtype)
    if isinstance(cells, np.ma.MaskedArray) and cell_type in _PREDICTOR:
        cells = cells.filled(np.nan if cell_type == "float32" else NULL_CELL)
    cells = np.asarray(cells)
    if info and cell_type != info["cell_type"]:
        raise ValueError(_message("mode_type", info["name"], info["cell_type"], cell_type))
    if cell_type not in _PREDICTOR:
        raise ValueError(_message("result_type", cell_type))
    # The bands of mode=observers beyond 31 observers: (bands, rows, cols).
    banded = cells.ndim == 3 and cell_type == "int32" and (info is None or
                                                          info["name"] == "observers")
    if cells.ndim != 2 and not banded:
        raise ValueError(_message("result_grid", cells.ndim))
    bands = cells.shape[0] if banded else 1
    gt = _lookout.geotransform(_grid(cells[0] if banded else cells, _transform(transform)))
    wkt = _wkt(crs)
    format = _lookout.export_format(name) if format is None else str(format)
    given = _creation_options(creation_options)
    _lookout.check_export(cell_type, format, given)
    options = {}
    if format.upper() == "GTIFF":
        options = dict(_GEOTIFF, PREDICTOR=_PREDICTOR[cell_type])
    for option in given:
        key, value = option.split("=", 1)
        options[key.upper()] = value

    names = _names(observers)
    items, band_items = {}, [({}, None)] * bands
    if info and info["name"] == "observers" and names is not None:
        if -(-len(names) // _lookout.OBSERVERS_PER_BAND) != bands:
            raise ValueError(_message("observer_bands", len(names), bands))
    if info and bands > 1:
        # Each band says what lookout-many's map of it says; the file
        # itself no title or categories that would pass for every band's.
        if names is not None:
            band_items = [_band_items(info, names, b, bands) for b in range(bands)]
    elif info:
        title = _title(info, observer, obs_elev, names) if title is None else title
        items.update(_categories(info, names))
    if info and units is None:
        units = "meters" if info["units"] is None else info["units"]
    if title:
        items["TITLE"] = str(title)

    rows, cols = cells.shape[-2:]
    memory = gdal.GetDriverByName("MEM").Create(
        "", cols, rows, bands, gdal.GDT_Int32 if cell_type == "int32" else gdal.GDT_Float32)
    memory.SetGeoTransform(gt)
    if wkt:
        memory.SetProjection(wkt)
    for key, value in items.items():
        memory.SetMetadataItem(key, value)
    for number, (own, band_title) in enumerate(band_items, 1):
        band = memory.GetRasterBand(number)
        band.SetNoDataValue(float(NULL_CELL) if cell_type == "int32" else float("nan"))
        if units:
            band.SetUnitType(str(units))
        if band_title:
            band.SetDescription(band_title)
            band.SetMetadataItem("TITLE", band_title)
        for key, value in own.items():
            band.SetMetadataItem(key, value)
        band.WriteArray(cells[number - 1] if banded else cells)
    _write_whole(name, lambda path: gdal.GetDriverByName(format).CreateCopy(
        path, memory, strict=1, options=["%s=%s" % o for o in options.items()]))
    return name


def _write_whole(name, create):
    """The file name written whole or not at all, as the programs write
    their outputs: create(path) writes it (and whatever files its format
    keeps beside it) under a temporary name in its directory; each is synced
    and renamed into place; nothing is left of a failed write."""
    directory = os.path.dirname(os.path.abspath(name))
    stem, ext = os.path.splitext(os.path.basename(name))
    temporary = ".%s.lookout-%d-%s" % (stem, os.getpid(), secrets.token_hex(4))

    def made():
        try:
            return [f for f in os.listdir(directory) if f.startswith(temporary)]
        except OSError:
            return []

    if not os.access(directory, os.W_OK | os.X_OK):
        reason = os.strerror(errno.ENOENT if not os.path.isdir(directory) else errno.EACCES)
        raise OSError(_message("write", name, reason))
    try:
        written = create(os.path.join(directory, temporary + ext))
        written.FlushCache()
        written = None
        files = made()
        for f in files:
            fd = os.open(os.path.join(directory, f), os.O_RDONLY)
            try:
                os.fsync(fd)
            finally:
                os.close(fd)
        # The file itself last, so that its sidecars are in place when it is.
        for f in sorted(files, key=lambda f: f == temporary + ext):
            os.replace(os.path.join(directory, f), os.path.join(directory, stem + f[len(temporary):]))
    except (RuntimeError, OSError) as e:
        for f in made():
            os.unlink(os.path.join(directory, f))
        raise OSError(_message("write", name, e)) from None
