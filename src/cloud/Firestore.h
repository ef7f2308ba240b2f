#pragma once
// The document database's REST interface: read one document, list a collection, query a
// collection by array membership, and commit a batch of writes all or nothing. Field values
// are QVariants of exactly these kinds: bool, qint64, double, QString, QDateTime, QVariantList,
// QVariantMap. Every request carries the signed-in account's access token and nothing else
// secret; no address or token is ever logged.
#include "cloud/Cloud.h"
#include "platform/http/Http.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QTimeZone>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace sv::cloud {

class CloudAuth;

using Fields = QVariantMap;

struct Doc {
    QString path;  // relative to the documents root, no leading slash
    Fields fields;
    QString updateTime;  // the service's own stamp of the last write, as sent
    QString id() const;
};

struct Write {
    enum class Kind { set, create, update, remove, arrayUnion, arrayRemove };
    Kind kind = Kind::set;
    QString path;
    Fields fields;
    QStringList mask;     // update
    QVariantList values;  // arrayUnion, arrayRemove
    QString field;        // arrayUnion, arrayRemove
    QString updateTime;   // update: only when the document was last written then

    static Write set(QString path, Fields f) {
        return {Kind::set, std::move(path), std::move(f), {}, {}, {}, {}};
    }
    // A set that fails when the document exists already.
    static Write create(QString path, Fields f) {
        return {Kind::create, std::move(path), std::move(f), {}, {}, {}, {}};
    }
    static Write update(QString path, Fields f, QStringList mask, QString updateTime = {}) {
        return {Kind::update, std::move(path),      std::move(f), std::move(mask), {},
                {},           std::move(updateTime)};
    }
    static Write remove(QString path) {
        return {Kind::remove, std::move(path), {}, {}, {}, {}, {}};
    }
    static Write arrayUnion(QString path, QString field, QVariantList v) {
        return {Kind::arrayUnion, std::move(path), {}, {}, std::move(v), std::move(field), {}};
    }
    static Write arrayRemove(QString path, QString field, QVariantList v) {
        return {Kind::arrayRemove, std::move(path), {}, {}, std::move(v), std::move(field), {}};
    }
};

// A date field value.
inline QVariant dateValue(double unixSeconds) {
    return QDateTime::fromMSecsSinceEpoch(qint64(unixSeconds * 1000), Qt::UTC);
}
// A date read from a document; none unless it lies in the range records hold.
std::optional<double> dateOf(const QVariant& v);

// Numbers out of decoded values: an integer or a double either way.
std::optional<qint64> cloudInt(const QVariant& v);
std::optional<double> cloudDouble(const QVariant& v);

// A refusal by a write precondition (the document exists already, or changed since it was read).
bool preconditionFailed(const Failure& f);

// Documents a listing page asks for at most.
inline constexpr int kListPageSize = 100;

struct ListLimits {
    size_t most = SIZE_MAX;  // documents read at most (no further page is asked for)
    // What one document may cost (bytes of its JSON form); a costlier one is left out.
    qint64 docBytes = platform::kMaxAnswer;
    int pageSize = kListPageSize;  // the page size to begin with
};

struct Listing {
    std::vector<Doc> docs;
    // The documents left out for their cost (paths), each counted among `most`.
    QStringList leftOut;
    // The page size the answers allowed, to begin the next listing of the collection with.
    int pageSize = kListPageSize;
};

class Firestore {
public:
    // Seconds an answer may stay silent, and what one request may take in all.
    static constexpr double kTimeout = 15;
    static constexpr double kWithin = 30;
    // A connection to the services idle this long is not used again: a NAT on the way may have
    // dropped it without a word (many do after some tens of seconds, some sooner), and a
    // request sent on it would wait out its silence. The requests of one refresh follow each
    // other at once; refreshes are 15 s or more apart, each on a connection of its own.
    static constexpr double kReuseIdle = 10;
    // What one listing may take: its time (a request under way when it passes may end first),
    // its pages, and the pages in it that bring no document not listed before. Past one, the
    // listing fails.
    static constexpr double kListTime = 60;
    static constexpr int kMostPages = 200;
    static constexpr int kIdlePages = 3;

