"""Viewshed: one observer's line of sight over a DEM, as lookout writes it,
computed in process by lookout.viewshed_file."""

from qgis.core import (QgsProcessingAlgorithm, QgsProcessingParameterBand,
                       QgsProcessingParameterPoint, QgsProcessingParameterRasterDestination,
                       QgsProcessingParameterRasterLayer)

from .common import (OptionFields, _, elevation_path, open_raster, package_errors, progress_of,
                     write_raster)
from .styles import apply_style


class ViewshedAlgorithm(QgsProcessingAlgorithm):
    INPUT = "INPUT"
    BAND = "BAND"
    OBSERVER = "OBSERVER"
    OUTPUT = "OUTPUT"

    def __init__(self, lookout):
        super().__init__()
        self.lookout = lookout
        self.options = OptionFields(lookout, "view")

    def createInstance(self):
        return ViewshedAlgorithm(self.lookout)

    def name(self):
        return "viewshed"

    def displayName(self):
        return _("Viewshed")

    def group(self):
        return _("Line of sight")

    def groupId(self):
        return "lineofsight"

    def shortHelpString(self):
        return _("The line of sight of one observer over a DEM, cell for cell the map the "
                 "lookout module writes with the same options. The observer may be given in "
                 "any coordinate system; it is moved into the DEM's. The result holds, by "
                 "mode: the vertical angle of visible cells (90 is level, 180 the observer's "
                 "cell), 1 visible and 0 hidden, the height above the ground a target needs "
                 "to be seen, or the elevation it must reach. Cells beyond max_dist, outside "
                 "the field of view or on null elevations are null.")

    def initAlgorithm(self, config=None):
        self.addParameter(QgsProcessingParameterRasterLayer(self.INPUT, _("Elevation (DEM)")))
        self.addParameter(QgsProcessingParameterBand(self.BAND, _("Band"), 1, self.INPUT))
        self.addParameter(QgsProcessingParameterPoint(self.OBSERVER, _("Observer")))
        for p in self.options.parameters():
            self.addParameter(p)
        self.addParameter(QgsProcessingParameterRasterDestination(self.OUTPUT,
                                                                  _("Line of sight")))

    def processAlgorithm(self, parameters, context, feedback):
        layer = self.parameterAsRasterLayer(parameters, self.INPUT, context)
        path = elevation_path(layer)
        band = self.parameterAsInt(parameters, self.BAND, context)
        point = self.parameterAsPoint(parameters, self.OBSERVER, context, layer.crs())
        options = self.options.values(self, parameters, context)
        output = self.parameterAsOutputLayer(parameters, self.OUTPUT, context)
        observer = (point.x(), point.y())
        feedback.pushInfo(_("Observer at %.15g,%.15g in the DEM's coordinate system")
                          % observer)
        with package_errors(feedback):
            cells, transform = self.lookout.viewshed_file(
                path, observer, band, progress=progress_of(feedback), **options)
        ds = open_raster(path)
        mode = next(m for m in self.lookout._lookout.modes("view")
                    if m["name"] == options["mode"])
        units = mode["units"]
        if units is None:
            units = ds.GetRasterBand(band).GetUnitType() or "meters"
        title = mode["title"] % (options["obs_elev"], "%.15g,%.15g" % observer)
        write_raster(output, cells, transform, ds.GetProjection(), title, units, mode["labels"])
        apply_style(context, feedback, output, mode["name"], cells)
        return {self.OUTPUT: output}
