"""What the Lookout algorithms share: the texts in the user's language, the
package, the options' parameters made from its option table, QGIS's
feedback as the package's progress callable, and rasters read and written
through GDAL as lookout-ws reads and writes them."""

import contextlib
import gettext
import os
import shutil
import sys
import warnings

import numpy as np
from osgeo import gdal
from qgis.core import (QgsApplication, QgsProcessingException, QgsProcessingParameterBoolean,
                       QgsProcessingParameterDefinition, QgsProcessingParameterEnum,
                       QgsProcessingParameterNumber, QgsRasterFileWriter)

PLUGIN_DIR = os.path.dirname(__file__)

# The plugin's texts are in the module's catalogue, which the plugin zip
# carries; the package's own texts come translated from the package.
_translation = gettext.translation("quarnelmods", os.path.join(PLUGIN_DIR, "locale"),
                                   languages=[QgsApplication.locale() or "C"], fallback=True)


def _(text):
    return _translation.gettext(text)


def import_lookout():
    """The lookout package, or None with why it cannot be imported."""
    try:
        import lookout
        return lookout, None
    except ImportError as e:
        return None, str(e)


# Options a form shows under its advanced parameters.
ADVANCED = {"refraction", "min_dist", "azimuth", "vertical", "exact_eye"}


class OptionFields:
    """The parameters of a front door's options (lookout.viewshed: "view",
    lookout.cumulative: "many"), one per option of the package's table
    (two numbers for a pair, so that an azimuth may wrap through north),
    and the keyword arguments their values make."""

    def __init__(self, lookout, door):
        self.rows = lookout._lookout.option_rows(door)
        # A mode is shown with what it holds.
        self.mode_labels = {m["name"]: m["description"] for m in lookout._lookout.modes(door)}

    def parameters(self):
        out = []
        for row in self.rows:
            key = row["keyword"].upper()
            low, high = row["range"] or (None, None)
            if row["type"] == "number":
                p = QgsProcessingParameterNumber(key, row["description"],
                                                 QgsProcessingParameterNumber.Double,
                                                 float(row["default"]))
                if low is not None:
                    p.setMinimum(low)
                    p.setMaximum(high)
                params = [p]
            elif row["type"] == "flag":
                params = [QgsProcessingParameterBoolean(key, row["description"], False)]
            elif row["type"] == "choice":
                choices = row["choices"].split(",")
                labels = [self.mode_labels.get(c, c) if row["keyword"] == "mode" else c
                          for c in choices]
                params = [QgsProcessingParameterEnum(key, row["description"], labels,
                                                     defaultValue=choices.index(row["default"]))]
            else:
                params = []
                for item in row["items"]:
                    p = QgsProcessingParameterNumber(
                        "%s_%s" % (key, item.upper()), "%s (%s)" % (row["description"], item),
                        QgsProcessingParameterNumber.Double, optional=True)
                    if low is not None:
                        p.setMinimum(low)
                        p.setMaximum(high)
                    params.append(p)
            for p in params:
                if row["keyword"] in ADVANCED:
                    p.setFlags(p.flags() | QgsProcessingParameterDefinition.FlagAdvanced)
            out += params
        return out

    def values(self, algorithm, parameters, context):
        """The keyword arguments of the package: every option given, as
        the form holds it."""
        options = {}
        for row in self.rows:
            key = row["keyword"].upper()
            if row["type"] == "number":
                options[row["keyword"]] = algorithm.parameterAsDouble(parameters, key, context)
            elif row["type"] == "flag":
                options[row["keyword"]] = algorithm.parameterAsBool(parameters, key, context)
            elif row["type"] == "choice":
                choices = row["choices"].split(",")
                options[row["keyword"]] = choices[algorithm.parameterAsEnum(parameters, key,
                                                                            context)]
            else:
                names = ["%s_%s" % (key, item.upper()) for item in row["items"]]
                given = [parameters.get(n) not in (None, "") for n in names]
                if any(given) and not all(given):
                    raise QgsProcessingException(
                        _("%s needs both of %s, or neither") % (row["keyword"], ", ".join(names)))
                if all(given):
                    options[row["keyword"]] = tuple(
                        algorithm.parameterAsDouble(parameters, n, context) for n in names)
        return options


class Cancelled(Exception):
    """Raised from the package's progress callable when the user cancels."""


def progress_of(feedback):
    """The package's progress callable: the share done as QGIS's
    percentage; stops the run with Cancelled once the user cancels."""
    def progress(fraction):
        if feedback.isCanceled():
            raise Cancelled()
        feedback.setProgress(100.0 * fraction)
    return progress


