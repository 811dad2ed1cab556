/*
 * What a program declares about its command line (module, options, flags)
 * and what the parser found in it; shared by the parser, the usage and help
 * texts and the standard options.
 */
#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "lookout/gis.h"

namespace lookout {

/* An option record with the storage behind its answers. */
struct OptionSlot {
    Option opt{};
    std::string answer;             /* opt.answer points here after parsing */
    std::vector<std::string> items; /* opt.answers[i] point here */
    std::vector<char *> item_ptrs;
};

struct ParserState {
    GModule module{};
    std::vector<std::string> keywords;
    std::deque<OptionSlot> options; /* a deque: records never move */
    std::deque<Flag> flags;
    bool overwrite = false;
    std::string command; /* the command line as it can be typed again */
};

ParserState &parser_state();

/* The usage line(s), for a failed command line and for --help. */
void print_usage(FILE *out);
/* Description, keywords, usage, flags and options with their details. */
void print_help(FILE *out);

/* True for an option naming a new raster map (an output). */
bool names_new_map(const Option &opt);
bool names_map(const Option &opt);

}  // namespace lookout
