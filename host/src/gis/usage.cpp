/*
 * The usage line shown with every refused command line, and the full help
 * of --help.
 */
#include <algorithm>
#include <cstring>

#include "gis/host_messages.h"
#include "gis/parser_state.h"
#include "lookout/gis.h"

namespace lookout {

namespace {

// Prints the parser's registered flags and options as text on the given stream. For the usage,
// each option becomes a word such as "key=value", bracketed unless required, and the words are
// wrapped to the width below; the help puts the description and keywords before that same usage
// and a list of flags and parameters after it. Both outputs read the shared parser state without
// changing it, so what is not registered by then does not appear.
constexpr size_t kLineWidth = 78;

/* What stands for the value in the usage: "name", "value", "east,north". */
std::string placeholder(const Option &opt) {
    std::string item;
    if (opt.key_desc)
        item = opt.key_desc;
    else if (names_map(opt))
        item = "name";
    else if (opt.type == TYPE_STRING)
        item = "string";
    else
        item = "value";
    // Only a list of open length gets the repeat form, "name" becoming "name[,name,...]"; with a
    // fixed count the item stays as it is.
    if (opt.multiple && opt.count <= 0) item += "[," + item + ",...]";
    return item;
}

/* The words of the usage, wrapped onto lines indented under the name. */
void print_wrapped(FILE *out, const std::vector<std::string> &words) {
    std::string line = " " + std::string(G_program_name());
    const std::string indent(line.size(), ' ');
    bool line_has_word = false; /* never wrap right after the name */
    for (const std::string &word : words) {
        // The 1 is the space before the word: a line of 70 bytes still takes a word of 7, while
        // one of 8 starts a new line. A word too long for any line is printed whole, not cut.
        if (line_has_word && line.size() + 1 + word.size() > kLineWidth) {
            fprintf(out, "%s\n", line.c_str());
            line = indent;
        }
        line += " " + word;
        line_has_word = true;
    }
    fprintf(out, "%s\n", line.c_str());
}

// Both texts may be null; the empty string keeps the result fit for %s and for the test of its
// first character in print_help.
const char *text_of(const char *description, const char *label) {
    return description ? description : label ? label : "";
}

}  // namespace

void print_usage(FILE *out) {
    const ParserState &st = parser_state();
    std::vector<std::string> words;
    std::string flags;
    // Flag keys are single characters and share one group: a and b give "[-ab]".
    for (const Flag &f : st.flags) flags += f.key;
    if (!flags.empty()) words.push_back("[-" + flags + "]");
    for (const OptionSlot &slot : st.options) {
        std::string word = std::string(slot.opt.key) + "=" + placeholder(slot.opt);
        words.push_back(slot.opt.required ? word : "[" + word + "]");
    }
    for (const char *common : {"[--overwrite]", "[--help]", "[--verbose]", "[--quiet]"})
        words.push_back(common);
    fprintf(out, "%s\n", host_text("Usage:"));
    print_wrapped(out, words);
}

void print_help(FILE *out) {
    const ParserState &st = parser_state();
    const GModule &m = st.module;
    if (m.label || m.description) {
        fprintf(out, "%s\n", host_text("Description:"));
        if (m.label) fprintf(out, " %s\n", m.label);
        if (m.description) fprintf(out, " %s\n", m.description);
        fprintf(out, "\n");
    }
    if (!st.keywords.empty()) {
        std::string joined;
        for (const std::string &k : st.keywords) joined += (joined.empty() ? "" : ", ") + k;
        fprintf(out, "%s\n %s\n\n", host_text("Keywords:"), joined.c_str());
    }
    print_usage(out);

    fprintf(out, "\n%s\n", host_text("Flags:"));
    // The padding makes 15 columns before the text, the same as "  --overwrite  " below; change
    // them together.
    for (const Flag &f : st.flags)
        fprintf(out, "  -%c           %s\n", f.key, text_of(f.description, f.label));
    fprintf(out, "  --overwrite  %s\n",
            host_text("Allow an output map to replace an existing one"));
    fprintf(out, "  --help       %s\n", host_text("Print this help and exit"));
    fprintf(out, "  --verbose    %s\n", host_text("Print more messages"));
    fprintf(out, "  --quiet      %s\n", host_text("Print only warnings and errors"));

    if (st.options.empty()) return;
    size_t width = 0;
    for (const OptionSlot &slot : st.options) width = std::max(width, strlen(slot.opt.key));
    // The 4 is the two leading spaces plus the two between key and text, so the details start
    // under the description: a longest key of 6 gives 10 spaces.
    const std::string detail_indent(width + 4, ' ');
    fprintf(out, "\n%s\n", host_text("Parameters:"));
    for (const OptionSlot &slot : st.options) {
        const Option &o = slot.opt;
        const char *text = text_of(o.description, o.label);
        // Keys are aligned right, and the gap is left out when there is no text, so that the line
        // has no trailing spaces.
        fprintf(out, "  %*s%s%s\n", static_cast<int>(width), o.key, *text ? "  " : "", text);
        if (o.required) fprintf(out, "%s%s\n", detail_indent.c_str(), host_text("required"));
        if (o.count > 0)
            fprintf(out, "%s%s %d (%s)\n", detail_indent.c_str(), host_text("values:"), o.count,
                    placeholder(o).c_str());
        if (o.options)
            fprintf(out, "%s%s %s\n", detail_indent.c_str(),
                    o.type == TYPE_STRING ? host_text("one of:") : host_text("range:"), o.options);
        if (o.answer)
            fprintf(out, "%s%s %s\n", detail_indent.c_str(), host_text("default:"), o.answer);
    }
}

}  // namespace lookout
