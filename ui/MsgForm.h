#pragma once
// The console dialog: one link to the selected endpoint (Telnet, or SSH for a
// device set to it), laid out per ConsoleMode (information, monitor, reboot,
// message, remote-control keypad).
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/Keypad.h"
#include "ui/Application.h"

class QCheckBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class TForm1;
class TTnEmulVT;

// The dialog's own push button. It keeps the arrow keys for the dialog's key
// handlers instead of moving the focus with them, and reports every mouse
// release (any button) after its click has completed.
class TButton : public QPushButton {
    Q_OBJECT
  public:
    using QPushButton::QPushButton;
    std::function<void()> OnMouseUp;

  protected:
    void keyPressEvent(QKeyEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
};

// A flat two-state button with a group number. Within a group at most one is
// down, and all may be up.
class TSpeedButton : public QToolButton {
    Q_OBJECT
  public:
    explicit TSpeedButton(int groupIndex, QWidget *parent = nullptr);
    int GroupIndex;
    bool Down() const { return isChecked(); }
    void setDown(bool down) { setChecked(down); }
};

class TSndTxtForm : public QDialog {
    Q_OBJECT
  public:
    // `main` is the window whose device list the console works on; the global
    // Form1 when none is given.
    explicit TSndTxtForm(TForm1 *main = nullptr, QWidget *parent = nullptr,
                         Content content = Content::Now);
    // Builds the controls unless they are there already.
    void ensureContent();
    ~TSndTxtForm() override;

    // ---- state of the console
    std::uint8_t PasswordSent = 0;
    std::uint8_t MuteQueryState = 1;

    // Runs after HostName and Port are set and before the connection starts.
    // Tests use it to see the port and to point the link at a loopback server.
    std::function<void()> BeforeConnect;

    // ---- handlers (designed names)
    void FormShow();
    void FormClose();
    void pswShowBtnClick();
    void CheckBox1Click();
    void SendPasswordOnce();
    void Button1Click();
    void Button2Click();
    void TnEmulVT1DataAvailable(QObject *Sender, const char *Buffer, int Len);
    void SendRemoteCommand(keypad::ButtonCode code);
    // Each keypad control's click sends its code from the keypad's table.
    void Vid0Click() { clickKeypad(Vid0); }
    void Vid1Click() { clickKeypad(Vid1); }
    void Vid2Click() { clickKeypad(Vid2); }
    void Vid3Click() { clickKeypad(Vid3); }
    void Vid4Click() { clickKeypad(Vid4); }
    void Vid5Click() { clickKeypad(Vid5); }
    void Vid6Click() { clickKeypad(Vid6); }
    void Vid7Click() { clickKeypad(Vid7); }
    void Vid8Click() { clickKeypad(Vid8); }
    void Vid9Click() { clickKeypad(Vid9); }
    void VidMinClick() { clickKeypad(VidMin); }
    void VidMaxClick() { clickKeypad(VidMax); }
    void LeftBtnClick() { clickKeypad(LeftBtn); }
    void UpBtnClick() { clickKeypad(UpBtn); }
    void RightBtnClick() { clickKeypad(RightBtn); }
    void DownBtnClick() { clickKeypad(DownBtn); }
    void VidMuteClick() { clickKeypad(VidMute); }
    void VidContentClick() { clickKeypad(VidContent); }
    void VidPipClick() { clickKeypad(VidPip); }
    void VidSplitScrClick() { clickKeypad(VidSplitScr); }
    void VidAudioClick() { clickKeypad(VidAudio); }
    void VidAudioMinusClick() { clickKeypad(VidAudioMinus); }
    void VidAudioPlusClick() { clickKeypad(VidAudioPlus); }
    // `Key` is a Windows virtual-key code (see virtualKey below).
    void FormKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);
    void FormKeyUp(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);
    void VidMaxMouseUp() { StopCameraMove(); }
    void VidMinMouseUp() { StopCameraMove(); }
    void LeftBtnMouseUp() { StopCameraMove(); }
    void RightBtnMouseUp() { StopCameraMove(); }
    void UpBtnMouseUp() { StopCameraMove(); }
    void DownBtnMouseUp() { StopCameraMove(); }
    void StopCameraMove();

    // The connected test and the send operation of the link.
    bool Connected() const;
    void Send(const std::string &bytes);

    // The Windows virtual-key code of a Qt key event (numeric keypad told apart
    // by Qt::KeypadModifier); 0 for keys the dialog does not know.
    static int virtualKey(int qtKey, Qt::KeyboardModifiers modifiers);

