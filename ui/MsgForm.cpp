#include "ui/MsgForm.h"

#include "console/ConsoleMode.h"
#include "console/ReplyParser.h"
#include "console/Scramble.h"
#include "platform/Platform.h"
#include "platform/Text.h"
#include "ui/TnEmulVT.h"
#include "ui/Unit1.h"

#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QValidator>
#include <algorithm>
#include <utility>

using platform::toDisplay;
using platform::w1251;

TSndTxtForm *SndTxtForm = nullptr;

namespace {

const char *const kPlaceholder = "English only!!!";
const QColor kMaroon(0x80, 0x00, 0x00);

void fit(QLabel *label) {
    if (label->wordWrap())
        label->resize(label->width(), std::max(13, label->heightForWidth(label->width())));
    else
        label->adjustSize();
}

QLabel *makeLabel(QWidget *parent, const char *name, int left, int top, int width, int height,
                  const std::string &text) {
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText); // endpoint replies are shown, never interpreted
    label->setGeometry(left, top, width, height);
    setCaption(label, text);
    return label;
}

void setColor(QLabel *label, const QColor &color) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

void resetColor(QLabel *label) {
    label->setPalette(QPalette());
}

void setButtonText(QAbstractButton *button, const std::string &bytes) {
    button->setText(toDisplay(bytes));
}

void moveTop(QWidget *w, int top) {
    w->move(w->x(), top);
}
void moveLeft(QWidget *w, int left) {
    w->move(left, w->y());
}

bool hasLineBreak(const std::string &s) {
    return s.find_first_of(std::string("\r\n\0", 3)) != s.npos;
}

// Pictures of the two-state buttons: up, disabled, pressed and down.
using Glyph = void (*)(QPainter &, bool down);

QIcon makeIcon(Glyph glyph) {
    QIcon icon;
    auto image = [&](QColor ink, bool down) {
        QPixmap pm(20, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ink, 1.5));
        glyph(p, down);
        return pm;
    };
    icon.addPixmap(image(Qt::black, false), QIcon::Normal, QIcon::Off);
    icon.addPixmap(image(Qt::gray, false), QIcon::Disabled, QIcon::Off);
    icon.addPixmap(image(Qt::darkBlue, false), QIcon::Active, QIcon::Off);
    icon.addPixmap(image(Qt::black, true), QIcon::Normal, QIcon::On);
    icon.addPixmap(image(Qt::gray, true), QIcon::Disabled, QIcon::On);
    icon.addPixmap(image(Qt::darkBlue, true), QIcon::Active, QIcon::On);
    return icon;
}

void strike(QPainter &p) {
    p.save();
    p.setPen(QPen(Qt::red, 2));
    p.drawLine(3, 14, 17, 2);
    p.restore();
}

void drawEye(QPainter &p, bool) {
    QPainterPath eye;
    eye.moveTo(2, 8);
    eye.quadTo(10, 0, 18, 8);
    eye.quadTo(10, 16, 2, 8);
    p.drawPath(eye);
    p.drawEllipse(QPointF(10, 8), 2.5, 2.5);
}

void drawMic(QPainter &p, bool down) {
    p.drawRoundedRect(QRectF(7.5, 1.5, 5, 8), 2.5, 2.5);
    p.drawArc(QRectF(5, 4, 10, 8), 180 * 16, 180 * 16);
    p.drawLine(QPointF(10, 12), QPointF(10, 15));
    if (down)
        strike(p);
}

void drawSpeaker(QPainter &p, bool down) {
    const QPointF body[] = {{3, 6}, {6, 6}, {10, 2}, {10, 14}, {6, 10}, {3, 10}};
    p.drawPolygon(body, 6);
    p.drawArc(QRectF(8, 4, 6, 8), -60 * 16, 120 * 16);
    p.drawArc(QRectF(8, 1, 10, 14), -60 * 16, 120 * 16);
    if (down)
        strike(p);
}

void drawSplit(QPainter &p, bool down) {
    p.drawRect(QRectF(1.5, 3.5, 8, 9));
    p.drawRect(QRectF(10.5, 3.5, 8, 9));
    if (down)
        p.fillRect(QRectF(2, 4, 7, 8), p.pen().color());
}

void drawContent(QPainter &p, bool down) {
    p.drawRect(QRectF(2.5, 1.5, 15, 10));
    p.drawLine(QPointF(10, 12), QPointF(10, 15));
    p.drawLine(QPointF(6, 15), QPointF(14, 15));
    p.drawLine(QPointF(7, 7), QPointF(13, 7));
    p.drawLine(QPointF(10, 4), QPointF(13, 7));
    p.drawLine(QPointF(10, 10), QPointF(13, 7));
    if (down)
        p.fillRect(QRectF(3, 2, 14, 9), QColor(0, 0, 128, 60));
}

bool isStrictAncestor(const QObject *ancestor, const QObject *child) {
    for (const QObject *o = child ? child->parent() : nullptr; o; o = o->parent())
        if (o == ancestor)
            return true;
    return false;
}

} // namespace

void setCaption(QLabel *label, const std::string &bytes) {
    label->setProperty("bytes", QByteArray(bytes.data(), qsizetype(bytes.size())));
    label->setText(toDisplay(bytes));
    fit(label);
}

