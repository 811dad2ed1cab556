/* The system's reasons for failed writes; see io_reason.h. */
#include "raster/io_reason.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include "lookout/gis.h"

namespace lookout {

bool is_io_errno(int err) {
    return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EIO || err == EROFS;
}

std::string io_reason(int err, const std::string &fallback) {
    return is_io_errno(err) ? std::strerror(err) : fallback;
}

GdalIoFailure::GdalIoFailure() { CPLPushErrorHandlerEx(note, this); }

// Pops whatever handler is on top of this thread's stack, so objects must end on their own thread,
// in reverse order of creation.
GdalIoFailure::~GdalIoFailure() { CPLPopErrorHandler(); }

void GdalIoFailure::note(CPLErr level, CPLErrorNum number, const char *msg) {
    // Copied first, because the calls below may change errno.
    const int err = errno;
    auto *self = static_cast<GdalIoFailure *>(CPLGetErrorHandlerUserData());
    // A failure with another errno, such as ENOENT, leaves error_ at 0, so a later ENOSPC can
    // still be noted.
    if (level >= CE_Failure && self->error_ == 0 && is_io_errno(err)) self->error_ = err;
    /* As GDAL's messages go elsewhere (gdal_setup). */
    G_debug(1, "GDAL %s %d: %s", level >= CE_Failure ? "error" : "warning",
            static_cast<int>(number), msg);
}

std::string GdalIoFailure::reason(const std::string &path, const std::string &fallback) const {
    if (error_ != 0) return std::strerror(error_);
    struct statvfs fs;
    // f_bavail leaves out blocks reserved for privileged users, so a disk with only those left
    // counts as full; if statvfs fails, fallback is returned.
    if (statvfs(path.c_str(), &fs) == 0 && fs.f_bavail == 0) return std::strerror(ENOSPC);
    return fallback;
}

}  // namespace lookout
