"""The QGIS plugin, installed from its zip into a QGIS profile of its own,
run headless: its algorithms through qgis_process against the programs'
own results (the rasters cell for cell, the intervisibility lines against
lookout-many's pairs table, the picture byte for byte against lookout-ws
render), and in a QGIS Python process as the QGIS window runs them
(progress, Cancel, the styled layers it loads).

    qgis_test.py Viewshed|ManyObservers|Picture|InProcess

Exit status 77 (a skip) when qgis_process is not installed.  The
environment names the build's plugin zip, programs and data (see
qgis/CMakeLists.txt); PYTHONPATH holds the build's lookout package.
"""

import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import zipfile

import numpy as np
from osgeo import gdal, ogr

gdal.UseExceptions()

SKIP = 77
NULL_CELL = np.iinfo(np.int32).min
DATA = os.environ["LOOKOUT_DATA_DIR"]
DEM = os.path.join(DATA, "jacksboro_utm16.tif")
LOOKOUT_WS = os.environ["LOOKOUT_WS_BIN"]
LOOKOUT_MANY = os.environ["LOOKOUT_MANY_BIN"]
# The summit of the bundled DEM, in its coordinate system and in WGS 84.
SUMMIT = "743895,4050225"
SUMMIT_LONLAT = "-84.27457,36.56635"


def find_qgis_process():
    """qgis_process's binary: Debian's /usr/bin/qgis_process wrapper passes
    it an option (--noversioncheck) that it refuses."""
    for path in (os.environ.get("QGIS_PROCESS"), "/usr/bin/qgis_process.bin",
                 "/usr/lib/qgis/qgis_process.bin", shutil.which("qgis_process.bin")):
        if path and os.access(path, os.X_OK):
            return path
    return None


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(command, env=None):
    done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True)
    if done.returncode != 0:
        raise Failure("%s failed (%d):\n%s%s" % (" ".join(command), done.returncode,
                                                 done.stdout, done.stderr))
    return done


class Profile:
    """A QGIS profile of its own in scratch, with the plugin unpacked from
    its zip onto QGIS_PLUGINPATH and enabled, as a user installs it."""

    def __init__(self, scratch, qgis_process):
        self.scratch = scratch
        self.qgis_process = qgis_process
        home = os.path.join(scratch, "home")
        runtime = os.path.join(scratch, "runtime")
        self.plugins = os.path.join(scratch, "plugins")
        for d in (home, runtime, self.plugins):
            os.makedirs(d, mode=0o700)
        with zipfile.ZipFile(os.environ["LOOKOUT_PLUGIN_ZIP"]) as z:
            z.extractall(self.plugins)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        self.env.update(HOME=home, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen",
                        QGIS_PLUGINPATH=self.plugins)
        self.env.pop("LOOKOUT_WORKSPACE", None)
        run([qgis_process, "plugins", "enable", "lookout_processing"], self.env)
        listed = run([qgis_process, "list"], self.env)
        for algorithm in ("lookout:viewshed", "lookout:manyobservers", "lookout:picture"):
            check(algorithm in listed.stdout,
                  "qgis_process lists no %s; it said:\n%s" % (algorithm, listed.stderr))

    def algorithm(self, name, **parameters):
        """Runs lookout:NAME; its results and log."""
        command = [self.qgis_process, "--json", "run", "lookout:" + name, "--"]
        command += ["%s=%s" % (k, v) for k, v in parameters.items()]
        out = json.loads(run(command, self.env).stdout)
        return out["results"], out.get("log", {})

    def path(self, name):
        return os.path.join(self.scratch, name)


def raster(path):
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    return {"cells": band.ReadAsArray(), "transform": ds.GetGeoTransform(),
            "nodata": band.GetNoDataValue(), "units": band.GetUnitType(),
            "title": ds.GetMetadataItem("TITLE"),
            "labels": sorted(v for k, v in ds.GetMetadata().items()
                             if k.startswith("CATEGORY_LABEL_"))}


