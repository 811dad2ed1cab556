/*
 * The intervisibility of many observers as lines: a vector layer in any
 * format GDAL writes (GeoPackage, GeoJSON, Shapefile, ...), one line from
 * a to b per pair, with the pairs table's columns as its attributes, so
 * that a GIS draws the network without a join.  Which format pairs= names
 * goes by its extension.
 */
#pragma once

#include <string>
#include <vector>

#include "many_run.h"
#include "observers.h"
#include "pairs_table.h"

namespace many {

/* The format of a pairs file: the CSV table, or a GDAL vector driver. */
struct PairsFormat {
    bool csv = true;
    std::string driver; /* GDAL's name of it, when not csv */
};

/* The format for path by its extension, in any case: the CSV table for
 * .csv, .txt or none; else the first GDAL vector driver that creates files
 * of that extension.  Returns the empty text, or why none does. */
std::string pairs_format(const std::string &path, PairsFormat &format);

/* The files that writing path in that format makes: path, and for a
 * shapefile the files of the same name beside it that the format needs. */
std::vector<std::string> pairs_files(const std::string &path, const PairsFormat &format);

/* The names of the attributes, in the table's order; a shapefile's own,
 * no longer than its ten characters. */
std::vector<std::string> pairs_layer_fields(const PairsFormat &format, bool clearance);

/* Writes the pairs as a new dataset at path with the format's driver: a
 * layer named after the file, in the coordinate system crs_wkt (none when
 * empty), holding a line from a to b per pair in the table's order, with
 * the table's attributes: the names as text, each way as a boolean, the
 * distance to the millimetre, and with clearances the least clearance and
 * the share of the first Fresnel zone as the table rounds them (null where
 * a clearance is not known).  Returns the empty text, or GDAL's reason
 * when it cannot. */
std::string write_pairs_layer(const std::string &path, const PairsFormat &format,
                              const std::string &crs_wkt,
                              const std::vector<PlacedObserver> &observers,
                              const Intervisibility &pairs,
                              const std::vector<PairClearance> &clearances);

}  // namespace many
