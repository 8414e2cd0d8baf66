// Page addresses by model family. Addresses are only ever strings here: nothing
// is opened or pinged. How each system's shell takes the launches:
// test_web_posix.cpp, test_web_win.cpp.
#include "platform/Text.h"
#include "support/Fakes.h"
#include "web/PageAddress.h"

#include <gtest/gtest.h>

using web::Command;

namespace {

// Checks the launch request that web::request() builds from a command, a device address and a
// model code. A table runs the five commands through the three known codes and compares the fields
// of each result. Two further tests cover addresses with odd characters and codes that match no
// family. The result is optional: it is empty where a command has no page for the model.
const int kWindow = 0; // stands for the main window as owner
const std::string kAddress = "192.0.2.10";

// One row of the table; owned tells whether the request should keep the owner passed in or drop
// it.
struct PageCase {
    Command command;
    std::string modelCode;
    std::string verb, file, parameters;
    bool owned;
};

TEST(PageAddress, FiveCommandsByFamily) {
    const std::string bs = "\\";
    const std::string home = "http:" + bs + bs + kAddress;
    // An empty verb goes with iexplore, which gets the page as its parameter; elsewhere the verb
    // is "open". Code 2 has addresses with forward slashes for remote control and camera settings,
    // but shares the backslash form of the home page and the page of the web director with the
    // others.
    const PageCase cases[] = {
        {Command::HomePage, "0", "open", home, "", true},
        {Command::HomePage, "1", "open", home, "", true},
        {Command::HomePage, "2", "open", home, "", true},
        {Command::RemoteControl, "0", "", "iexplore", R"(http:\\192.0.2.10\a_rc.htm)", true},
        {Command::RemoteControl, "1", "", "iexplore", R"(http:\\192.0.2.10\a_remotecontrol.htm)",
         true},
        {Command::RemoteControl, "2", "open",
         "http://192.0.2.10/index.html#UID=12&TO=UTIL-TOOL-MON", "", true},
        {Command::CameraSettings, "0", "open", R"(http:\\192.0.2.10\a_vidcamindex.htm)", "", true},
        {Command::CameraSettings, "1", "open", R"(http:\\192.0.2.10\a_cameras.htm)", "", true},
        {Command::CameraSettings, "2", "open", "http://192.0.2.10/index.html#TO=ADMIN-AV-VIDINPT",
         "", true},
        {Command::WebDirector, "0", "", "iexplore", R"(http:\\192.0.2.10\a_webdirector.htm)", true},
        {Command::WebDirector, "1", "", "iexplore", R"(http:\\192.0.2.10\a_webdirector.htm)", true},
        {Command::WebDirector, "2", "", "iexplore", R"(http:\\192.0.2.10\a_webdirector.htm)", true},
        {Command::Ping, "0", "open", "ping", "192.0.2.10 /t", false},
        {Command::Ping, "1", "open", "ping", "192.0.2.10 /t", false},
        {Command::Ping, "2", "open", "ping", "192.0.2.10 /t", false},
    };
    for (const PageCase &c : cases) {
        SCOPED_TRACE(int(c.command));
        SCOPED_TRACE(c.modelCode);
        const auto r = web::request(c.command, kAddress, c.modelCode, &kWindow);
        // Must stop the test when no request came back, since the lines below dereference it.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->verb, c.verb);
        EXPECT_EQ(r->file, c.file);
        EXPECT_EQ(r->parameters, c.parameters);
        EXPECT_EQ(r->directory, "");
        EXPECT_EQ(r->showCommand, platform::SW_SHOW);
        // The same owner is passed for all rows, so the null for ping is the function's own
        // choice.
        EXPECT_EQ(r->owner, c.owned ? &kWindow : nullptr);
    }
}

TEST(PageAddress, AddressIsInsertedAsStored) {
    const std::string odd = " -x 'a\"b;c|d$(e)`f`&g ";
    EXPECT_EQ(web::request(Command::CameraSettings, odd, "2", nullptr)->file,
              "http://" + odd + "/index.html#TO=ADMIN-AV-VIDINPT");
    // The code "x" is no family, but ping never needs one.
    EXPECT_EQ(web::request(Command::Ping, odd, "x", nullptr)->parameters, odd + " /t");
}

TEST(PageAddress, UnknownModelCodeHasNoRemoteControlOrCameraPage) {
    // The code has to match as a whole: " 1" and "1x" are not read as 1, and the empty text does
    // not fall back to 0.
    for (const std::string code : {"3", "-1", "", "x", " 1", "1x"}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(web::request(Command::RemoteControl, kAddress, code, nullptr));
        EXPECT_FALSE(web::request(Command::CameraSettings, kAddress, code, nullptr));
        EXPECT_TRUE(web::request(Command::HomePage, kAddress, code, nullptr));
        EXPECT_TRUE(web::request(Command::WebDirector, kAddress, code, nullptr));
        EXPECT_TRUE(web::request(Command::Ping, kAddress, code, nullptr));
    }
}

} // namespace
