/*
 * The host's raster library: maps of the current workspace read and written
 * row by row in the current region, null values, and map metadata (categories,
 * title, units, history).
 */
#pragma once

#include <string>
#include <vector>

#include "gis.h"

typedef int CELL;
typedef float FCELL;
typedef double DCELL;
typedef int RASTER_MAP_TYPE;

#define CELL_TYPE 0
#define FCELL_TYPE 1
#define DCELL_TYPE 2

/* Category labels of a map: a label format with its coefficients
 * ("$1 degree$?s" with m1 a1 m2 a2), and labels of single values. */
struct Categories {
    std::string title;
    std::string fmt;
    float m1 = 0.0f, a1 = 0.0f, m2 = 0.0f, a2 = 0.0f;
    std::vector<std::pair<double, std::string>> labels;
};

/* The history record of a map. */
struct History {
    std::string mapid; /* date and time of creation */
    std::string title;
    std::string mapset;
    std::string creator; /* user name */
    std::string maptype; /* "raster" */
    std::string datsrc_1, datsrc_2;
    std::string keywords;
    std::vector<std::string> lines; /* comments, the command line among them */
};

/* Headers and types. */
void Rast_get_cellhd(const char *name, const char *mapset, struct Cell_head *cellhd);
RASTER_MAP_TYPE Rast_get_map_type(int fd);
size_t Rast_cell_size(RASTER_MAP_TYPE type);

/* Reading: rows of the current region (as it was when the map was opened),
 * each cell the map cell under its centre, null outside the map, converted
 * to the type asked for.  Null stays null; a float read as CELL is truncated
 * toward zero, and one beyond the int32 range becomes null.  name may be
 * "name@mapset"; mapset "" or null searches the search path. */
int Rast_open_old(const char *name, const char *mapset);
void Rast_get_row(int fd, void *buf, int row, RASTER_MAP_TYPE type);
/* A window of the region at once: rows first_row .. first_row + rows - 1 and
 * columns first_col .. first_col + cols - 1 into buf, rows * cols cells of
 * type, row after row, each cell what Rast_get_row gives there.  Only the
 * tiles of the map that hold the window's cells are read, decoded on several
 * threads; when the window's cells are map cells one for one (the region is
 * the map's grid, or a part of it) and type is the map's, straight into buf.
 * A window outside the region is a fatal error; rows or cols 0 reads
 * nothing.  Rast_open_old itself reads no cells, so opening a map and
 * reading one window reads only that window. */
void Rast_get_window_rows(int fd, void *buf, int first_row, int rows, int first_col, int cols,
                          RASTER_MAP_TYPE type);
/* Single cells of the region at once: cell (rows[k], cols[k]) into the
 * k-th of buf's n cells of type, each what Rast_get_row gives there, in any
 * order, a cell as often as it is named.  Each tile of the map that holds
 * one of the cells is read and decoded once, and no other: n cells cost at
 * most a tile each, however they lie.  A cell outside the region is a fatal
 * error. */
void Rast_get_cells(int fd, void *buf, size_t n, const int *rows, const int *cols,
                    RASTER_MAP_TYPE type);

/* Writing: a new map in the current mapset on the current region, rows
 * north to south.  An existing map of the name is refused unless
 * --overwrite was given.
 *
 * Rast_close completes the new map (rows never put become null, with a
 * warning), but leaves it pending in its scratch file: the metadata
 * functions below, given its name, write into that file, and every function
 * that reads a map by name (Rast_open_old, Rast_read_cats, ...) reads it.
 * The map is put in place under its name, metadata and all, in one rename,
 * when the program ends with exit(0) or a return of 0 from main, or earlier
 * at Rast_put_maps_in_place.  Until then the name still holds the earlier
 * map, for other programs; a fatal error, a signal or another exit status
 * drops the new map and leaves the earlier one as it was.  Without
 * --overwrite, a map of the name that another program made meanwhile is
 * kept and putting this one in place is a fatal error (one ERROR line,
 * exit status 1). */
int Rast_open_new(const char *name, RASTER_MAP_TYPE type);
void Rast_put_row(int fd, const void *buf, RASTER_MAP_TYPE type);
/* The next row, of which only the cols cells from region column first_col
 * are given (buf holds those); the rest of the row is null.  cols 0 puts a
 * row of nulls at next to no cost (buf may then be null).  The map's tiles
 * that hold only nulls, from whichever call, are never written (the file is
 * sparse and reads them as null), and the statistics recorded are those of
 * the full rows. */
void Rast_put_row_part(int fd, const void *buf, int first_col, int cols, RASTER_MAP_TYPE type);
void Rast_close(int fd);
/* Puts every map closed so far in place now, for a program that goes on
 * after its maps are finished and wants other programs to see them. */
void Rast_put_maps_in_place(void);

/* Null values: INT32_MIN for CELL, NaN for FCELL and DCELL (set as one quiet
 * NaN, tested as any NaN). */
void Rast_set_null_value(void *buf, int count, RASTER_MAP_TYPE type);
int Rast_is_null_value(const void *cell, RASTER_MAP_TYPE type);
void Rast_set_c_null_value(CELL *buf, int count);
void Rast_set_f_null_value(FCELL *buf, int count);
void Rast_set_d_null_value(DCELL *buf, int count);
int Rast_is_c_null_value(const CELL *cell);
int Rast_is_f_null_value(const FCELL *cell);
int Rast_is_d_null_value(const DCELL *cell);

/* Metadata of a closed map, kept in its GeoTIFF: the writing functions take a
 * map of the current mapset (a pending one included), the reading ones
 * search as Rast_open_old. */

/* Categories. */
void Rast_init_cats(const char *title, struct Categories *cats);
/* 0 when read, -1 when the map has none (cats is then initialised empty). */
int Rast_read_cats(const char *name, const char *mapset, struct Categories *cats);
void Rast_set_cats_fmt(const char *fmt, double m1, double a1, double m2, double a2,
                       struct Categories *cats);
void Rast_write_cats(const char *name, struct Categories *cats);

/* Title and units; a map without units reads as null. */
void Rast_put_cell_title(const char *name, const char *title);
void Rast_write_units(const char *name, const char *units);
const char *Rast_read_units(const char *name, const char *mapset);

/* History: Rast_short_history begins a record (date, name, mapset, user,
 * type), Rast_command_history adds the command line (0 when added): the
 * program's own (G_recreate_command), unless $LOOKOUT_HISTORY_COMMAND holds
 * another.  A tool that runs a program for its user (lookout-ws run) sets
 * that for the program, so that the maps' histories hold the command the
 * user typed rather than the tool's call. */
void Rast_short_history(const char *name, const char *type, struct History *hist);
int Rast_command_history(struct History *hist);
void Rast_write_history(const char *name, struct History *hist);