void TSndTxtForm::setCaptionSoon(QLabel *label, const std::string &bytes) {
    label->setProperty("bytes", QByteArray(bytes.data(), qsizetype(bytes.size())));
    if (std::find(m_pendingCaptions.begin(), m_pendingCaptions.end(), label) ==
        m_pendingCaptions.end())
        m_pendingCaptions.emplace_back(label);
    if (!m_captionTimer) {
        m_captionTimer = new QTimer(this);
        m_captionTimer->setSingleShot(true);
        m_captionTimer->setInterval(40);
        connect(m_captionTimer, &QTimer::timeout, this, [this] {
            // The newest bytes win, also when a close has reset them meanwhile.
            for (const QPointer<QLabel> &l : std::exchange(m_pendingCaptions, {})) {
                if (!l)
                    continue;
                const QString text = toDisplay(caption(l));
                if (l->text() != text) {
                    l->setText(text);
                    fit(l);
                }
            }
        });
    }
    if (!m_captionTimer->isActive())
        m_captionTimer->start();
}

std::string TSndTxtForm::caption(const QLabel *label) {
    const QByteArray b = label->property("bytes").toByteArray();
    return std::string(b.constData(), std::size_t(b.size()));
}

// ---------------------------------------------------------------- buttons

void TButton::keyPressEvent(QKeyEvent *e) {
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        // Wanted, not used: the dialog's preview has acted on it already.
        e->accept();
        return;
    default:
        QPushButton::keyPressEvent(e);
    }
}

void TButton::mouseReleaseEvent(QMouseEvent *e) {
    QPushButton::mouseReleaseEvent(e); // completes the click first
    if (OnMouseUp)
        OnMouseUp();
}

TSpeedButton::TSpeedButton(int groupIndex, QWidget *parent)
    : QToolButton(parent), GroupIndex(groupIndex) {
    setCheckable(true);
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(20, 16));
}

// ---------------------------------------------------------------- dialog

TSndTxtForm::TSndTxtForm(TForm1 *main, QWidget *parent)
    : QDialog(parent ? parent : static_cast<QWidget *>(main)), m_main(main) {
    setObjectName("SndTxtForm");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    buildUi();
    buildKeypad();
    setOuterSize(183, 372);
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);
    installEventFilter(this);
}

TSndTxtForm::~TSndTxtForm() {
    if (SndTxtForm == this)
        SndTxtForm = nullptr;
}

TForm1 *TSndTxtForm::main() const {
    return m_main ? m_main : Form1;
}

int TSndTxtForm::family() const {
    TForm1 *m = main();
    return modelFamily(m->DeviceList.field(m->SelectedDevice, ModelCode));
}

QSize TSndTxtForm::clientSize() const {
    return size();
}

// Outer sizes include a 3-pixel frame each side and a 23-pixel caption.
void TSndTxtForm::setOuterSize(int width, int height) {
    setFixedSize(width - 6, height - 26);
}

void TSndTxtForm::buildUi() {
    Label2 = makeLabel(this, "Label2", 8, 8, 162, 13, w1251("Ввод пароля (если необходимо)"));

    pswShowBtn = new TSpeedButton(1, this);
    pswShowBtn->setObjectName("pswShowBtn");
    pswShowBtn->setGeometry(8, 27, 20, 20);
    pswShowBtn->setIcon(makeIcon(drawEye));
    pswShowBtn->setToolTip(toDisplay(w1251("Показать/скрыть отображение пароля при вводе")));
    connect(pswShowBtn, &QToolButton::clicked, this, [this] { pswShowBtnClick(); });

    Edit2 = new QLineEdit(this);
    Edit2->setObjectName("Edit2");
    Edit2->setGeometry(28, 27, 125, 21);
    Edit2->setEchoMode(QLineEdit::Password);
    Edit2->setStyleSheet(QStringLiteral("lineedit-password-character: 42")); // '*'
    Edit2->setFocusPolicy(Qt::ClickFocus);
    Edit2->setToolTip(toDisplay(w1251("Введите пароль и установите чекбокс для активации "
                                      "пароля при отправке сообщения")));
    guardTyping(Edit2);

    CheckBox1 = new QCheckBox(this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setGeometry(157, 29, 97, 17);
    CheckBox1->setFocusPolicy(Qt::ClickFocus);
    CheckBox1->setToolTip(toDisplay(w1251("Установить для ввода пароля")));
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });

    Label1 = makeLabel(this, "Label1", 8, 54, 140, 13, w1251("Ввод текста для отправки:"));
    Label1->setWordWrap(true);
    fit(Label1);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(8, 73, 162, 21);
    Edit1->setText(toDisplay(kPlaceholder));
    guardTyping(Edit1);

    Button1 = new TButton(toDisplay(w1251("Отправить")), this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(54, 170, 75, 25);
    // Neither button is a default one: Enter in a text box must not reboot or send.
    Button1->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    Button2 = new TButton(toDisplay(w1251("Нет")), this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(90, 52, 75, 25);
    Button2->hide();
    Button2->setAutoDefault(false);
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });

    LabVidErrRecieve = makeLabel(this, "LabVidErrRecieve", 8, 277, 68, 13, w1251("Видео приём:"));
    LabVidErrTrans = makeLabel(this, "LabVidErrTrans", 8, 296, 87, 13, w1251("Видео передача:"));
    LabAudErrRecieve = makeLabel(this, "LabAudErrRecieve", 8, 315, 69, 13, w1251("Аудио приём:"));
    LabAudErrTrans = makeLabel(this, "LabAudErrTrans", 8, 325, 88, 13, w1251("Аудио передача:"));
    LabVidErrRecieve->setToolTip(toDisplay(w1251("Информация по ПРИЁМУ пакетов в канале видео")));
    LabVidErrTrans->setToolTip(toDisplay(w1251("Информация по ПЕРЕДАЧЕ пакетов в канале видео")));
    LabAudErrRecieve->setToolTip(toDisplay(w1251("Информация по ПРИЁМУ пакетов в канале аудио")));
    LabAudErrTrans->setToolTip(toDisplay(w1251("Информация по ПЕРЕДАЧЕ пакетов в канале аудио")));
    LabVER = makeLabel(this, "LabVER", 180, 74, 4, 13, "-");
    LabVET = makeLabel(this, "LabVET", 180, 94, 4, 13, "-");
    LabAER = makeLabel(this, "LabAER", 180, 114, 4, 13, "-");
    LabAET = makeLabel(this, "LabAET", 180, 134, 4, 13, "-");
    for (QLabel *l : {LabVidErrRecieve, LabVidErrTrans, LabAudErrRecieve, LabAudErrTrans, LabVER,
                      LabVET, LabAER, LabAET})
        l->hide();

    TnEmulVT1 = new TTnEmulVT(this);
    TnEmulVT1->setObjectName("TnEmulVT1");
    TnEmulVT1->setGeometry(8, 100, 162, 60);
    TnEmulVT1->Location = "TNCNX";
    TnEmulVT1->TermType = "VT100";
    TnEmulVT1->OnDataAvailable = [this](const char *buffer, int len) {
        TnEmulVT1DataAvailable(TnEmulVT1, buffer, len);
    };
}

