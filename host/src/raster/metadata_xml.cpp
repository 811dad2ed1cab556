/* GDAL's metadata tag written as GDAL writes it; see metadata_xml.h. */
#include "raster/metadata_xml.h"

#include <algorithm>
#include <cctype>

namespace lookout {
namespace {

/* Text escaped for XML as GDAL escapes it: the markup characters (the
 * quote only in attributes), the byte order mark spelt out, and control
 * characters that XML cannot hold dropped. */
std::string escaped(const std::string &text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '"' && attribute)
            out += "&quot;";
        else if (c == 0xEF && text.compare(i, 3, "\xEF\xBB\xBF") == 0) {
            out += "&#xFEFF;";
            i += 2;
        } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            continue;
        else
            out += static_cast<char>(c);
    }
    return out;
}

MetadataList sorted(MetadataList list) {
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
        return metadata_key_before(a.first, b.first);
    });
    return list;
}

/* A value as GDAL puts it in the tag: escaped with the quote, and that
 * escaped again as the text of an element, which GDAL's reading undoes
 * twice too. */
std::string value_text(const std::string &value) { return escaped(escaped(value, true), false); }

void add_items(std::string &xml, const MetadataList &list, const char *attributes) {
    for (const auto &[key, value] : sorted(list))
        xml += "  <Item name=\"" + escaped(key, true) + "\"" + attributes + ">" +
               value_text(value) + "</Item>\n";
}

}  // namespace

bool metadata_key_before(const std::string &a, const std::string &b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int x = std::toupper(static_cast<unsigned char>(a[i]));
        const int y = std::toupper(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

std::string metadata_xml(const MetadataList &dataset, const MetadataList &band,
                         const std::string &units) {
    if (dataset.empty() && band.empty() && units.empty()) return std::string();
    std::string xml = "<GDALMetadata>\n";
    add_items(xml, dataset, "");
    add_items(xml, band, " sample=\"0\"");
    if (!units.empty())
        xml += "  <Item name=\"UNITTYPE\" sample=\"0\" role=\"unittype\">" + value_text(units) +
               "</Item>\n";
    return xml + "</GDALMetadata>\n";
}

}  // namespace lookout
