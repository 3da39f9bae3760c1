// Unpacking an update archive (a gzip-compressed tar holding one application bundle) into a
// folder, under rules that keep a hostile archive from escaping the folder, filling the disk or
// bringing in anything but files and folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "updater/byte_reader.h"
#include "updater/verify.h"

namespace velto::updater {

// Limit on the decompressed stream (headers included) and, separately, on the sum of the
// entries' sizes.
inline constexpr uint64_t MAX_UNPACKED_BYTES = 536870912;  // 512 MiB
// Items (entries or errors) the tar reader may yield.
inline constexpr uint64_t MAX_ARCHIVE_ITEMS = 20000;

// Unpacks `archive` into `target` (an existing, empty folder): the entries under the archive's
// single top-level folder land directly in `target`. A broken rule is a CouldNotOpen error with
// the rule's text; a parent folder that cannot be made, or a write the disk refuses (full, over
// quota, an I/O error), is CouldNotCheck "could not unpack the update: " with the system's text.
// `disk_error`, when given, receives the system's error of a CouldNotCheck that the disk caused
// (is_storage_errno), and stays 0 otherwise.
VerifyResult unpack_update_archive(std::span<const uint8_t> archive,
                                   const std::filesystem::path& target, int* disk_error = nullptr);

// unpack_update_archive for a bundle that is to be installed: the disk starts writing each file
// as soon as it is complete, so that the flush before the switch finds most of the data written.
VerifyResult unpack_update_archive_to_install(std::span<const uint8_t> archive,
                                              const std::filesystem::path& target,
                                              int* disk_error = nullptr);

namespace detail {

struct UnpackLimits {
  uint64_t max_unpacked_bytes = MAX_UNPACKED_BYTES;
  uint64_t max_items = MAX_ARCHIVE_ITEMS;
};

// unpack_update_archive with other limits, so tests reach the size rules with small archives.
VerifyResult unpack_with_limits(std::span<const uint8_t> archive,
                                const std::filesystem::path& target, UnpackLimits limits,
                                int* disk_error = nullptr, bool start_write_back = false);

}  // namespace detail
}  // namespace velto::updater
