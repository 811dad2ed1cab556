/*
 * The table of the line of sight's options: every option once, with its
 * key, type, range, default, description and the front doors that take it.
 * The programs' parsers, Python's keyword checks and the pages' --help
 * texts are made from it; set_option() turns an option's text, as a user
 * typed it or a front door wrote it, into the Options value.
 */
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace core {

enum class OptionType {
    number, /* key=N */
    pair,   /* key=A,B */
    flag,   /* -k on the command line, a bool in Python */
    choice, /* key=WORD, one of the choices */
};

/* The front doors, a bit each. */
enum FrontDoor : unsigned {
    door_lookout = 1u << 0,     /* the lookout program */
    door_many = 1u << 1,        /* lookout-many */
    door_python_view = 1u << 2, /* lookout.viewshed and viewshed_file */
    door_python_many = 1u << 3, /* lookout.cumulative */
};

struct OptionInfo {
    const char *key;    /* key=, or for a flag its letter ("c") */
    const char *python; /* Python's keyword */
    OptionType type;
    const char *key_desc = nullptr; /* how a pair's two items read ("from,to") */
    bool ranged = false;            /* whether every number lies in low..high */
    double low = 0.0, high = 0.0;
    const char *answer = nullptr;      /* the default as typed; null: none */
    const char *choices = nullptr;     /* a choice's words, comma-separated */
    const char *description = nullptr; /* untranslated: translate where shown */
    unsigned doors = 0;
    /* The member of Options that holds the value, the one of its type (a
     * choice is the mode). */
    double Options::*number = nullptr;
    bool Options::*flag = nullptr;
    Interval Options::*pair = nullptr;
    /* A check beyond the range, of the number and its text, or null. */
    std::string (*check)(double value, const std::string &text) = nullptr;
};

const std::vector<OptionInfo> &option_table();
/* The option of that key (or Python keyword); null when there is none. */
const OptionInfo *find_option(const std::string &key);
const OptionInfo *find_python_option(const std::string &keyword);

/* "low-high" as the parsers' range texts read. */
std::string range_text(const OptionInfo &option);

/* Sets an option from its text: a number, two numbers "A,B", a choice's
 * word, or for a flag "1"/"0".  Returns the empty text, or why the text
 * is not a value of the option, in the parser's words. */
std::string set_option(Options &options, const OptionInfo &option, const std::string &text);

/* The value the options hold for that option as key=value would read (a
 * flag "1" or "0", a pair not given ""). */
std::string option_text(const Options &options, const OptionInfo &option);

/* Why the value the options hold for that option is outside its range, or
 * the empty text. */
std::string value_problem(const Options &options, const OptionInfo &option);

}  // namespace core
