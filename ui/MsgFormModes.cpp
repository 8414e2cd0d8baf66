// The console dialog's five modes: the layout each gives the dialog when it
// opens, the close step's return to the design state, and the two buttons.
#include "console/ConsoleMode.h"
#include "console/Outgoing.h"
#include "platform/Platform.h"
#include "platform/Text.h"
#include "ui/MsgForm.h"
#include "ui/MsgFormParts.h"
#include "ui/TnEmulVT.h"
#include "ui/Unit1.h"

#include <QLabel>
#include <QLineEdit>
#include <map>
#include <memory>
#include <span>
#include <string_view>

using platform::toDisplay;
using platform::w1251;

namespace {

// Keep comes first in each of these three enums and is the default in Place. HdxOnly is settled
// when the layout is applied: the control shows if family() is 1 and is hidden otherwise.
enum class Show : std::uint8_t { Keep, Yes, No, HdxOnly };
enum class Wrap : std::uint8_t { Keep, On, Off };
enum class Ink : std::uint8_t { Keep, Red, Maroon, Blue };

// One row of a mode's table: the controls it names (designed names, blank-
// separated) and what it sets; everything left out keeps its state. Texts are
// UTF-8 here and go to the controls as Windows-1251; "{name}" stands for the
// selected device's Name.
struct Place {
    // A coordinate or width of -1 means "leave it", so 0 remains a usable position. For the texts
    // a null pointer means the same, while an empty string is a value that gets set.
    const char *controls;
    int left = -1, top = -1, width = -1;
    const char *caption = nullptr;
    Show show = Show::Keep;
    const char *hint = nullptr; // "" removes the hint
    Ink ink = Ink::Keep;
    Wrap wrap = Wrap::Keep;
    bool focus = false;
};

constexpr const char *kPasswordPrompt = "Ввод пароля (если необходимо)";
// Both the remote-control table and the close table use this list, so whatever that mode shows is
// hidden again on closing. The pieces are joined by the compiler, so each needs its trailing blank
// or two names would run together.
constexpr const char *kKeypad = "LeftBtn UpBtn RightBtn DownBtn Vid1 Vid2 Vid3 Vid4 Vid5 Vid6 Vid7 "
                                "Vid8 Vid9 Vid0 VidMin VidMax VidMute GroupBox1 LabelAudio "
                                "VidAudio VidAudioPlus VidAudioMinus LabelScreen VidPip "
                                "VidSplitScr LabelContent VidContent";
// Their captions as well as their visibility go back on closing, so one device's figures do not
// greet the next.
constexpr const char *kStatistics =
    "LabVidErrRecieve LabVidErrTrans LabAudErrRecieve LabAudErrTrans";
constexpr const char *kLosses = "LabVER LabVET LabAER LabAET";

// clang-format off
constexpr Place kInfo[] = {
    {.controls = "Label2", .caption = kPasswordPrompt},
    {.controls = "Label1", .top = 54, .caption = "Модель: ", .show = Show::Yes, .wrap = Wrap::Off},
    {.controls = "LabVidErrRecieve", .top = 74, .caption = "Серийный номер: ", .show = Show::Yes,
     .hint = ""},
    {.controls = "LabVidErrTrans", .top = 94, .caption = "Версия ПО: ", .show = Show::Yes,
     .hint = ""},
    {.controls = "Edit1", .show = Show::No},
    {.controls = "TnEmulVT1", .top = 340}, // outside the visible area
    {.controls = "Button1", .top = 154, .caption = "Обновить", .show = Show::Yes},
    {.controls = "Button2", .left = 140, .top = 154, .caption = "В буфер", .show = Show::Yes,
     .hint = "Скопировать информацию об устройстве в буфер обмена"},
};

// The lines are 20 pixels apart, from the heading at 54 to the last figures at 134, with the
// button on the next step at 154. Button1 is shown explicitly because Button1Click hides it in
// this mode.
constexpr Place kMonitor[] = {
    {.controls = "Label2", .caption = kPasswordPrompt},
    {.controls = "Label1", .top = 54, .caption = "Канал                      Битрейт  Потеряно пакетов",
     .show = Show::Yes, .ink = Ink::Maroon, .wrap = Wrap::Off},
    {.controls = "LabVidErrRecieve", .top = 74, .show = Show::Yes,
     .hint = "Информация по ПРИЁМУ пакетов в канале видео"},
    {.controls = "LabVidErrTrans", .top = 94, .show = Show::Yes,
     .hint = "Информация по ПЕРЕДАЧЕ пакетов в канале видео"},
    {.controls = "LabAudErrRecieve", .top = 114, .show = Show::Yes},
    {.controls = "LabAudErrTrans", .top = 134, .show = Show::Yes},
    {.controls = kLosses, .show = Show::Yes}, // the column at left 180, on the same four lines
    {.controls = "Edit1", .show = Show::No},
    {.controls = "TnEmulVT1", .top = 340},
    {.controls = "Button1", .top = 154, .caption = "Обновить", .show = Show::Yes},
    {.controls = "Button2", .show = Show::No},
};

// Button2 gets neither text nor place here and relies on the close step. After the information
// mode it reads "В буфер" at 140, 154, and without that reset the reboot question would offer it
// as its second answer.
constexpr Place kReboot[] = {
    {.controls = "Label2", .caption = "Перезагрузить {name}?", .ink = Ink::Red},
    {.controls = "Label1 Edit1", .show = Show::No},
    {.controls = "Button1", .left = 10, .top = 52, .caption = "Да", .show = Show::Yes},
    {.controls = "Button2", .show = Show::Yes}, // "Нет" at 90, 52
    {.controls = "TnEmulVT1", .top = 97},       // outside the visible area
};

// Label1 names no wrapping here, so it depends on the close step undoing the Wrap::Off of the
// information and monitor modes.
constexpr Place kMessage[] = {
    {.controls = "Label2", .caption = kPasswordPrompt},
    {.controls = "Label1", .top = 54, .width = 140, .caption = "Ввод текста для отправки:",
     .show = Show::Yes},
    {.controls = "Edit1", .show = Show::Yes},
    {.controls = "Button1", .left = 54, .top = 170, .caption = "Отправить", .show = Show::Yes},
    {.controls = "Button2", .show = Show::No},
    {.controls = "TnEmulVT1", .top = 100}, // the view shows between the text box and the button
};

// Row order matters: the keypad row shows VidSplitScr with the rest, and the row after it hides it
// again for other families. The focus goes to Vid0 last, once it is shown, so the keys start on a
// keypad button and not in the password box.
constexpr Place kRemote[] = {
    {.controls = "Label1", .top = 295, .width = 200,
     .caption = "Используйте цифровую клавиатуру: виды 0-9, зум +,-, mute / и стрелки",
     .show = Show::Yes, .ink = Ink::Blue},
    {.controls = "Label2", .caption = kPasswordPrompt},
    {.controls = "Edit1 Button1 Button2", .show = Show::No},
    {.controls = "TnEmulVT1", .top = 375}, // outside the visible area
    {.controls = kKeypad, .show = Show::Yes},
    {.controls = "VidSplitScr", .show = Show::HdxOnly},
    {.controls = "Vid0", .focus = true},
};
// clang-format on

struct Mode {
    int mode;
    const char *caption;
    int outerWidth, outerHeight;
    std::span<const Place> places;
};

// Each mode number should occur once: applyModeLayout scans the whole table and would keep the
// last match.
constexpr Mode kModes[] = {
    {ModeInfo, "Информация об устройстве", 260, 210, kInfo},
    {ModeMonitor, "Мониторинг состояния", 260, 210, kMonitor},
    {ModeReboot, "Перезагрузка устройства", 183, 110, kReboot},
    {ModeMessage, "Послать сообщение", 183, 228, kMessage},
    {ModeRemote, "Переключение видов/слайды", 240, 365, kRemote},
};

// What the close step brings back to the design state; the rest stays as the
// last mode left it, and the next mode's table sets what it needs.
enum Restore : unsigned {
    // Each value is a single bit, so a row can combine them: Shown | Left is 9 and leaves the Top
    // bit clear.
    Shown = 1,
    Caption = 2, // a label's or button's caption, an edit box's text
    Hint = 4,
    Left = 8,
    Top = 16,
    Width = 32,
    Colour = 64,
    WordWrap = 128,
    Up = 256, // a two-state button
};

struct Reset {
    const char *controls;
    unsigned restore;
};

// recordDesign and resetToDesign both walk this table, so every control that is reset has a
// recorded state. VidMute stands in two rows, which records it twice with the same values. It is
// the one button whose up or down state is restored; the other two-state buttons keep theirs
// between openings.
constexpr Reset kClose[] = {
    {kKeypad, Shown},
    {"Label1", Colour | WordWrap},
    {"Label2", Colour},
    {kStatistics, Shown | Caption},
    {kLosses, Shown},
    {"Edit1", Caption},
    {"SndTxtForm", Width},
    {"Button1", Shown | Left},
    {"Button2", Caption | Hint | Left | Top},
    {"VidMute", Up | Shown},
    {"LabVolLvl", Caption},
};

// Calls `f` for each name in a blank-separated list. "Label1 Edit1" has its blank at 6: `f` gets
// "Label1", 7 characters are dropped, and "Edit1" is then taken whole.
template <class F> void forEachName(std::string_view names, F f) {
    while (!names.empty()) {
        const auto blank = names.find(' ');
        // A blank at 0 means a leading or doubled blank, which yields no name.
        if (blank != 0)
            f(names.substr(0, blank));
        // Needed to end the loop: npos + 1 wraps to 0, so nothing would be removed and the last
        // name would come round forever.
        if (blank == std::string_view::npos)
            break;
        names.remove_prefix(blank + 1);
    }
}

QColor inkColour(Ink ink) {
    switch (ink) {
    case Ink::Red:
        return Qt::red;
    case Ink::Maroon:
        return QColor(0x80, 0x00, 0x00);
    case Ink::Blue:
        return Qt::blue;
    case Ink::Keep:
        break;
    }
    // Keep ends here as an invalid colour; applyModeLayout tests for Keep first and does not ask
    // for it.
    return {};
}

// The widget's class decides how the bytes are set. A widget that is none of the three, such as
// the separator GroupBox1, is left alone.
void setText(QWidget *w, const std::string &bytes) {
    if (auto *label = qobject_cast<QLabel *>(w))
        setCaption(label, bytes);
    else if (auto *button = qobject_cast<QAbstractButton *>(w))
        msgform::setButtonText(button, bytes);
    else if (auto *edit = qobject_cast<QLineEdit *>(w))
        edit->setText(toDisplay(bytes));
}

// The counterpart of setText, used to record the design. A button or box text with no byte form is
// recorded as empty.
std::string textOf(const QWidget *w) {
    if (auto *label = qobject_cast<const QLabel *>(w))
        return TSndTxtForm::caption(label);
    if (auto *button = qobject_cast<const QAbstractButton *>(w))
        return platform::fromDisplay(button->text()).value_or(std::string());
    if (auto *edit = qobject_cast<const QLineEdit *>(w))
        return platform::fromDisplay(edit->text()).value_or(std::string());
    return {};
}

} // namespace