def same_raster(ours, theirs, what, title=True):
    a, b = raster(ours), raster(theirs)
    check(a["cells"].dtype == b["cells"].dtype,
          "%s: cells of %s, lookout's of %s" % (what, a["cells"].dtype, b["cells"].dtype))
    check(a["cells"].shape == b["cells"].shape, "%s: grids differ" % what)
    check(np.allclose(a["transform"], b["transform"], rtol=0, atol=1e-9),
          "%s: geotransform %s, lookout's %s" % (what, a["transform"], b["transform"]))
    check(np.array_equal(a["nodata"], b["nodata"], equal_nan=True),
          "%s: nodata %s, lookout's %s" % (what, a["nodata"], b["nodata"]))
    differ = ~((a["cells"] == b["cells"]) | (np.isnan(a["cells"]) & np.isnan(b["cells"]))
               if a["cells"].dtype.kind == "f" else a["cells"] == b["cells"])
    check(not differ.any(), "%s: %d cells differ from lookout's, first at (row, col) %s"
          % (what, differ.sum(), tuple(np.argwhere(differ)[0]) if differ.any() else None))
    keys = ["units", "labels"] + (["title"] if title else [])
    for key in keys:
        check(a[key] == b[key], "%s: %s %r, lookout's %r" % (what, key, a[key], b[key]))
    return a["cells"]


def renderer_type(qml):
    with open(qml, encoding="utf-8") as f:
        text = f.read()
    start = text.index('<rasterrenderer ')
    tag = text[start:text.index(">", start)]
    return tag.split('type="')[1].split('"')[0]


# Viewshed: the plugin's parameters and lookout-ws run's options for the
# same question, covering every option and mode.
VIEW_CASES = [
    ("the defaults", {"OBSERVER": SUMMIT}, ["coordinates=" + SUMMIT], "singlebandpseudocolor"),
    ("a lon/lat observer, binary, field of view through north, min_dist, a target",
     {"OBSERVER": SUMMIT_LONLAT + " [EPSG:4326]", "MODE": 1, "AZIMUTH_FROM": 300,
      "AZIMUTH_TO": 60, "MIN_DIST": 500, "MAX_DIST": 15000, "TGT_ELEV": 2},
     ["coordinates=" + SUMMIT_LONLAT, "-l", "mode=binary", "azimuth=300,60", "min_dist=500",
      "max_dist=15000", "tgt_elev=2"], "paletted"),
    ("a 30 m mast with curvature, refraction and its exact eye, heights",
     {"OBSERVER": SUMMIT, "OBS_ELEV": 30, "CURVATURE": 1, "REFRACTION": 0.13, "EXACT_EYE": 1,
      "MAX_DIST": 25000, "MODE": 2},
     ["coordinates=" + SUMMIT, "obs_elev=30", "-c", "refraction=0.13", "-e", "max_dist=25000",
      "mode=height"], "singlebandpseudocolor"),
    ("elevations a target must reach",
     {"OBSERVER": "748035,4041315", "OBS_ELEV": 10.5, "MODE": 3},
     ["coordinates=748035,4041315", "obs_elev=10.5", "mode=dem"], "singlebandpseudocolor"),
    ("vertical limits",
     {"OBSERVER": SUMMIT, "VERTICAL_LOW": 87, "VERTICAL_HIGH": 89.5, "MAX_DIST": 20000},
     ["coordinates=" + SUMMIT, "vertical=87,89.5", "max_dist=20000"], "singlebandpseudocolor"),
]


def test_viewshed(profile):
    for n, (what, parameters, options, renderer) in enumerate(VIEW_CASES):
        ours = profile.path("view%d.tif" % n)
        theirs = profile.path("lookout%d.tif" % n)
        results, _ = profile.algorithm("viewshed", INPUT=DEM, BAND=1, OUTPUT=ours, **parameters)
        check(results["OUTPUT"] == ours, "%s: the result is %s" % (what, results["OUTPUT"]))
        run([LOOKOUT_WS, "run", DEM, theirs, "--quiet"] + options)
        cells = same_raster(ours, theirs, what, title="EPSG" not in parameters["OBSERVER"])
        held = cells != NULL_CELL if cells.dtype.kind == "i" else np.isfinite(cells)
        check(held.sum() > 1000, "%s: only %d cells hold a value" % (what, held.sum()))
        style = os.path.splitext(ours)[0] + ".qml"
        check(os.path.exists(style) and renderer_type(style) == renderer,
              "%s: no %s style beside the result" % (what, renderer))
    # The plugin's texts come from the catalogue its zip carries.
    german = run([profile.qgis_process, "help", "lookout:viewshed"],
                 dict(profile.env, LANG="de_DE.UTF-8", LC_ALL="", LANGUAGE="de")).stdout
    check("Sichtbarkeitsanalyse (lookout:viewshed)" in german,
          "the help is not in German under LANG=de_DE.UTF-8:\n" + german[:300])
    # A half-given pair is refused, not taken as a whole field of view.
    done = subprocess.run([profile.qgis_process, "run", "lookout:viewshed", "--", "INPUT=" + DEM,
                           "BAND=1", "OBSERVER=" + SUMMIT, "AZIMUTH_FROM=10",
                           "OUTPUT=" + profile.path("half.tif")], env=profile.env,
                          capture_output=True, text=True)
    check(done.returncode != 0 and "AZIMUTH_TO" in done.stdout + done.stderr,
          "a lone AZIMUTH_FROM was not refused:\n" + done.stdout + done.stderr)