    // A label's caption as the bytes it was given.
    static std::string caption(const QLabel *label);

    // ---- controls (designed names)
    QLabel *Label2 = nullptr;
    TSpeedButton *pswShowBtn = nullptr;
    QLineEdit *Edit2 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    TButton *Button1 = nullptr, *Button2 = nullptr;
    QLabel *LabVidErrRecieve = nullptr, *LabVidErrTrans = nullptr, *LabAudErrRecieve = nullptr,
           *LabAudErrTrans = nullptr;
    QLabel *LabVER = nullptr, *LabVET = nullptr, *LabAER = nullptr, *LabAET = nullptr;
    TTnEmulVT *TnEmulVT1 = nullptr;
    TButton *Vid0 = nullptr, *Vid1 = nullptr, *Vid2 = nullptr, *Vid3 = nullptr, *Vid4 = nullptr,
            *Vid5 = nullptr, *Vid6 = nullptr, *Vid7 = nullptr, *Vid8 = nullptr, *Vid9 = nullptr;
    TButton *VidMin = nullptr, *VidMax = nullptr, *UpBtn = nullptr, *LeftBtn = nullptr,
            *DownBtn = nullptr, *RightBtn = nullptr;
    TButton *VidAudioMinus = nullptr, *VidAudioPlus = nullptr, *VidPip = nullptr;
    TSpeedButton *VidMute = nullptr, *VidAudio = nullptr, *VidSplitScr = nullptr,
                 *VidContent = nullptr;
    QLabel *LabelAudio = nullptr, *LabVolLvl = nullptr, *LabelScreen = nullptr,
           *LabelContent = nullptr;
    QFrame *GroupBox1 = nullptr;

    // Client size of the dialog (the frame and caption excluded).
    QSize clientSize() const;

  public slots:
    void done(int r) override;

  public:
    void setVisible(bool visible) override;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    // What a text box's text is for. Each use has its own words for a text
    // that cannot go out as one Windows-1251 command line.
    enum class LineUse { Typing, Password, Message, StoredPassword };
    struct DesignState;

    TForm1 *main() const;
    int family() const;
    void buildUi();
    void buildKeypad();
    void setOuterSize(int width, int height);
    void closeDialog();
    QWidget *control(std::string_view name);

    // Modes: the layout of the current mode, and the close step's return to
    // the design state recorded when the dialog was built.
    void recordDesign();
    void applyModeLayout();
    void resetToDesign();

    // The one place that decides whether a box's text may go out: the bytes,
    // or nothing after a message that says why.
    static const char *refusal(LineUse use, const QString &text);
    std::optional<std::string> lineBytes(LineUse use, const QLineEdit *box) const;
    void guardTyping(QLineEdit *edit);
    void setPasswordText(const std::string &bytes);
    void sendPasswordLine();

    // The link as the device is set: Telnet on its family's port, or SSH on
    // port 22 logging in with the password row's password. False for a
    // connection this program does not know: nothing may be dialled.
    bool prepareLink();
    // An SSH attempt that failed: the host-key questions, or what failed.
    void sshFailed();
    // Over SSH only a password prompt inside the session is answered.
    void answerSessionPrompt(std::string_view chunk);
    void reconnect();

    void clickKeypad(QAbstractButton *control);
    void previewKey(QKeyEvent *key, QWidget *focus);
    void groupDown(TSpeedButton *button);
    // The monitor's figures: the caption changes at once, the screen at most
    // every 40 ms, however fast the endpoint answers.
    void setCaptionSoon(QLabel *label, const std::string &bytes);

    TForm1 *m_main = nullptr;
    class QTimer *m_captionTimer = nullptr;
    std::vector<QPointer<QLabel>> m_pendingCaptions;
    std::shared_ptr<const DesignState> m_design;
    bool m_placed = false;
    bool m_inShow = false;
    bool m_built = false;
    bool m_quietEdits = false;
    bool m_overSsh = false;
    bool m_sessionPasswordAnswered = false;
    // A host key's fingerprint let through for the next connection alone.
    std::string m_acceptOnce;
    // The password box as loaded, so stored bytes that have no display form go
    // back unchanged while the user has not edited them.
    std::string m_passwordBytes;
    QString m_passwordShown;
};

extern TSndTxtForm *SndTxtForm;

// Caption helpers: labels keep the bytes they were given and size themselves
// to their text (a wrapping label keeps its width and grows downwards).
void setCaption(QLabel *label, const std::string &bytes);
