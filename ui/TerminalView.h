#pragma once
// A VT100 screen: libvterm keeps the cells, this widget paints them and turns
// typed keys into bytes for whoever listens. It owns no I/O.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

class TerminalView : public QWidget {
  public:
    explicit TerminalView(QWidget *parent = nullptr);
    ~TerminalView() override;

    void setShape(int rows, int cols, int lineHeight);
    int rows() const { return m_rows; }
    int cols() const { return m_cols; }
    int lineHeight() const { return m_lineHeight; }

    // Blank screen, cursor home, modes back to their defaults.
    void clear();
    // Windows-1251 text with VT100 control sequences.
    void write(std::string_view bytes);
    // The screen as lines of text, trailing blanks and empty lines left off.
    QString text() const;

    // libvterm's damage and cursor callbacks: one repaint per write, not per cell.
    void markDirty() { m_dirty = true; }

    // Bytes for the endpoint, one call per key typed.
    std::function<void(const std::string &bytes)> onKeys;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Tab belongs to the endpoint, not to the focus chain.
    bool focusNextPrevChild(bool) override { return false; }

  private:
    struct VTermDeleter {
        void operator()(VTerm *vt) const;
    };
    std::unique_ptr<VTerm, VTermDeleter> m_vt;
    VTermScreen *m_screen = nullptr;
    int m_rows = 25;
    int m_cols = 80;
    int m_lineHeight = 12;
    std::string m_keyBytes;
    bool m_dirty = false;
};
