#include "support/FormFixture.h"
#include "ui/Unit2.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>

namespace {
class Editor : public ::testing::Test, public FormFixture {
  protected:
    std::unique_ptr<TForm2> form2;
    void SetUp() override {}
    void make() { form2 = std::make_unique<TForm2>(form.get()); }
    // Runs `act` while the modal dialog is shown; `act` ends it (Button1 or close box).
    void whileShown(const std::function<void()> &open, const std::function<void()> &act) {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            ran = true;
            act();
            if (form2->isVisible())
                form2->reject();
        });
        open();
        if (!ran) // the opener returned without showing the dialog
            QCoreApplication::processEvents();
    }
    void typeAndStore(const QString &name, const QString &address, int model) {
        form2->Edit2->setText(name);
        form2->Edit1->setText(address);
        form2->setItemIndex(model);
        form2->Button1Click();
    }
};
} // namespace

TEST_F(Editor, AddToEmptyList) {
    TForm1 &f = open();
    make();
    QString caption;
    QString address;
    whileShown([&] { f.BitBtn1Click(); },
               [&] {
                   caption = form2->Button1->text();
                   address = form2->Edit1->text();
                   typeAndStore("Room 1", "10.0.0.5", 1);
               });
    EXPECT_EQ(caption, QString::fromUtf8("Добавить"));
    EXPECT_EQ(address, "0.0.0.0");
    EXPECT_EQ(f.DeviceList.strings(),
              (std::vector<std::string>{"Room 1", "10.0.0.5", "1", "", "", ""}));
    EXPECT_EQ(f.cell(0, 1), "1");
    EXPECT_EQ(f.cell(1, 1), "10.0.0.5");
    EXPECT_EQ(f.cell(2, 1), "Room 1");
    EXPECT_EQ(f.label2Text(), w("Кол-во кодеков: ") + "1");
    EXPECT_FALSE(form2->isVisible());
}

TEST_F(Editor, RefusalsStoreNothingAndClose) {
    TForm1 &f = openWith({{"a", "1", "0"}});
    make();
    for (auto [name, address] :
         {std::pair<QString, QString>{"", "10.0.0.5"}, {"Room", "0.0.0.0"}}) {
        whileShown([&] { f.BitBtn1Click(); }, [&] { typeAndStore(name, address, 0); });
        EXPECT_EQ(f.DeviceCount(), 6);
        EXPECT_FALSE(form2->isVisible());
        EXPECT_TRUE(fake.messageBox.shown.empty());
    }
}

TEST_F(Editor, EditChangesModelAndKeepsTheRest) {
    TForm1 &f =
        openWith({{"a", "1.1.1.1", "0"}, {"hdx", "2.2.2.2", "1", "HDX 8000", "\x05pw", "r"}});
    make();
    f.setCurrentRow(2);
    f.StringGrid1Click();
    ASSERT_TRUE(f.WebDir->isVisibleTo(&f));
    f.setCell(3, 2, "Online");
    const std::string label = f.label2Text();
    int shownIndex = -1;
    QString caption;
    whileShown([&] { f.N3Click(); },
               [&] {
                   shownIndex = form2->itemIndex();
                   caption = form2->Button1->text();
                   typeAndStore("vs", "3.3.3.3", 0);
               });
    EXPECT_EQ(shownIndex, 1);
    EXPECT_EQ(caption, QString::fromUtf8("Изменить"));
    EXPECT_EQ(f.DeviceList.strings(),
              (std::vector<std::string>{"a", "1.1.1.1", "0", "", "", "", "vs", "3.3.3.3", "0",
                                        "HDX 8000", "\x05pw", "r"}));
    EXPECT_EQ(f.cell(1, 2), "3.3.3.3");
    EXPECT_EQ(f.cell(2, 2), "vs");
    EXPECT_EQ(f.cell(3, 2), "Online");
    EXPECT_EQ(f.label2Text(), label);
    EXPECT_TRUE(f.WebDir->isVisibleTo(&f)); // until the next selection
    EXPECT_EQ(form2->Button1->text(), QString::fromUtf8("Добавить"));
    EXPECT_EQ(form2->EditorMode, TForm2::Mode::Add);
}

TEST_F(Editor, EditThatEmptiesTheNameStoresNothing) {
    TForm1 &f = openWith({{"a", "1.1.1.1", "2"}});
    make();
    const auto before = f.DeviceList.strings();
    whileShown([&] { f.N3Click(); }, [&] { typeAndStore("", "9.9.9.9", 0); });
    EXPECT_EQ(f.DeviceList.strings(), before);
}

TEST_F(Editor, EditClosedByCloseBoxThenAddAppends) {
    TForm1 &f = openWith({{"a", "1.1.1.1", "2"}});
    make();
    whileShown([&] { f.N3Click(); },
               [&] {
                   form2->Edit2->setText("changed"); /* close box */
               });
    EXPECT_EQ(f.DeviceList.field(1, Name), "a");
    QString caption;
    int index = -1;
    whileShown([&] { f.BitBtn1Click(); },
               [&] {
                   caption = form2->Button1->text();
                   index = form2->itemIndex(); // carried over from the edit
                   typeAndStore("b", "2.2.2.2", index);
               });
    EXPECT_EQ(caption, QString::fromUtf8("Добавить"));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(f.DeviceCount(), 12);
    EXPECT_EQ(f.DeviceList.field(2, ModelCode), "2");
    EXPECT_EQ(f.SelectedDevice, 1);
}

TEST_F(Editor, ModelChoiceCarriesToNextOpening) {
    TForm1 &f = open();
    make();
    whileShown([&] { f.BitBtn1Click(); }, [&] { typeAndStore("x", "1.2.3.4", 2); });
    int index = -1;
    whileShown([&] { f.BitBtn1Click(); }, [&] { index = form2->itemIndex(); });
    EXPECT_EQ(index, 2);
}

TEST_F(Editor, EditOnEmptyListDoesNothing) {
    TForm1 &f = open();
    make();
    bool shown = false;
    QTimer::singleShot(0, [&] {
        shown = form2->isVisible();
        form2->reject();
    });
    f.N3Click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);
    EXPECT_EQ(form2->EditorMode, TForm2::Mode::Add);
}

TEST_F(Editor, TextOutsideWindows1251IsRefusedAndKept) {
    TForm1 &f = open();
    make();
    bool stillOpen = false;
    whileShown([&] { f.BitBtn1Click(); },
               [&] {
                   typeAndStore(QString::fromUtf8("Зал ☎"), "10.0.0.1", 0);
                   stillOpen = form2->isVisible();
               });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(fake.messageBox.shown.size(), 1u);
    EXPECT_EQ(f.DeviceCount(), 0);
}

TEST_F(Editor, CyrillicNameStoredAsWindows1251) {
    TForm1 &f = open();
    make();
    whileShown([&] { f.BitBtn1Click(); },
               [&] { typeAndStore(QString::fromUtf8("Зал"), "h.example", 0); });
    EXPECT_EQ(f.DeviceList.field(1, Name), "\xC7\xE0\xEB");
}