# The observers of the bundled DEM (docs/examples/hilltops.csv) and two
# more: one off the grid, which both skip, and one without a name.
POINTS = [
    ("summit", 743895, 4050225, None, None, None),
    ("south hill", 745875, 4045545, None, 2, None),
    ("far east", 790000, 4050000, None, None, None),
    ("high summit", 748035, 4041315, 30, None, None),
    (None, 750345, 4052115, None, None, None),
    ("north summit", 743895, 4056885, None, None, None),
    ("north-east ridge", 752265, 4064895, 5, None, None),
    ("west hill", 735435, 4057965, None, None, 8000),
]


def point_file(path, srs_code, names):
    """The points as a GeoPackage in EPSG:srs_code, their attributes in
    fields of the given names (name, obs_elev, tgt_elev, max_dist)."""
    from osgeo import osr
    utm, srs = osr.SpatialReference(), osr.SpatialReference()
    utm.ImportFromEPSG(32616)
    srs.ImportFromEPSG(srs_code)
    for s in (utm, srs):
        s.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    move = osr.CoordinateTransformation(utm, srs)
    ds = ogr.GetDriverByName("GPKG").CreateDataSource(path)
    layer = ds.CreateLayer("observers", srs, ogr.wkbPoint)
    layer.CreateField(ogr.FieldDefn(names[0], ogr.OFTString))
    for name in names[1:]:
        layer.CreateField(ogr.FieldDefn(name, ogr.OFTReal))
    for name, x, y, *values in POINTS:
        feature = ogr.Feature(layer.GetLayerDefn())
        for field, value in zip(names, [name] + values):
            if value is not None:
                feature.SetField(field, value)
        lon, lat, _ = move.TransformPoint(float(x), float(y))
        point = ogr.Geometry(ogr.wkbPoint)
        point.AddPoint_2D(lon, lat)
        feature.SetGeometry(point)
        layer.CreateFeature(feature)
    ds = None


# Many observers: the plugin's mode and options, lookout-many's.
MANY_CASES = [
    ("count", {"MODE": 0, "MAX_DIST": 15000}, ["mode=count", "max_dist=15000"],
     "singlebandpseudocolor"),
    ("any, with curvature, refraction and exact eyes",
     {"MODE": 1, "CURVATURE": 1, "REFRACTION": 0.13, "EXACT_EYE": 1, "OBS_ELEV": 3.3,
      "TGT_ELEV": 1},
     ["mode=any", "-c", "refraction=0.13", "-e", "obs_elev=3.3", "tgt_elev=1"], "paletted"),
    ("observers", {"MODE": 2, "MAX_DIST": 12000}, ["mode=observers", "max_dist=12000"],
     "paletted"),
    ("index", {"MODE": 3, "MAX_DIST": 12000, "OBS_ELEV": 5},
     ["mode=index", "max_dist=12000", "obs_elev=5"], "singlebandpseudocolor"),
]


