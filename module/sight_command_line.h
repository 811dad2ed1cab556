/*
 * The table's options on the host's command line: lookout and lookout-many
 * define the options their door takes from the table (option_table.h), in
 * its order, and read the parsed answers back into core::Options.
 */
#pragma once

#include <vector>

#include <lookout/gis.h>

#include "option_table.h"

struct SightCommandLine {
    struct Entry {
        const core::OptionInfo *info;
        struct Option *option; /* null for a flag */
        struct Flag *flag;     /* null for an option */
    };
    std::vector<Entry> entries;
};

/* Defines the options and flags of the table that `door` takes. */
SightCommandLine define_sight_options(core::FrontDoor door);

/* The parsed answers into options; a value the table refuses is a fatal
 * error (the parser has refused most before). */
void read_sight_options(const SightCommandLine &line, core::Options &options);
