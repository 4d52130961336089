// The smallest Qt widget program that opens one window: the yardstick for start-up time.
// Prints the same line as the app when its first frame is painted, then quits.
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {
class BareWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), QColor(18, 20, 31));
        if (m_reported)
            return;
        m_reported = true;
        QTimer::singleShot(0, qApp, [] {
            std::printf("[Startup] First frame painted\n");
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }

private:
    bool m_reported = false;
};
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    BareWindow window;
    window.resize(1200, 800);
    window.show();
    return app.exec();
}
