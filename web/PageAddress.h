#pragma once
// The endpoint's web pages and the continuous ping, as shell launch requests built
// afresh from a device's Address and ModelCode.
#include "platform/Platform.h"

#include <optional>
#include <string>

namespace web {

enum class Command { HomePage, RemoteControl, CameraSettings, WebDirector, Ping };

// The shell launch for a command on a device. `owner` is the main window; the
// ping window gets none. Nothing when the page depends on the model family and
// ModelCode names none of the three (a hand-edited list).
std::optional<platform::ShellRequest> request(Command command, const std::string &address,
                                              const std::string &modelCode, const void *owner);

} // namespace web