def test_many_observers(profile):
    # The plugin's points in WGS 84 under names of the user's choosing,
    # lookout-many's in the DEM's system under the names it reads.
    ours_points = profile.path("lonlat.gpkg")
    theirs_points = profile.path("utm.gpkg")
    point_file(ours_points, 4326, ["label", "eye", "target", "reach"])
    point_file(theirs_points, 32616, ["name", "obs_elev", "tgt_elev", "max_dist"])
    workspace = profile.path("workspace")
    env = dict(os.environ, LOOKOUT_WORKSPACE=workspace)
    run([LOOKOUT_WS, "init", workspace, "--from", DEM], env)
    for n, (what, parameters, options, renderer) in enumerate(MANY_CASES):
        ours = profile.path("many%d.tif" % n)
        pairs = profile.path("pairs%d.gpkg" % n)
        theirs = profile.path("lookout_many%d.tif" % n)
        their_pairs = profile.path("pairs%d.csv" % n)
        results, log = profile.algorithm(
            "manyobservers", INPUT=DEM, BAND=1, POINTS=ours_points, NAME_FIELD="label",
            OBS_ELEV_FIELD="eye", TGT_ELEV_FIELD="target", MAX_DIST_FIELD="reach", OUTPUT=ours,
            PAIRS=pairs, **parameters)
        check(any("far east" in w for w in log.get("warning", [])),
              "%s: no warning of the point off the grid: %s" % (what, log))
        run([LOOKOUT_MANY, "input=jacksboro_utm16", "points=" + theirs_points,
             "output=many%d" % n, "pairs=" + their_pairs, "--quiet"] + options, env)
        run([LOOKOUT_WS, "export", "many%d" % n, theirs], env)
        same_raster(ours, theirs, what)
        check(renderer_type(os.path.splitext(ours)[0] + ".qml") == renderer,
              "%s: no %s style beside the result" % (what, renderer))
        same_pairs(results["PAIRS"], their_pairs, what)

    # Observers on a grid, 42 of them (the rest on null cells): two bands in mode observers, each
    # lookout-many's map of it, its description and categories saying which
    # observer is which bit; and with a point layer as well, refused.
    ours = profile.path("grid.tif")
    profile.algorithm("manyobservers", INPUT=DEM, BAND=1, GRID=50, MODE=2, MAX_DIST=5000,
                      OUTPUT=ours)
    run([LOOKOUT_MANY, "input=jacksboro_utm16", "grid=50", "output=grid", "mode=observers",
         "max_dist=5000", "--quiet"], env)
    ds = gdal.Open(ours)
    check(ds.RasterCount == 2, "grid=50: %d bands, not 2" % ds.RasterCount)
    check(renderer_type(profile.path("grid.qml")) == "paletted",
          "grid=50: no paletted style beside the result")
    for number, (name, first, last) in enumerate([("grid", 1, 31), ("grid.2", 32, 42)], 1):
        theirs = profile.path(name + ".tif")
        run([LOOKOUT_WS, "export", name, theirs], env)
        band, their = ds.GetRasterBand(number), raster(theirs)
        cells = band.ReadAsArray()
        check(np.array_equal(cells, their["cells"]) and band.GetNoDataValue() == their["nodata"],
              "grid=50: band %d is not lookout-many's %s" % (number, name))
        check((cells > 0).sum() > 1000, "grid=50: band %d sees little" % number)
        labels = sorted(v for k, v in band.GetMetadata().items()
                        if k.startswith("CATEGORY_LABEL_"))
        check(labels == their["labels"] and len(labels) == last - first + 1,
              "grid=50: band %d's categories %s, lookout-many's %s"
              % (number, labels, their["labels"]))
        title = ("Observers %d to %d of 42 that see each cell, one bit each (band %d of 2)"
                 % (first, last, number))
        check(band.GetDescription() == title,
              "grid=50: band %d is described as %r" % (number, band.GetDescription()))
    done = subprocess.run([profile.qgis_process, "run", "lookout:manyobservers", "--",
                           "INPUT=" + DEM, "BAND=1", "POINTS=" + ours_points, "GRID=50",
                           "OUTPUT=" + profile.path("both.tif")], env=profile.env,
                          capture_output=True, text=True)
    check(done.returncode != 0 and "Give either the observers or a grid spacing" in
          done.stdout + done.stderr and not os.path.exists(profile.path("both.tif")),
          "observers and a grid were not refused:\n" + done.stdout + done.stderr)


