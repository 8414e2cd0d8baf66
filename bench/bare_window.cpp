// The floor the start-up benchmark holds Mirvale to: a Qt program that shows
// one empty main window, says so after its first paint (as Mirvale does), and
// ends. With "--label" the window holds one line of text.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>

namespace {

class FirstPaint : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, [] {
                std::puts("shown");
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }

  private:
    bool m_seen = false;
};

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    if (QCoreApplication::arguments().contains(QStringLiteral("--label")))
        window.setCentralWidget(new QLabel(QString::fromUtf8("Всего устройств: 5")));
    FirstPaint watch;
    window.installEventFilter(&watch);
    window.show();
    return app.exec();
}
