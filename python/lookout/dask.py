"""Many observers on a Dask distributed cluster.

cumulative() places the observers on the DEM's grid (reading the cell under
each, or with grid= the rows of the grid's observers), groups them by where
they stand and sends each group to a worker as one task.  A task opens the
DEM itself (a path every worker reads: shared storage, or anything GDAL
opens, such as /vsis3/ or /vsicurl/ URLs), reads only its observers'
windows, computes their views with the engine and returns the sum over the
box its windows cover, or in mode index each observer's share.  The client
adds the boxes into the result as they arrive, so no task ever holds more
than its own observers' windows and box.  The result is lookout-many's map,
cell for cell.
"""

import math
import warnings

import numpy as np

from . import (LookoutWarning, NULL_CELL, _band, _lookout, _open_raster, _points, _raster_grid,
               _read_window, _spacing)

OBSERVERS_PER_BAND = _lookout.OBSERVERS_PER_BAND

__all__ = ["cumulative"]


def _add(total, first_row, first_col, part, mode):
    """Adds a part (bands, rows, cols of int32, NULL_CELL where no view
    decides, in every band alike) into total at (first_row, first_col): a
    cell decided by either is 0 in every band plus what both hold, summed
    (count) or or-ed (any, observers)."""
    _, rows, cols = part.shape
    into = total[:, first_row:first_row + rows, first_col:first_col + cols]
    decided = part[0] != NULL_CELL
    into[:, decided & (into[0] == NULL_CELL)] = 0
    if mode == "count":
        into[:, decided] += part[:, decided]
    else:
        into[:, decided] |= part[:, decided]


def _task(observers, dem_path, band, grid, options, ellps_a, mode, bands, threads):
    """The views of some observers: in mode index, (observer, row, col,
    index) for each; else their sum over the box their windows cover,
    (first_row, first_col, cells of bands x rows x cols)."""
    ds = _open_raster(dem_path)
    source = _band(ds, band)
    wkt = ds.GetProjection()
    first_row = min(o["window"][0] for _, o in observers)
    first_col = min(o["window"][1] for _, o in observers)
    last_row = max(o["window"][0] + o["window"][2] for _, o in observers)
    last_col = max(o["window"][1] + o["window"][3] for _, o in observers)
    box = None if mode == "index" else np.full(
        (bands, last_row - first_row, last_col - first_col), NULL_CELL, dtype=np.int32)
    shares = []
    for index, observer in observers:
        own = dict(options, obs_elev=observer["obs_elev"], tgt_elev=observer["tgt_elev"],
                   max_dist=observer["max_dist"], mode="binary")
        elev = _read_window(source, observer["window"])
        # The client has given the warnings; the views give the same.
        window, view, _ = _lookout.view(elev, observer["window"][0], observer["window"][1], grid,
                                        (observer["row"], observer["col"]), False, own, wkt,
                                        ellps_a, threads, None, False)
        decided = view != NULL_CELL
        if mode == "index":
            # The quotient of the two counts, rounded once to a float32.
            share = int((view == 1).sum()) / int(decided.sum())
            shares.append((index, observer["row"], observer["col"], np.float32(share)))
            continue
        part = np.full((bands,) + view.shape, NULL_CELL, dtype=np.int32)
        part[:, decided] = 0
        if mode == "observers":
            part[index // OBSERVERS_PER_BAND][view == 1] = 1 << (index % OBSERVERS_PER_BAND)
        else:
            part[0][decided] = view[decided]
        _add(box, window[0] - first_row, window[1] - first_col, part, mode)
    if mode == "index":
        return shares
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


def cumulative(dem_path, observers=None, client=None, *, grid=None, mode="count", band=1,
               ellps_a=None, observers_per_task=None, threads=1, **options):
    """lookout.cumulative() of a raster file, the observers spread over a
    Dask cluster.

    client: a distributed.Client (default: the current one, else a local
    cluster made for this call).  observers: as for lookout.cumulative,
    points in the file's coordinate system or, from a point file, moved
    into it; or grid=SPACING instead, as for lookout.cumulative.  The
    options are lookout.cumulative's.  observers_per_task: how many
    observers a task computes (default: enough tasks for four per worker
    thread).  threads: the engine's threads within a task (the cluster's
    workers give the parallelism).
    """
    spacing = _spacing(observers, grid)
    from distributed import Client, as_completed, get_client

    ds = _open_raster(dem_path)
    dem_grid = _raster_grid(ds)
    wkt = ds.GetProjection()
    source = _band(ds, band)
    # The grid's observers are placed row by row: a row is read at a time.
    rows_read = {}

    def ground(row, col):
        if spacing:
            if row not in rows_read:
                rows_read.clear()
                rows_read[row] = _read_window(source, (row, 0, 1, dem_grid["cols"]))[0]
            return float(rows_read[row][col])
        return float(_read_window(source, (row, col, 1, 1))[0, 0])

    placed, messages = _lookout.plan(dem_grid, options,
                                     None if spacing else _points(observers, wkt), mode, ground,
                                     wkt, ellps_a, spacing)
    for message in messages:
        warnings.warn(message, LookoutWarning, stacklevel=2)
    bands = 1 if mode != "observers" else (len(placed) - 1) // OBSERVERS_PER_BAND + 1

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
        futures = client.map(_task, _groups(placed, dem_grid, observers_per_task),
                             dem_path=_lookout.file_name(dem_path), band=band, grid=dem_grid,
                             options=options, ellps_a=ellps_a, mode=mode, bands=bands,
                             threads=threads, pure=False)
        if mode == "index":
            shares = []
            for future in as_completed(futures):
                shares.extend(future.result())
                future.release()
            index = np.full((dem_grid["rows"], dem_grid["cols"]), np.nan, dtype=np.float32)
            # A later observer's share where two stand on one cell.
            for _, row, col, share in sorted(shares, key=lambda s: s[0]):
                index[row, col] = share
            return index
        total = np.full((bands, dem_grid["rows"], dem_grid["cols"]), NULL_CELL, dtype=np.int32)
        for future in as_completed(futures):
            first_row, first_col, part = future.result()
            _add(total, first_row, first_col, part, mode)
            future.release()
        return total if bands > 1 else total[0]
    finally:
        if own_client is not None:
            own_client.close()
