"""lookout.cumulative and lookout.dask.cumulative against lookout-many's
maps and pairs table, bit for bit."""

import csv
import re
import warnings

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


@pytest.mark.parametrize("observers,keywords,message", [
    ([{"x": 1.0, "y": 1.0}], {}, "None of the 1 points lies in the region"),
    ([{"x": WEST + 5.0 + i * RES, "y": NORTH - 5.0} for i in range(32)], {"mode": "observers"},
     "mode=observers holds at most 31 observers"),
    ([{"name": "m", "x": 500655.0, "y": 4099395.0, "max_dist": -2}], {},
     "Point <m>: Option <max_dist>: <-2> is outside the range 0-5000000"),
    ([{"name": "w", "x": 500655.0, "y": 4099395.0, "obs_elev": "tall"}], {},
     "Point <w>: obs_elev=tall is not a number"),
    ([{"y": 4099395.0}], {}, "Point <point 1> has no x"),
    ([{"x": 500655.0, "y": 4099395.0}], {"mode": "all"},
     "Option <mode>: <all> is not one of count,any,observers"),
    ([{"x": 500655.0, "y": 4099395.0}], {"min_dist": 50}, "cumulative() has no option min_dist; "
     "its options are obs_elev, max_dist, curvature, tgt_elev, refraction, exact_eye"),
])
def test_what_lookout_many_refuses_is_a_value_error(grid, observers, keywords, message):
    dem, transform, _, _ = grid
    with pytest.raises(ValueError, match=re.escape(message)):
        lookout.cumulative(dem, observers, transform=transform, **keywords)


@pytest.fixture(scope="module")
def cluster():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=50) as local:
        with distributed.Client(local) as client:
            yield client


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
