/*
 * Category records: a label format with its four coefficients, and labels of
 * single values, kept in the map's metadata.
 */
#include "lookout/raster.h"
#include "raster/map_metadata.h"

using namespace lookout;

void Rast_init_cats(const char *title, struct Categories *cats) {
    *cats = Categories{};
    cats->title = title ? title : "";
}

int Rast_read_cats(const char *name, const char *mapset, struct Categories *cats) {
    return read_cats(*open_for_reading(name, mapset), *cats) ? 0 : -1;
}

void Rast_set_cats_fmt(const char *fmt, double m1, double a1, double m2, double a2,
                       struct Categories *cats) {
    cats->fmt = fmt ? fmt : "";
    cats->m1 = static_cast<float>(m1);
    cats->a1 = static_cast<float>(a1);
    cats->m2 = static_cast<float>(m2);
    cats->a2 = static_cast<float>(a2);
}

void Rast_write_cats(const char *name, struct Categories *cats) {
    MapDataset ds = open_for_update(name);
    write_cats(*ds, *cats);
    finish_update(std::move(ds), name);
}
