// A window kept on the screen and centred as the program keeps its own, whose first paint takes
// two seconds, as on a machine busy starting it: x11_slow_window. It says "shown" once it has
// asked for the window to be shown, and goes on (to what the server said meanwhile, all at once)
// only once a line comes on its input; then "painting" as that paint begins and "painted" as it
// ends, each on a line of its own.
#include "ui/ScreenFit.h"

#include <QApplication>
#include <QThread>
#include <QWidget>
#include <cstdio>

namespace {

class SlowWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        if (painted_) return;
        painted_ = true;
        std::puts("painting");
        std::fflush(stdout);
        QThread::msleep(2000);
        std::puts("painted");
        std::fflush(stdout);
    }

private:
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SlowWindow window;
    window.setWindowTitle(QStringLiteral("x11-slow-window"));
    window.resize(1140, 780);  // the main window's first size: taller than a small screen
    sv::ui::keepOnScreen(&window);
    sv::ui::centreOnScreen(&window);
    window.show();
    std::puts("shown");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 1;
    return app.exec();
}