def same_pairs(lines, table, what):
    """The line layer holds lookout-many's pairs table, a line from each
    observer to the other."""
    where = {name or "point %d" % (n + 1): (x, y) for n, (name, x, y, *_) in enumerate(POINTS)}
    with open(table, newline="", encoding="utf-8") as f:
        expected = list(csv.DictReader(f))
    ds = ogr.Open(lines.split("|")[0])
    got = list(ds.GetLayer(0))
    check(len(got) == len(expected),
          "%s: %d lines, lookout-many %d pairs" % (what, len(got), len(expected)))
    for line, row in zip(got, expected):
        for key in ("observer_a", "observer_b"):
            check(line[key] == row[key], "%s: %s %r, lookout-many's %r"
                  % (what, key, line[key], row[key]))
        for key in ("a_sees_b", "b_sees_a"):
            check(line[key] == int(row[key]), "%s: %s-%s %s %s, lookout-many's %s"
                  % (what, row["observer_a"], row["observer_b"], key, line[key], row[key]))
        check(abs(line["distance"] - float(row["distance"])) <= 1e-3,
              "%s: distance %s, lookout-many's %s" % (what, line["distance"], row["distance"]))
        ends = line.GetGeometryRef().GetPoints()
        want = [where[row["observer_a"]], where[row["observer_b"]]]
        check(np.allclose(ends, want, rtol=0, atol=1e-4),
              "%s: the line of %s-%s runs %s, not %s" % (what, row["observer_a"],
                                                         row["observer_b"], ends, want))


def test_picture(profile):
    seen = profile.path("seen.tif")
    profile.algorithm("viewshed", INPUT=DEM, BAND=1, OBSERVER=SUMMIT, MODE=1, MAX_DIST=20000,
                      OUTPUT=seen)
    ours = profile.path("ours.png")
    mark = "745875,4045545"
    results, _ = profile.algorithm("picture", INPUT=seen, SHADE=DEM,
                                   OBSERVER=mark + " [EPSG:32616]", WIDTH=600, OUTPUT=ours)
    check(results["OUTPUT"] == ours, "the picture is %s" % results["OUTPUT"])
    # lookout-ws render draws the same map from a workspace of its own.
    workspace = profile.path("workspace")
    env = dict(os.environ, LOOKOUT_WORKSPACE=workspace)
    theirs = profile.path("theirs.png")
    run([LOOKOUT_WS, "init", workspace, "--from", seen], env)
    run([LOOKOUT_WS, "import", DEM, "name=shade"], env)
    run([LOOKOUT_WS, "render", "seen", theirs, "shade=shade", "observer=" + mark, "width=600"],
        env)
    for a, b in ((ours, theirs), (ours[:-4] + ".pgw", theirs[:-4] + ".pgw")):
        with open(a, "rb") as f, open(b, "rb") as g:
            check(f.read() == g.read(), "%s differs from lookout-ws render's %s" % (a, b))
    check(gdal.Open(ours).RasterXSize == 600, "the picture is not 600 pixels wide")


IN_PROCESS = textwrap.dedent(r'''
    """Runs the algorithms as QGIS's window does: in a QGIS Python, its
    feedback watched, the layers loaded into the project with their
    styles; prints what it saw as JSON."""
    import json, os, sys
    sys.path[:0] = [sys.argv[1], "/usr/share/qgis/python/plugins"]
    from qgis.core import (QgsApplication, QgsProcessingContext, QgsProcessingFeedback,
                           QgsProcessingOutputLayerDefinition, QgsProject)
    app = QgsApplication([], False)
    app.initQgis()
    from processing.core.Processing import Processing
    from processing.gui.Postprocessing import handleAlgorithmResults
    Processing.initialize()
    import lookout_processing
    plugin = lookout_processing.classFactory(None)
    plugin.initProcessing()

    class Watched(QgsProcessingFeedback):
        def __init__(self, cancel_at):
            super().__init__()
            self.progress, self.errors, self.cancel_at = [], [], cancel_at
            self.progressChanged.connect(self.moved)
        def moved(self, percent):
            self.progress.append(percent)
            if self.cancel_at is not None and percent >= self.cancel_at:
                self.cancel()
        def reportError(self, error, fatalError=False):
            self.errors.append(error)

    seen = {}
    for case in json.loads(sys.argv[2]):
        alg = QgsApplication.processingRegistry().createAlgorithmById(case["algorithm"])
        context = QgsProcessingContext()
        context.setProject(QgsProject.instance())
        feedback = Watched(case["cancel_at"])
        parameters = dict(case["parameters"])
        output = parameters["OUTPUT"]
        for key in case["load"]:
            parameters[key] = QgsProcessingOutputLayerDefinition(case["parameters"][key],
                                                                 QgsProject.instance())
        results, ok = alg.run(parameters, context, feedback)
        styles = {}
        if ok and case["load"]:
            handleAlgorithmResults(alg, context, feedback, parameters=parameters)
            for layer in QgsProject.instance().mapLayers().values():
                for key in case["load"]:
                    if layer.source().split("|")[0] == case["parameters"][key]:
                        styles[key] = layer.renderer().type()
            QgsProject.instance().removeAllMapLayers()
        seen[case["name"]] = {"ok": ok, "progress": feedback.progress,
                              "errors": feedback.errors, "written": os.path.exists(output),
                              "styles": styles}
    print(json.dumps(seen))
    app.exitQgis()
''')


