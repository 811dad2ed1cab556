"""Many observers: the views of a point layer's observers, or of observers
on a grid of cells, summed as lookout-many writes them (beyond 31
observers in mode observers, a band each 31), computed in process by
lookout.cumulative and written by lookout.write; who sees whom as a line
layer."""

import math

from qgis.core import (QgsCoordinateTransform, QgsCsException, QgsFeature, QgsFeatureSink,
                       QgsField, QgsFields, QgsGeometry, QgsPointXY, QgsProcessing,
                       QgsProcessingAlgorithm,
                       QgsProcessingException, QgsProcessingParameterBand,
                       QgsProcessingParameterEnum, QgsProcessingParameterFeatureSink,
                       QgsProcessingParameterFeatureSource, QgsProcessingParameterField,
                       QgsProcessingParameterNumber, QgsProcessingParameterRasterDestination,
                       QgsProcessingParameterRasterLayer, QgsWkbTypes)
from qgis.PyQt.QtCore import QVariant

from .common import (OptionFields, _, elevation_path, open_raster, package_errors, progress_of,
                     read_band)
from .styles import apply_style, style_pairs

# The per-point attributes, as lookout-many reads them from a point file.
ATTRIBUTES = [("obs_elev", "OBS_ELEV_FIELD"), ("tgt_elev", "TGT_ELEV_FIELD"),
              ("max_dist", "MAX_DIST_FIELD")]


def _given(value):
    """Whether an attribute holds a value: not NULL, not empty."""
    return not (value is None or value == "" or (hasattr(value, "isNull") and value.isNull()))


