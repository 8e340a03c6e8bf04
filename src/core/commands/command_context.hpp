// What a submission carries besides its text. Plain value.
#pragma once

#include <optional>
#include <string>

namespace quorvane {

struct CommandContext {
  std::optional<std::string> conversationID;  ///< the conversation the command belongs to
  std::optional<std::string> workdir;         ///< working folder of a headless run
  std::optional<std::string> modelID;         ///< model of a headless run
  std::optional<std::string> providerID;      ///< the model's provider (carried, not used)
};

}  // namespace quorvane
