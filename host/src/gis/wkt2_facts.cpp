/*
 * Reading the facts of a coordinate system from its WKT2 text.
 *
 * WKT is a tree of KEYWORD[value, ...] nodes whose values are quoted texts,
 * numbers, bare words and nodes.  Only what the facts need is looked at, and
 * anything not in the forms PROJ writes gives up, leaving the text to PROJ.
 */
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gis/crs_facts.h"

namespace lookout {

namespace {

struct Node {
    std::string keyword;
    std::vector<std::string> texts; /* the values that are not nodes, in order */
    std::vector<bool> quoted;       /* of each text, whether it was a quoted one */
    std::vector<Node> children;

    const Node *child(const char *key) const {
        for (const Node &c : children)
            if (c.keyword == key) return &c;
        return nullptr;
    }
    /* The value of the n-th unquoted text as a number. */
    bool number(size_t n, double &value) const {
        size_t seen = 0;
        for (size_t i = 0; i < texts.size(); i++) {
            if (quoted[i]) continue;
            if (seen++ < n) continue;
            char *end = nullptr;
            value = std::strtod(texts[i].c_str(), &end);
            return end && *end == '\0' && end != texts[i].c_str();
        }
        return false;
    }
    /* Whether the node carries ID["EPSG", code]. */
    bool epsg(const char *code) const {
        const Node *id = child("ID");
        return id && id->texts.size() == 2 && id->texts[0] == "EPSG" && id->texts[1] == code;
    }
};

class Parser {
public:
    explicit Parser(const std::string &text) : s_(text) {}

    bool parse(Node &root) {
        if (!node(root, 0)) return false;
        space();
        return at_ == s_.size();
    }

private:
    void space() {
        while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) at_++;
    }
    bool node(Node &n, int depth) {
        if (depth > 32) return false;
        space();
        const size_t start = at_;
        while (at_ < s_.size() &&
               (std::isalnum(static_cast<unsigned char>(s_[at_])) || s_[at_] == '_'))
            at_++;
        if (at_ == start) return false;
        n.keyword = s_.substr(start, at_ - start);
        space();
        if (at_ >= s_.size() || s_[at_] != '[') return false;
        at_++;
        for (;;) {
            space();
            if (at_ >= s_.size()) return false;
            if (s_[at_] == '"') {
                std::string text;
                for (at_++;; at_++) {
                    if (at_ >= s_.size()) return false;
                    if (s_[at_] == '"') {
                        if (at_ + 1 < s_.size() && s_[at_ + 1] == '"') {
                            text += '"';
                            at_++;
                            continue;
                        }
                        at_++;
                        break;
                    }
                    text += s_[at_];
                }
                n.texts.push_back(text);
                n.quoted.push_back(true);
            } else {
                size_t end = at_;
                while (end < s_.size() && s_[end] != ',' && s_[end] != ']' && s_[end] != '[' &&
                       !std::isspace(static_cast<unsigned char>(s_[end])))
                    end++;
                size_t after = end;
                while (after < s_.size() && std::isspace(static_cast<unsigned char>(s_[after])))
                    after++;
                if (after < s_.size() && s_[after] == '[') {
                    n.children.emplace_back();
                    if (!node(n.children.back(), depth + 1)) return false;
                } else {
                    if (end == at_) return false;
                    n.texts.push_back(s_.substr(at_, end - at_));
                    n.quoted.push_back(false);
                    at_ = end;
                }
            }
            space();
            if (at_ >= s_.size()) return false;
            if (s_[at_] == ']') {
                at_++;
                return true;
            }
            if (s_[at_] != ',') return false;
            at_++;
        }
    }

