/*
 * The host's general library: start-up, the command line, the workspace
 * (location), region and mapsets, map lookup, messages, translation, memory
 * and scratch file names.  A C-style interface, implemented in C++ behind it;
 * a module includes this and raster.h / segment.h and nothing else of the
 * host.
 */
#pragma once

#include <cstddef>

#define YES 1
#define NO 0

/* Option value types. */
#define TYPE_INTEGER 1
#define TYPE_DOUBLE 2
#define TYPE_STRING 3

/* Projection codes returned by G_projection(). */
#define PROJECTION_XY 0
#define PROJECTION_UTM 1
#define PROJECTION_LL 3
#define PROJECTION_OTHER 99

/* Standard options known to G_define_standard_option(). */
enum STD_OPT { G_OPT_R_OUTPUT = 14, G_OPT_R_COVER = 19, G_OPT_R_ELEV = 20, G_OPT_M_COORDS = 59 };

/* A region, or the grid of a map. */
struct Cell_head {
    int rows;
    int cols;
    int proj; /* projection code of the workspace */
    int zone; /* UTM zone, 0 when not UTM */
    double north;
    double south;
    double east;
    double west;
    double ns_res;
    double ew_res;
};

struct GModule {
    const char *label;       /* one-line summary, optional */
    const char *description; /* shown by --help */
};

struct Option {
    const char *key;
    int type;             /* TYPE_INTEGER, TYPE_DOUBLE or TYPE_STRING */
    int required;         /* YES or NO */
    int multiple;         /* YES: comma-separated items */
    const char *options;  /* allowed values: "lo-hi" for numbers, "a,b,c" for texts */
    const char *key_desc; /* names of the items in the usage, e.g. "east,north" */
    const char *label;
    const char *description;
    const char *gisprompt; /* "old,cell,raster" or "new,cell,raster" for map names */
    const char *answer;    /* default before parsing; the value after parsing */
    char **answers;        /* the comma-separated items of answer, null-terminated */
    int count;             /* exact number of items required, 0 for any */
};

struct Flag {
    char key;
    const char *label;
    const char *description;
    char answer; /* 1 when given */
};

/* Start-up: first call of every program; pgm is argv[0]. */
void G__gisinit(const char *version, const char *pgm);
#define G_gisinit(pgm) G__gisinit("$Revision$", (pgm))
const char *G_program_name(void);

/* Module, options, flags and the parser. */
struct GModule *G_define_module(void);
void G_add_keyword(const char *keyword);
struct Option *G_define_option(void);
struct Option *G_define_standard_option(int opt);
struct Flag *G_define_flag(void);
/* 0 when the command line is good; otherwise prints the usage and the reason
 * and returns non-zero.  --help prints the description and exits 0.  With
 * $LOOKOUT_CHECK_WORDS_TO naming a file, it only checks: it writes the reason
 * (nothing for a good command line) to that file and ends the process, 0
 * when good, 1 when refused, 2 when the file cannot be written. */
int G_parser(int argc, char **argv);
/* The command line as the user would type it again. */
const char *G_recreate_command(void);
int G_get_overwrite(void);

/* Workspace, region, mapsets. */
int G_projection(void);
int G_zone(void);
int G_scan_easting(const char *buf, double *easting, int proj);
int G_scan_northing(const char *buf, double *northing, int proj);
/* The current region, as this process first read it or last set it: one
 * run works in one region, whatever other processes set meanwhile. */
void G_get_window(struct Cell_head *window);
/* Checks a region (bounds, resolutions) and sets rows and cols from them;
 * returns null when good, else the reason. */
const char *G_adjust_Cell_head(struct Cell_head *window);
const char *G_mapset(void);
int G_get_ellipsoid_parameters(double *a, double *e2);
/* A longitude and latitude (WGS 84, degrees) in the workspace's coordinate
 * system: 1 when turned, 0 when the workspace has none or the point has no
 * place in it. */
int G_lonlat_to_workspace(double lon, double lat, double *east, double *north);
/* The workspace's coordinate system as users know it, e.g. "WGS 84 / UTM
 * zone 16N (EPSG:32616)"; valid until the process ends. */
const char *G_workspace_crs_name(void);
/* The workspace's coordinate system as WKT; "" when it is unreferenced. */
const char *G_crs_wkt(void);

/* Map lookup: the mapset holding the raster map name ("name" or
 * "name@mapset"), searching the given mapset or, when mapset is "" or null,
 * the search path; null when not found or when the name is not legal. */
const char *G_find_raster(const char *name, const char *mapset);
const char *G_find_raster2(const char *name, const char *mapset);

/* Translation: the text as the user should read it. */
const char *G_gettext(const char *domain, const char *msgid);
#ifndef PACKAGE
#define PACKAGE "quarnelmods"
#endif
/* The module's texts; the sight core, which translates the same domain its
 * own way, may have defined it first. */
#ifndef _
#define _(str) G_gettext(PACKAGE, (str))
#endif

/* Messages, to stderr. */
void G_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void G_verbose_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void G_warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void G_fatal_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void G_debug(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void G_percent(long n, long d, int s);
/* The verbosity: 0 with --quiet (only warnings and errors), 2 by default, 3
 * with --verbose.  G_parser sets it; G_set_verbose is for a program that
 * reads its own command line. */
int G_verbose(void);
void G_set_verbose(int level);
/* Called, last registered first, when a fatal error ends the process.  A
 * signal (SIGINT, SIGTERM, SIGHUP) runs none of them: all a signal handler
 * can safely do is remove the scratch files, so a half-written file that
 * must go should be a scratch file (G_tempfile). */
void G_add_error_handler(void (*func)(void *), void *closure);
void G_remove_error_handler(void (*func)(void *), void *closure);

/* Memory: never returns null; running out of memory is a fatal error. */
void *G__malloc(const char *file, int line, size_t n);
#define G_malloc(n) G__malloc(__FILE__, __LINE__, (n))
void G_free(void *buf);

/* A new scratch file name in the current mapset's private scratch directory,
 * different on every call; the file is removed when the process ends through
 * a fatal error or a signal.  The text stays valid until the process ends. */
const char *G_tempfile(void);
