// Dialogs made at start-up but filled later (once the main window is up) must
// be, when the user reaches them, what a dialog filled at once would be.
#include "console/ConsoleMode.h"
#include "support/Fakes.h"
#include "support/Wait.h"
#include "ui/About.h"
#include "ui/MsgForm.h"
#include "ui/TnEmulVT.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Everything a user can see of a window's controls.
QString look(QWidget *window) {
    QString out;
    QTextStream s(&out);
    s << window->size().width() << "x" << window->size().height() << " " << window->windowTitle()
      << "\n";
    for (QWidget *w : window->findChildren<QWidget *>()) {
        const QRect g = w->geometry();
        s << w->metaObject()->className() << " " << w->objectName() << " " << g.x() << "," << g.y()
          << "," << g.width() << "," << g.height() << " shown=" << w->isVisibleTo(window)
          << " enabled=" << w->isEnabled() << " hint=" << w->toolTip();
        if (auto *l = qobject_cast<QLabel *>(w))
            s << " text=" << l->text() << " pixmap=" << !l->pixmap().isNull();
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            s << " text=" << b->text() << " down=" << b->isChecked()
              << " icon=" << !b->icon().isNull();
        if (auto *e = qobject_cast<QLineEdit *>(w))
            s << " text=" << e->text();
        s << "\n";
    }
    return out;
}

class LaterContent : public ::testing::Test {
  protected:
    void SetUp() override {
        form = std::make_unique<TForm1>((dir.path() + "/codec.dat").toStdString());
        for (const char *s : {"Hall", "192.0.2.10", "1", "HDX 8000", "", ""})
            form->DeviceList.append(s);
        form->RebuildGrid();
    }
    fakes::FakePlatform fake;
    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;
};

} // namespace

TEST_F(LaterContent, ConsoleFilledWhenFirstShownLooksAsOneFilledAtOnce) {
    for (int mode : {ModeInfo, ModeMonitor, ModeReboot, ModeMessage, ModeRemote}) {
        SCOPED_TRACE(mode);
        ConsoleMode = mode;
        QString looks[2];
        for (Content content : {Content::Now, Content::Later}) {
            TSndTxtForm dlg(form.get(), nullptr, content);
            SndTxtForm = &dlg;
            dlg.BeforeConnect = [&] { dlg.TnEmulVT1->HostName = ""; };
            if (content == Content::Later) {
                EXPECT_EQ(dlg.Button1, nullptr); // nothing built before it is needed
            }
            dlg.show();
            looks[int(content)] = look(&dlg);
            dlg.done(0);
            SndTxtForm = nullptr;
        }
        EXPECT_EQ(looks[0], looks[1]);
    }
}

TEST_F(LaterContent, EditorAndAboutBoxFilledWhenFirstOpened) {
    QString looks[2];
    for (Content content : {Content::Now, Content::Later}) {
        TForm2 editor(form.get(), content);
        QTimer::singleShot(0, [&] {
            looks[int(content)] = look(&editor);
            editor.done(0);
        });
        editor.OpenForEdit();
    }
    EXPECT_EQ(looks[0], looks[1]);
    EXPECT_TRUE(looks[1].contains("text=Hall"));

    for (Content content : {Content::Now, Content::Later}) {
        TAboutBox about(form.get(), content);
        QTimer::singleShot(0, [&] {
            looks[int(content)] = look(&about);
            about.done(0);
        });
        about.exec();
    }
    EXPECT_EQ(looks[0], looks[1]);
    EXPECT_TRUE(looks[1].contains("Version 1.4.2"));
}
