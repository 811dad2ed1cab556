"""Picture: a raster drawn for a report by lookout-ws render (a line of
sight coloured by angle with its observer, a yes/no map, or any map's
values) over an optional hillshade, with legend, scale bar, north arrow,
title and a world file.  The map is imported into a throw-away workspace,
as lookout-ws run does, and the program found beside the package draws
it."""

import os
import queue
import re
import subprocess
import tempfile
import threading

from qgis.core import (QgsProcessingAlgorithm, QgsProcessingException,
                       QgsProcessingParameterFileDestination, QgsProcessingParameterNumber,
                       QgsProcessingParameterPoint, QgsProcessingParameterRasterLayer)

from .common import _, find_program, gdal_path, open_raster

PERCENT = re.compile(r"^\s*(\d+)%\s*$")
MAP_NAME_UNFIT = re.compile(r"[^A-Za-z0-9_.-]")


class PictureAlgorithm(QgsProcessingAlgorithm):
    INPUT = "INPUT"
    SHADE = "SHADE"
    OBSERVER = "OBSERVER"
    WIDTH = "WIDTH"
    OUTPUT = "OUTPUT"

    def __init__(self, lookout):
        super().__init__()
        self.lookout = lookout

    def createInstance(self):
        return PictureAlgorithm(self.lookout)

    def name(self):
        return "picture"

    def displayName(self):
        return _("Picture")

    def group(self):
        return _("Line of sight")

    def groupId(self):
        return "lineofsight"

    def shortHelpString(self):
        return _("A PNG picture of a raster for a report, drawn by lookout-ws render: a line of "
                 "sight (as Viewshed writes it) with its visible cells coloured by vertical "
                 "angle and its observer marked, a visible/hidden map with the counts of both, "
                 "or any other map's values; over the hillshade of a DEM when one is given; "
                 "with a legend, a scale bar, a north arrow and the map's title. A world file "
                 "(.pgw) beside the picture places it on the map.")

    def initAlgorithm(self, config=None):
        self.addParameter(QgsProcessingParameterRasterLayer(self.INPUT, _("Map to draw")))
        self.addParameter(QgsProcessingParameterRasterLayer(
            self.SHADE, _("Elevation for the hillshade"), optional=True))
        self.addParameter(QgsProcessingParameterPoint(
            self.OBSERVER, _("Observer to mark (default: a line of sight's own)"),
            optional=True))
        self.addParameter(QgsProcessingParameterNumber(
            self.WIDTH, _("Width in pixels"), QgsProcessingParameterNumber.Integer, 1200,
            minValue=400, maxValue=10000))
        self.addParameter(QgsProcessingParameterFileDestination(
            self.OUTPUT, _("Picture"), _("PNG pictures (*.png)")))

    def processAlgorithm(self, parameters, context, feedback):
        program = find_program("lookout-ws")
        if program is None:
            raise QgsProcessingException(
                _("lookout-ws is neither beside the lookout package nor on the PATH"))
        layer = self.parameterAsRasterLayer(parameters, self.INPUT, context)
        path = gdal_path(layer, _("Map to draw"))
        shade = self.parameterAsRasterLayer(parameters, self.SHADE, context)
        width = self.parameterAsInt(parameters, self.WIDTH, context)
        output = self.parameterAsFileOutput(parameters, self.OUTPUT, context)
        if not output.lower().endswith(".png"):
            output += ".png"
        # The picture names the map: the layer's name, as a map may be named.
        name = MAP_NAME_UNFIT.sub("_", layer.name()).lstrip(".") or "map"
        render = ["render", name, output, "width=%d" % width]
        if parameters.get(self.OBSERVER) not in (None, ""):
            point = self.parameterAsPoint(parameters, self.OBSERVER, context, layer.crs())
            render.append("observer=%.15g,%.15g" % (point.x(), point.y()))

        with tempfile.TemporaryDirectory(prefix="lookout-picture-") as scratch:
            workspace = os.path.join(scratch, "workspace")
            env = dict(os.environ, LOOKOUT_WORKSPACE=workspace)
            env.pop("LOOKOUT_MAPSET", None)
            wkt = open_raster(path).GetProjection()
            steps = [["init", workspace] + (["--crs", wkt] if wkt else []),
                     ["import", path, "name=" + name, "--region"]]
            if shade is not None:
                shade_name = "shade" if name != "shade" else "shade_of_map"
                steps.append(["import", gdal_path(shade, _("Elevation for the hillshade")),
                              "name=" + shade_name])
                render.append("shade=" + shade_name)
            steps.append(render)
            for n, step in enumerate(steps):
                # The log names the coordinate system, not its WKT.
                shown = [(layer.crs().authid() or "WKT") if a == wkt else a for a in step]
                said = _run(program, step, shown, env, feedback, 100.0 * n / len(steps),
                            100.0 / len(steps))
        feedback.setProgress(100)
        # What render says: the picture's size and its world file.
        for line in said:
            feedback.pushInfo(line)
        return {self.OUTPUT: output}


def _run(program, arguments, shown, env, feedback, start, share):
    """Runs lookout-ws with its percentages as QGIS's progress (the
    command, as shown, in the log's details); Cancel stops it.  Returns its
    messages; a failure is its own error message."""
    feedback.pushDebugInfo(" ".join([os.path.basename(program)] + shown))
    with subprocess.Popen([program] + arguments, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True) as process:
        lines = queue.Queue()

        def read():
            for line in process.stdout:
                lines.put(line)
            lines.put(None)

        threading.Thread(target=read, daemon=True).start()
        said = []
        while True:
            if feedback.isCanceled():
                process.terminate()
                process.wait()
                raise QgsProcessingException(_("Cancelled: nothing was written"))
            try:
                line = lines.get(timeout=0.1)
            except queue.Empty:
                continue
            if line is None:
                break
            line = line.rstrip("\n")
            percent = PERCENT.match(line)
            if percent:
                feedback.setProgress(start + share * int(percent.group(1)) / 100.0)
            elif line:
                said.append(line)
        if process.wait() != 0:
            raise QgsProcessingException("\n".join(said) or
                                         _("lookout-ws %s failed") % arguments[0])
    return said