struct TSndTxtForm::DesignState {
    struct Control {
        QRect geometry;
        bool shown;
        std::string text;
        QString hint;
        QPalette palette;
        bool wrap;
        bool down;
    };
    // std::less<> lets a string_view be looked up without building a string for it.
    std::map<std::string, Control, std::less<>> controls;
    QSize size;
};

void TSndTxtForm::recordDesign() {
    auto design = std::make_shared<DesignState>();
    design->size = size();
    // The states are taken as they are now, so this has to run after all the controls exist and
    // before any mode has changed them.
    for (const Reset &r : kClose)
        forEachName(r.controls, [&](std::string_view name) {
            const QWidget *w = control(name);
            const auto *label = qobject_cast<const QLabel *>(w);
            const auto *button = qobject_cast<const QAbstractButton *>(w);
            // isHidden is used, not isVisible: while the dialog itself is not on screen, isVisible
            // is false for every child, and each would be recorded as hidden.
            design->controls[std::string(name)] = {w->geometry(),
                                                   !w->isHidden(),
                                                   textOf(w),
                                                   w->toolTip(),
                                                   w->palette(),
                                                   label && label->wordWrap(),
                                                   button && button->isChecked()};
        });
    m_design = std::move(design);
}

void TSndTxtForm::resetToDesign() {
    for (const Reset &r : kClose)
        forEachName(r.controls, [&](std::string_view name) {
            QWidget *w = control(name);
            // The result of find is used unchecked, which holds because recordDesign filled the
            // map from the same table. It must have run before this.
            const DesignState::Control &d = m_design->controls.find(name)->second;
            // "SndTxtForm" names the dialog itself. Its width alone goes back, and the return
            // leaves the lambda, so the walk goes on with the next name.
            if (w == this) {
                if (r.restore & Width)
                    setFixedWidth(m_design->size.width());
                return;
            }
            auto *label = qobject_cast<QLabel *>(w);
            if (r.restore & Colour)
                w->setPalette(d.palette);
            // Changing the wrapping changes the space the text needs, so the label is fitted again
            // at once.
            if ((r.restore & WordWrap) && label) {
                label->setWordWrap(d.wrap);
                msgform::fit(label);
            }
            if (r.restore & Caption)
                setText(w, d.text);
            // A coordinate that is not asked for is taken from the current position: Button1 has
            // Left without Top, so it returns to its recorded x and keeps its y.
            if (r.restore & (Left | Top))
                w->move(r.restore & Left ? d.geometry.x() : w->x(),
                        r.restore & Top ? d.geometry.y() : w->y());
            if (r.restore & Hint)
                w->setToolTip(d.hint);
            // The cast relies on Up being given to buttons only. setChecked emits no `clicked`, so
            // raising VidMute here sends no command to the endpoint.
            if (r.restore & Up)
                static_cast<QAbstractButton *>(w)->setChecked(d.down);
            if (r.restore & Shown)
                w->setVisible(d.shown);
        });
}

