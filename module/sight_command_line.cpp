/*
 * Turns the option table into the host parser's records and, once parsing has filled them, carries
 * the answers back into core::Options. The host must parse between define_sight_options and
 * read_sight_options; each entry only points at its table row and record, so both must outlive it.
 */
#include "sight_command_line.h"

#include <deque>
#include <string>

#include "mode_table.h"
#include "table_rows.h"

namespace {

/* Texts the options point at, kept for the process's life. */
const char *kept(std::string text) {
    // Growing a deque at its end never moves its elements, so pointers handed out earlier stay
    // valid; a vector could move short texts held inside the string object.
    static std::deque<std::string> texts;
    return texts.emplace_back(std::move(text)).c_str();
}

/* The host parser's record of the table's option: its key, type, range or
 * choices, items, default and help. */
struct Option host_option(const core::OptionInfo &info) {
    struct Option opt {};
    opt.key = info.key;
    opt.type = info.type == core::OptionType::choice ? TYPE_STRING : TYPE_DOUBLE;
    opt.required = NO;
    if (info.type == core::OptionType::choice) opt.options = info.choices;
    if (info.ranged) opt.options = kept(core::range_text(info));
    if (info.type == core::OptionType::pair) {
        opt.multiple = YES;
        opt.count = 2;
        opt.key_desc = info.key_desc;
    }
    opt.answer = info.answer;
    /* The one choice is the mode, whose help lists the modes. */
    opt.description = info.type == core::OptionType::choice
                          ? kept(core::rows_help(_(info.description), core::mode_table()))
                          : _(info.description);
    return opt;
}

}  // namespace

SightCommandLine define_sight_options(core::FrontDoor door) {
    SightCommandLine line;
    for (const core::OptionInfo &info : core::option_table()) {
        if (!(info.doors & door)) continue;
        if (info.type == core::OptionType::flag) {
            struct Flag *flag = G_define_flag();
            // Only the first character of the table's key reaches the host.
            flag->key = info.key[0];
            flag->description = _(info.description);
            line.entries.push_back({&info, nullptr, flag});
        } else {
            struct Option *opt = G_define_option();
            *opt = host_option(info);
            line.entries.push_back({&info, opt, nullptr});
        }
    }
    return line;
}

void read_sight_options(const SightCommandLine &line, core::Options &options) {
    for (const SightCommandLine::Entry &e : line.entries) {
        // A flag passes "1" or "0" either way; an option without an answer is skipped and leaves
        // its value in options untouched.
        std::string text;
        if (e.flag)
            text = e.flag->answer ? "1" : "0";
        else if (e.option->answer)
            text = e.option->answer;
        else
            continue;
        // The reason is printed through "%s" so that a percent sign in it is not read as a format.
        if (std::string why = core::set_option(options, *e.info, text); !why.empty())
            G_fatal_error("%s", why.c_str());
    }
}