    Firestore(CloudAuth& auth, platform::HttpClient& http) : auth_(auth), http_(http) {}

    static constexpr int kPageSize = kListPageSize;

    // None when the document does not exist.
    void get(const QString& path, const QObject* context, Done<std::optional<Doc>> done);

    // Every document, a page at a time. A page whose answer is refused for its size is asked
    // for again with half as many documents; a document that alone passes the answer limit is
    // passed by reading the rest one by one (their names listed first). An answer that does
    // not read as a page (a gateway's error passed on as 200, fields of other kinds) fails the
    // listing, as does one past the listing's bounds.
    void list(const QString& path, const QObject* context, Done<Listing> done,
              ListLimits limits = {});
    // These documents one by one: one that does not exist is not there, one costlier than
    // `docBytes` or alone past the answer limit left out.
    void readEach(const QStringList& paths, const QObject* context, Done<Listing> done,
                  qint64 docBytes = platform::kMaxAnswer);
    // Only the documents' paths and stamps (their fields are not asked for).
    void listNames(const QString& path, const QObject* context, Done<std::vector<Doc>> done,
                   size_t most = SIZE_MAX);
    // The documents whose array field holds the value, in one answer; ones that together pass
    // the answer limit are read by their names and then one by one, one that alone passes it
    // left out.
    void whereContains(const QString& collection, const QString& field, const QString& value,
                       const QObject* context, Done<Listing> done);
    void commit(const std::vector<Write>& writes, const QObject* context, Done<Nothing> done);

    // Hears the service's time from every answer's Date: the time it said (whole seconds) and
    // the elapsed clock as the request was sent and as it was answered.
    std::function<void(double server, double sent, double received)> heard;

    static QJsonObject encode(const QVariant& value);
    // An HTTP date ("Thu, 05 Mar 2026 03:00:00 GMT") in Unix seconds; none for another text.
    static std::optional<double> httpDate(const QByteArray& text);
    static std::optional<QVariant> decode(const QJsonValue& value);
    static std::optional<Doc> doc(const QJsonObject& object);
    static Fields decodeFields(const QJsonValue& fields);
    // Whether text may stand as one segment of a document path: not empty, no "/", not "." or
    // "..", not reserved ("__…__"), at most 1500 bytes. Ids read from documents are checked
    // with it before they go into a path.
    static bool isDocumentId(const QString& id);
    // A relative path with every segment percent-encoded.
    static QString escapedPath(const QString& path);
    static QJsonObject commitBody(const std::vector<Write>& writes, const QString& prefix);

    struct Reply {
        int status = 0;
        QByteArray body;
    };

private:
    // Carries the account's access token; one the service refuses is renewed once and the
    // call sent again with the new one.
    void call(const QString& method, const QString& url, std::optional<QJsonObject> body,
              const QObject* context, Done<Reply> done);
    struct Listed;
    void listPage(std::shared_ptr<Listed> state, const QString& pageToken);
    void listRest(std::shared_ptr<Listed> state);
    void getEach(std::shared_ptr<Listed> state, std::shared_ptr<std::vector<QString>> rest,
                 size_t next);
    static std::shared_ptr<Listed> listed(const QObject* context, Done<Listing> done);
    void query(const QString& collection, const QString& field, const QString& value,
               bool namesOnly, const QObject* context, Done<std::vector<Doc>> done);

    CloudAuth& auth_;
    platform::HttpClient& http_;
    // Per collection (its names-only listings apart): the page size its answers last allowed,
    // learnt from a refusal too, so that a listing refused whole is not asked again at every
    // size each time.
    std::map<QString, int> pageSizes_;
};

}  // namespace sv::cloud
