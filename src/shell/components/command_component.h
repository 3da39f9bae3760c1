// A component that is only a name and the page commands it offers, with nothing to set up.
#pragma once

#include <string>
#include <utility>

#include "shell/app.h"
#include "shell/invoke.h"

namespace velto::shell {

class CommandComponent final : public Component {
 public:
  CommandComponent(std::string name, CommandTable commands)
      : name_(std::move(name)), commands_(std::move(commands)) {}

  std::string name() const override { return name_; }
  Status init(AppHandle, const nlohmann::json&) override { return {}; }
  const CommandTable& commands() const override { return commands_; }

 private:
  const std::string name_;
  const CommandTable commands_;
};

}  // namespace velto::shell