void TSndTxtForm::buildKeypad() {
    QFont digitFont("Tahoma");
    digitFont.setPixelSize(13);
    digitFont.setBold(true);
    QFont boldFont = digitFont;
    digitFont.setUnderline(true);

    auto push = [this](const char *name, const std::string &text, int left, int top, int width,
                       int height, const QFont &font, void (TSndTxtForm::*click)()) {
        auto *b = new TButton(toDisplay(text), this);
        b->setObjectName(name);
        b->setGeometry(left, top, width, height);
        b->setFont(font);
        b->setFocusPolicy(Qt::ClickFocus); // outside the Tab order
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, click] { (this->*click)(); });
        return b;
    };
    Vid1 = push("Vid1", "1", 20, 95, 35, 25, digitFont, &TSndTxtForm::Vid1Click);
    Vid2 = push("Vid2", "2", 70, 95, 35, 25, digitFont, &TSndTxtForm::Vid2Click);
    Vid3 = push("Vid3", "3", 120, 95, 35, 25, digitFont, &TSndTxtForm::Vid3Click);
    Vid4 = push("Vid4", "4", 20, 130, 35, 25, digitFont, &TSndTxtForm::Vid4Click);
    Vid5 = push("Vid5", "5", 70, 130, 35, 25, digitFont, &TSndTxtForm::Vid5Click);
    Vid6 = push("Vid6", "6", 120, 130, 35, 25, digitFont, &TSndTxtForm::Vid6Click);
    Vid7 = push("Vid7", "7", 20, 165, 35, 25, digitFont, &TSndTxtForm::Vid7Click);
    Vid8 = push("Vid8", "8", 70, 165, 35, 25, digitFont, &TSndTxtForm::Vid8Click);
    Vid9 = push("Vid9", "9", 120, 165, 35, 25, digitFont, &TSndTxtForm::Vid9Click);
    VidMin = push("VidMin", "-", 20, 200, 35, 25, boldFont, &TSndTxtForm::VidMinClick);
    Vid0 = push("Vid0", "0", 70, 200, 35, 25, digitFont, &TSndTxtForm::Vid0Click);
    VidMax = push("VidMax", "+", 120, 200, 35, 25, boldFont, &TSndTxtForm::VidMaxClick);
    const QFont plain = font();
    UpBtn = push("UpBtn", "/\\", 70, 230, 35, 25, plain, &TSndTxtForm::UpBtnClick);
    LeftBtn = push("LeftBtn", "<--", 20, 265, 35, 25, plain, &TSndTxtForm::LeftBtnClick);
    DownBtn = push("DownBtn", "\\/", 70, 265, 35, 25, plain, &TSndTxtForm::DownBtnClick);
    RightBtn = push("RightBtn", "-->", 120, 265, 35, 25, plain, &TSndTxtForm::RightBtnClick);
    VidAudioMinus =
        push("VidAudioMinus", "-", 180, 85, 25, 15, boldFont, &TSndTxtForm::VidAudioMinusClick);
    VidAudioPlus =
        push("VidAudioPlus", "+", 205, 85, 25, 15, boldFont, &TSndTxtForm::VidAudioPlusClick);
    VidPip = push("VidPip", "PIP", 188, 140, 35, 25, boldFont, &TSndTxtForm::VidPipClick);
    VidMin->setToolTip(toDisplay(w1251("Отдалить вид")));
    VidMax->setToolTip(toDisplay(w1251("Приблизить вид")));
    VidAudioMinus->setToolTip(toDisplay(w1251("Уменьшить громкость звука")));
    VidAudioPlus->setToolTip(toDisplay(w1251("Увеличить громкость звука")));
    VidPip->setToolTip(toDisplay(w1251("Показать/скрыть PIP (картинка-в-картинке) если включено "
                                       "\"отоброжать собственное видео\" в настройках "
                                       "видеотерминала")));

    VidMax->OnMouseUp = [this] { VidMaxMouseUp(); };
    VidMin->OnMouseUp = [this] { VidMinMouseUp(); };
    LeftBtn->OnMouseUp = [this] { LeftBtnMouseUp(); };
    RightBtn->OnMouseUp = [this] { RightBtnMouseUp(); };
    UpBtn->OnMouseUp = [this] { UpBtnMouseUp(); };
    DownBtn->OnMouseUp = [this] { DownBtnMouseUp(); };

    auto speed = [this](const char *name, int group, int left, int top, Glyph glyph,
                        const std::string &hint, void (TSndTxtForm::*click)()) {
        auto *b = new TSpeedButton(group, this);
        b->setObjectName(name);
        b->setGeometry(left, top, 35, 25);
        b->setIcon(makeIcon(glyph));
        b->setToolTip(toDisplay(hint));
        // A mouse click has flipped the state by the time `clicked` arrives.
        connect(b, &QToolButton::clicked, this, [this, click] { (this->*click)(); });
        return b;
    };
    VidMute = speed("VidMute", 1, 70, 60, drawMic, w1251("Закрыть/открыть микрофон видеотерминала"),
                    &TSndTxtForm::VidMuteClick);
    VidAudio =
        speed("VidAudio", 2, 188, 60, drawSpeaker,
              w1251("Выключить/включить аудио от видеотерминала"), &TSndTxtForm::VidAudioClick);
    VidSplitScr = speed("VidSplitScr", 3, 188, 170, drawSplit,
                        w1251("Включить/выключить разделение экрана на устройстве (если "
                              "поддерживается видеотерминалом)"),
                        &TSndTxtForm::VidSplitScrClick);
    VidContent =
        speed("VidContent", 4, 188, 230, drawContent, w1251("Включить/выключить передачу контента"),
              &TSndTxtForm::VidContentClick);
    for (TSpeedButton *b : {pswShowBtn, VidMute, VidAudio, VidSplitScr, VidContent})
        connect(b, &QToolButton::toggled, this, [this, b](bool down) {
            if (down)
                groupDown(b);
        });

    LabelAudio = makeLabel(this, "LabelAudio", 180, 45, 50, 13, w1251("Громкость"));
    LabVolLvl = makeLabel(this, "LabVolLvl", 180, 60, 0, 13, "");
    LabelScreen = makeLabel(this, "LabelScreen", 190, 120, 30, 13, w1251("Экран"));
    LabelContent = makeLabel(this, "LabelContent", 185, 210, 40, 13, w1251("Контент"));

    GroupBox1 = new QFrame(this);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setFrameShape(QFrame::VLine);
    GroupBox1->setFrameShadow(QFrame::Sunken);
    GroupBox1->setGeometry(175, 40, 3, 255);

    keypadVisible(false);
}