void TSndTxtForm::applyModeLayout() {
    const Mode *mode = nullptr;
    for (const Mode &m : kModes)
        if (m.mode == ConsoleMode)
            mode = &m;
    // An unknown mode leaves the title, the size and the controls untouched.
    if (!mode)
        return;
    setWindowTitle(toDisplay(w1251(mode->caption)));
    setOuterSize(mode->outerWidth, mode->outerHeight);
    TForm1 *m = main();
    // Rows are applied in table order, so where two name the same control the later one wins.
    for (const Place &p : mode->places)
        forEachName(p.controls, [&](std::string_view name) {
            QWidget *w = control(name);
            auto *label = qobject_cast<QLabel *>(w);
            // Wrapping and width are set before the caption, because setCaption sizes the label to
            // its text and a wrapping label takes its width as given. Set later, they would leave
            // the height worked out for the old shape.
            if (p.wrap != Wrap::Keep && label)
                label->setWordWrap(p.wrap == Wrap::On);
            if (p.width >= 0)
                w->resize(p.width, w->height());
            if (p.ink != Ink::Keep && label)
                msgform::setInk(label, inkColour(p.ink));
            if (p.caption) {
                std::string bytes = w1251(p.caption);
                // The name is put in after the conversion, since the device list already holds
                // bytes and converting them again would garble them. 6 is the length of "{name}";
                // the first occurrence is replaced.
                if (const auto at = bytes.find("{name}"); at != std::string::npos)
                    bytes.replace(at, 6, m->DeviceList.field(m->SelectedDevice, Name));
                setText(w, bytes);
            }
            if (p.left >= 0 || p.top >= 0)
                w->move(p.left >= 0 ? p.left : w->x(), p.top >= 0 ? p.top : w->y());
            // The pointer is tested, not the text, so an empty hint gets through and clears the
            // tooltip.
            if (p.hint)
                w->setToolTip(toDisplay(w1251(p.hint)));
            if (p.show != Show::Keep)
                w->setVisible(p.show == Show::Yes || (p.show == Show::HdxOnly && family() == 1));
            if (p.focus)
                w->setFocus();
        });
}

