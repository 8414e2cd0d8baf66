/*
 * Runs GoogleTest cases against a real form, from reading the device list file, through clicks,
 * wheel steps and direct edits, to the save at closing. A case puts files in place, opens the
 * form, acts on it, closes it and compares grid cells, the label, recorded message boxes and file
 * bytes. Content must be on disk before the form opens, since that is when it is read. Injected
 * file faults last as long as their object lives, so inner blocks limit them to the one step meant
 * to fail. Recorded messages pile up until a case clears them, which the multi-step cases do
 * between phases.
 */
#include "support/FaultyFileSystem.h"
#include "support/FormFixture.h"

#include "registry/CodecFile.h"

#include "ui/GridModel.h"
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QTableView>
#include <QToolButton>
#include <QWheelEvent>
#include <functional>
#include <gtest/gtest.h>

namespace {
// GoogleTest builds a new fixture object for each case, so the form, the file name and the
// recorded messages do not carry over from one case to the next. Cases that loop reuse a single
// object and must reset these themselves.
class MainWindow : public ::testing::Test, public FormFixture {};

// Reads one grid column from top to bottom. Row 0 is the header, so device rows start at 1 and a
// grid with two devices has a row count of 3.
std::vector<std::string> column(TForm1 &f, int col) {
    std::vector<std::string> out;
    for (int r = 1; r < f.gridRowCount(); ++r)
        out.push_back(f.cell(col, r));
    return out;
}
} // namespace

TEST_F(MainWindow, StartWithoutFileShowsOneEmptyRowAndWritesNothing) {
    TForm1 &f = open();
    // The header plus one blank row: the blank row stays even though the list has no device, so
    // the row count cannot tell whether the list is empty.
    EXPECT_EQ(f.gridRowCount(), 2);
    EXPECT_FALSE(f.HasDevices());
    // With no file the label stays blank. A file that exists but is empty gives a count of 0
    // instead, as the EmptyFileShowsZeroCount case checks.
    EXPECT_EQ(f.label2Text(), "");
    EXPECT_EQ(f.SelectedDevice, 1);
    EXPECT_FALSE(f.WebDir->isVisibleTo(&f));
    close();
    EXPECT_FALSE(codecExists());
}