@contextlib.contextmanager
def package_errors(feedback):
    """The package's warnings as QGIS's, its refusals as Processing's
    errors, and a cancel as one that says so."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            yield
        except Cancelled:
            raise QgsProcessingException(_("Cancelled: nothing was written")) from None
        except (ValueError, OSError, MemoryError, RuntimeError) as e:
            raise QgsProcessingException(str(e)) from None
        finally:
            for w in caught:
                feedback.pushWarning(str(w.message))


def gdal_path(layer, what):
    """The file GDAL reads a raster layer from; a layer of another provider
    (a WMS, a database) is refused."""
    if layer is None:
        raise QgsProcessingException(_("%s is not a raster layer") % what)
    if layer.providerType() != "gdal":
        raise QgsProcessingException(
            _("%s is not a raster file GDAL reads (its provider is %s): save it as a GeoTIFF "
              "first") % (layer.name(), layer.providerType()))
    return layer.source()


def elevation_path(layer):
    """The file of a DEM layer, which must be projected: distances in
    degrees are no distances."""
    path = gdal_path(layer, _("Elevation (DEM)"))
    if layer.crs().isGeographic():
        raise QgsProcessingException(
            _("%s is in latitude and longitude: warp it into a projected coordinate system "
              "first (Warp (reproject), into its UTM zone for instance)") % layer.name())
    return path


def _gdal_call(call, failure):
    """GDAL's answer, or its error as Processing's, whether this process
    has GDAL's exceptions on (as the package turns them on) or not."""
    try:
        answer = call()
    except RuntimeError as e:
        raise QgsProcessingException("%s: %s" % (failure, e)) from None
    if answer is None:
        raise QgsProcessingException("%s: %s" % (failure, gdal.GetLastErrorMsg()))
    return answer


def open_raster(path):
    return _gdal_call(lambda: gdal.Open(path), _("GDAL cannot read %s") % path)


def read_band(ds, number):
    """A whole band as the package takes elevations: float32, NaN where
    null (nodata, and in Int32 bands the CELL null)."""
    if not 1 <= number <= ds.RasterCount:
        raise QgsProcessingException(_("%s has no band %d; its bands are 1 to %d")
                                     % (ds.GetDescription(), number, ds.RasterCount))
    band = ds.GetRasterBand(number)
    cells = band.ReadAsArray()
    null = np.zeros(cells.shape, dtype=bool)
    nodata = band.GetNoDataValue()
    if nodata is not None and not np.isnan(nodata):
        null |= cells == np.array(nodata).astype(cells.dtype)
    if cells.dtype == np.int32:
        null |= cells == np.iinfo(np.int32).min
    cells = cells.astype(np.float32)
    cells[null] = np.nan
    return cells


def write_raster(path, cells, transform, wkt, title, units="", labels=()):
    """A result as lookout-ws export writes a map: its cells with their
    null as nodata, the grid, and the title, units and categories where
    GIS tools (and lookout-ws import) find them; statistics computed."""
    driver_name = QgsRasterFileWriter.driverForExtension(os.path.splitext(path)[1]) or "GTiff"
    driver = gdal.GetDriverByName(driver_name)
    if driver is None:
        raise QgsProcessingException(_("GDAL cannot write %s") % path)
    integer = cells.dtype == np.int32
    rows, cols = cells.shape
    mem = gdal.GetDriverByName("MEM").Create("", cols, rows, 1,
                                             gdal.GDT_Int32 if integer else gdal.GDT_Float32)
    mem.SetGeoTransform(tuple(transform))
    if wkt:
        mem.SetProjection(wkt)
    band = mem.GetRasterBand(1)
    band.SetNoDataValue(float(np.iinfo(np.int32).min) if integer else float("nan"))
    band.WriteArray(cells)
    if units:
        band.SetUnitType(units)
    metadata = {"TITLE": title}
    for n, (value, label) in enumerate(labels, 1):
        metadata["CATEGORY_LABEL_%d" % n] = "%.15g %s" % (value, label)
    mem.SetMetadata(metadata)
    held = cells != np.iinfo(np.int32).min if integer else np.isfinite(cells)
    if held.any():
        band.ComputeStatistics(False)
    options = ["COMPRESS=DEFLATE", "TILED=YES"] if driver_name == "GTiff" else []
    written = _gdal_call(lambda: driver.CreateCopy(path, mem, options=options),
                         _("GDAL cannot write %s") % path)
    written.FlushCache()


def find_program(name):
    """A Lookout program beside the package: in the build tree (the
    package in build/python, the programs in build/module), in the prefix
    the package is installed under, or else on the PATH."""
    lookout, _why = import_lookout()
    candidates = []
    if lookout is not None:
        package = os.path.dirname(os.path.abspath(lookout.__file__))
        candidates.append(os.path.join(package, "..", "..", "module"))
        # PREFIX/lib/pythonX.Y/site-packages/lookout or PREFIX/lib/python3/dist-packages/lookout
        prefix = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(package))))
        candidates.append(os.path.join(prefix, "bin"))
    candidates.append(os.path.join(sys.prefix, "bin"))
    for directory in candidates:
        path = os.path.join(directory, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return os.path.normpath(path)
    return shutil.which(name)
