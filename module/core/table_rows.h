/* Looking up the rows of the core's tables (modes, options) by name. */
#pragma once

#include <string>
#include <vector>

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

}  // namespace core
