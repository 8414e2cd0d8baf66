#pragma once
// The console dialog: one Telnet link to the selected endpoint, laid out per
// ConsoleMode (information, monitor, reboot, message, remote-control keypad).
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/Keypad.h"

class QCheckBox;
class QFrame;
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
    explicit TSndTxtForm(TForm1 *main = nullptr, QWidget *parent = nullptr);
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
    void Vid0Click();
    void Vid1Click();
    void Vid2Click();
    void Vid3Click();
    void Vid4Click();
    void Vid5Click();
    void Vid6Click();
    void Vid7Click();
    void Vid8Click();
    void Vid9Click();
    void VidMinClick();
    void VidMaxClick();
    void LeftBtnClick();
    void UpBtnClick();
    void RightBtnClick();
    void DownBtnClick();
    void VidMuteClick();
    void VidContentClick();
    void VidPipClick();
    void VidSplitScrClick();
    void VidAudioClick();
    void VidAudioMinusClick();
    void VidAudioPlusClick();
    // `Key` is a Windows virtual-key code (see virtualKey below).
    void FormKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);
    void FormKeyUp(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);
    void VidMaxMouseUp();
    void VidMinMouseUp();
    void LeftBtnMouseUp();
    void RightBtnMouseUp();
    void UpBtnMouseUp();
    void DownBtnMouseUp();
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
    TForm1 *main() const;
    int family() const;
    void buildUi();
    void buildKeypad();
    void setOuterSize(int width, int height);
    void closeDialog();
    // The text of an edit box as bytes for the endpoint; nothing (and a
    // message) when it cannot go out as one command line.
    std::optional<std::string> lineText(const QLineEdit *edit) const;
    std::optional<std::string> passwordLine() const;
    std::string passwordText() const;
    void sendPasswordLine();
    void guardTyping(QLineEdit *edit);
    void clickByCode(keypad::ButtonCode code);
    void setPasswordText(const std::string &bytes);
    void keypadVisible(bool visible);
    void groupDown(TSpeedButton *button);
    // The monitor's figures: the caption changes at once, the screen at most
    // every 40 ms, however fast the endpoint answers.
    void setCaptionSoon(QLabel *label, const std::string &bytes);

    TForm1 *m_main = nullptr;
    class QTimer *m_captionTimer = nullptr;
    std::vector<QPointer<QLabel>> m_pendingCaptions;
    bool m_placed = false;
    bool m_inShow = false;
    bool m_quietEdits = false;
    // The password box as loaded, so stored bytes that have no display form go
    // back unchanged while the user has not edited them.
    std::string m_passwordBytes;
    QString m_passwordShown;
    // Key events travel up to the parents when a control ignores them; the
    // preview must see each press once.
    const QEvent *m_lastKeyEvent = nullptr;
    QPointer<QObject> m_lastKeyTarget;
    quint64 m_lastKeyStamp = 0;
    int m_lastKey = 0;
};

extern TSndTxtForm *SndTxtForm;

// Caption helpers: labels keep the bytes they were given and size themselves
// to their text (a wrapping label keeps its width and grows downwards).
void setCaption(QLabel *label, const std::string &bytes);
