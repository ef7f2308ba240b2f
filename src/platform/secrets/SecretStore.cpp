#include "platform/secrets/SecretStore.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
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

// The library's service is made on a thread of its own that runs the loop its D-Bus signals
// go to: the keyring's owner on the bus changing (a keyring started again), its properties.
// Made where the library makes it when handed none, inside a blocking call, it would belong to
// that call's private loop, which nothing runs afterwards: the service would go on calling a
// keyring that is gone, and every signal would be held there for the life of the process.
class ServiceHome {
public:
    // A reference to the service (unref it), made now if none is; nullptr when it could not be
    // made (`why` says why) or when `stop` was cancelled first (the making goes on there for the
    // next call).
    static SecretService* service(GCancellable* stop, QString* why = nullptr) {
        return home().get(stop, why);
    }

private:
    struct Asked {
        std::mutex lock;
        std::condition_variable answered;
        bool done = false;
        bool stopped = false;
        SecretService* service = nullptr;
        QString why;
    };

    static ServiceHome& home() {
        // Kept for the life of the process, its thread with it.
        static ServiceHome* const h = new ServiceHome;
        return *h;
    }

    ServiceHome() : context_(g_main_context_new()) {
        std::thread([context = context_] {
            g_main_context_push_thread_default(context);
            GMainLoop* loop = g_main_loop_new(context, FALSE);
            g_main_loop_run(loop);
        }).detach();
    }

    SecretService* get(GCancellable* stop, QString* why) {
        auto asked = std::make_shared<Asked>();
        // On the home thread: the library's own instance, made there if it has none (or let go
        // of it, as secret_service_disconnect does).
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                Asked& a = **static_cast<std::shared_ptr<Asked>*>(data);
                GError* error = nullptr;
                SecretService* made = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
                {
                    const std::lock_guard<std::mutex> hold(a.lock);
                    a.done = true;
                    if (!a.stopped) std::swap(a.service, made);
                    if (error) a.why = QString::fromUtf8(error->message);
                }
                g_clear_error(&error);
                a.answered.notify_all();
                if (made) g_object_unref(made);
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Asked>(asked),
            [](gpointer data) { delete static_cast<std::shared_ptr<Asked>*>(data); });
        gulong heard = 0;
        if (stop)
            heard = g_cancellable_connect(
                stop,
                G_CALLBACK(+[](GCancellable*, gpointer data) {
                    Asked& a = **static_cast<std::shared_ptr<Asked>*>(data);
                    {
                        const std::lock_guard<std::mutex> hold(a.lock);
                        a.stopped = true;
                    }
                    a.answered.notify_all();
                }),
                new std::shared_ptr<Asked>(asked),
                [](gpointer data) { delete static_cast<std::shared_ptr<Asked>*>(data); });
        SecretService* service = nullptr;
        {
            std::unique_lock<std::mutex> hold(asked->lock);
            asked->answered.wait(hold, [&] { return asked->done || asked->stopped; });
            asked->stopped = true;  // an answer still to come is let go of there
            service = std::exchange(asked->service, nullptr);
            if (why) *why = asked->why;
        }
        if (heard) g_cancellable_disconnect(stop, heard);
        return service;
    }

    GMainContext* context_;
};

std::optional<QByteArray> lookUp(const QByteArray& service, const QString& account,
                                 GCancellable* cancellable) {
    SecretService* home = ServiceHome::service(cancellable);
    if (!home) return std::nullopt;
    const QByteArray acc = account.toUtf8();
    GError* error = nullptr;
    GHashTable* attrs = secret_attributes_build(schema(), "service", service.constData(), "account",
                                                acc.constData(), nullptr);
    SecretValue* value = secret_service_lookup_sync(home, schema(), attrs, cancellable, &error);
    g_hash_table_unref(attrs);
    g_object_unref(home);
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
    SecretService* home = ServiceHome::service(nullptr, &lastError_);
    if (!home) return false;
    const QByteArray acc = account.toUtf8();
    const QByteArray label = "Sorvelimak " + acc;
    GError* error = nullptr;
    SecretValue* value =
        secret_value_new(data.constData(), data.size(), "application/octet-stream");
    GHashTable* attrs = secret_attributes_build(schema(), "service", service_.constData(),
                                                "account", acc.constData(), nullptr);
    const gboolean ok =
        secret_service_store_sync(home, schema(), attrs, SECRET_COLLECTION_DEFAULT,
                                  label.constData(), value, nullptr, &error);
    g_hash_table_unref(attrs);
    secret_value_unref(value);
    g_object_unref(home);
    if (error) {
        lastError_ = QString::fromUtf8(error->message);
        g_error_free(error);
    }
    return ok;
}

void LibsecretStore::remove(const QString& account) {
    SecretService* home = ServiceHome::service(nullptr);
    if (!home) return;
    const QByteArray acc = account.toUtf8();
    GError* error = nullptr;
    GHashTable* attrs = secret_attributes_build(schema(), "service", service_.constData(),
                                                "account", acc.constData(), nullptr);
    secret_service_clear_sync(home, schema(), attrs, nullptr, &error);
    g_hash_table_unref(attrs);
    g_object_unref(home);
    if (error) g_error_free(error);
}

}  // namespace sv::platform
