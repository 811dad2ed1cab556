/*
 * Room left on the machine: free disk under a file, memory available, and
 * sizes as people read them, for failing before work that cannot fit.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lookout {

/* Bytes that an unprivileged writer can still use on the file system of the
 * open file fd; nothing when the system cannot tell. */
std::optional<std::uint64_t> free_disk_bytes(int fd);

/* The directory that holds the open file fd, for messages; empty when the
 * system cannot tell. */
std::string directory_of(int fd);

/* Memory that can be had without swapping others out (MemAvailable);
 * nothing when the system cannot tell. */
std::optional<std::uint64_t> available_memory_bytes();

/* "512 bytes", "3.4 MiB", "1.5 GiB", ... */
std::string size_text(std::uint64_t bytes);

}  // namespace lookout
