/* Looking up the rows of the core's tables (modes, options) by name, and
 * the help of a choice among them. */
#pragma once

#include <string>
#include <vector>

#include "text.h"

namespace core {

/* The row whose name is `name`; null when there is none. */
template <class Row>
const Row *row_named(const std::vector<Row> &table, const std::string &name) {
    for (const Row &row : table)
        if (name == row.name) return &row;
    return nullptr;
}

/* The rows' names, comma-separated, as a choice option lists them. */
template <class Row>
std::string row_names(const std::vector<Row> &table) {
    std::string names;
    for (const Row &row : table) names += (names.empty() ? "" : ",") + std::string(row.name);
    return names;
}

/* A choice's help: intro (translated), then each row's description,
 * translated: "What the result holds: a, ...; b, ...". */
template <class Row>
std::string rows_help(const std::string &intro, const std::vector<Row> &table) {
    std::string text = intro + ":";
    const char *separator = " ";
    for (const Row &row : table) {
        text += separator + std::string(_(row.description));
        separator = "; ";
    }
    return text;
}

}  // namespace core