def test_in_process(profile):
    def case(name, algorithm, parameters, cancel_at=None, load=()):
        return {"name": name, "algorithm": "lookout:" + algorithm, "cancel_at": cancel_at,
                "load": list(load), "parameters": dict(parameters, OUTPUT=profile.path(name))}
    points = profile.path("points.gpkg")
    point_file(points, 32616, ["name", "obs_elev", "tgt_elev", "max_dist"])
    view = {"INPUT": DEM, "BAND": 1, "OBSERVER": SUMMIT, "MAX_DIST": 50000}
    many = {"INPUT": DEM, "BAND": 1, "POINTS": points, "MODE": 2, "MAX_DIST": 50000,
            "PAIRS": profile.path("pairs.gpkg")}
    cases = [
        case("view.tif", "viewshed", view, load=["OUTPUT"]),
        case("cancelled_view.tif", "viewshed", view, cancel_at=0),
        case("many.tif", "manyobservers", many, load=["OUTPUT", "PAIRS"]),
        case("cancelled_many.tif", "manyobservers", many, cancel_at=0),
        case("cancelled.png", "picture", {"INPUT": DEM, "WIDTH": 400}, cancel_at=0),
    ]
    script = profile.path("in_process.py")
    with open(script, "w", encoding="utf-8") as f:
        f.write(IN_PROCESS)
    out = run([sys.executable, script, profile.plugins, json.dumps(cases)], profile.env)
    seen = json.loads(out.stdout.strip().splitlines()[-1])
    for name, styles in (("view.tif", {"OUTPUT": "singlebandpseudocolor"}),
                         ("many.tif", {"OUTPUT": "paletted", "PAIRS": "categorizedSymbol"})):
        s = seen[name]
        check(s["ok"] and s["written"], "%s failed: %s" % (name, s["errors"]))
        check(s["progress"] and s["progress"] == sorted(s["progress"]) and
              s["progress"][-1] == 100, "%s: progress %s" % (name, s["progress"]))
        check(s["styles"] == styles, "%s: loaded with the styles %s, not %s"
              % (name, s["styles"], styles))
    for name in ("cancelled_view.tif", "cancelled_many.tif", "cancelled.png"):
        s = seen[name]
        check(not s["ok"] and not s["written"] and any("Cancelled" in e for e in s["errors"]),
              "%s: a cancel %s" % (name, "wrote its output" if s["written"] else
                                   "was not reported: %s" % s["errors"]))


TESTS = {"Viewshed": test_viewshed, "ManyObservers": test_many_observers,
         "Picture": test_picture, "InProcess": test_in_process}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in TESTS:
        print("Usage: qgis_test.py %s" % "|".join(TESTS), file=sys.stderr)
        return 2
    qgis_process = find_qgis_process()
    if qgis_process is None:
        print("SKIP: qgis_process is not installed (scripts/setup.sh installs QGIS)")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="lookout-qgis-") as scratch:
        try:
            TESTS[sys.argv[1]](Profile(scratch, qgis_process))
        except Failure as e:
            print("FAILED: %s" % e)
            return 1
    print("PASSED: QGIS %s" % sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
