// What interrupted update runs leave behind: the private, staging and refused-bundle folders in
// the work folder beside the bundle (".velto-update-<uid>"), each named after the process that
// made it. A process that starts as the one running instance removes those of processes that no
// longer run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velto::updater {

struct LeftoverSweep {
  uint64_t folders = 0;  // leftover folders removed
  uint64_t bytes = 0;    // the sizes of the files that were in them
};

// Removes from the work folder beside `bundle` every folder that an update run or installation
// of a process that no longer runs left there. A folder of a live process (this one included) is
// never touched; nothing is followed out of the work folder (links are removed as links), and a
// work folder that is not this user's own, private folder is left alone. The work folder itself
// goes when it ends up empty.
LeftoverSweep sweep_update_leftovers(const std::filesystem::path& bundle);

// The sweep for the running bundle, at start; one line says what it removed, when anything.
void sweep_update_leftovers_at_start(const std::optional<std::filesystem::path>& bundle);

}  // namespace velto::updater
