// A small, full-able disk for tests of what happens when the disk runs out:
// a fresh tmpfs of a given size mounted over a directory, seen only by the
// calling process and its children (a mount namespace of their own).
#pragma once

#include <cstdint>
#include <string>

namespace lookout_test {

// Mounts a tmpfs of bytes over dir for this process from now on; false when
// the system does not let a test do that.  Call it only in a child process
// (run_in_child, or before exec): the mount namespace stays changed.
bool mount_small_disk(const std::string &dir, std::uint64_t bytes);

// Whether mount_small_disk works here, tried once in a child process.
bool small_disks_work();

}  // namespace lookout_test
