#pragma once
// Device editor: add a device or edit the selected one.
#include "ui/Application.h"

#include <QDialog>
#include <QString>
#include <optional>
#include <string>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TForm2 : public QDialog {
    Q_OBJECT
  public:
    enum class Mode { Add, Edit };

    explicit TForm2(QWidget *parent = nullptr, Content content = Content::Now);
    // Builds the controls unless they are there already.
    void ensureContent();

    // Prepare and show modally (BitBtn1Click / N3Click of the main window).
    void OpenForAdd();
    void OpenForEdit();
    void Button1Click();
    void FormClose();

    int itemIndex() const; // RadioGroup1's choice
    void setItemIndex(int index);

    Mode EditorMode = Mode::Add;

    QLineEdit *Edit1 = nullptr; // address
    QLineEdit *Edit2 = nullptr; // name
    QGroupBox *RadioGroup1 = nullptr;
    QRadioButton *radio[3] = {nullptr, nullptr, nullptr};
    QPushButton *Button1 = nullptr;
    // The row below: how the device is reached, and the SSH user (empty: admin).
    QComboBox *ConnectionBox = nullptr;
    QLineEdit *UserEdit = nullptr;

    void done(int result) override;

  private:
    void showCentred();
    void connectionChosen();
    // The Reserved field the row stands for: the stored one while the row
    // shows it unchanged; nothing when the user name cannot be stored.
    std::optional<std::string> reservedField() const;
    std::string m_loadedReserved;
    int m_loadedIndex = 0;
    QString m_loadedUser;
    QButtonGroup *m_group = nullptr;
    bool m_built = false;
};

extern TForm2 *Form2;
