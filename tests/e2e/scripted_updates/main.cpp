// The entry of `velto-scripted-updates`, made only in the end-to-end test build: the program
// itself, whose update checks answer from a script that the test writes into the application
// data folder instead of asking the update feed.
//
// The script, "e2e-update-script.json": {"manual": <answer>, "routine": <answer>}, an answer being
//   {"outcome": "UpToDate"} | {"outcome": "Installed", "version": "0.3.0"} |
//   {"error": "message" | "release-not-found", "text": "..."}
// A check whose kind has no answer (or without a script) is up to date.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/run.h"
#include "shell/gtk/gtk_backend.h"
#include "updater/update_run.h"

namespace {

using velto::updater::UpdateOutcome;
using velto::updater::UpdateResult;

UpdateResult answer_of(const nlohmann::json& answer) {
  if (answer.is_object() && answer.contains("error")) {
    if (answer["error"] == "release-not-found")
      return velto::shell::UpdateError::release_not_found();
    return velto::shell::UpdateError::message(answer.value("text", ""));
  }
  if (answer.is_object() && answer.value("outcome", "") == "Installed") {
    return UpdateOutcome(velto::updater::Installed{answer.value("version", "")});
  }
  return UpdateOutcome(velto::updater::UpToDate{});
}

UpdateResult scripted_update_run(const velto::shell::AppHandle& app, velto::updater::UpdaterState&,
                                 bool manual) {
  auto dir = app.app_data_dir();
  if (!dir) return UpdateOutcome(velto::updater::UpToDate{});
  std::ifstream in(*dir / "e2e-update-script.json");
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json script = nlohmann::json::parse(text.str(), nullptr, false);
  if (!script.is_object()) return UpdateOutcome(velto::updater::UpToDate{});
  return answer_of(script.value(manual ? "manual" : "routine", nlohmann::json()));
}

}  // namespace

int main() {
  velto::lib::run(velto::shell::make_gtk_backend, scripted_update_run);
}