// ---------------------------------------------------------------- the two buttons

void TSndTxtForm::Button1Click() {
    // The password goes first in every mode, so it precedes whatever command the switch sends.
    SendPasswordOnce();
    if (!Connected())
        return;
    switch (ConsoleMode) {
    case ModeInfo:
        Send(console::kWhoami);
        break;
    case ModeMonitor:
        Send(console::kAdvnetstats);
        // The command is sent once per opening; the monitor table shows the button again next
        // time.
        Button1->hide();
        break;
    case ModeReboot:
        Send(console::kRebootNow);
        platform::messageBox().show(w1251("Время перезагрузки устройства составит примерно 2 мин"));
        // In this mode Button2Click drops the link and closes the dialog, so it has to come after
        // the reboot command.
        Button2Click();
        break;
    case ModeMessage: {
        auto text = lineBytes(LineUse::Message, Edit1);
        // When the text cannot be sent as one line, lineBytes has already told the user why, so
        // nothing more is said. The dialog stays open and the text can be changed.
        if (!text || !console::isMessage(*text))
            return;
        Send(console::showpopup(*text));
        break;
    }
    default:
        break;
    }
}

void TSndTxtForm::Button2Click() {
    if (ConsoleMode == ModeInfo) {
        TForm1 *m = main();
        // Four lines, each ended by CR LF: the device's name, then the three captions as bytes,
        // exactly as the labels show them.
        const std::string text = m->DeviceList.field(m->SelectedDevice, Name) + "\r\n" +
                                 caption(Label1) + "\r\n" + caption(LabVidErrRecieve) + "\r\n" +
                                 caption(LabVidErrTrans) + "\r\n";
        // Windows ties byte text on the clipboard to the input language active when it is put
        // there. The Russian layout has to be active at setText, or Cyrillic could be pasted as
        // other characters.
        platform::keyboardLayout().load("00000419", platform::KLF_ACTIVATE);
        platform::clipboard().setText(text);
        platform::keyboardLayout().load("00000409", platform::KLF_ACTIVATE);
        // Copying leaves the dialog open and the link up, unlike the button's use in the other
        // modes.
        return;
    }
    TnEmulVT1->Disconnect();
    closeDialog();
}
