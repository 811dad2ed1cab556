/*
 * Maps that this process has written and closed, but not yet put in place,
 * stay open: the metadata written to them by name (title, units,
 * categories, history) goes into the open dataset, and the file is closed
 * once, before it is put in place or opened again.  Opening the file for
 * each of them would read its coordinate system back each time, through
 * PROJ's database, which costs a short run a good part of its time.
 */
#pragma once

#include <gdal_priv.h>

#include <string>

namespace lookout {

/* Keeps ds open as the dataset of the file at path, the file of map name. */
void keep_open(const std::string &path, const std::string &name, GDALDatasetUniquePtr ds);

/* The dataset kept open for path, or null. */
GDALDataset *kept_open(const std::string &path);

/* Closes ds, the dataset of map name, which writes what changed in it; a
 * fatal error naming the map when that fails. */
void close_with_metadata(GDALDatasetUniquePtr ds, const std::string &name);

/* close_with_metadata for the dataset kept for path, if any. */
void close_kept(const std::string &path);

/* Closes the dataset kept for path, if any, for a map being dropped: what
 * becomes of the file no longer matters. */
void drop_kept(const std::string &path);

}  // namespace lookout
