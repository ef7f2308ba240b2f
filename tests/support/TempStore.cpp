#include "support/TempStore.h"

namespace sv::test {

TempStore::TempStore() : defaults_(std::make_unique<Defaults>(path())) {
    Defaults::setShared(defaults_.get());
}

TempStore::~TempStore() { Defaults::setShared(nullptr); }

void TempStore::reopen() {
    Defaults::setShared(nullptr);
    defaults_ = std::make_unique<Defaults>(path());
    Defaults::setShared(defaults_.get());
}

}  // namespace sv::test
