// The seam between a check and the update run it drives: one pass from the feed to an installed,
// verified bundle, reduced to an UpdateOutcome or the update component's error. A check calls it
// on its own thread ("velto-updater" or "velto-updater-manual") and it runs to its end there,
// blocking that thread; it never runs on the main thread. It may read and write the state's
// failed_version and download_drops and touches no other field. Tests hand a check a scripted
// run in its place.
#pragma once

#include <functional>

#include "shell/app.h"
#include "shell/components/update.h"
#include "updater/state.h"

namespace velto::updater {

using UpdateRun =
    std::function<UpdateResult(const shell::AppHandle& app, UpdaterState& state, bool manual)>;

// The program's own update run (the update component's feed, download and installation, with
// the archive rules and the bundle verification between them).
UpdateResult update_run(const shell::AppHandle& app, UpdaterState& state, bool manual);

// The update component's unpacker for the program's own run: the archive rules, unpacked for
// installation, a broken rule reported in the verification's wording and a refusing disk marked
// as such.
shell::ArchiveUnpacker install_unpacker();

}  // namespace velto::updater