// Putting one button of a group down raises the others; all may be up.
void TSndTxtForm::groupDown(TSpeedButton *button) {
    for (TSpeedButton *other : findChildren<TSpeedButton *>())
        if (other != button && other->GroupIndex == button->GroupIndex && other->isChecked())
            other->setChecked(false);
}

void TSndTxtForm::keypadVisible(bool visible) {
    for (QWidget *w : std::initializer_list<QWidget *>{
             LeftBtn,     UpBtn,        RightBtn,     DownBtn,       Vid1,        Vid2,
             Vid3,        Vid4,         Vid5,         Vid6,          Vid7,        Vid8,
             Vid9,        Vid0,         VidMin,       VidMax,        VidMute,     GroupBox1,
             LabelAudio,  VidAudio,     VidAudioPlus, VidAudioMinus, LabelScreen, VidPip,
             VidSplitScr, LabelContent, VidContent})
        w->setVisible(visible);
}

namespace {

// Typed or pasted text must stay one Windows-1251 command line: a character
// without a Windows-1251 form or a line break is refused, and the user told why.
class LineGuard : public QValidator {
  public:
    using QValidator::QValidator;
    mutable std::string reason;
    State validate(QString &input, int &) const override {
        if (input.contains(QLatin1Char('\r')) || input.contains(QLatin1Char('\n')) ||
            input.contains(QChar(0))) {
            reason = w1251("Перевод строки в этом поле не допускается: текст уходит на "
                           "устройство одной командой. Введённое не принято.");
            return Invalid;
        }
        if (!platform::representable(input)) {
            reason = w1251("Этот символ нельзя передать на устройство (его нет в кодировке "
                           "Windows-1251). Введённое не принято.");
            return Invalid;
        }
        return Acceptable;
    }
};

} // namespace

void TSndTxtForm::guardTyping(QLineEdit *edit) {
    auto *guard = new LineGuard(edit);
    edit->setValidator(guard);
    // Emitted only for the user's edits, which the validator has undone.
    connect(edit, &QLineEdit::inputRejected, this, [this, guard] {
        if (!guard->reason.empty() && !m_quietEdits)
            platform::messageBox().show(guard->reason);
        guard->reason.clear();
    });
}

void TSndTxtForm::setPasswordText(const std::string &bytes) {
    m_passwordBytes = bytes;
    m_passwordShown = toDisplay(bytes);
    // A stored password is not the user's typing: it is checked when it is sent.
    m_quietEdits = true;
    Edit2->setText(m_passwordShown);
    m_quietEdits = false;
}

// The password box as bytes: the stored bytes while the box shows them
// unchanged (some bytes have no display form), otherwise what was typed.
std::string TSndTxtForm::passwordText() const {
    if (Edit2->text() == m_passwordShown)
        return m_passwordBytes;
    return platform::fromDisplay(Edit2->text()).value_or(std::string());
}

