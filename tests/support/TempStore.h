#pragma once
// A settings store in a fresh temporary folder, installed as the shared one for a test. One
// made inside another's life (a case's own store within a fixture's) gives the outer store back
// when it ends, so the test never falls through to the user's own settings.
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
    TempStore* outer_;
    QTemporaryDir dir_;
    std::unique_ptr<Defaults> defaults_;
};

}  // namespace sv::test