TEST_F(MainWindow, LoadFillsGridAndLabel) {
    TForm1 &f = openWith({{"First", "10.0.0.1", "0"}, {"Second", "10.0.0.2", "1"}});
    // DeviceCount gives the number of strings, not devices. A device takes six strings, so two
    // devices make 12, while the label below says 2.
    EXPECT_EQ(f.DeviceCount(), 12);
    EXPECT_EQ(column(f, 0), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(column(f, 1), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(column(f, 2), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(f.label2Text(), w("Всего устройств: ") + "2");
    // Header texts and widths.
    EXPECT_EQ(f.grid->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(),
              QString::fromUtf8("Название"));
    EXPECT_EQ(f.StringGrid1->columnWidth(0), 20);
    EXPECT_EQ(f.StringGrid1->columnWidth(3), 60);
}

TEST_F(MainWindow, EmptyFileShowsZeroCount) {
    writeCodec("");
    TForm1 &f = open();
    EXPECT_FALSE(f.HasDevices());
    EXPECT_EQ(f.label2Text(), w("Всего устройств: ") + "0");
}

TEST_F(MainWindow, LoadAndSaveRoundTripInCrLf) {
    // Bare line feeds are accepted on reading, and the save writes CR LF. The two empty fields at
    // the end of the record must survive as empty lines.
    writeCodec("A\n1.1.1.1\n1\nHDX\n\n\n");
    open();
    close();
    EXPECT_EQ(readCodec(), "A\r\n1.1.1.1\r\n1\r\nHDX\r\n\r\n\r\n");
}

TEST_F(MainWindow, PartialRecordIsKeptAndReported) {
    // Seven lines: one full record of six and the name of a second device. The second record is
    // filled up to six strings, which gives the 12 expected below, and the user gets one message
    // that names the file.
    writeCodec("A\r\n1.1.1.1\r\n0\r\n\r\n\r\n\r\nB\r\n");
    TForm1 &f = open();
    EXPECT_EQ(f.DeviceCount(), 12);
    ASSERT_EQ(fake.messageBox.shown.size(), 1u);
    EXPECT_NE(fake.messageBox.shown[0].find("codec.dat"), std::string::npos);
}

TEST_F(MainWindow, SelectionSetsHintAndWebDir) {
    // The third field decides whether WebDir is shown: device 3 has "1" and shows it, device 2 has
    // "2" and hides it.
    TForm1 &f = openWith({{"a", "1", "0"}, {"b", "2", "2"}, {"c", "3", "1"}, {"d", "4", "0"}});
    f.DeviceList.setField(3, ModelText, "HDX 8000");
    f.setCurrentRow(3);
    f.StringGrid1Click();
    EXPECT_EQ(f.SelectedDevice, 3);
    EXPECT_EQ(f.gridHint(), w("Выбран кодек: ") + "c HDX 8000");
    EXPECT_TRUE(f.gridHintOn());
    EXPECT_TRUE(f.WebDir->isVisibleTo(&f));
    f.setCurrentRow(2);
    f.StringGrid1Click();
    EXPECT_EQ(f.gridHint(), w("Выбран кодек: ") + "b "); // empty model text: ends in a blank
    EXPECT_FALSE(f.WebDir->isVisibleTo(&f));
}

TEST_F(MainWindow, KeyboardMoveOfCurrentRowSelects) {
    TForm1 &f = openWith({{"a", "1", "0"}, {"b", "2", "1"}});
    // Changes the current index without calling StringGrid1Click, so the form has to follow the
    // selection itself. Model rows count from 0 and leave out the header, so model row 1 is device
    // 2.
    f.StringGrid1->selectionModel()->setCurrentIndex(
        f.grid->index(1, 0), QItemSelectionModel::ClearAndSelect); // as the arrow keys do
    EXPECT_EQ(f.SelectedDevice, 2);
}

TEST_F(MainWindow, WheelMovesAndSelectsTypingAndTabDoNot) {
    TForm1 &f = openWith({{"a", "1", "0"}, {"b", "2", "1"}, {"c", "3", "0"}});
    f.show();
    // Qt gives wheel angles in eighths of a degree, 120 for a usual notch, and negative values
    // scroll down. The event goes to the viewport because a scroll area takes its wheel input
    // there.
    auto wheel = [&](int dy) {
        QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(f.StringGrid1->viewport(), &e);
    };
    wheel(-120); // one notch down
    EXPECT_EQ(f.currentRow(), 2);
    EXPECT_EQ(f.SelectedDevice, 2);
    EXPECT_TRUE(f.WebDir->isVisibleTo(&f));
    wheel(-60);
    EXPECT_EQ(f.SelectedDevice, 2); // half a notch is not a row yet
    // The two halves add up to -120 and move from row 2 to row 3. The full notch that follows has
    // no row left to go to.
    wheel(-60);
    wheel(-120);
    EXPECT_EQ(f.SelectedDevice, 3); // and the last row stops it
    // Three notches up from row 3 would lead to row 0, the header, so the move must stop at row 1.
    wheel(360);
    EXPECT_EQ(f.SelectedDevice, 1);
    // By default a Qt item view searches for typed text and moves to the next cell on Tab. Neither
    // may change the current row here.
    for (auto key : {Qt::Key_C, Qt::Key_Tab}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_C ? "c" : "\t");
        QCoreApplication::sendEvent(f.StringGrid1, &press);
        EXPECT_EQ(f.currentRow(), 1);
    }
    // No maximize: the buttons are chosen, not the platform's defaults.
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
    // With this hint set, Qt takes the title bar buttons from the flags given instead of adding
    // its default ones.
    EXPECT_TRUE(f.windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
}

TEST_F(MainWindow, EmptyListCommandsDoNothingButClickSays) {
    TForm1 &f = open();
    f.StringGrid1Click();
    EXPECT_EQ(fake.messageBox.shown, std::vector<std::string>{w("Добавьте в список устройство.")});
    EXPECT_EQ(f.SelectedDevice, 1);
    // Commands on an empty list return without a message. The count stays at the one message from
    // the click above, and the label stays blank because nothing refreshes it.
    f.BitBtn2Click();
    f.N3Click();
    f.SortGridClick();
    EXPECT_EQ(fake.messageBox.shown.size(), 1u);
    EXPECT_EQ(f.DeviceCount(), 0);
    EXPECT_EQ(f.label2Text(), "");
}

TEST_F(MainWindow, DeleteMiddleDeviceMovesRowsUpWithStatus) {
    TForm1 &f = openWith({{"a", "1", "0"}, {"b", "2", "0"}, {"c", "3", "0"}});
    // Statuses live in grid column 3 and are not part of the list. Giving b and c different ones
    // shows whose status remains once row 2 is gone.
    f.setCell(3, 2, "Online");
    f.setCell(3, 3, "Offline");
    f.setCurrentRow(2);
    f.StringGrid1Click();
    f.BitBtn2Click();
    EXPECT_EQ(column(f, 0), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(column(f, 2), (std::vector<std::string>{"a", "c"}));
    // The status "Offline" moved up with c, and "Online" went away with b. Leaving the statuses in
    // place would show c as "Online".
    EXPECT_EQ(column(f, 3), (std::vector<std::string>{"", "Offline"}));
    // The selection keeps its row number, so it now points to c, the device that moved into the
    // gap.
    EXPECT_EQ(f.SelectedDevice, 2);
    EXPECT_EQ(f.currentRow(), 2);
    EXPECT_EQ(f.DeviceList.strings(),
              (std::vector<std::string>{"a", "1", "0", "", "", "", "c", "3", "0", "", "", ""}));
    EXPECT_EQ(f.label2Text(), w("Всего устройств: ") + "2");
    EXPECT_TRUE(codecExists()); // the file waits for the end of the run
}

TEST_F(MainWindow, DeleteOnlyDeviceErasesFileAtOnce) {
    TForm1 &f = openWith({{"a", "1", "0"}});
    f.setCell(3, 1, "Online");
    f.BitBtn2Click();
    EXPECT_FALSE(f.HasDevices());
    // Deleting the last remaining device clears its name but leaves the status cell as it was,
    // unlike a deletion from the middle, where statuses move with their rows.
    EXPECT_EQ(f.cell(3, 1), "Online");
    EXPECT_EQ(f.cell(2, 1), "");
    EXPECT_FALSE(codecExists());
    EXPECT_EQ(f.label2Text(), w("Всего устройств: ") + "0");
    // Closing with an empty list must not create the file again after it was erased.
    close();
    EXPECT_FALSE(codecExists());
}

// Names compare byte by byte, so capitals come before small letters and a shorter name before a
// longer one that starts with it. Ё comes before Я: in Windows-1251 they are A8 and DF, and я is
// FF. UTF-8 gives the same order.
TEST_F(MainWindow, SortIsByteOrderAndKeepsNumbersAndStatus) {
    // The vectors run in parallel: names[i] and addresses[i] make up one device. The addresses
    // differ within a case, so they show which device landed where even if names are equal. With B
    // first, B second and A, exchanging A with the first B gives A, B second, B first.
    struct Case {
        std::vector<std::string> names, addresses, sortedNames, sortedAddresses;
    } cases[] = {
        {{"b", "A", "a"}, {"1", "2", "3"}, {"A", "a", "b"}, {"2", "3", "1"}},
        // Equal names: the exchange order puts the second B before the first.
        {{"B", "B", "A"}, {"first", "second", "a"}, {"A", "B", "B"}, {"a", "second", "first"}},
        // Digits, Latin, capital Cyrillic, Ё, small Cyrillic.
        {{w("я"), w("Я"), "z", "1", w("Ё")},
         {"1", "2", "3", "4", "5"},
         {"1", "z", w("Ё"), w("Я"), w("я")},
         {"4", "3", "5", "2", "1"}},
        {{"ab", "a"}, {"1", "2"}, {"a", "ab"}, {"2", "1"}},
    };
    for (const Case &c : cases) {
        std::vector<std::vector<std::string>> devs;
        for (std::size_t i = 0; i < c.names.size(); ++i)
            devs.push_back({c.names[i], c.addresses[i], "0"});
        TForm1 &f = openWith(devs);
        // In every case another device ends up in row 1, yet the status and the row number must
        // stay there: sorting moves names and addresses, not these two columns.
        f.setCell(3, 1, "Online");
        f.SortGridClick();
        EXPECT_EQ(column(f, 2), c.sortedNames);
        EXPECT_EQ(column(f, 1), c.sortedAddresses);
        EXPECT_EQ(f.cell(0, 1), "1");
        EXPECT_EQ(f.cell(3, 1), "Online");
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            // The list is checked as well as the grid, because the list is what gets saved.
            // Devices count from 1 here, hence the added 1.
            EXPECT_EQ(f.DeviceList.field(int(i) + 1, Name), c.sortedNames[i]);
            EXPECT_EQ(f.DeviceList.field(int(i) + 1, Address), c.sortedAddresses[i]);
        }
        close();
    }
}

TEST_F(MainWindow, ModelTextReachesFileOnlyAtEnd) {
    TForm1 &f = openWith({{"a", "1", "1"}});
    const std::string before = readCodec();
    // The line break inside the text is deliberate: the file has one field per line, so this field
    // must be written in a form that parses back to the same string.
    f.DeviceList.setField(1, ModelText, "HDX\r\n9000");
    EXPECT_EQ(readCodec(), before);
    close();
    // Index 3 is the fourth of the six strings of the first device, the model text.
    EXPECT_EQ(codecfile::parse(readCodec())[3], "HDX\r\n9000");
}

// A name of 250 characters fits the usual limit of 255 bytes, but a longer one derived from it may
// not. That must lead to writing the file itself, with no message and no rescue copy, since the
// save still succeeds.
TEST_F(MainWindow, NoRoomForATemporaryFileNameSavesInPlace) {
    // A name at the length limit leaves no room for the temporary file beside it.
    codecName = std::string(250, 'c');
    TForm1 &f = openWith({{"a", "1", "0"}});
    f.DeviceList.setField(1, ModelText, "HDX 8000");
    close();
    EXPECT_EQ(fake.messageBox.shown, std::vector<std::string>{});
    EXPECT_EQ(readCodec(), "a\r\n1\r\n0\r\nHDX 8000\r\n\r\n\r\n");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(rescuePath())));
}

// The rescue copy lies in the user's home folder, named after the file's path
// in UTF-8, whatever the names (a user folder in Cyrillic, as on Russian
// Windows desktops; a file name in Cyrillic): the message names it, the next
// start takes it, and the save that then works removes it.
TEST_F(MainWindow, FailedSaveNamesBothFilesAndTheNextStartTakesTheRescueCopy) {
    for (const char *name : {"codec.dat", "список.dat"}) {
        SCOPED_TRACE(name);
        codecName = name;
        // Both rounds share one fixture, so messages from the first would otherwise be counted in
        // the second.
        fake.messageBox.shown.clear();
        openWith({{"a", "1", "0"}});
        const std::string before = readCodec();
        form->DeviceList.setField(1, ModelText, "HDX 8000");
        // Taken from the list before closing, since the form may not be used afterwards. It
        // differs from the file's content by the model text, so the two comparisons below tell an
        // untouched file from a complete copy.
        const std::string saved = codecfile::serialize(form->DeviceList.strings());
        {
            fakes::FaultyFileSystem files; // a folder and a codec.dat the user may not write
            // Both ways to save have to fail: creating a new file beside the old one, and opening
            // the old one to rewrite it. If just the first failed, the save would go through in
            // place and no rescue copy would be needed.
            files.failSteps = {std::string("createBeside ") + name,
                               std::string("openExisting ") + name};
            close();
        }
        ASSERT_EQ(fake.messageBox.shown.size(), 1u);
        EXPECT_EQ(fake.messageBox.shown[0], w("Не удалось записать файл ") + shown(codecPath()) +
                                                ": Permission denied (injected)." +
                                                w(" Список сохранён в файл ") +
                                                shown(rescuePath()) + ".");
        EXPECT_EQ(readCodec(), before);
        EXPECT_EQ(readFile(rescuePath()), saved);

        fake.messageBox.shown.clear();
        // The faults ended with the block above, so this start can read both files, and the next
        // close can save normally.
        TForm1 &f = open();
        EXPECT_EQ(f.DeviceList.field(1, ModelText), "HDX 8000");
        EXPECT_EQ(f.label2Text(), w("Всего устройств: ") + "1");
        EXPECT_EQ(fake.messageBox.shown,
                  std::vector<std::string>{
                      w("Последнее сохранение списка в файл ") + shown(codecPath()) +
                      w(" не завершилось. Список загружен из файла ") + shown(rescuePath()) + "."});
        close();
        EXPECT_EQ(readCodec(), saved);
        EXPECT_FALSE(exists(rescuePath()));
    }
}

namespace {
const std::string kOneDevice = "a\r\n1\r\n0\r\nHDX 8000\r\n\r\n\r\n";
// Two records of 15 bytes each, 30 in total. It serves as a hand-edited file and as the size of a
// file whose shortening failed.
const std::string kTwoDevices = "a\r\n1\r\n0\r\n\r\n\r\n\r\nb\r\n2\r\n0\r\n\r\n\r\n\r\n";
} // namespace

// A rescue copy is taken only while codec.dat still holds what it held when
// the copy was made. Otherwise (codec.dat changed by another route since: a
// hand edit, a restore, a colleague; or no word on that, as with a copy from
// an older version) codec.dat is what the window shows and keeps, the copy is
// kept under a name of its own, and the message says which file holds what.
TEST_F(MainWindow, RescueCopyIsNotTakenOverACodecDatThatMayBeNewer) {
    // The note beside the rescue copy, with ".base" added to its name, ties the copy to what the
    // codec file held. A changed file, a missing note and a copy that no longer fits its note must
    // all make the codec file win. The first gives a different reason in the message than the
    // other two.
    struct Case {
        const char *what;
        std::function<void(FormFixture &)> after; // what happens after the failed save
        const char *why;
        std::string list; // what the next start shows and keeps
    } cases[] = {
        {"codec.dat edited by hand", [](FormFixture &t) { t.writeCodec(kTwoDevices); },
         ", а после этого файл изменён.", kTwoDevices},
        {"a copy from an older version, which writes no note",
         [](FormFixture &t) { QFile::remove(QString::fromStdString(t.rescuePath() + ".base")); },
         ", и неизвестно, изменялся ли файл после этого.", "a\r\n1\r\n0\r\n\r\n\r\n\r\n"},
        {"the copy rewritten by an older version after the note",
         [](FormFixture &t) { t.writeFile(t.rescuePath(), "c\r\n3\r\n0\r\n\r\n\r\n\r\n"); },
         ", и неизвестно, изменялся ли файл после этого.", "a\r\n1\r\n0\r\n\r\n\r\n\r\n"},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The rescue path follows from the codec path, so a new name per round (codec1.dat,
        // codec2.dat, codec3.dat) keeps the files set aside in one round from meeting those of the
        // next.
        codecName = "codec" + std::to_string(++round) + ".dat";
        openWith({{"a", "1", "0"}});
        form->DeviceList.setField(1, ModelText, "HDX 8000");
        {
            fakes::FaultyFileSystem files;
            files.failSteps = {"createBeside " + codecName, "openExisting " + codecName};
            close();
        }
        c.after(*this);
        // Read after the step above, because the third case rewrites the copy. What is set aside
        // must be the copy as the next start finds it.
        const std::string copy = readFile(rescuePath());
        const std::string kept = rescuePath() + ".kept";

        fake.messageBox.shown.clear();
        open();
        EXPECT_EQ(codecfile::serialize(form->DeviceList.strings()), c.list);
        EXPECT_EQ(fake.messageBox.shown,
                  std::vector<std::string>{
                      w("Последнее сохранение списка в файл ") + shown(codecPath()) +
                      w(" не завершилось") + w(c.why) + w(" Список загружен из файла ") +
                      shown(codecPath()) +
                      w("; список, который тогда не удалось сохранить, оставлен в файле ") +
                      shown(kept) + "."});
        // This save writes the list from the codec file. The list that was not saved earlier must
        // still be there under the name ending in ".kept", while the plain rescue path is free
        // again.
        close();
        EXPECT_EQ(readCodec(), c.list);
        EXPECT_EQ(readFile(kept), copy);
        EXPECT_FALSE(exists(rescuePath()));
    }
}

// Where a rewrite in place was cut short, codec.dat is half new, half old: the
// rescue copy is the list, and what codec.dat held is kept in case it was
// changed after.
TEST_F(MainWindow, RewriteInPlaceCutShortTakesTheCopyAndKeepsWhatTheFileHeld) {
    openWith({{"a", "1", "0"}, {"b", "2", "0"}});
    // The new list takes 15 bytes and the old one 30. The grid is rebuilt because the list was
    // replaced directly, not through the window.
    form->DeviceList.assign({"c", "3", "0", "", "", ""});
    form->RebuildGrid();
    {
        fakes::FaultyFileSystem files; // the folder takes no new file, the cut fails
        files.failSteps = {"createBeside codec.dat", "truncate codec.dat"};
        close();
    }
    const std::string torn = readCodec();
    // The length is still 30 because cutting the file to the new length failed. A file of 15 bytes
    // would mean that the case had not produced the torn state it is about.
    ASSERT_EQ(torn.size(), kTwoDevices.size());
    // Here the codec file's content is set aside and the rescue copy is loaded, the reverse of the
    // case with ".kept". A file torn by the save itself must not count as a newer edit.
    const std::string previous = rescuePath() + ".previous";

    fake.messageBox.shown.clear();
    TForm1 &f = open();
    EXPECT_EQ(f.DeviceList.field(1, Name), "c");
    EXPECT_EQ(fake.messageBox.shown,
              std::vector<std::string>{
                  w("Последнее сохранение списка в файл ") + shown(codecPath()) +
                  w(" не завершилось. Список загружен из файла ") + shown(rescuePath()) +
                  w("; то, что было в файле ") + shown(codecPath()) + w(", сохранено в файле ") +
                  shown(previous) + "."});
    close();
    EXPECT_EQ(readCodec(), "c\r\n3\r\n0\r\n\r\n\r\n\r\n");
    EXPECT_EQ(readFile(previous), torn);
    EXPECT_FALSE(exists(rescuePath()));
}

TEST_F(MainWindow, MessagesNameFilesInWindows1251) {
    codecName = "список.dat"; // UTF-8 on disk, as this system names files
    openWith({{"a", "1", "0"}});
    // This stays in force to the end of the case, which does not open the form again.
    fakes::FaultyFileSystem files;
    files.failSteps = {"createBeside список.dat", "openExisting список.dat"};
    close();
    ASSERT_EQ(fake.messageBox.shown.size(), 1u);
    // The colon directly after the name is where the error text starts, so the match requires the
    // file name to be complete up to its end.
    EXPECT_NE(fake.messageBox.shown[0].find(w("список.dat: ")), std::string::npos);
}

TEST_F(MainWindow, RescueCopyThatEqualsTheFileIsDroppedSilently) {
    writeCodec("a\r\n1\r\n0\r\n\r\n\r\n\r\n");
    // This copy has no note beside it, but with equal content it does not matter which file is
    // newer. It is removed during the start, before any save.
    writeFile(rescuePath(), readCodec());
    TForm1 &f = open();
    EXPECT_EQ(f.label2Text(), w("Всего устройств: ") + "1");
    EXPECT_EQ(fake.messageBox.shown, std::vector<std::string>{});
    EXPECT_FALSE(exists(rescuePath()));
}

// If the file cannot be removed, it is cut to zero bytes instead. For the list this means the same
// as no device, so there is no message and the label goes to 0.
TEST_F(MainWindow, DeleteOnlyDeviceWhereTheFolderKeepsItsFilesEmptiesTheFile) {
    TForm1 &f = openWith({{"a", "1", "0"}});
    {
        fakes::FaultyFileSystem files;
        files.failSteps = {"remove codec.dat"};
        f.BitBtn2Click();
    }
    EXPECT_EQ(fake.messageBox.shown, std::vector<std::string>{});
    EXPECT_EQ(f.label2Text(), w("Всего устройств: ") + "0");
    EXPECT_TRUE(codecExists());
    EXPECT_EQ(readCodec(), "");
    close();
    EXPECT_EQ(readCodec(), "");
    // Zero bytes load as an empty list.
    EXPECT_FALSE(open().HasDevices());
    EXPECT_EQ(form->label2Text(), w("Всего устройств: ") + "0");
}

TEST_F(MainWindow, FailedEraseSaysSoAndLeavesTheCount) {
    TForm1 &f = openWith({{"a", "1", "0"}});
    const std::string before = readCodec();
    {
        fakes::FaultyFileSystem files;
        // Removing the file and opening it to empty it both have to fail before the user is told.
        files.failSteps = {"remove codec.dat", "openExisting codec.dat"};
        f.BitBtn2Click();
    }
    EXPECT_EQ(fake.messageBox.shown,
              std::vector<std::string>{w("Не удалось удалить файл ") + shown(codecPath()) +
                                       ": Permission denied (injected)"});
    EXPECT_FALSE(f.HasDevices());
    // The device has left the list in memory, but the label still says 1, matching the file that
    // could not be changed.
    EXPECT_EQ(f.label2Text(), w("Всего устройств: ") + "1");
    EXPECT_EQ(readCodec(), before);
}

TEST_F(MainWindow, UnreadableFileIsMovedAsideNeverErased) {
    writeCodec("a\r\n1\r\n0\r\n\r\n\r\n\r\n");
    {
        fakes::FaultyFileSystem files;
        files.failSteps = {"read codec.dat"};
        open();
    }
    ASSERT_EQ(fake.messageBox.shown.size(), 1u);
    // One device is put in so that the delete button takes the path that erases the file at once.
    // Since the file was not read at the start, erasing must move it to another name and keep its
    // bytes.
    form->DeviceList.assign({"b", "2", "0", "", "", ""});
    form->RebuildGrid();
    form->BitBtn2Click();
    EXPECT_FALSE(codecExists());
    EXPECT_EQ(readFile(codecPath() + ".unreadable"), "a\r\n1\r\n0\r\n\r\n\r\n\r\n");
}

TEST_F(MainWindow, UnreadableFileThatCannotBeMovedAsideIsNotOverwritten) {
    writeCodec("a\r\n1\r\n0\r\n\r\n\r\n\r\n");
    fakes::FaultyFileSystem files; // a read error, in a folder that keeps its files
    // The save may not replace a file whose content was not read, unless that file can first be
    // moved aside. With the move failing too, the new list has to go to the rescue copy and the
    // codec file stays as it was.
    files.failSteps = {"read codec.dat", "moveNew codec.dat.unreadable"};
    open();
    form->DeviceList.assign({"b", "2", "0", "", "", ""});
    form->RebuildGrid();
    // Drops the message about the failed read at the start, so that the comparison below sees what
    // closing reports.
    fake.messageBox.shown.clear();
    close();
    EXPECT_EQ(fake.messageBox.shown,
              std::vector<std::string>{w("Не удалось сохранить файл ") + shown(codecPath()) +
                                       ": Input/output error (injected)." +
                                       w(" Список сохранён в файл ") + shown(rescuePath()) + "."});
    EXPECT_EQ(readCodec(), "a\r\n1\r\n0\r\n\r\n\r\n\r\n");
    EXPECT_EQ(readFile(rescuePath()), "b\r\n2\r\n0\r\n\r\n\r\n\r\n");
}

// Each file that could not be read is kept under a name of its own, which
// the message gives: a second one never replaces the first.
TEST_F(MainWindow, UnreadableFilesAreKeptUnderFreeNamesNeverReplaced) {
    const std::string lists[] = {"a\r\n1\r\n0\r\n\r\n\r\n\r\n", "b\r\n2\r\n0\r\n\r\n\r\n\r\n"};
    const std::string kept[] = {codecPath() + ".unreadable", codecPath() + ".unreadable.2"};
    // The first round takes the plain ".unreadable" name. In the second that name is in use, so
    // the next free one ends in ".2". Both contents are compared after the loop, which would
    // reveal a replacement.
    for (int i = 0; i < 2; ++i) {
        writeCodec(lists[i]);
        {
            fakes::FaultyFileSystem files;
            files.failSteps = {"read codec.dat"};
            open();
        }
        form->DeviceList.assign({"new", "9", "0", "", "", ""});
        form->RebuildGrid();
        // The unread codec file gets its new name when the list is saved, so the message that
        // gives this name comes on closing, not on opening.
        fake.messageBox.shown.clear();
        close();
        EXPECT_EQ(fake.messageBox.shown,
                  std::vector<std::string>{
                      w("Файл ") + shown(codecPath()) +
                      w(", который не удалось прочитать при запуске, оставлен под именем ") +
                      shown(kept[i]) + "."});
        EXPECT_EQ(readCodec(), "new\r\n9\r\n0\r\n\r\n\r\n\r\n");
    }
    EXPECT_EQ(readFile(kept[0]), lists[0]);
    EXPECT_EQ(readFile(kept[1]), lists[1]);

    // The same for rescue copies that cannot be read, at the start.
    const std::string keptCopies[] = {rescuePath() + ".unreadable", rescuePath() + ".unreadable.2"};
    for (int i = 0; i < 2; ++i) {
        writeFile(rescuePath(), lists[i]);
        fake.messageBox.shown.clear();
        {
            fakes::FaultyFileSystem files;
            // Gives the long rescue path a short label, which the failing step on the next line
            // then uses.
            files.names[rescuePath()] = "rescue";
            files.failSteps = {"read rescue"};
            open();
        }
        // An unread rescue copy is moved aside during the start, so a single message reports both
        // the read error and the new name.
        EXPECT_EQ(fake.messageBox.shown,
                  std::vector<std::string>{w("Ошибка чтения файла ") + shown(rescuePath()) +
                                           ": Input/output error (injected)." +
                                           w(" Файл оставлен под именем ") + shown(keptCopies[i]) +
                                           "."});
        close();
    }
    EXPECT_EQ(readFile(keptCopies[0]), lists[0]);
    EXPECT_EQ(readFile(keptCopies[1]), lists[1]);
}

TEST_F(MainWindow, WindowWidthIsFixed) {
    TForm1 &f = open();
    f.show();
    f.resize(600, 400);
    EXPECT_EQ(f.width(), 389);
    EXPECT_EQ(f.client->width(), 389);
    // 207 is the client height the layout is based on, and all extra height goes to the grid. At a
    // client height of 307, grow is 100, the grid is 250 high and the label sits at 265.
    const int grow = f.client->height() - 207;
    EXPECT_GT(grow, 0);
    EXPECT_EQ(f.StringGrid1->height(), 150 + grow);
    EXPECT_EQ(f.Label2->y(), 165 + grow);
}

TEST_F(MainWindow, StayOnTopFollowsSpeedButton) {
    TForm1 &f = open();
    // Setting the button changes its state but does not count as a click in Qt, so the handler is
    // called separately. It takes the new window flag from the button's state, and both directions
    // are checked.
    f.SpeedButton1->setChecked(true);
    f.SpeedButton1Click();
    EXPECT_TRUE(f.windowFlags() & Qt::WindowStaysOnTopHint);
    f.SpeedButton1->setChecked(false);
    f.SpeedButton1Click();
    EXPECT_FALSE(f.windowFlags() & Qt::WindowStaysOnTopHint);
}
