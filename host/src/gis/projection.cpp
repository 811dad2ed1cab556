/*
 * What kind of coordinate system the workspace has, and its ellipsoid.
 *
 * Every region and map header carries the projection code, so these are
 * asked for many times in a run; the WKT is read once for as long as it
 * stays the same text.  The workspace's WKT2, as the host writes it, is
 * read by the host itself: PROJ's first parse of a run costs several
 * milliseconds, which a short run would wait for before it starts.  Any
 * other text goes to PROJ, whose objects give the facts directly: the usual
 * way to a UTM zone goes through an older WKT form, whose writing looks
 * names up in PROJ's database.
 */
#include <proj.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "gis/crs_facts.h"
#include "gis/host_messages.h"
#include "lookout/gis.h"
#include "lookout/workspace.h"

namespace {

using lookout::CrsFacts;

/* A PROJ context and the objects made in it, released in the right order. */
struct PjFree {
    void operator()(PJ *pj) const { proj_destroy(pj); }
};
using PjObject = std::unique_ptr<PJ, PjFree>;
struct PjContextFree {
    void operator()(PJ_CONTEXT *ctx) const { proj_context_destroy(ctx); }
};

/* The horizontal system of crs: a bound system's source, a compound one's
 * first part. */
PjObject horizontal_part(PJ_CONTEXT *ctx, PjObject crs) {
    switch (proj_get_type(crs.get())) {
        case PJ_TYPE_BOUND_CRS:
            return horizontal_part(ctx, PjObject(proj_get_source_crs(ctx, crs.get())));
        case PJ_TYPE_COMPOUND_CRS:
            return horizontal_part(ctx, PjObject(proj_crs_get_sub_crs(ctx, crs.get(), 0)));
        default: return crs;
    }
}

/* The value of the conversion's parameter with this EPSG code, in degrees
 * for angles and metres for lengths; not a number when it has none. */
double parameter(PJ_CONTEXT *ctx, PJ *conversion, const char *epsg_code) {
    const int count = proj_coordoperation_get_param_count(ctx, conversion);
    for (int i = 0; i < count; i++) {
        const char *name = nullptr, *auth = nullptr, *code = nullptr, *value_string = nullptr;
        const char *unit = nullptr, *unit_auth = nullptr, *unit_code = nullptr,
                   *unit_category = nullptr;
        double value = 0.0, to_si = 1.0;
        if (!proj_coordoperation_get_param(ctx, conversion, i, &name, &auth, &code, &value,
                                           &value_string, &to_si, &unit, &unit_auth, &unit_code,
                                           &unit_category))
            continue;
        if (!auth || !code || std::string(auth) != "EPSG" || std::string(code) != epsg_code)
            continue;
        const bool angle = unit_category && std::string(unit_category) == "angular";
        return angle ? value * to_si * 180.0 / M_PI : value * to_si;
    }
    return std::nan("");
}

/* The UTM zone of a projected system (utm_zone_of), 0 when it is none. */
int utm_zone(PJ_CONTEXT *ctx, PJ *crs) {
    PjObject conversion(proj_crs_get_coordoperation(ctx, crs));
    if (!conversion) return 0;
    const char *method = nullptr, *auth = nullptr, *code = nullptr;
    if (!proj_coordoperation_get_method_info(ctx, conversion.get(), &method, &auth, &code) ||
        !auth || !code || std::string(auth) != "EPSG" || std::string(code) != "9807")
        return 0;
    return lookout::utm_zone_of(
        parameter(ctx, conversion.get(), "8801"), parameter(ctx, conversion.get(), "8802"),
        parameter(ctx, conversion.get(), "8805"), parameter(ctx, conversion.get(), "8806"),
        parameter(ctx, conversion.get(), "8807"));
}

CrsFacts facts_of(const std::string &wkt) {
    CrsFacts facts;
    if (wkt.empty() || lookout::wkt2_facts(wkt, facts)) return facts;
    std::unique_ptr<PJ_CONTEXT, PjContextFree> context(proj_context_create());
    PJ_CONTEXT *ctx = context.get();
    /* The workspace's own WKT, written by the host: no grammar to relax. */
    PjObject parsed(proj_create_from_wkt(ctx, wkt.c_str(), nullptr, nullptr, nullptr));
    if (!parsed || !proj_is_crs(parsed.get()))
        G_fatal_error(lookout::host_text("The coordinate system of workspace %s cannot be read"),
                      lookout::workspace_dir().c_str());
    PjObject crs = horizontal_part(ctx, std::move(parsed));
    const PJ_TYPE type = proj_get_type(crs.get());
    /* A local (engineering) system has no earth behind it: plain XY. */
    if (!crs || type == PJ_TYPE_ENGINEERING_CRS) return facts;
    if (type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS)
        facts.projection = PROJECTION_LL;
    else if (type == PJ_TYPE_PROJECTED_CRS && (facts.zone = utm_zone(ctx, crs.get())) != 0)
        facts.projection = PROJECTION_UTM;
    else
        facts.projection = PROJECTION_OTHER;
    PjObject ellipsoid(proj_get_ellipsoid(ctx, crs.get()));
    double semi_major = 0.0, semi_minor = 0.0, inverse_flattening = 0.0;
    int computed = 0;
    if (ellipsoid &&
        proj_ellipsoid_get_parameters(ctx, ellipsoid.get(), &semi_major, &semi_minor, &computed,
                                      &inverse_flattening) &&
        semi_major > 0.0) {
        facts.semi_major = semi_major;
        facts.e2 = lookout::squared_eccentricity(inverse_flattening);
    }
    return facts;
}

/* The facts of the current workspace's coordinate system. */
CrsFacts workspace_facts() {
    static std::mutex lock;
    static std::string parsed_wkt;
    static CrsFacts parsed;
    static bool have = false;

    std::string wkt = lookout::workspace_crs_wkt();
    std::lock_guard<std::mutex> guard(lock);
    if (!have || wkt != parsed_wkt) {
        parsed = facts_of(wkt);
        parsed_wkt = wkt;
        have = true;
    }
    return parsed;
}

}  // namespace

int G_projection(void) { return workspace_facts().projection; }

int G_zone(void) { return workspace_facts().zone; }

int G_get_ellipsoid_parameters(double *a, double *e2) {
    CrsFacts facts = workspace_facts();
    *a = facts.semi_major;
    *e2 = facts.e2;
    return facts.semi_major > 0.0 ? 1 : 0;
}

const char *G_crs_wkt(void) {
    static std::mutex lock;
    static std::string wkt;
    std::string now = lookout::workspace_crs_wkt();
    std::lock_guard<std::mutex> guard(lock);
    /* The text stays valid while the workspace keeps its system. */
    if (now != wkt) wkt = now;
    return wkt.c_str();
}