std::optional<std::string> TSndTxtForm::passwordLine() const {
    if (Edit2->text() != m_passwordShown && !platform::representable(Edit2->text())) {
        platform::messageBox().show(w1251("Пароль содержит символы, которых нет в кодировке "
                                          "Windows-1251; пароль не отправлен."));
        return std::nullopt;
    }
    std::string pw = passwordText();
    if (hasLineBreak(pw)) {
        platform::messageBox().show(w1251("Пароль содержит перевод строки; он ушёл бы на "
                                          "устройство отдельной командой. Пароль не отправлен."));
        return std::nullopt;
    }
    return pw;
}

std::optional<std::string> TSndTxtForm::lineText(const QLineEdit *edit) const {
    auto bytes = platform::fromDisplay(edit->text());
    if (!bytes) {
        platform::messageBox().show(w1251("Текст содержит символы, которых нет в кодировке "
                                          "Windows-1251; сообщение не отправлено."));
        return std::nullopt;
    }
    if (hasLineBreak(*bytes)) {
        platform::messageBox().show(w1251("Текст содержит перевод строки; он ушёл бы на "
                                          "устройство отдельной командой. Сообщение не "
                                          "отправлено."));
        return std::nullopt;
    }
    return bytes;
}

// The password step shared by SendPasswordOnce and the keypad. A refused
// password counts as sent, so the note does not come back with every chunk.
void TSndTxtForm::sendPasswordLine() {
    auto pw = passwordLine();
    PasswordSent = 1;
    if (pw)
        Send(*pw + "\r\n");
}

bool TSndTxtForm::Connected() const {
    return TnEmulVT1->IsConnected();
}

void TSndTxtForm::Send(const std::string &bytes) {
    TnEmulVT1->Send(bytes);
}

// ---------------------------------------------------------------- show and close

void TSndTxtForm::setVisible(bool visible) {
    if (visible && !isVisible() && !m_inShow) {
        m_inShow = true;
        try {
            FormShow();
        } catch (...) {
            m_inShow = false;
            throw;
        }
        m_inShow = false;
    }
    QDialog::setVisible(visible);
}

void TSndTxtForm::done(int r) {
    FormClose();
    QDialog::done(r);
}

void TSndTxtForm::closeDialog() {
    done(QDialog::Rejected);
}

void TSndTxtForm::FormShow() {
    TForm1 *m = main();
    const int sel = m->SelectedDevice;

    // The link and the password row.
    PasswordSent = 0;
    const std::string &stored = m->DeviceList.field(sel, Password);
    if (!stored.empty()) {
        setPasswordText(ScramblePassword(stored));
        CheckBox1->setChecked(true);
        Edit2->setEnabled(false);
    } else {
        setPasswordText("");
        CheckBox1->setChecked(false);
        Edit2->setEnabled(true);
    }
    TnEmulVT1->Port = family() == 2 ? "24" : "23";
    TnEmulVT1->HostName = m->DeviceList.field(sel, Address);
    if (BeforeConnect)
        BeforeConnect();
    TnEmulVT1->RestoreOptions();
    TnEmulVT1->Connect();

    const bool topmost = m->SpeedButton1 && m->SpeedButton1->isChecked();
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) != topmost)
        setWindowFlag(Qt::WindowStaysOnTopHint, topmost);

    // The layout of the mode.
    const std::string passwordPrompt = w1251("Ввод пароля (если необходимо)");
    switch (ConsoleMode) {
    case ModeInfo:
        setWindowTitle(toDisplay(w1251("Информация об устройстве")));
        setOuterSize(260, 210);
        setCaption(Label2, passwordPrompt);
        Label1->setWordWrap(false);
        setCaption(Label1, w1251("Модель: "));
        moveTop(Label1, 54);
        Label1->show();
        setCaption(LabVidErrRecieve, w1251("Серийный номер: "));
        moveTop(LabVidErrRecieve, 74);
        LabVidErrRecieve->setToolTip({});
        LabVidErrRecieve->show();
        setCaption(LabVidErrTrans, w1251("Версия ПО: "));
        moveTop(LabVidErrTrans, 94);
        LabVidErrTrans->setToolTip({});
        LabVidErrTrans->show();
        Edit1->hide();
        moveTop(TnEmulVT1, 340);
        setButtonText(Button1, w1251("Обновить"));
        moveTop(Button1, 154);
        Button1->show();
        setButtonText(Button2, w1251("В буфер"));
        Button2->move(140, 154);
        Button2->setToolTip(
            toDisplay(w1251("Скопировать информацию об устройстве в буфер обмена")));
        Button2->show();
        break;
    case ModeMonitor:
        setWindowTitle(toDisplay(w1251("Мониторинг состояния")));
        setOuterSize(260, 210);
        setCaption(Label2, passwordPrompt);
        Label1->setWordWrap(false);
        setCaption(Label1, w1251("Канал                      Битрейт  Потеряно пакетов"));
        moveTop(Label1, 54);
        setColor(Label1, kMaroon);
        Label1->show();
        moveTop(LabVidErrRecieve, 74);
        LabVidErrRecieve->setToolTip(
            toDisplay(w1251("Информация по ПРИЁМУ пакетов в канале видео")));
        moveTop(LabVidErrTrans, 94);
        LabVidErrTrans->setToolTip(
            toDisplay(w1251("Информация по ПЕРЕДАЧЕ пакетов в канале видео")));
        moveTop(LabAudErrRecieve, 114);
        moveTop(LabAudErrTrans, 134);
        for (QLabel *l : {LabVidErrRecieve, LabVidErrTrans, LabAudErrRecieve, LabAudErrTrans,
                          LabVER, LabVET, LabAER, LabAET})
            l->show();
        Edit1->hide();
        moveTop(TnEmulVT1, 340);
        setButtonText(Button1, w1251("Обновить"));
        moveTop(Button1, 154);
        Button1->show();
        Button2->hide();
        break;
    case ModeReboot: {
        setWindowTitle(toDisplay(w1251("Перезагрузка устройства")));
        setOuterSize(183, 110);
        setColor(Label2, Qt::red);
        setCaption(Label2, w1251("Перезагрузить ") + m->DeviceList.field(sel, Name) + "?");
        Label1->hide();
        Edit1->hide();
        setButtonText(Button1, w1251("Да"));
        Button1->move(10, 52);
        Button1->show();
        Button2->show();
        moveTop(TnEmulVT1, 97);
        break;
    }
    case ModeMessage:
        setWindowTitle(toDisplay(w1251("Послать сообщение")));
        setOuterSize(183, 228);
        setCaption(Label2, passwordPrompt);
        Label1->resize(140, Label1->height());
        setCaption(Label1, w1251("Ввод текста для отправки:"));
        moveTop(Label1, 54);
        Label1->show();
        Edit1->show();
        setButtonText(Button1, w1251("Отправить"));
        Button1->move(54, 170);
        Button1->show();
        Button2->hide();
        moveTop(TnEmulVT1, 100);
        break;
    case ModeRemote:
        MuteQueryState = 1;
        setWindowTitle(toDisplay(w1251("Переключение видов/слайды")));
        setOuterSize(240, 365);
        Label1->resize(200, Label1->height());
        setCaption(Label1,
                   w1251("Используйте цифровую клавиатуру: виды 0-9, зум +,-, mute / и стрелки"));
        moveTop(Label1, 295);
        setColor(Label1, Qt::blue);
        Label1->show();
        setCaption(Label2, passwordPrompt);
        Edit1->hide();
        Button1->hide();
        Button2->hide();
        moveTop(TnEmulVT1, 375);
        keypadVisible(true);
        VidSplitScr->setVisible(family() == 1);
        Vid0->setFocus();
        break;
    default:
        break;
    }

    // First opening: centred over the main window, now that the size is known.
    if (!m_placed) {
        const QRect owner = m->frameGeometry();
        const QSize outer = size() + QSize(6, 26);
        move(owner.center() - QPoint(outer.width() / 2, outer.height() / 2));
        m_placed = true;
    }
}

