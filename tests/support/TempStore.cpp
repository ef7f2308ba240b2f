/*
 * Links live stores into a stack through gInstalled and outer_, so they must end in reverse order
 * of creation.
 */
#include "support/TempStore.h"

namespace sv::test {
namespace {
TempStore* gInstalled = nullptr;
}

TempStore::TempStore() : outer_(gInstalled), defaults_(std::make_unique<Defaults>(path())) {
    Defaults::setShared(defaults_.get());
    gInstalled = this;
}

TempStore::~TempStore() {
    gInstalled = outer_;
    Defaults::setShared(outer_ ? outer_->defaults_.get() : nullptr);
}

void TempStore::reopen() {
    const bool installed = gInstalled == this;
    // The assignment below destroys the store still shared here.
    if (installed) Defaults::setShared(nullptr);
    defaults_ = std::make_unique<Defaults>(path());
    if (installed) Defaults::setShared(defaults_.get());
}

}  // namespace sv::test
