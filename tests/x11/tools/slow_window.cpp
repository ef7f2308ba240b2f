// A window kept on the screen and centred as the program keeps its own: x11_slow_window.
// Its first paint takes two seconds, as on a machine busy starting it. It says "shown" once it
// has asked for the window to be shown, and goes on (to what the server said meanwhile, all at
// once) only once a line comes on its input; then "painting" as that paint begins and "painted"
// as it ends, each on a line of its own.
// With `again`, it paints at once and goes on at once; a line "hide" on its input then hides the
// window and says "hidden", a line "show" shows it again and says "shown again" (a window
// closed and brought back within a moment).
#include "ui/ScreenFit.h"

#include <unistd.h>
#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>
#include <cstdio>
#include <cstring>

namespace {

class SlowWindow : public QWidget {
public:
    explicit SlowWindow(bool slow) : painted_(!slow) {}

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
    bool painted_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool again = argc > 1 && std::strcmp(argv[1], "again") == 0;
    SlowWindow window(!again);
    window.setWindowTitle(QStringLiteral("x11-slow-window"));
    window.resize(1140, 780);  // the main window's first size: taller than a small screen
    sv::ui::keepOnScreen(&window);
    sv::ui::centreOnScreen(&window);
    window.show();
    std::puts("shown");
    std::fflush(stdout);
    if (!again) {
        char line[16];
        if (!std::fgets(line, sizeof line, stdin)) return 1;
        return app.exec();
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) return app.quit();
        const bool hide = buffer[0] == 'h';
        window.setVisible(!hide);
        std::puts(hide ? "hidden" : "shown again");
        std::fflush(stdout);
    });
    return app.exec();
}
