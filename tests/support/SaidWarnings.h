#pragma once
// The warnings the program says while one of these lives, kept for a test to look at.
#include <QtGlobal>
#include <QString>

#include <string>
#include <vector>

namespace sv::test {

struct SaidWarnings {
    static inline std::vector<std::string> lines;
    QtMessageHandler previous;
    SaidWarnings() {
        lines.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
            if (type == QtWarningMsg) lines.push_back(m.toStdString());
        });
    }
    ~SaidWarnings() { qInstallMessageHandler(previous); }
    SaidWarnings(const SaidWarnings&) = delete;
    SaidWarnings& operator=(const SaidWarnings&) = delete;
    // How many lines hold `part`.
    static int count(const std::string& part) {
        int n = 0;
        for (const std::string& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
};

}  // namespace sv::test