    const std::string &s_;
    size_t at_ = 0;
};

bool is_crs(const std::string &k) {
    static const char *const kinds[] = {"GEOGCRS", "GEOGRAPHICCRS",  "PROJCRS",  "PROJECTEDCRS",
                                        "ENGCRS",  "ENGINEERINGCRS", "BOUNDCRS", "COMPOUNDCRS",
                                        "GEODCRS", "GEODETICCRS",    "VERTCRS",  "VERTICALCRS"};
    for (const char *kind : kinds)
        if (k == kind) return true;
    return false;
}

/* The horizontal system: a bound system's source, a compound one's first. */
const Node *horizontal(const Node &crs) {
    if (crs.keyword == "BOUNDCRS") {
        const Node *source = crs.child("SOURCECRS");
        return source && !source->children.empty() ? horizontal(source->children[0]) : nullptr;
    }
    if (crs.keyword == "COMPOUNDCRS") {
        for (const Node &c : crs.children)
            if (is_crs(c.keyword)) return horizontal(c);
        return nullptr;
    }
    return &crs;
}

/* The ellipsoid of a geographic system, or of a projected system's base:
 * semi-major axis in metres and inverse flattening. */
bool ellipsoid(const Node &crs, CrsFacts &facts) {
    const Node *datum = crs.child("DATUM");
    if (!datum) datum = crs.child("TRF");
    if (!datum) {
        /* A datum ensemble (WGS 84's, for instance) holds the ellipsoid too. */
        datum = crs.child("ENSEMBLE");
    }
    if (!datum) return false;
    const Node *e = datum->child("ELLIPSOID");
    if (!e) e = datum->child("SPHEROID");
    double a = 0.0, inverse_flattening = 0.0, to_metre = 1.0;
    if (!e || !e->number(0, a) || !e->number(1, inverse_flattening)) return false;
    if (const Node *unit = e->child("LENGTHUNIT")) {
        if (!unit->number(0, to_metre)) return false;
    } else if (e->child("UNIT")) {
        return false;
    }
    if (!(a > 0.0)) return false;
    facts.semi_major = a * to_metre;
    facts.e2 = squared_eccentricity(inverse_flattening);
    return true;
}

/* A parameter of a conversion by its EPSG code, in degrees or metres. */
bool parameter(const Node &conversion, const char *code, double &value) {
    for (const Node &p : conversion.children) {
        if (p.keyword != "PARAMETER" || !p.epsg(code)) continue;
        if (!p.number(0, value)) return false;
        for (const char *unit : {"ANGLEUNIT", "LENGTHUNIT", "SCALEUNIT"}) {
            const Node *u = p.child(unit);
            double factor = 1.0;
            if (!u) continue;
            if (!u->number(0, factor)) return false;
            value = std::strcmp(unit, "ANGLEUNIT") == 0 ? value * factor * 180.0 / M_PI
                                                        : value * factor;
            return true;
        }
        return false;
    }
    return false;
}

/* The UTM zone of a projected system, 0 when it is none; false when the
 * text does not say what is needed. */
bool projected_zone(const Node &crs, int &zone) {
    const Node *conversion = crs.child("CONVERSION");
    const Node *method = conversion ? conversion->child("METHOD") : nullptr;
    if (!method || !method->child("ID")) return false;
    zone = 0;
    if (!method->epsg("9807")) return true;
    double lat0, lon0, scale, easting, northing;
    if (!parameter(*conversion, "8801", lat0) || !parameter(*conversion, "8802", lon0) ||
        !parameter(*conversion, "8805", scale) || !parameter(*conversion, "8806", easting) ||
        !parameter(*conversion, "8807", northing))
        return false;
    zone = utm_zone_of(lat0, lon0, scale, easting, northing);
    return true;
}

}  // namespace

int utm_zone_of(double lat0, double lon0, double scale, double easting, double northing) {
    if (!(std::fabs(lat0) < 1e-8 && std::fabs(scale - 0.9996) < 1e-8 &&
          std::fabs(easting - 500000.0) < 1e-3 &&
          (std::fabs(northing) < 1e-3 || std::fabs(northing - 10000000.0) < 1e-3)))
        return 0;
    const double zone = (lon0 + 183.0) / 6.0;
    const double whole = std::round(zone);
    /* Written to fail on a meridian that is not a number. */
    if (!(std::fabs(zone - whole) <= 1e-6 && whole >= 1 && whole <= 60)) return 0;
    return static_cast<int>(whole);
}

bool wkt2_facts(const std::string &wkt, CrsFacts &facts) {
    Node root;
    if (!Parser(wkt).parse(root)) return false;
    const Node *crs = horizontal(root);
    if (!crs) return false;
    CrsFacts found;
    if (crs->keyword == "ENGCRS" || crs->keyword == "ENGINEERINGCRS") {
        facts = found;
        return true;
    }
    const Node *geographic = crs;
    if (crs->keyword == "GEOGCRS" || crs->keyword == "GEOGRAPHICCRS") {
        found.projection = PROJECTION_LL;
    } else if (crs->keyword == "PROJCRS" || crs->keyword == "PROJECTEDCRS") {
        geographic = crs->child("BASEGEOGCRS");
        if (!geographic) geographic = crs->child("BASEGEODCRS");
        if (!geographic || !projected_zone(*crs, found.zone)) return false;
        found.projection = found.zone != 0 ? PROJECTION_UTM : PROJECTION_OTHER;
    } else {
        return false;
    }
    if (!ellipsoid(*geographic, found)) return false;
    facts = found;
    return true;
}

}  // namespace lookout
