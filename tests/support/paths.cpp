// Where the programs under test and the bundled data are.
#include "paths.h"

const char *lookout_bin() { return LOOKOUT_BIN; }
const char *lookout_many_bin() { return LOOKOUT_MANY_BIN; }
const char *lookout_ws_bin() { return LOOKOUT_WS_BIN; }
const char *lookout_data_dir() { return LOOKOUT_DATA_DIR; }
