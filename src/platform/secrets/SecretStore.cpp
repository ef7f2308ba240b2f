#include "platform/secrets/SecretStore.h"

#include <libsecret/secret.h>

#include <mutex>
#include <thread>

namespace sv::platform {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"kr.vostrel.sorvelimak.Secret",
                                   SECRET_SCHEMA_NONE,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

std::optional<QByteArray> lookUp(const QByteArray& service, const QString& account,
                                 GCancellable* cancellable) {
    const QByteArray acc = account.toUtf8();
    GError* error = nullptr;
    GHashTable* attrs = secret_attributes_build(schema(), "service", service.constData(), "account",
                                                acc.constData(), nullptr);
    SecretValue* value = secret_service_lookup_sync(nullptr, schema(), attrs, cancellable, &error);
    g_hash_table_unref(attrs);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    QByteArray out(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return out;
}

struct Reading final : BackgroundReading {
    // Shared with the thread, which may outlive the handle.
    struct State {
        std::mutex lock;
        ReadStop stop;
        QObject* context = nullptr;  // none once stopped
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    ~Reading() override { Reading::stop(); }
    void stop() override {
        {
            const std::lock_guard<std::mutex> hold(state->lock);
            state->context = nullptr;
        }
        state->stop.stop();
    }
};

}  // namespace

ReadStop::ReadStop() : cancellable_(g_cancellable_new()) {}
ReadStop::~ReadStop() { g_object_unref(static_cast<GCancellable*>(cancellable_)); }
void ReadStop::stop() { g_cancellable_cancel(static_cast<GCancellable*>(cancellable_)); }
bool ReadStop::stopped() const {
    return g_cancellable_is_cancelled(static_cast<GCancellable*>(cancellable_));
}

std::unique_ptr<BackgroundReading> readInBackground(
    SecretStore& store, const QStringList& accounts, QObject* context,
    std::function<void(std::vector<std::optional<QByteArray>>)> done) {
    auto reading = std::make_unique<Reading>();
    reading->state->context = context;
    std::thread([state = reading->state, read = store.backgroundRead(), accounts,
                 done = std::move(done)]() mutable {
        std::vector<std::optional<QByteArray>> answers;
        for (const QString& account : accounts) {
            if (state->stop.stopped()) return;
            answers.push_back(read(account, state->stop));
        }
        const std::lock_guard<std::mutex> hold(state->lock);
        // Posted while the context is known alive; Qt drops it if the context goes first.
        if (!state->context || state->stop.stopped()) return;
        QMetaObject::invokeMethod(
            state->context,
            [done = std::move(done), answers = std::move(answers)]() mutable {
                done(std::move(answers));
            },
            Qt::QueuedConnection);
    }).detach();
    return reading;
}

LibsecretStore::LibsecretStore(QString service) : service_(service.toUtf8()) {}

std::optional<QByteArray> LibsecretStore::read(const QString& account) {
    return lookUp(service_, account, nullptr);
}

BackgroundRead LibsecretStore::backgroundRead() {
    return [service = service_](const QString& account, const ReadStop& stop) {
        return lookUp(service, account, static_cast<GCancellable*>(stop.handle()));
    };
}

bool LibsecretStore::write(const QString& account, const QByteArray& data) {
    const QByteArray acc = account.toUtf8();
    const QByteArray label = "Sorvelimak " + acc;
    GError* error = nullptr;
    SecretValue* value =
        secret_value_new(data.constData(), data.size(), "application/octet-stream");
    GHashTable* attrs = secret_attributes_build(schema(), "service", service_.constData(),
                                                "account", acc.constData(), nullptr);
    const gboolean ok =
        secret_service_store_sync(nullptr, schema(), attrs, SECRET_COLLECTION_DEFAULT,
                                  label.constData(), value, nullptr, &error);
    g_hash_table_unref(attrs);
    secret_value_unref(value);
    if (error) {
        lastError_ = QString::fromUtf8(error->message);
        g_error_free(error);
    }
    return ok;
}

void LibsecretStore::remove(const QString& account) {
    const QByteArray acc = account.toUtf8();
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.constData(),
                               "account", acc.constData(), nullptr);
    if (error) g_error_free(error);
}

}  // namespace sv::platform
