// Keys that the cases of one test suite share: making a key runs the minisign tool, so a suite
// makes each of its keys once.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "minisign_tool.h"
#include "temp_dir.h"

namespace velto::testing {

// The fixture of such a suite (or the base of it): a key is made at its first use in the suite,
// in a folder of the suite's own that goes, with every key in it, after the suite's last case.
class SuiteKeys : public ::testing::Test {
 public:
  static void TearDownTestSuite() {
    keys_.clear();
    folder_.reset();
  }

 protected:
  // The key called `name` (<name>.pub and <name>.key in the suite's folder).
  static const MinisignKey& key(const std::string& name) {
    std::unique_ptr<MinisignKey>& made = keys_[name];
    if (!made) made = std::make_unique<MinisignKey>(suite_dir(), name);
    return *made;
  }

  // The suite's folder, for other files that its cases share.
  static const std::filesystem::path& suite_dir() {
    if (!folder_) folder_ = std::make_unique<TempDir>();
    return folder_->path();
  }

 private:
  inline static std::unique_ptr<TempDir> folder_;
  inline static std::map<std::string, std::unique_ptr<MinisignKey>> keys_;
};

}  // namespace velto::testing
