// Fuzzes the Info.plist reader (XML and binary property lists). The input is the file.
//
// What must hold: whatever it accepts, the three keys it found survive being written as an XML
// property list and read again (for plain printable values, which is what a bundle holds).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "updater/info_plist.h"

namespace {

using velto::fuzz::fail;
using velto::updater::BundleInfo;

bool plain(const std::optional<std::string>& value) {
  if (!value) return true;
  for (unsigned char c : *value) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velto::fuzz::start("info plist", data, size);
  auto info = velto::updater::parse_info_plist({data, size});
  if (!info) return 0;
  if (!plain(info->identifier) || !plain(info->short_version) || !plain(info->executable)) {
    return 0;
  }
  const std::string written = velto::updater::write_info_plist(*info, "Velto", "");
  auto again = velto::updater::parse_info_plist(
      {reinterpret_cast<const uint8_t*>(written.data()), written.size()});
  if (!again) fail("the written property list is not read back:\n" + written);
  if (again->identifier != info->identifier || again->short_version != info->short_version ||
      again->executable != info->executable) {
    fail("the written property list reads back other values:\n" + written);
  }
  return 0;
}
