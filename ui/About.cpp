/*
 * Builds the About dialog in two stages. The constructor sets only the window's frame, font and
 * place; ensureContent() makes the controls, either from the constructor or at the first show, and
 * a flag keeps it from making them twice. A click on the mail label goes through a stored callback
 * to MailLinkClick(), which passes the address to the platform's shell with the main window as
 * owner.
 */
#include "ui/About.h"

#include "platform/Platform.h"
#include "platform/Text.h"
#include "ui/Placement.h"
#include "ui/ProgramIcon.h"
#include "ui/Unit1.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

using platform::toDisplay;
using platform::w1251;

TAboutBox *AboutBox = nullptr;

namespace {
class ClickLabel : public QLabel {
  public:
    using QLabel::QLabel;
    std::function<void()> onClick;

  protected:
    void mouseReleaseEvent(QMouseEvent *e) override {
        // An empty callback is tested for because calling an empty std::function throws.
        if (e->button() == Qt::LeftButton && onClick)
            onClick();
    }
};
} // namespace

TAboutBox::TAboutBox(QWidget *parent, Content content) : QDialog(parent) {
    AboutBox = this;
    setWindowTitle(toDisplay(w1251("О программе...")));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    setFont(f);
    setFixedSize(298, 312);
    move(200, 108);
    placement::keepOnScreen(*this);
    if (content == Content::Now)
        ensureContent();
}

// show() and exec() both arrive here, so a box made with Content::Later has its controls before it
// first appears.
void TAboutBox::setVisible(bool visible) {
    if (visible)
        ensureContent();
    QDialog::setVisible(visible);
}

void TAboutBox::ensureContent() {
    if (m_built)
        return;
    m_built = true;

    auto *Panel1 = new QFrame(this);
    // 8 + 282 leaves 8 of the window's 298 pixels free on the right, matching the left margin.
    Panel1->setGeometry(8, 8, 282, 270);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(2);

    auto *ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName("ProgramIcon");
    ProgramIcon->setGeometry(8, 8, 65, 57);
    ProgramIcon->setPixmap(programIcon().pixmap(64, 64));
    ProgramIcon->setScaledContents(true);
    ProductName = new QLabel(QStringLiteral("Mirvale Program"), Panel1);
    ProductName->move(88, 16);
    Version = new QLabel(QStringLiteral("Version 1.4.2"), Panel1);
    Version->move(88, 40);

    auto *link = new ClickLabel(QStringLiteral("support@mirvale.example"), Panel1);
    link->move(150, 250);
    link->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline;"));
    link->setCursor(Qt::PointingHandCursor);
    link->onClick = [this] { MailLinkClick(); };
    MailLink = link;

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setGeometry(111, 283, 75, 25);
    // Enter presses this button and closes the box.
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutBox::MailLinkClick() {
    platform::ShellRequest r;
    r.owner = Form1;
    r.verb = "open";
    r.file = kSupportMail;
    r.showCommand = platform::SW_SHOW;
    platform::shell().execute(r);
}
