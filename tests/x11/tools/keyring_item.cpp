// Stores one item of the program's in the Secret Service of the session bus it is given, as
// the program stores it: x11_keyring_item <account> <value>. The X11 tests sign the program in
// before it starts with it.
#include "cloud/Cloud.h"
#include "platform/secrets/SecretStore.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: x11_keyring_item <account> <value>\n");
        return 2;
    }
    sv::platform::LibsecretStore store(QString::fromLatin1(sv::cloud::Keychain::kService));
    if (store.write(args[1], args[2].toUtf8())) return 0;
    std::fprintf(stderr, "not stored: %s\n", qPrintable(store.lastError()));
    return 1;
}
