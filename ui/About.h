#pragma once
#include <QDialog>

class QLabel;
class QPushButton;

class TAboutBox : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutBox(QWidget *parent = nullptr);
    QLabel *ProductName = nullptr;
    QLabel *Version = nullptr;
    QLabel *MailLink = nullptr;
    QPushButton *OKButton = nullptr;
    void MailLinkClick();
};

extern TAboutBox *AboutBox;

// The address behind the About box's mail link.
inline constexpr const char *kSupportMail = "mailto:support@mirvale.example";
