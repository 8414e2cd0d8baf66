/*
 * Turns a command, an address and a model code into a description of a shell launch, without
 * starting anything itself. Home page, web director and ping ignore the model, while remote
 * control and camera settings pick their page by model family. One helper hands the page to the
 * shell to open, the other passes it to Internet Explorer as a parameter.
 */
#include "web/PageAddress.h"

#include "registry/DeviceList.h"

namespace web {
namespace {

// The older families take a backslash after the scheme; browsers read it as a slash.
const std::string kBackslashScheme = "http:\\\\";
const std::string kSlashScheme = "http://";

using namespace family;

// The page itself is the file to open, so the shell chooses the program registered for it,
// normally the default browser.
platform::ShellRequest openByShell(std::string page, const void *owner) {
    platform::ShellRequest r;
    r.owner = owner;
    r.verb = "open";
    r.file = std::move(page);
    r.showCommand = platform::SW_SHOW;
    return r;
}

// Here the file is the program and the page its argument, so the user's default browser is
// bypassed.
platform::ShellRequest startInternetExplorer(std::string page, const void *owner) {
    platform::ShellRequest r;
    r.owner = owner;
    r.file = "iexplore";
    r.parameters = std::move(page);
    r.showCommand = platform::SW_SHOW;
    return r;
}

} // namespace

std::optional<platform::ShellRequest> request(Command command, const std::string &address,
                                              const std::string &modelCode, const void *owner) {
    switch (command) {
    case Command::HomePage:
        return openByShell(kBackslashScheme + address, owner);
    case Command::WebDirector:
        // For address "room1" the parameter becomes http:\\room1\a_webdirector.htm.
        return startInternetExplorer(kBackslashScheme + address + "\\a_webdirector.htm", owner);
    case Command::Ping: {
        platform::ShellRequest r;
        r.verb = "open";
        r.file = "ping";
        // The /t switch keeps ping running until the user stops it.
        r.parameters = address + " /t";
        r.showCommand = platform::SW_SHOW;
        return r;
    }
    case Command::RemoteControl:
        switch (modelFamily(modelCode)) {
        case ViewStation:
            return startInternetExplorer(kBackslashScheme + address + "\\a_rc.htm", owner);
        case Hdx:
            return startInternetExplorer(kBackslashScheme + address + "\\a_remotecontrol.htm",
                                         owner);
        case RealPresenceGroup:
            // The part after # stays in the browser: the device is asked just for index.html, and
            // the page's own script reads the rest.
            return openByShell(kSlashScheme + address + "/index.html#UID=12&TO=UTIL-TOOL-MON",
                               owner);
        default:
            return std::nullopt;
        }
    case Command::CameraSettings:
        switch (modelFamily(modelCode)) {
        case ViewStation:
            return openByShell(kBackslashScheme + address + "\\a_vidcamindex.htm", owner);
        case Hdx:
            return openByShell(kBackslashScheme + address + "\\a_cameras.htm", owner);
        case RealPresenceGroup:
            return openByShell(kSlashScheme + address + "/index.html#TO=ADMIN-AV-VIDINPT", owner);
        default:
            return std::nullopt;
        }
    }
    // Each case above returns, so this is reached only by a value outside the enumeration.
    return std::nullopt;
}

} // namespace web