class ManyObserversAlgorithm(QgsProcessingAlgorithm):
    INPUT = "INPUT"
    BAND = "BAND"
    POINTS = "POINTS"
    GRID = "GRID"
    NAME_FIELD = "NAME_FIELD"
    MODE = "MODE"
    OUTPUT = "OUTPUT"
    PAIRS = "PAIRS"

    def __init__(self, lookout):
        super().__init__()
        self.lookout = lookout
        self.options = OptionFields(lookout, "many")
        self.modes = lookout._lookout.modes("many")

    def createInstance(self):
        return ManyObserversAlgorithm(self.lookout)

    def name(self):
        return "manyobservers"

    def displayName(self):
        return _("Many observers")

    def group(self):
        return _("Line of sight")

    def groupId(self):
        return "lineofsight"

    def shortHelpString(self):
        return _("The lines of sight of every point of a layer, or of an observer on every "
                 "cell whose row and column are multiples of a spacing, summed over the DEM "
                 "cell for cell as lookout-many sums them: how many observers see each cell, "
                 "whether any does, which do (one bit each; beyond 31 observers a band for "
                 "each 31, observer k bit k mod 31 of band k div 31 + 1, the bands' "
                 "descriptions and metadata naming each bit's observer), or, at each "
                 "observer's cell, the share of the cells within its reach that it sees. A "
                 "field of the layer may give each point its own eye height, target height, "
                 "reach and name; where it is empty the option holds. Points outside the DEM "
                 "or on null cells are skipped with a warning. The intervisibility is a line "
                 "per pair of observers: both names, whether each sees the other (its eye "
                 "height above the ground as the target) and their distance.")

    def initAlgorithm(self, config=None):
        self.addParameter(QgsProcessingParameterRasterLayer(self.INPUT, _("Elevation (DEM)")))
        self.addParameter(QgsProcessingParameterBand(self.BAND, _("Band"), 1, self.INPUT))
        self.addParameter(QgsProcessingParameterFeatureSource(
            self.POINTS, _("Observers"), [QgsProcessing.TypeVectorPoint], optional=True))
        self.addParameter(QgsProcessingParameterNumber(
            self.GRID, _("Or an observer every this many cells across and down (grid spacing)"),
            QgsProcessingParameterNumber.Integer, optional=True, minValue=1))
        self.addParameter(QgsProcessingParameterField(
            self.NAME_FIELD, _("Field of the observers' names"), None, self.POINTS,
            optional=True))
        labels = {"obs_elev": _("Field of each observer's eye height (obs_elev)"),
                  "tgt_elev": _("Field of each observer's target height (tgt_elev)"),
                  "max_dist": _("Field of each observer's reach (max_dist)")}
        for keyword, parameter in ATTRIBUTES:
            self.addParameter(QgsProcessingParameterField(
                parameter, labels[keyword], None, self.POINTS,
                QgsProcessingParameterField.Numeric, optional=True))
        self.addParameter(QgsProcessingParameterEnum(
            self.MODE, _("What the result holds"), [m["description"] for m in self.modes],
            defaultValue=0))
        for p in self.options.parameters():
            self.addParameter(p)
        self.addParameter(QgsProcessingParameterRasterDestination(self.OUTPUT,
                                                                  _("Seen by the observers")))
        self.addParameter(QgsProcessingParameterFeatureSink(
            self.PAIRS, _("Intervisibility"), QgsProcessing.TypeVectorLine, optional=True,
            createByDefault=True))

    def _observers(self, parameters, context, crs):
        """The points as the package takes observers: x and y in the DEM's
        coordinate system, and the attributes given by the chosen fields."""
        source = self.parameterAsSource(parameters, self.POINTS, context)
        if source is None:
            raise QgsProcessingException(_("The observers are not a point layer"))
        fields = {keyword: self.parameterAsString(parameters, parameter, context)
                  for keyword, parameter in ATTRIBUTES}
        fields["name"] = self.parameterAsString(parameters, self.NAME_FIELD, context)
        transform = QgsCoordinateTransform(source.sourceCrs(), crs, context.transformContext())
        observers = []
        for number, feature in enumerate(source.getFeatures(), 1):
            geometry = feature.geometry()
            points = [] if geometry.isNull() else list(geometry.vertices())
            if len(points) != 1:
                raise QgsProcessingException(
                    _("Feature %d of the observers holds %d points, not one") % (number,
                                                                                 len(points)))
            try:
                point = transform.transform(QgsPointXY(points[0].x(), points[0].y()))
            except QgsCsException as e:
                raise QgsProcessingException(
                    _("Feature %d of the observers cannot be moved into the DEM's coordinate "
                      "system: %s") % (number, e)) from None
            observer = {"x": point.x(), "y": point.y()}
            for keyword, field in fields.items():
                value = feature[field] if field else None
                if _given(value):
                    observer[keyword] = str(value) if keyword == "name" else float(value)
            observers.append(observer)
        return observers

    def _pairs_sink(self, parameters, context, crs):
        fields = QgsFields()
        fields.append(QgsField("observer_a", QVariant.String))
        fields.append(QgsField("observer_b", QVariant.String))
        fields.append(QgsField("a_sees_b", QVariant.Int))
        fields.append(QgsField("b_sees_a", QVariant.Int))
        fields.append(QgsField("distance", QVariant.Double))
        return self.parameterAsSink(parameters, self.PAIRS, context, fields,
                                    QgsWkbTypes.LineString, crs)

    def processAlgorithm(self, parameters, context, feedback):
        layer = self.parameterAsRasterLayer(parameters, self.INPUT, context)
        path = elevation_path(layer)
        band = self.parameterAsInt(parameters, self.BAND, context)
        mode = self.modes[self.parameterAsEnum(parameters, self.MODE, context)]
        options = self.options.values(self, parameters, context)
        output = self.parameterAsOutputLayer(parameters, self.OUTPUT, context)
        given = [parameters.get(p) not in (None, "") for p in (self.POINTS, self.GRID)]
        if given[0] == given[1]:
            raise QgsProcessingException(_("Give either the observers or a grid spacing"))
        spacing = self.parameterAsInt(parameters, self.GRID, context) if given[1] else 0
        observers = None if spacing else self._observers(parameters, context, layer.crs())
        # Skipped, the output is None (in qgis_process: not given).
        want_pairs = parameters.get(self.PAIRS) is not None

        ds = open_raster(path)
        wkt = ds.GetProjection()
        transform = ds.GetGeoTransform()
        elev = read_band(ds, band)
        grid = {"rows": elev.shape[0], "cols": elev.shape[1], "transform": tuple(transform)}
        with package_errors(feedback):
            # The observers the run keeps, in its order: the pairs' ends and
            # the bits of an observers map.
            placed, _skipped = self.lookout._lookout.plan(
                grid, options, observers, mode["name"],
                lambda r, c: None if math.isnan(elev[r, c]) else float(elev[r, c]), wkt, None,
                spacing)
            result = self.lookout.cumulative(elev, observers, transform, grid=spacing or None,
                                             mode=mode["name"], pairs=want_pairs, crs=wkt,
                                             progress=progress_of(feedback), **options)
            cells, pairs = result if want_pairs else (result, None)
            self.lookout.write(output, cells, transform, wkt, mode=mode["name"], observers=placed)
        names = [o["name"] for o in placed]
        if spacing:
            feedback.pushInfo(_("%d observers, one every %d cells across and down") %
                              (len(placed), spacing))
        else:
            feedback.pushInfo(_("%d of %d observers stand on the DEM") % (len(placed),
                                                                           len(observers)))
        # A map of several bands is drawn by its first.
        per_band = self.lookout._lookout.OBSERVERS_PER_BAND
        apply_style(context, feedback, output, mode["name"],
                    cells[0] if cells.ndim == 3 else cells, names[:per_band])
        results = {self.OUTPUT: output}

        sink, sink_id = self._pairs_sink(parameters, context, layer.crs()) if want_pairs \
            else (None, None)
        if sink is not None:
            ends = [(a, b) for a in range(len(placed)) for b in range(a + 1, len(placed))]
            for (a, b), row in zip(ends, pairs):
                feature = QgsFeature()
                feature.setGeometry(QgsGeometry.fromPolylineXY(
                    [QgsPointXY(placed[a]["x"], placed[a]["y"]),
                     QgsPointXY(placed[b]["x"], placed[b]["y"])]))
                feature.setAttributes([row["observer_a"], row["observer_b"],
                                       int(row["a_sees_b"]), int(row["b_sees_a"]),
                                       float(row["distance"])])
                sink.addFeature(feature, QgsFeatureSink.FastInsert)
            style_pairs(context, sink_id)
            results[self.PAIRS] = sink_id
        return results
