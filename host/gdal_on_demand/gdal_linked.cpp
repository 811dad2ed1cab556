/*
 * GDAL linked into the program: loaded before main, nothing to start.
 */
#include "lookout/gdal_loading.h"

namespace lookout {

void start_loading_gdal() {}

}  // namespace lookout