void TSndTxtForm::FormClose() {
    TForm1 *m = main();
    if (CheckBox1->isChecked()) {
        if (Edit2->text() != m_passwordShown && !platform::representable(Edit2->text()))
            platform::messageBox().show(w1251("Пароль содержит символы, которых нет в кодировке "
                                              "Windows-1251; сохранённый пароль не изменён."));
        else
            m->DeviceList.setField(m->SelectedDevice, Password, ScramblePassword(passwordText()));
    }
    keypadVisible(false);
    resetColor(Label1);
    Label1->setWordWrap(true);
    fit(Label1);
    resetColor(Label2);
    setCaption(LabVidErrRecieve, w1251("Видео приём:"));
    setCaption(LabVidErrTrans, w1251("Видео передача:"));
    setCaption(LabAudErrRecieve, w1251("Аудио приём:"));
    setCaption(LabAudErrTrans, w1251("Аудио передача:"));
    for (QLabel *l : {LabVidErrRecieve, LabVidErrTrans, LabAudErrRecieve, LabAudErrTrans, LabVER,
                      LabVET, LabAER, LabAET})
        l->hide();
    TnEmulVT1->Disconnect();
    Edit1->setText(toDisplay(kPlaceholder));
    setFixedWidth(183 - 6);
    Button1->show();
    moveLeft(Button1, 54);
    setButtonText(Button2, w1251("Нет"));
    Button2->setToolTip({});
    Button2->move(90, 52);
    VidMute->setChecked(false);
    VidMute->hide();
    setCaption(LabVolLvl, "");
}

// ---------------------------------------------------------------- password row

void TSndTxtForm::pswShowBtnClick() {
    Edit2->setEchoMode(Edit2->echoMode() == QLineEdit::Password ? QLineEdit::Normal
                                                                : QLineEdit::Password);
}

void TSndTxtForm::CheckBox1Click() {
    if (CheckBox1->isChecked()) {
        PasswordSent = 0;
        TnEmulVT1->Connect();
        Edit2->setEnabled(false);
    } else {
        Edit2->setEnabled(true);
    }
}

void TSndTxtForm::SendPasswordOnce() {
    if (!Connected()) {
        platform::messageBox().show(
            w1251("Не удалось подключиться к устройству по протоколу Telnet!"));
        return;
    }
    if (PasswordSent != 1 && CheckBox1->isChecked())
        sendPasswordLine();
}

// ---------------------------------------------------------------- the two buttons

void TSndTxtForm::Button1Click() {
    SendPasswordOnce();
    if (!Connected())
        return;
    switch (ConsoleMode) {
    case ModeInfo:
        Send("whoami\r\n");
        break;
    case ModeMonitor:
        Send("advnetstats\r\n");
        Button1->hide();
        break;
    case ModeReboot:
        Send("reboot now\r\n");
        platform::messageBox().show(w1251("Время перезагрузки устройства составит примерно 2 мин"));
        Button2Click();
        break;
    case ModeMessage: {
        if (Edit1->text() == toDisplay(kPlaceholder) || Edit1->text().isEmpty())
            return;
        auto text = lineText(Edit1);
        if (!text || *text == kPlaceholder)
            return;
        // The endpoint's own syntax: the text goes out as it stands, quotes included.
        Send("showpopup \"" + *text + "\"\r\n");
        break;
    }
    default:
        break;
    }
}

