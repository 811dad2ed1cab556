/* Options that many modules share, preset by the host; a module may change
 * any field after defining one. */
#include "gis/host_messages.h"
#include "lookout/gis.h"

// Hands a module a ready-made option: the record comes from G_define_option, the code passed in
// selects which fields are filled, and the pointer returned is that same record. Fields a case
// does not set stay as G_define_option left them.
struct Option *G_define_standard_option(int opt) {
    using lookout::host_text;
    Option *o = G_define_option();
    switch (opt) {
        case G_OPT_R_ELEV:
            o->key = "elevation";
            o->type = TYPE_STRING;
            o->required = YES;
            o->gisprompt = "old,cell,raster";
            o->key_desc = "name";
            o->description = host_text("Name of the input elevation raster map");
            break;
        case G_OPT_R_OUTPUT:
            o->key = "output";
            o->type = TYPE_STRING;
            o->required = YES;
            // "new" marks a map to be made; the elevation and cover inputs say "old".
            o->gisprompt = "new,cell,raster";
            o->key_desc = "name";
            o->description = host_text("Name for the output raster map");
            break;
        case G_OPT_R_COVER:
            o->key = "cover";
            o->type = TYPE_STRING;
            o->required = YES;
            o->gisprompt = "old,cell,raster";
            o->key_desc = "name";
            o->description = host_text("Name of the input cover raster map");
            break;
        case G_OPT_M_COORDS:
            o->key = "coordinates";
            o->type = TYPE_DOUBLE;
            o->required = NO;
            o->multiple = YES;
            // Two numbers form one point, easting first as key_desc shows.
            o->count = 2;
            o->key_desc = "east,north";
            o->description = host_text("Coordinates (easting and northing) of a point");
            break;
        // The fatal error ends the program, so a record without a key is not returned.
        default: G_fatal_error(host_text("Unknown standard option %d"), opt);
    }
    return o;
}
