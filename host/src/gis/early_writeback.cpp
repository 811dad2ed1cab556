/*
 * Early write-out of a file being written; see early_writeback.h.
 */
#include "gis/early_writeback.h"

#include <fcntl.h>
#include <unistd.h>

namespace lookout {

EarlyWriteback::EarlyWriteback(const std::string &path)
    : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

EarlyWriteback::~EarlyWriteback() {
    if (fd_ >= 0) close(fd_);
}

void EarlyWriteback::start() const {
    /* Every page written so far, from the start to the end of the file:
     * those already on their way or on disk cost nothing again. */
    if (fd_ >= 0) sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace lookout
