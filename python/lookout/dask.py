"""Many observers on a Dask distributed cluster.

cumulative() places the observers on the DEM's grid (reading one cell under
each), groups them by where they stand and sends each group to a worker as
one task.  A task opens the DEM itself (a path every worker reads: shared
storage, or anything GDAL opens, such as /vsis3/ or /vsicurl/ URLs), reads
only its observers' windows, computes their views with the engine and
returns the sum over the box its windows cover.  The client adds the boxes
into the result as they arrive, so no task ever holds more than its own
observers' windows and box.  The result is lookout-many's map, cell for
cell.
"""

import math
import warnings

import numpy as np

from . import (LookoutWarning, NULL_CELL, _band, _lookout, _open_raster, _points, _raster_grid,
               _read_window)

__all__ = ["cumulative"]


def _add(total, first_row, first_col, part, mode):
    """Adds a part (int32, NULL_CELL where no view decides) into total at
    (first_row, first_col): a cell decided by either is 0 plus what both
    hold, summed (count) or or-ed (any, observers)."""
    rows, cols = part.shape
    into = total[first_row:first_row + rows, first_col:first_col + cols]
    decided = part != NULL_CELL
    into[decided & (into == NULL_CELL)] = 0
    if mode == "count":
        into[decided] += part[decided]
    else:
        into[decided] |= part[decided]


def _task(observers, dem_path, band, grid, options, ellps_a, mode, threads):
    """The sum of some observers' views over the box their windows cover:
    (first_row, first_col, cells)."""
    ds = _open_raster(dem_path)
    source = _band(ds, band)
    wkt = ds.GetProjection()
    first_row = min(o["window"][0] for _, o in observers)
    first_col = min(o["window"][1] for _, o in observers)
    last_row = max(o["window"][0] + o["window"][2] for _, o in observers)
    last_col = max(o["window"][1] + o["window"][3] for _, o in observers)
    box = np.full((last_row - first_row, last_col - first_col), NULL_CELL, dtype=np.int32)
    for index, observer in observers:
        own = dict(options, obs_elev=observer["obs_elev"], tgt_elev=observer["tgt_elev"],
                   max_dist=observer["max_dist"], mode="binary")
        elev = _read_window(source, observer["window"])
        # The client has given the warnings; the views give the same.
        window, view, _ = _lookout.view(elev, observer["window"][0], observer["window"][1], grid,
                                        (observer["row"], observer["col"]), False, own, wkt,
                                        ellps_a, threads, None, False)
        if mode == "observers":
            view = np.where(view == NULL_CELL, NULL_CELL, view << index).astype(np.int32)
        _add(box, window[0] - first_row, window[1] - first_col, view, mode)
    return first_row, first_col, box


def _groups(placed, grid, per_task):
    """The observers in tasks of per_task, neighbours together: ordered by
    the tile of the grid they stand in, tiles about a window wide."""
    res = abs(grid["transform"][5])
    reach = max(o["max_dist"] for o in placed)
    tile = max(1, int(2 * reach / res))
    order = sorted(range(len(placed)),
                   key=lambda i: (placed[i]["row"] // tile, placed[i]["col"] // tile, i))
    ordered = [(i, placed[i]) for i in order]
    return [ordered[k:k + per_task] for k in range(0, len(ordered), per_task)]


def cumulative(dem_path, observers, client=None, *, mode="count", band=1, ellps_a=None,
               observers_per_task=None, threads=1, **options):
    """lookout.cumulative() of a raster file, the observers spread over a
    Dask cluster.

    client: a distributed.Client (default: the current one, else a local
    cluster made for this call).  observers: as for lookout.cumulative,
    points in the file's coordinate system or, from a point file, moved
    into it.  The options are lookout.cumulative's.  observers_per_task:
    how many observers a task computes (default: enough tasks for four per
    worker thread).  threads: the engine's threads within a task (the
    cluster's workers give the parallelism).
    """
    from distributed import Client, as_completed, get_client

    ds = _open_raster(dem_path)
    grid = _raster_grid(ds)
    wkt = ds.GetProjection()
    source = _band(ds, band)

    def ground(row, col):
        return float(_read_window(source, (row, col, 1, 1))[0, 0])

    placed, messages = _lookout.plan(grid, options, _points(observers, wkt), mode, ground, wkt,
                                     ellps_a)
    for message in messages:
        warnings.warn(message, LookoutWarning, stacklevel=2)

    own_client = None
    if client is None:
        try:
            client = get_client()
        except ValueError:
            client = own_client = Client()
    try:
        if observers_per_task is None:
            slots = max(1, sum(client.nthreads().values()))
            observers_per_task = max(1, math.ceil(len(placed) / (4 * slots)))
        futures = client.map(_task, _groups(placed, grid, observers_per_task),
                             dem_path=_lookout.file_name(dem_path), band=band, grid=grid,
                             options=options, ellps_a=ellps_a, mode=mode, threads=threads,
                             pure=False)
        total = np.full((grid["rows"], grid["cols"]), NULL_CELL, dtype=np.int32)
        for future in as_completed(futures):
            first_row, first_col, part = future.result()
            _add(total, first_row, first_col, part, mode)
            future.release()
        return total
    finally:
        if own_client is not None:
            own_client.close()
