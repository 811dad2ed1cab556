"""lookout.profile: the samples against lookout-ws profile's samples file
on the same DEM, the verdict against lookout.viewshed's binary result on
random pairs, and the options it refuses."""

import csv
import subprocess

import numpy as np
import pytest

import lookout
from conftest import LOOKOUT_WS, terrain, write_geotiff

WEST, NORTH, RES = 500000.0, 4100000.0, 10.0
TRANSFORM = (WEST, RES, 0.0, NORTH, 0.0, -RES)


def position(row, col):
    return WEST + (col + 0.5) * RES, NORTH - (row + 0.5) * RES


def test_samples_are_the_commands(tmp_path):
    z = terrain(60, 80, 11)
    dem = tmp_path / "dem.tif"
    write_geotiff(dem, z, TRANSFORM)
    a, b = position(50, 5), position(8, 77)
    samples = tmp_path / "samples.csv"
    subprocess.run([LOOKOUT_WS, "profile", str(dem), "%r,%r" % a, "%r,%r" % b, "obs_elev=6",
                    "tgt_elev=3", "-c", "refraction=0.13", "freq=2400", "csv=%s" % samples,
                    "--quiet"], check=True, capture_output=True)
    with open(samples) as f:
        rows = list(csv.DictReader(f))
    p = lookout.profile(z, a, b, TRANSFORM, crs="EPSG:32616", freq=2400, obs_elev=6,
                        tgt_elev=3, curvature=True, refraction=0.13)
    assert len(rows) == len(p["distance"])
    for key, column in [("distance", "distance"), ("x", "x"), ("y", "y"),
                        ("ground", "ground"), ("curved_ground", "curved_ground"),
                        ("sight_line", "sight_line"), ("fresnel_radius", "fresnel_radius"),
                        ("clearance", "clearance")]:
        np.testing.assert_allclose([float(r[column]) for r in rows], p[key], atol=1e-3,
                                   err_msg=key)
    assert p["fresnel_clear"] in (True, False)
    assert p["least_clearance"] == pytest.approx(p["clearance"][p["obstruction"]])


def test_verdict_is_the_viewsheds():
    z = terrain(40, 50, 5, relief=30.0)
    rng = np.random.default_rng(25)
    verdicts = []
    for trial in range(40):
        a, b = tuple(rng.integers(0, (40, 50))), tuple(rng.integers(0, (40, 50)))
        if a == b or np.isnan(z[a]) or np.isnan(z[b]):
            continue
        options = {"obs_elev": float(rng.uniform(0, 10)), "tgt_elev": float(rng.uniform(0, 5))}
        p = lookout.profile(z, a, b, **options)
        view = lookout.viewshed(z, a, mode="binary", max_dist=1000, **options)
        assert p["visible"] == (view[b] == 1), (trial, a, b)
        assert p["fresnel_clear"] is None
        verdicts.append(p["visible"])
    assert 3 < sum(verdicts) < len(verdicts) - 3


def test_refuses():
    z = np.zeros((5, 5), np.float32)
    with pytest.raises(ValueError):
        lookout.profile(z, (1, 1), (1, 1))
    with pytest.raises(ValueError):
        lookout.profile(z, (0, 0), (4, 4), max_dist=10)
    with pytest.raises(ValueError):
        lookout.profile(z, (0, 0), (4, 4), freq=0)
    with pytest.raises(ValueError):
        lookout.profile(z, (0, 0), (9, 4))
