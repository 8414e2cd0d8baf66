// How the Windows shell gets the launches: ShellExecuteW with the six
// arguments of the Windows-1251 program's ShellExecuteA, turned into UTF-16
// and otherwise unchanged. Nothing is opened or pinged for real.
#include "platform/Text.h"
#include "platform/WinShell.h"
#include "support/Fakes.h"
#include "web/PageAddress.h"

#include <gtest/gtest.h>
#include <vector>

using platform::ShellRequest;
using platform::WideShellCall;
using web::Command;

namespace {

const int kWindow = 0; // stands for the main window as owner
void *const kHandle = reinterpret_cast<void *>(0x1234);

struct Recorded {
    std::vector<WideShellCall> calls;
    platform::WinShell shell{
        [](const void *owner) { return owner == &kWindow ? kHandle : nullptr; },
        [this](const WideShellCall &c) { calls.push_back(c); }};
};

struct Case {
    Command command;
    std::string address, modelCode;
    WideShellCall expected;
};

TEST(WinShell, ArgumentsAreThePagesAndPingLinesInUtf16) {
    const std::wstring a = L"192.0.2.10";
    const Case cases[] = {
        {Command::HomePage, "192.0.2.10", "0", {kHandle, L"open", L"http:\\\\" + a, L"", L"", 5}},
        {Command::RemoteControl,
         "192.0.2.10",
         "1",
         {kHandle, L"", L"iexplore", L"http:\\\\" + a + L"\\a_remotecontrol.htm", L"", 5}},
        {Command::RemoteControl,
         "192.0.2.10",
         "2",
         {kHandle, L"open", L"http://" + a + L"/index.html#UID=12&TO=UTIL-TOOL-MON", L"", L"", 5}},
        {Command::CameraSettings,
         "192.0.2.10",
         "0",
         {kHandle, L"open", L"http:\\\\" + a + L"\\a_vidcamindex.htm", L"", L"", 5}},
        {Command::WebDirector,
         "192.0.2.10",
         "1",
         {kHandle, L"", L"iexplore", L"http:\\\\" + a + L"\\a_webdirector.htm", L"", 5}},
        {Command::Ping, "192.0.2.10", "1", {nullptr, L"open", L"ping", a + L" /t", L"", 5}},
        // Windows-1251 bytes of the list become the same letters in UTF-16.
        {Command::Ping,
         platform::w1251("хост.лок"),
         "0",
         {nullptr, L"open", L"ping", L"хост.лок /t", L"", 5}},
        // Inserted as stored: blanks and metacharacters stay, nothing is quoted.
        {Command::Ping,
         " -l 65500 \"x\"&y ",
         "0",
         {nullptr, L"open", L"ping", L" -l 65500 \"x\"&y  /t", L"", 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address + " " + c.modelCode);
        fakes::FakePlatform fake;
        Recorded r;
        r.shell.execute(*web::request(c.command, c.address, c.modelCode, &kWindow));
        ASSERT_EQ(r.calls.size(), 1u);
        EXPECT_TRUE(r.calls[0] == c.expected);
        EXPECT_TRUE(fake.messageBox.shown.empty());
    }
}

TEST(WinShell, MailLinkAndTextsWithANulByte) {
    fakes::FakePlatform fake;
    Recorded r;
    r.shell.execute({&kWindow, "open", "mailto:support@mirvale.example", "", "", 5});
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(r.calls[0] ==
                (WideShellCall{kHandle, L"open", L"mailto:support@mirvale.example", L"", L"", 5}));
    // The call would end the text at the NUL and open something else.
    r.shell.execute(*web::request(Command::Ping, std::string("192.0.2.10\0-f", 13), "0", nullptr));
    EXPECT_EQ(r.calls.size(), 1u);
    ASSERT_EQ(fake.messageBox.shown.size(), 1u);
    EXPECT_EQ(fake.messageBox.shown[0], platform::nulInAddressRefusal());
}

} // namespace
