#pragma once
// Small secrets kept by the desktop's Secret Service (GNOME Keyring, KWallet), one item per
// account name under one service name. Nothing is ever written anywhere else: without a
// running Secret Service a read finds nothing and a write is lost.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sv::platform {

// Stops a read under way on another thread: it finds nothing, and the service's call it waits
// on ends (thread-safe).
class ReadStop {
public:
    ReadStop();
    ~ReadStop();
    ReadStop(const ReadStop&) = delete;
    ReadStop& operator=(const ReadStop&) = delete;
    void stop();
    bool stopped() const;
    // The GCancellable the service's calls are given.
    void* handle() const { return cancellable_; }

private:
    void* cancellable_;
};

// Reads accounts for another thread: a function of its own (it may outlive the store).
using BackgroundRead =
    std::function<std::optional<QByteArray>(const QString& account, const ReadStop& stop)>;

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<QByteArray> read(const QString& account) = 0;
    // Whether a read may wait on another process (a Secret Service that does not answer):
    // such a store is read off the main thread, with a time-out (readInBackground).
    virtual bool mayWait() const { return false; }
    // What readInBackground runs; by default read() on this store, which must then outlive it.
    virtual BackgroundRead backgroundRead() {
        return [this](const QString& account, const ReadStop&) { return read(account); };
    }
    // Creates or replaces the item. Returns false when the service did not take it.
    virtual bool write(const QString& account, const QByteArray& data) = 0;
    virtual void remove(const QString& account) = 0;
};

// The Secret Service over libsecret: items of the schema "<service>.Secret" with the
// attributes service and account, stored in the default collection. Calls block until the
// service answers (the bus's own time-out): reads at start go through readInBackground.
class LibsecretStore final : public SecretStore {
public:
    explicit LibsecretStore(QString service);
    std::optional<QByteArray> read(const QString& account) override;
    bool mayWait() const override { return true; }
    BackgroundRead backgroundRead() override;
    bool write(const QString& account, const QByteArray& data) override;
    void remove(const QString& account) override;
    // What the service answered to the last failed call (never holds secret data).
    const QString& lastError() const { return lastError_; }

private:
    QByteArray service_;
    QString lastError_;
};

// Reads `accounts` on a thread of its own; `done` gets the answers, in the order asked, on
// `context`'s thread, unless the reading was stopped first (stop() or the handle's end, from
// the thread that started it), which also ends the service's call under way. Nothing waits
// for the thread: one stuck in a call that cannot be stopped ends with the process.
class BackgroundReading {
public:
    virtual ~BackgroundReading() = default;
    virtual void stop() = 0;
};
std::unique_ptr<BackgroundReading> readInBackground(
    SecretStore& store, const QStringList& accounts, QObject* context,
    std::function<void(std::vector<std::optional<QByteArray>>)> done);

}  // namespace sv::platform
