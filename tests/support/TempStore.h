#pragma once
// A settings store in a fresh temporary folder, installed as the shared one for a test.
#include "system/Defaults.h"

#include <QTemporaryDir>
#include <memory>

namespace sv::test {

class TempStore {
public:
    TempStore();
    ~TempStore();
    Defaults& defaults() { return *defaults_; }
    QString path() const { return dir_.path() + "/defaults.json"; }
    // Reopens the file as a new process would.
    void reopen();

private:
    QTemporaryDir dir_;
    std::unique_ptr<Defaults> defaults_;
};

}  // namespace sv::test
