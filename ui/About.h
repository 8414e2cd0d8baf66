#pragma once
#include "ui/Application.h"

#include <QDialog>

class QLabel;
class QPushButton;

class TAboutBox : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutBox(QWidget *parent = nullptr, Content content = Content::Now);
    // Builds the controls unless they are there already.
    void ensureContent();
    void setVisible(bool visible) override;
    QLabel *ProductName = nullptr;
    QLabel *Version = nullptr;
    QLabel *MailLink = nullptr;
    QPushButton *OKButton = nullptr;
    void MailLinkClick();

  private:
    bool m_built = false;
};

extern TAboutBox *AboutBox;

// The address behind the About box's mail link.
inline constexpr const char *kSupportMail = "mailto:support@mirvale.example";
