#pragma once
// Main window: the device grid, the count label, the command buttons and menus.
#include "registry/DeviceList.h"

#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTableView;
class GridModel;
class QToolButton;
class TNew;
namespace platform {
class FileLock;
}
namespace codecfile {
struct SaveResult;
}

class TForm1 : public QMainWindow {
    Q_OBJECT
  public:
    // Creating the window runs FormCreate; `codecPath` is codec.dat in the
    // working directory unless a test names another file.
    // A read-only window leaves codec.dat and its lock alone: runs made for
    // measuring.
    explicit TForm1(std::string codecPath = "codec.dat", QWidget *parent = nullptr,
                    bool readOnly = false);
    ~TForm1() override;

    // ---- program-wide state owned by the main window
    DeviceStrings DeviceList;
    int SelectedDevice = 1;
    int DeviceCount() const { return DeviceList.count(); }
    bool HasDevices() const;

    // The probe used by the single check and the console pre-check; tests
    // replace it so that nothing goes on the network.
    std::function<bool(const std::string &)> Probe;

    // ---- the list and its file
    // The first load makes this window the list's one writer for its whole run;
    // where another program holds the list, the window shows it and never
    // writes it (and says so).
    void LoadDeviceList();
    void SaveDeviceList();
    bool EraseDeviceFile(); // false (and a message) when the file still holds the list
    void RebuildGrid();

    // ---- grid helpers (row is the 1-based grid row, as the device number)
    int gridRowCount() const; // header row included
    std::string cell(int col, int row) const;
    void setCell(int col, int row, const std::string &text);
    int currentRow() const; // 1-based
    void setCurrentRow(int row);
    void setCountLabel(const std::string &prefix); // prefix + number of devices
    void setLabel2(const std::string &text);
    std::string label2Text() const;
    const std::string &gridHint() const { return m_gridHint; }
    void setGridHint(const std::string &hint); // switches the hint on
    void appendGridHint(const std::string &tail);
    bool gridHintOn() const { return m_gridHintOn; }
    void repaintNow();

    // ---- handlers
    void FormCreate();
    void FormDestroy();
    void StringGrid1Click();
    void StringGrid1DblClick();
    void BitBtn1Click();
    void BitBtn2Click();
    void N3Click();
    void SortGridClick();
    void SpeedButton1Click();
    void N2Click();
    // reachability (reach/)
    void CheckSelectedDevice(); // N1
    void BitBtn6Click();
    // web pages and ping (web/)
    void BitBtn3Click();
    void BitBtn4Click();
    void BitBtn5Click();
    void WebDirClick();
    void BitBtn7Click();
    void Ping2Click();
    // console commands
    void OpenConsole();
    void TermInfoClick();
    void ErrClick();
    void restartClick();
    void SndMsgClick();
    void RemCtrlClick();
    void VidClick();

    // ---- sweep steps, run on this thread while the sweep thread waits
    void SweepBegin();
    bool SweepReadDevice(int k, std::string &name, std::string &address);
    void SweepWriteStatus(int k, bool reachable);
    void SweepEnd();
    // Asks a running sweep to stop after its current probe and waits for it.
    void StopSweep();

    // ---- controls (designed names)
    QWidget *client = nullptr;
    QTableView *StringGrid1 = nullptr;
    GridModel *grid = nullptr; // StringGrid1's cells
    QLabel *Label2 = nullptr;
    QPushButton *BitBtn1 = nullptr, *BitBtn2 = nullptr, *BitBtn3 = nullptr, *BitBtn4 = nullptr,
                *BitBtn5 = nullptr, *BitBtn6 = nullptr, *BitBtn7 = nullptr, *Vid = nullptr,
                *Err = nullptr;
    QToolButton *SpeedButton1 = nullptr, *WebDir = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *N1 = nullptr, *N2 = nullptr, *N3 = nullptr, *Ping2 = nullptr, *RemCtrl = nullptr,
            *SndMsg = nullptr, *SortGrid = nullptr, *TermInfo = nullptr, *restart = nullptr;

    TNew *sweep = nullptr; // the running sweep, if any

  protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void buildUi();
    void FormCreateProbe(); // probe settings and the probe itself
    // The codec.dat that could not be read goes to a free name, which the user
    // is told; false (and `moved` says why) when it cannot.
    bool MoveUnreadableFileAside(codecfile::SaveResult &moved);
    std::string m_codecPath;
    std::string m_rescuePath;
    bool m_lockTried = false;
    std::unique_ptr<platform::FileLock> m_listLock;
    std::string m_listHolder; // who has the list, when another program has it
    bool m_listElsewhere = false;
    std::string m_gridHint;
    bool m_gridHintOn = false;
    bool m_loadFailed = false;
    bool m_fileReadOnly = false;
    bool m_destroyed = false;
    bool m_mouseDown = false;
    int m_wheelDelta = 0;
    bool m_silentMove = false; // programmatic row moves are not selections
    std::string m_label2;
};

extern TForm1 *Form1;
