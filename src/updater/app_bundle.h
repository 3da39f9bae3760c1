// Where the running application bundle lies: the running executable's path three levels up
// (…/Velto.app/Contents/MacOS/velto gives …/Velto.app). Only the path's text is looked at.
#pragma once

#include <filesystem>
#include <optional>

namespace velto::updater {

// The bundle of an executable's path: three levels up, accepted only when the last component is
// a plain name whose extension (the text after its last ".", that dot not being the name's first
// character) is exactly "app"; none otherwise.
std::optional<std::filesystem::path> app_bundle_of(const std::filesystem::path& executable);

// The running application bundle; none when it is not in a bundle or the executable's path
// cannot be had.
std::optional<std::filesystem::path> running_app_bundle();

}  // namespace velto::updater