void TSndTxtForm::Button2Click() {
    if (ConsoleMode == ModeInfo) {
        TForm1 *m = main();
        const std::string text = m->DeviceList.field(m->SelectedDevice, Name) + "\r\n" +
                                 caption(Label1) + "\r\n" + caption(LabVidErrRecieve) + "\r\n" +
                                 caption(LabVidErrTrans) + "\r\n";
        platform::keyboardLayout().load("00000419", platform::KLF_ACTIVATE);
        platform::clipboard().setText(text);
        platform::keyboardLayout().load("00000409", platform::KLF_ACTIVATE);
        return;
    }
    TnEmulVT1->Disconnect();
    closeDialog();
}

// ---------------------------------------------------------------- replies

void TSndTxtForm::TnEmulVT1DataAvailable(QObject *, const char *Buffer, int Len) {
    const std::string_view B = reply::chunkText(Buffer, std::size_t(std::max(Len, 0)));
    const int fam = family();
    SendPasswordOnce();

    if (ConsoleMode == ModeRemote) {
        const reply::RemoteResult r = reply::parseRemote(B, fam, MuteQueryState);
        if (r.sendMuteQuery)
            Send("mute near get\r\n");
        if (r.r1MuteDown)
            VidMute->setChecked(*r.r1MuteDown);
        if (r.r3MuteDown) {
            VidMute->setChecked(*r.r3MuteDown);
            VidMute->setToolTip(toDisplay(r.r3Hint));
        }
        if (r.volume)
            setCaption(LabVolLvl, *r.volume);
    }
    if (ConsoleMode == ModeInfo) {
        if (auto info = reply::parseInfo(B, fam)) {
            setCaption(Label1, info->label1);
            setCaption(LabVidErrRecieve, info->serialCaption);
            setCaption(LabVidErrTrans, info->versionCaption);
            // A reply split over two chunks yields an empty model; it must not
            // erase what the device told us before.
            if (!info->modelText.empty()) {
                TForm1 *m = main();
                m->DeviceList.setField(m->SelectedDevice, ModelText, info->modelText);
                // An endpoint that repeats its reply must not grow the hint
                // without end.
                const std::string tail = " " + info->modelText;
                const std::string hint = m->gridHint();
                if (hint.size() < 1024 && !std::string_view(hint).ends_with(tail))
                    m->appendGridHint(tail);
            }
        }
    }
    if (ConsoleMode == ModeMonitor) {
        if (auto s = reply::parseMonitor(B, fam)) {
            setCaptionSoon(LabVidErrRecieve, s->vidRecv);
            setCaptionSoon(LabVER, s->ver);
            setCaptionSoon(LabVidErrTrans, s->vidTrans);
            setCaptionSoon(LabVET, s->vet);
            if (s->extraRequest)
                Send("advnetstats\r\n");
            setCaptionSoon(LabAudErrRecieve, s->audRecv);
            setCaptionSoon(LabAER, s->aer);
            setCaptionSoon(LabAudErrTrans, s->audTrans);
            setCaptionSoon(LabAET, s->aet);
            Button1Click();
        }
    }
}

// ---------------------------------------------------------------- keypad

void TSndTxtForm::SendRemoteCommand(keypad::ButtonCode code) {
    if (!Connected())
        return;
    if (PasswordSent != 1 && CheckBox1->isChecked())
        sendPasswordLine();
    const keypad::ToggleState state{VidSplitScr->isChecked(), VidAudio->isChecked()};
    if (auto command = keypad::commandFor(code, family(), state))
        Send(*command);
    if (code == keypad::kVolumeUp && VidAudio->isChecked())
        VidAudio->setChecked(false);
}

void TSndTxtForm::Vid0Click() {
    SendRemoteCommand(0);
}
void TSndTxtForm::Vid1Click() {
    SendRemoteCommand(1);
}
void TSndTxtForm::Vid2Click() {
    SendRemoteCommand(2);
}
void TSndTxtForm::Vid3Click() {
    SendRemoteCommand(3);
}
void TSndTxtForm::Vid4Click() {
    SendRemoteCommand(4);
}
void TSndTxtForm::Vid5Click() {
    SendRemoteCommand(5);
}
void TSndTxtForm::Vid6Click() {
    SendRemoteCommand(6);
}
void TSndTxtForm::Vid7Click() {
    SendRemoteCommand(7);
}
void TSndTxtForm::Vid8Click() {
    SendRemoteCommand(8);
}
void TSndTxtForm::Vid9Click() {
    SendRemoteCommand(9);
}
void TSndTxtForm::VidMinClick() {
    SendRemoteCommand(keypad::kZoomOut);
}
void TSndTxtForm::VidMaxClick() {
    SendRemoteCommand(keypad::kZoomIn);
}
void TSndTxtForm::LeftBtnClick() {
    SendRemoteCommand(keypad::kLeft);
}
void TSndTxtForm::UpBtnClick() {
    SendRemoteCommand(keypad::kUp);
}
void TSndTxtForm::RightBtnClick() {
    SendRemoteCommand(keypad::kRight);
}
void TSndTxtForm::DownBtnClick() {
    SendRemoteCommand(keypad::kDown);
}
void TSndTxtForm::VidMuteClick() {
    SendRemoteCommand(keypad::kMute);
}
void TSndTxtForm::VidContentClick() {
    SendRemoteCommand(keypad::kContent);
}
void TSndTxtForm::VidPipClick() {
    SendRemoteCommand(keypad::kPip);
}
void TSndTxtForm::VidSplitScrClick() {
    SendRemoteCommand(keypad::kSplitScreen);
}
void TSndTxtForm::VidAudioClick() {
    SendRemoteCommand(keypad::kAudio);
}
void TSndTxtForm::VidAudioMinusClick() {
    SendRemoteCommand(keypad::kVolumeDown);
}
void TSndTxtForm::VidAudioPlusClick() {
    SendRemoteCommand(keypad::kVolumeUp);
}

