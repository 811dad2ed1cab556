"""lookout.cumulative and lookout.dask.cumulative against lookout-many's
maps and pairs table, bit for bit."""

import csv
import re
import warnings

import numpy as np
import pytest

import lookout
import lookout.dask
from conftest import LOOKOUT_MANY, same_bits

WEST, NORTH, RES, ROWS, COLS = 500000.0, 4100000.0, 10.0, 121, 131

# Overlapping windows, the grid's corners, points with settings of their
# own, one outside and one on the null patch.
POINTS = [
    {"name": "centre", "x": 500655.0, "y": 4099395.0},
    {"name": "beside", "x": 500700.0, "y": 4099420.0, "obs_elev": 12.0},
    {"name": "north-west", "x": WEST, "y": NORTH, "max_dist": 300.0},
    {"name": "south-east", "x": WEST + COLS * RES, "y": NORTH - ROWS * RES},
    {"name": "mast", "x": 501100.0, "y": 4099200.0, "obs_elev": 30.0, "tgt_elev": 4.0},
    {"name": "outside", "x": WEST - 1.0, "y": 4099500.0},
    {"name": "hole", "x": 500225.0, "y": 4099745.0},
]


def write_points(path, points):
    with open(path, "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(["name", "x", "y", "obs_elev", "tgt_elev", "max_dist"])
        for p in points:
            out.writerow([p["name"], repr(p["x"]), repr(p["y"])] +
                         [p.get(k, "") for k in ("obs_elev", "tgt_elev", "max_dist")])


@pytest.fixture(scope="module")
def points_file(grid, tmp_path_factory):
    path = tmp_path_factory.mktemp("points") / "points.csv"
    write_points(path, POINTS)
    return path


def many_map(ws, points_file, mode, *options):
    ws.run(LOOKOUT_MANY, "input=dem", "points=%s" % points_file, "output=many", "mode=" + mode,
           *options)
    return ws.read("many")


def skipped_names(caught):
    return sorted(re.search(r"<(.*)>", str(w.message)).group(1) for w in caught
                  if issubclass(w.category, lookout.LookoutWarning))


@pytest.mark.parametrize("mode,options,keywords", [
    ("count", [], {}),
    ("any", ["max_dist=250"], {"max_dist": 250}),
    ("observers", ["-c", "refraction=0.13", "-e", "tgt_elev=1.5"],
     {"curvature": True, "refraction": 0.13, "exact_eye": True, "tgt_elev": 1.5,
      "crs": "EPSG:32616"}),
])
def test_cumulative_is_lookout_manys_map(grid, points_file, mode, options, keywords):
    dem, transform, _, ws = grid
    want = many_map(ws, points_file, mode, *options)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        from_dicts = lookout.cumulative(dem, POINTS, transform=transform, mode=mode, **keywords)
    assert skipped_names(caught) == ["hole", "outside"]
    same_bits(want, from_dicts)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        same_bits(want, lookout.cumulative(dem, points_file, transform=transform, mode=mode,
                                           **keywords))
    assert (want == 0).any() and (want == lookout.NULL_CELL).any() and (want > 0).any()
    assert mode != "count" or (want >= 2).any()


def many_maps(ws, mode, observers, bands, *options):
    """lookout-many's result: a map, or the maps of its bands (bands, rows,
    cols)."""
    ws.run(LOOKOUT_MANY, "input=dem", observers, "output=many", "mode=" + mode, *options)
    if bands == 1:
        return ws.read("many")
    return np.stack([ws.read("many")] + [ws.read("many.%d" % b) for b in range(2, bands + 1)])


# The grid's observers in every mode: 16 x 17 cells, one on the null patch,
# 271 observers, 9 bands of them.
SETS = [
    ("grid=8", {"grid": 8}, "count", ["max_dist=200"], {"max_dist": 200}),
    ("grid=8", {"grid": 8}, "index", ["max_dist=150", "-c", "tgt_elev=2"],
     {"max_dist": 150, "curvature": True, "tgt_elev": 2, "crs": "EPSG:32616"}),
    ("grid=8", {"grid": 8}, "observers", ["max_dist=100"], {"max_dist": 100}),
    ("grid=8", {"grid": 8}, "any", ["max_dist=100"], {"max_dist": 100}),
]


@pytest.mark.parametrize("option,keywords,mode,options,more", SETS)
def test_grid_observers_are_lookout_manys_maps(grid, option, keywords, mode, options, more):
    dem, transform, _, ws = grid
    want = many_maps(ws, mode, option, 9 if mode == "observers" else 1, *options)
    got = lookout.cumulative(dem, transform=transform, mode=mode, **keywords, **more)
    same_bits(want, got)
    if mode == "index":
        shares = got[~np.isnan(got)]
        assert len(shares) == 16 * 17 - 1 and (shares < 1).any() and (shares > 0).all()
    if mode == "observers":
        assert got.shape == (9, ROWS, COLS)


def test_more_than_31_points_are_bands_as_lookout_many_writes_them(grid, tmp_path):
    dem, transform, _, ws = grid
    points = [{"name": "p%d" % i, "x": WEST + 5.0 + (i * 37 % COLS) * RES,
               "y": NORTH - 5.0 - (i * 23 % ROWS) * RES} for i in range(70)]
    write_points(tmp_path / "70.csv", points)
    want = many_maps(ws, "observers", "points=%s" % (tmp_path / "70.csv"), 3, "max_dist=300")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        got = lookout.cumulative(dem, points, transform=transform, mode="observers",
                                 max_dist=300)
    assert got.shape == (3, ROWS, COLS)
    same_bits(want, got)


def test_pairs_are_lookout_manys_table(grid, points_file, tmp_path):
    dem, transform, _, ws = grid
    many_map(ws, points_file, "count", "pairs=%s" % (tmp_path / "pairs.csv"))
    with open(tmp_path / "pairs.csv") as f:
        want = list(csv.DictReader(f))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        _, pairs = lookout.cumulative(dem, points_file, transform=transform, pairs=True)
    assert [(p["observer_a"], p["observer_b"], str(int(p["a_sees_b"])),
             str(int(p["b_sees_a"])), "%.3f" % p["distance"]) for p in pairs] == [
        (w["observer_a"], w["observer_b"], w["a_sees_b"], w["b_sees_a"], w["distance"])
        for w in want]
    assert len(pairs) == 10 and any(p["a_sees_b"] for p in pairs)


def lonlat_of(x, y):
    from osgeo import osr

    utm, wgs84 = osr.SpatialReference(), osr.SpatialReference()
    utm.ImportFromEPSG(32616)
    wgs84.SetWellKnownGeogCS("WGS84")
    for srs in (utm, wgs84):
        srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return osr.CoordinateTransformation(utm, wgs84).TransformPoint(x, y)[:2]


def test_a_point_table_is_read_by_its_keywords_as_lookout_many_reads_it(grid, tmp_path):
    """Longitudes and latitudes found by their names, the attributes in
    columns of other names: the map lookout-many makes of the same table
    with the same options; the unread column and the point outside (where
    it was given and where it lies) in warnings."""
    dem, transform, _, ws = grid
    path = tmp_path / "masts.csv"
    with open(path, "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(["Site", "Lon", "Lat", "height", "reach", "owner"])
        for p in POINTS[:5] + [{"name": "far", "x": 900000.0, "y": 4099500.0}]:
            lon, lat = lonlat_of(p["x"], p["y"])
            out.writerow([p["name"], repr(lon), repr(lat), p.get("obs_elev", ""),
                          p.get("max_dist", ""), "me"])
    fields = {"name_field": "site", "obs_elev_field": "height", "max_dist_field": "reach"}
    want = many_map(ws, path, "observers", *("%s=%s" % kv for kv in fields.items()))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = lookout.cumulative(dem, path, transform=transform, mode="observers",
                                 crs="EPSG:32616", **fields)
    same_bits(want, got)
    messages = [str(w.message) for w in caught]
    assert any("Columns of %s not read: owner (" % path in m for m in messages), messages
    assert any(m.startswith("Point <far> at -8") and "(WGS 84) lies outside the region: it is "
               "at 900000, 4099500 in the workspace's coordinate system" in m
               for m in messages), messages

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        points = lookout.read_points(path, crs="EPSG:32616", **fields)
    assert [p["name"] for p in points] == [p["name"] for p in POINTS[:5]] + ["far"]
    for read, given in zip(points, POINTS[:5]):
        assert abs(read["x"] - given["x"]) < 1e-6 and abs(read["y"] - given["y"]) < 1e-6
        assert read.get("obs_elev") == given.get("obs_elev")
        assert read.get("max_dist") == given.get("max_dist")
    both = tmp_path / "both.csv"
    both.write_text("x,y,lon,lat\n500655,4099395,-87,37\n")
    with pytest.raises(ValueError, match=re.escape("more than one pair of columns that could "
                                                   "hold its coordinates (x/y, lon/lat)")):
        lookout.cumulative(dem, both, transform=transform)
    with pytest.warns(lookout.LookoutWarning, match="not read: lon, lat"):
        assert len(lookout.read_points(both, x_field="x", y_field="y")) == 1
    with pytest.raises(TypeError, match="name_field apply to a point file"):
        lookout.cumulative(dem, POINTS, transform=transform, name_field="site")


@pytest.mark.parametrize("observers,keywords,message", [
    ([{"x": 1.0, "y": 1.0}], {}, "None of the 1 points lies in the region"),
    ([{"x": WEST + 5.0, "y": NORTH - 5.0}], {"grid": 4}, "Give the observers or grid=, not both"),
    (None, {}, "Give the observers, or grid="),
    (None, {"grid": 0}, "grid=0 is no whole number of cells, 1 or more"),
    (None, {"grid": 2.5}, "grid=2.5 is no whole number of cells"),
    (None, {"grid": True}, "grid=True is no whole number of cells"),
    ([{"name": "m", "x": 500655.0, "y": 4099395.0, "max_dist": -2}], {},
     "Point <m>: Option <max_dist>: <-2> is outside the range 0-5000000"),
    ([{"name": "w", "x": 500655.0, "y": 4099395.0, "obs_elev": "tall"}], {},
     "Point <w>: obs_elev=tall is not a number"),
    ([{"y": 4099395.0}], {}, "Point <point 1> has no x"),
    ([{"x": 500655.0, "y": 4099395.0}], {"mode": "all"},
     "Option <mode>: <all> is not one of count,any,observers,index"),
    ([{"x": 500655.0, "y": 4099395.0}], {"min_dist": 50}, "cumulative() has no option min_dist; "
     "its options are obs_elev, max_dist, curvature, tgt_elev, refraction, exact_eye"),
])
def test_what_lookout_many_refuses_is_a_value_error(grid, observers, keywords, message):
    dem, transform, dem_file, _ = grid
    with pytest.raises(ValueError, match=re.escape(message)):
        lookout.cumulative(dem, observers, transform=transform, **keywords)
    if "grid" in keywords or observers is None:
        with pytest.raises(ValueError, match=re.escape(message)):
            lookout.dask.cumulative(str(dem_file), observers, **keywords)


@pytest.fixture(scope="module")
def cluster():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=50) as local:
        with distributed.Client(local) as client:
            yield client


@pytest.mark.parametrize("option,keywords,mode,options,more", SETS)
def test_dask_grid_observers_are_the_in_process_ones(grid, cluster, option, keywords, mode,
                                                     options, more):
    dem, transform, dem_file, _ = grid
    want = lookout.cumulative(dem, transform=transform, mode=mode, **keywords, **more)
    more = {k: v for k, v in more.items() if k != "crs"}
    same_bits(want, lookout.dask.cumulative(str(dem_file), client=cluster, mode=mode,
                                            observers_per_task=7, **keywords, **more))


@pytest.mark.parametrize("mode,options,keywords", [
    ("count", [], {"observers_per_task": 2}),
    ("observers", ["max_dist=400", "-c"], {"max_dist": 400, "curvature": True}),
])
def test_dask_is_lookout_manys_map(grid, points_file, cluster, mode, options, keywords):
    _, _, dem_file, ws = grid
    want = many_map(ws, points_file, mode, *options)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = lookout.dask.cumulative(str(dem_file), str(points_file), client=cluster, mode=mode,
                                      **keywords)
    assert skipped_names(caught) == ["hole", "outside"]
    same_bits(want, got)
    assert len(cluster.scheduler_info()["workers"]) == 2
