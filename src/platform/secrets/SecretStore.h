#pragma once
// Small secrets kept by the desktop's Secret Service (GNOME Keyring, KWallet), one item per
// account name under one service name. Nothing is ever written anywhere else: without a
// running Secret Service a read finds nothing and a write is lost.
#include <QByteArray>
#include <QString>
#include <optional>

namespace sv::platform {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<QByteArray> read(const QString& account) = 0;
    // Creates or replaces the item. Returns false when the service did not take it.
    virtual bool write(const QString& account, const QByteArray& data) = 0;
    virtual void remove(const QString& account) = 0;
};

// The Secret Service over libsecret: items of the schema "<service>.Secret" with the
// attributes service and account, stored in the default collection. Calls block briefly.
class LibsecretStore final : public SecretStore {
public:
    explicit LibsecretStore(QString service);
    std::optional<QByteArray> read(const QString& account) override;
    bool write(const QString& account, const QByteArray& data) override;
    void remove(const QString& account) override;
    // What the service answered to the last failed call (never holds secret data).
    const QString& lastError() const { return lastError_; }

private:
    QByteArray service_;
    QString lastError_;
};

}  // namespace sv::platform