// A key's click runs the control's click handler; a two-state button keeps its state.
void TSndTxtForm::clickByCode(keypad::ButtonCode code) {
    switch (code) {
    case 0:
        Vid0Click();
        break;
    case 1:
        Vid1Click();
        break;
    case 2:
        Vid2Click();
        break;
    case 3:
        Vid3Click();
        break;
    case 4:
        Vid4Click();
        break;
    case 5:
        Vid5Click();
        break;
    case 6:
        Vid6Click();
        break;
    case 7:
        Vid7Click();
        break;
    case 8:
        Vid8Click();
        break;
    case 9:
        Vid9Click();
        break;
    case keypad::kLeft:
        LeftBtnClick();
        break;
    case keypad::kUp:
        UpBtnClick();
        break;
    case keypad::kRight:
        RightBtnClick();
        break;
    case keypad::kDown:
        DownBtnClick();
        break;
    case keypad::kZoomOut:
        VidMinClick();
        break;
    case keypad::kZoomIn:
        VidMaxClick();
        break;
    case keypad::kMute:
        VidMuteClick();
        break;
    default:
        break;
    }
}

void TSndTxtForm::FormKeyDown(QObject *, int &Key, Qt::KeyboardModifiers) {
    if (auto code = keypad::buttonForKey(Key))
        clickByCode(*code);
}

void TSndTxtForm::FormKeyUp(QObject *, int &Key, Qt::KeyboardModifiers) {
    // No connected test: on a dropped link the Telnet layer's error shows.
    if (keypad::keyUpStops(Key, family()))
        Send(keypad::kCameraStop);
}

void TSndTxtForm::VidMaxMouseUp() {
    StopCameraMove();
}
void TSndTxtForm::VidMinMouseUp() {
    StopCameraMove();
}
void TSndTxtForm::LeftBtnMouseUp() {
    StopCameraMove();
}
void TSndTxtForm::RightBtnMouseUp() {
    StopCameraMove();
}
void TSndTxtForm::UpBtnMouseUp() {
    StopCameraMove();
}
void TSndTxtForm::DownBtnMouseUp() {
    StopCameraMove();
}

void TSndTxtForm::StopCameraMove() {
    if (family() != 2)
        return;
    platform::sleeper().sleepMs(keypad::kStopDelayMs);
    Send(keypad::kCameraStop);
}

int TSndTxtForm::virtualKey(int qtKey, Qt::KeyboardModifiers modifiers) {
    const bool keypadKey = modifiers.testFlag(Qt::KeypadModifier);
    switch (qtKey) {
    case Qt::Key_Left:
        return keypad::VK_LEFT;
    case Qt::Key_Up:
        return keypad::VK_UP;
    case Qt::Key_Right:
        return keypad::VK_RIGHT;
    case Qt::Key_Down:
        return keypad::VK_DOWN;
    case Qt::Key_Plus:
        return keypadKey ? keypad::VK_ADD : 187; // VK_OEM_PLUS
    case Qt::Key_Minus:
        return keypadKey ? keypad::VK_SUBTRACT : 189; // VK_OEM_MINUS
    case Qt::Key_Slash:
        return keypadKey ? keypad::VK_DIVIDE : 191; // VK_OEM_2
    case Qt::Key_Asterisk:
        return keypadKey ? 106 : 0; // VK_MULTIPLY
    default:
        break;
    }
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return (keypadKey ? keypad::VK_NUMPAD0 : '0') + (qtKey - Qt::Key_0);
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return 'A' + (qtKey - Qt::Key_A);
    return 0;
}

// The dialog previews every key before the focused control: the key is
// handled here once and then passed on unchanged.
bool TSndTxtForm::eventFilter(QObject *watched, QEvent *event) {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return QDialog::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    // A key that a control ignored travels up to its parents: seen already.
    const bool propagated = event == m_lastKeyEvent && key->timestamp() == m_lastKeyStamp &&
                            key->key() == m_lastKey && isStrictAncestor(watched, m_lastKeyTarget);
    if (!propagated) {
        m_lastKeyEvent = event;
        m_lastKeyTarget = watched;
        m_lastKeyStamp = key->timestamp();
        m_lastKey = key->key();
        int vk = virtualKey(key->key(), key->modifiers());
        // The checkbox moves the focus with a pressed arrow, as a Windows check
        // box does; the release still reaches the dialog.
        const bool arrow = vk >= keypad::VK_LEFT && vk <= keypad::VK_DOWN;
        if (vk != 0 && !(arrow && watched == CheckBox1 && type == QEvent::KeyPress)) {
            if (type == QEvent::KeyPress)
                FormKeyDown(this, vk, key->modifiers());
            else if (!key->isAutoRepeat()) // Qt pairs each repeat with a release
                FormKeyUp(this, vk, key->modifiers());
        }
    }
    // No Escape-closing: the dialog closes by its close box or its buttons.
    if (watched == this && type == QEvent::KeyPress && key->key() == Qt::Key_Escape)
        return true;
    return QDialog::eventFilter(watched, event);
}
