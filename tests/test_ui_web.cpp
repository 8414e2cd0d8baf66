// The main window's page and ping commands, with a recording shell.
#include "support/FormFixture.h"

#include <QAction>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
// Presses the main window's page and ping buttons and compares the launch requests that a
// recording shell collects, so no browser or ping starts. open() gives a window with an empty
// list, openWith() one with rows of name, address and model code. The buttons act on the selected
// device, which the grid's click handlers take from the current row. Messages to the user are
// recorded as well, because a command without a usable device or page may speak up or stay silent.
class WebCommands : public ::testing::Test, public FormFixture {};

const std::string bs = "\\";
} // namespace

TEST_F(WebCommands, EmptyListStartsNothingAndOnlyDoubleClickSays) {
    TForm1 &f = open();
    f.BitBtn3->click();
    f.BitBtn4->click();
    f.BitBtn5->click();
    f.BitBtn7->click();
    f.Ping2->trigger();
    EXPECT_TRUE(fake.messageBox.shown.empty());
    f.StringGrid1DblClick();
    EXPECT_EQ(fake.messageBox.shown, std::vector<std::string>{w("Добавьте в список устройство.")});
    EXPECT_TRUE(fake.shell.requests.empty());
}

TEST_F(WebCommands, EachButtonMakesOneRequestForTheSelectedDevice) {
    TForm1 &f = openWith({{"a", "192.0.2.1", "0"}, {"b", "192.0.2.10", "1"}});
    // Moving the current row selects nothing by itself; the click handler below does. Rows count
    // from 1 here, so row 2 is device "b".
    f.setCurrentRow(2);
    f.StringGrid1Click();
    f.BitBtn3->click();
    f.BitBtn4->click();
    f.BitBtn5->click();
    f.WebDir->click();
    const std::string page = "http:" + bs + bs + "192.0.2.10";
    // Model code 1 decides the names of the remote control and camera pages. Two commands name
    // iexplore as the program and pass the page as its parameter; the other two open the page
    // itself and have no parameters.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {page, ""},
        {"iexplore", page + bs + "a_remotecontrol.htm"},
        {page + bs + "a_cameras.htm", ""},
        {"iexplore", page + bs + "a_webdirector.htm"},
    };
    // Has to stop the test on a mismatch, since the loop indexes both lists.
    ASSERT_EQ(fake.shell.requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(fake.shell.requests[i].file, expected[i].first);
        EXPECT_EQ(fake.shell.requests[i].parameters, expected[i].second);
        EXPECT_EQ(fake.shell.requests[i].owner, &f);
    }
    EXPECT_TRUE(fake.messageBox.shown.empty());
}

TEST_F(WebCommands, PingWindowIsNotOwnedAndTakesTheAddressAsStored) {
    // Holds an option, quotes, shell metacharacters and a blank at the end. Nothing is trimmed or
    // quoted, so the expected line has two blanks before /t.
    const std::string hostile = "-c 1 a'b\"c;d|e$(f)`g` ";
    TForm1 &f = openWith({{"a", hostile, "2"}});
    f.BitBtn7->click();
    f.Ping2->trigger();
    ASSERT_EQ(fake.shell.requests.size(), 2u);
    for (const platform::ShellRequest &r : fake.shell.requests) {
        EXPECT_EQ(r.owner, nullptr);
        EXPECT_EQ(r.verb, "open");
        EXPECT_EQ(r.file, "ping");
        EXPECT_EQ(r.parameters, hostile + " /t");
    }
}

TEST_F(WebCommands, DoubleClickFirstSelectsTheClickedRow) {
    TForm1 &f =
        openWith({{"a", "192.0.2.1", "0"}, {"b", "192.0.2.2", "0"}, {"c", "192.0.2.3", "2"}});
    // With a filled list the first device starts out selected, so the 3 below can only come from
    // the double click.
    ASSERT_EQ(f.SelectedDevice, 1);
    f.setCurrentRow(3); // the row under the mouse, not yet a selection
    f.StringGrid1DblClick();
    EXPECT_EQ(f.SelectedDevice, 3);
    ASSERT_EQ(fake.shell.requests.size(), 1u);
    EXPECT_EQ(fake.shell.requests[0].file, "http:" + bs + bs + "192.0.2.3");
    EXPECT_EQ(fake.shell.requests[0].verb, "open");
}

TEST_F(WebCommands, WebDirShowsForHdxAndIsHarmlessAfterTheListEmptied) {
    TForm1 &f = openWith({{"a", "192.0.2.1", "1"}});
    f.StringGrid1Click();
    ASSERT_TRUE(f.WebDir->isVisibleTo(&f));
    // Removes the only device, which leaves a visible button with nothing to act on; its click
    // must then neither launch nor complain.
    f.BitBtn2Click(); // deleting does not hide it
    ASSERT_TRUE(f.WebDir->isVisibleTo(&f));
    f.WebDir->click();
    EXPECT_TRUE(fake.shell.requests.empty());
    EXPECT_TRUE(fake.messageBox.shown.empty());
}

TEST_F(WebCommands, UnknownModelCodeExplainsInsteadOfGuessingAPage) {
    // The other tests use codes 0 to 2; 7 matches no family, so the two commands whose page
    // depends on the model have none to open.
    TForm1 &f = openWith({{"a", "192.0.2.1", "7"}});
    f.BitBtn4Click();
    f.BitBtn5Click();
    EXPECT_TRUE(fake.shell.requests.empty());
    ASSERT_EQ(fake.messageBox.shown.size(), 2u);
    EXPECT_NE(fake.messageBox.shown[0].find(w("не распознана")), std::string::npos);
    f.BitBtn3Click(); // the home page and the ping do not depend on the model
    f.BitBtn7Click();
    EXPECT_EQ(fake.shell.requests.size(), 2u);
}
