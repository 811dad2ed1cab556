/*
 * The table of result modes: what each one holds per cell, how the result
 * map describes it (title, units, categories), what it costs, which engines
 * give it, and its value function, which turns the engines' result codes of
 * a row into the row's cells.  Adding a mode is adding a row here and, when
 * it needs more than the codes, elevations and needed heights give, a value
 * function.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "sight_run.h"

namespace core {

/* A result cell: a 32-bit integer (null INT32_MIN) or a 32-bit float (null
 * NaN), as the host's CELL and FCELL maps hold them. */
enum class CellType { int32, float32 };

/* The engines' view of one result row: region row `row`, columns first_col
 * to first_col + cols - 1, their result codes (0.0 never reached, 1.0
 * hidden or excluded, 180.0 the observer, else the viewing angle), their
 * elevations and, with a pattern, whether it leaves them out; in modes that
 * need them, the height each hidden cell's target needs (float bits;
 * infinity where no height will do). */
struct CodedRow {
    int row = 0;
    int first_col = 0, cols = 0;
    const float *codes = nullptr;
    const float *ground = nullptr;
    const uint8_t *excluded = nullptr; /* null without a pattern */
    const uint32_t *needed = nullptr;  /* null unless the mode needs heights */
};

/* A category label of a result value. */
struct Label {
    double value;
    const char *text;
};

struct ModeInfo {
    Mode mode;
    const char *name; /* mode=NAME */
    CellType cell_type;
    /* The result's title, with the eye height and the observer's
     * coordinates text: kept as it stands, untranslated, as maps keep it. */
    const char *title_format;
    /* The result's units ("" for none), unless units_of_elevation: the
     * elevation map's own ("meters" when it has none). */
    const char *units;
    bool units_of_elevation; /* units: the elevation map's own */
    /* The category format ("" for none) and labels. */
    const char *category_format;
    std::vector<Label> labels;
    /* Bytes a window cell costs the fast engine beside its elevation and
     * states: the heights a target needs. */
    double extra_bytes_per_cell;
    /* Whether the engine has to find the height each hidden cell's target
     * needs (and so cannot settle runs of hidden cells at once). */
    bool needs_heights;
    bool reference_engine;   /* whether the reference engine gives it */
    const char *description; /* untranslated, for --help */
    /* The row's cells of cell_type into out, from the coded row. */
    void (*values)(const SightRun &run, const CodedRow &row, void *out);
};

const std::vector<ModeInfo> &mode_table();
const ModeInfo &mode_info(Mode mode);
/* The mode of that name; null when there is none. */
const ModeInfo *find_mode(const std::string &name);
/* The names, comma-separated, as a choice option lists them. */
const std::string &mode_names();

/* Bytes a result cell takes: both types are 32 bits wide. */
constexpr size_t cell_bytes = 4;

}  // namespace core
