#include "platform/secrets/SecretStore.h"

#include <libsecret/secret.h>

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

}  // namespace

LibsecretStore::LibsecretStore(QString service) : service_(service.toUtf8()) {}

std::optional<QByteArray> LibsecretStore::read(const QString& account) {
    const QByteArray acc = account.toUtf8();
    GError* error = nullptr;
    GHashTable* attrs = secret_attributes_build(schema(), "service", service_.constData(),
                                                "account", acc.constData(), nullptr);
    SecretValue* value = secret_service_lookup_sync(nullptr, schema(), attrs, nullptr, &error);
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
