/*
 * Reads, lists, queries and writes Firestore documents over its REST interface, converting between
 * QVariant values and the service's typed JSON. The operations all go through call(), which asks
 * CloudAuth for an access token, and attempt(), which sends the request and, when the service
 * refuses that token, renews it and sends once more. A listing keeps its progress in one shared
 * Listed state that travels through the callbacks: listPage follows the page tokens and halves the
 * page when an answer is too large, and listRest and getEach read documents one by one when even
 * single-document pages fail. Answers of an unexpected shape become failures, so that they are not
 * mistaken for an empty collection or a missing document.
 */
#include "cloud/Firestore.h"

#include "cloud/CloudAuth.h"
#include "system/Clock.h"
#include "system/RecordFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <cmath>
#include <limits>
#include <memory>
#include <set>

namespace sv::cloud {
namespace {

// Bool is not among these types, so cloudInt and cloudDouble give none for true instead of 1.
bool isInteger(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return true;
        default:
            return false;
    }
}

// Converts to UTC before the "Z" is added and drops the fraction: 05:30:00.750 at +02:00 is
// written as 03:30:00Z. A time written and read back can therefore be up to a second earlier than
// the one held locally.
QString isoSeconds(const QDateTime& t) {
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

// Takes a fraction of any length but keeps no more than milliseconds, and turns an offset into
// UTC: 2026-03-05T05:00:00+02:00 gives 03:00:00 UTC.
std::optional<QDateTime> parseTimestamp(const QString& s) {
    // Internet date-time: date, "T", time with optional fraction, then "Z" or an offset.
    static const QRegularExpression form(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?(Z|[+-]\\d{2}:\\d{2})$"));
    if (!form.match(s).hasMatch()) return std::nullopt;
    const QDateTime t = QDateTime::fromString(s, Qt::ISODateWithMs);
    // The pattern only checks the shape, so month 13 or hour 25 gets this far and is turned away
    // here.
    if (!t.isValid()) return std::nullopt;
    return t.toUTC();
}

// Whether a JSON answer passes on an error, as a gateway may with status 200 (the service
// itself sends its errors with their status).
bool carriesError(const QJsonValue& v) {
    return v.isObject() && v.toObject().contains(QLatin1String("error"));
}

// A document the answer of a read of `path` holds: none when it does not read as one, or is
// another document (a cache handing back another address's answer).
std::optional<Doc> documentOf(const Firestore::Reply& reply, const QString& path) {
    const QJsonDocument json = QJsonDocument::fromJson(reply.body);
    // A body that is not JSON parses to a null document, which is no object, so it ends here too.
    // get and getEach turn the empty result into a failure carrying the answer's status and body.
    if (reply.status != 200 || !json.isObject() || carriesError(json.object())) return std::nullopt;
    std::optional<Doc> d = Firestore::doc(json.object());
    if (d && d->path != path) return std::nullopt;
    return d;
}

// Whether a document listed or found under `collection` is one of it: its direct child. The
// service lists nothing else; another collection's documents are another address's answer.
bool inCollection(const Doc& d, const QString& collection) {
    // The size test comes first so that the index below stays in range. For "rooms", "rooms/a"
    // passes, "rooms/" is too short, "rooms2/a" has no slash at that place, and "rooms/a/notes/b"
    // has a second slash and belongs to a deeper collection.
    return d.path.size() > collection.size() + 1 && d.path.startsWith(collection) &&
           d.path[collection.size()] == u'/' &&
           d.path.indexOf(u'/', collection.size() + 1) < 0;
}

}  // namespace

std::optional<double> Firestore::httpDate(const QByteArray& text) {
    // "Thu, 05 Mar 2026 03:00:00 GMT", as HTTP writes dates.
    static const QRegularExpression form(QStringLiteral(
        "^[A-Z][a-z]{2}, (\\d{2}) ([A-Z][a-z]{2}) (\\d{4}) (\\d{2}):(\\d{2}):(\\d{2}) GMT$"));
    static const QStringList months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QRegularExpressionMatch m = form.match(QString::fromLatin1(text.trimmed()));
    if (!m.hasMatch()) return std::nullopt;
    // A month name not in the list gives index -1 and so month 0, which QDate holds invalid; the
    // check below then returns none. The weekday is matched by shape alone and not compared with
    // the date.
    const QDate date(m.captured(3).toInt(), int(months.indexOf(m.captured(2))) + 1,
                     m.captured(1).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    const double t = double(QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch());
    if (!records::plausibleDate(t)) return std::nullopt;
    return t;
}

// Skipping empty parts makes "rooms/a/" give "a" as "rooms/a" does; an empty path gives an empty
// id.
QString Doc::id() const {
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

// Only a value that decode made from a timestampValue counts; a date kept as text gives none. The
// milliseconds stay as a fraction, so 1500 ms becomes 1.5.
std::optional<double> dateOf(const QVariant& v) {
    if (v.typeId() != QMetaType::QDateTime) return std::nullopt;
    const QDateTime t = v.toDateTime();
    if (!t.isValid()) return std::nullopt;
    const double seconds = t.toMSecsSinceEpoch() / 1000.0;
    if (!records::plausibleDate(seconds)) return std::nullopt;
    return seconds;
}

std::optional<qint64> cloudInt(const QVariant& v) {
    if (isInteger(v)) return v.toLongLong();
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        // Non-finite or out-of-range numbers are never written; reading them gives none.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
        // The bound of 9.2e18 lies just under the limit of qint64, about 9.223e18, so the cast
        // cannot overflow. The fraction is dropped toward zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<qint64>(std::trunc(d));
    }
    return std::nullopt;
}

// The service stores integers and doubles as separate types, so a number field may arrive as
// either. Integers beyond 2^53 are rounded to a nearby double.
std::optional<double> cloudDouble(const QVariant& v) {
    if (v.typeId() == QMetaType::Double) return v.toDouble();
    if (isInteger(v)) return static_cast<double>(v.toLongLong());
    return std::nullopt;
}

// The status alone is not enough: the service reports FAILED_PRECONDITION with status 400, which
// other errors share, so the error's name is looked for in the body. A failure without an HTTP
// answer gives false, since it says nothing about the condition.
bool preconditionFailed(const Failure& f) {
    const CloudError* e = f.cloud();
    if (!e || e->kind != CloudError::Case::http) return false;
    return e->status == 409 || e->body.contains(QLatin1String("ALREADY_EXISTS")) ||
           e->body.contains(QLatin1String("FAILED_PRECONDITION"));
}

// Wraps a value in an object whose single key names its type, calling itself for the contents of
// lists and maps. What it writes for a type decides which branch of decode reads it back, so the
// two have to change together.
QJsonObject Firestore::encode(const QVariant& value) {
    const int type = value.typeId();
    if (type == QMetaType::Bool) return {{QStringLiteral("booleanValue"), value.toBool()}};
    // The service's JSON carries 64-bit integers as text, because a JSON number read as a double
    // is exact only up to 2^53: 7 becomes {"integerValue": "7"}.
    if (isInteger(value))
        return {{QStringLiteral("integerValue"), QString::number(value.toLongLong())}};
    if (type == QMetaType::Double) {
        const double d = value.toDouble();
        // JSON has no notation for NaN or infinity, so these are written as null, which decode
        // later reads as no value.
        if (!std::isfinite(d)) return {{QStringLiteral("nullValue"), QJsonValue::Null}};
        return {{QStringLiteral("doubleValue"), d}};
    }
    if (type == QMetaType::QString) return {{QStringLiteral("stringValue"), value.toString()}};
    if (type == QMetaType::QDateTime)
        return {{QStringLiteral("timestampValue"), isoSeconds(value.toDateTime())}};
    if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
        QJsonArray values;
        for (const QVariant& v : value.toList()) values.append(encode(v));
        return {{QStringLiteral("arrayValue"), QJsonObject{{QStringLiteral("values"), values}}}};
    }
    if (type == QMetaType::QVariantMap) {
        QJsonObject fields;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            fields.insert(it.key(), encode(it.value()));
        return {{QStringLiteral("mapValue"), QJsonObject{{QStringLiteral("fields"), fields}}}};
    }
    // An invalid QVariant, or one of a type not handled above, is written as null and does not
    // fail the write.
    return {{QStringLiteral("nullValue"), QJsonValue::Null}};
}

// Returns none for a nullValue and for types with no branch here, so callers see such a field as
// absent. Each branch also checks the JSON type: a doubleValue sent as the text "NaN" is no JSON
// number and gives none.
std::optional<QVariant> Firestore::decode(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    if (const QJsonValue s = o.value(QLatin1String("stringValue")); s.isString())
        return s.toString();
    if (const QJsonValue s = o.value(QLatin1String("integerValue")); s.isString()) {
        bool ok = false;
        const qint64 n = s.toString().toLongLong(&ok, 10);
        return QVariant::fromValue<qint64>(ok ? n : 0);
    }
    if (const QJsonValue d = o.value(QLatin1String("doubleValue")); d.isDouble())
        return d.toDouble();
    if (const QJsonValue b = o.value(QLatin1String("booleanValue")); b.isBool()) return b.toBool();
    if (const QJsonValue t = o.value(QLatin1String("timestampValue")); t.isString()) {
        if (auto when = parseTimestamp(t.toString())) return *when;
        return std::nullopt;
    }
    if (const QJsonValue a = o.value(QLatin1String("arrayValue")); a.isObject()) {
        // Elements that do not decode are skipped and the later ones move up: 1, null, 3 becomes a
        // list of two, so positions may differ from the stored array. An empty array may come
        // without "values" and gives an empty list.
        QVariantList list;
        const QJsonValue values = a.toObject().value(QLatin1String("values"));
        if (values.isArray())
            for (const QJsonValue& v : values.toArray())
                if (auto d = decode(v)) list.append(*d);
        return list;
    }
    if (const QJsonValue m = o.value(QLatin1String("mapValue")); m.isObject())
        return decodeFields(m.toObject().value(QLatin1String("fields")));
    return std::nullopt;
}

// A field that does not decode is left out, so a field stored as null looks the same as one that
// was never set.
Fields Firestore::decodeFields(const QJsonValue& fields) {
    Fields out;
    if (!fields.isObject()) return out;
    const QJsonObject o = fields.toObject();
    for (auto it = o.begin(); it != o.end(); ++it)
        if (auto v = decode(it.value())) out.insert(it.key(), *v);
    return out;
}

std::optional<Doc> Firestore::doc(const QJsonObject& object) {
    const QJsonValue name = object.value(QLatin1String("name"));
    if (!name.isString()) return std::nullopt;
    const QString n = name.toString();
    const QString sep = QStringLiteral("/documents/");
    const qsizetype at = n.lastIndexOf(sep);
    Doc d;
    // The service names documents in full, and only what follows "/documents/" is kept:
    // "projects/p/databases/d/documents/rooms/a" becomes "rooms/a". The checks against the
    // requested path and collection rely on this short form. A name without the separator is kept
    // whole.
    d.path = at < 0 ? n : n.mid(at + sep.size());
    d.fields = decodeFields(object.value(QLatin1String("fields")));
    d.updateTime = object.value(QLatin1String("updateTime")).toString();
    return d;
}

bool Firestore::isDocumentId(const QString& id) {
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..")) return false;
    if (id.contains(QLatin1Char('/'))) return false;
    // Ids of the form "__...__" are reserved by the service. The length test keeps "__" and "___"
    // allowed, as there the same underscores would be counted both at the start and at the end.
    if (id.size() >= 4 && id.startsWith(QLatin1String("__")) && id.endsWith(QLatin1String("__")))
        return false;
    // The limit is in bytes of UTF-8, not characters: 750 letters of two bytes each just fit.
    return id.toUtf8().size() <= 1500;
}

// Escapes each part by itself so that the slashes between them stay separators: "rooms/a b"
// becomes "rooms/a%20b". Without it a "?" or "#" in an id would end the path early.
QString Firestore::escapedPath(const QString& path) {
    QStringList parts = path.split(QLatin1Char('/'));
    for (QString& p : parts) p = QString::fromLatin1(QUrl::toPercentEncoding(p));
    return parts.join(QLatin1Char('/'));
}

// Builds the writes in the order given; the service applies one commit's writes together or not at
// all. Document names here are full resource names made with the prefix and not percent-encoded,
// unlike the paths in URLs.
QJsonObject Firestore::commitBody(const std::vector<Write>& writes, const QString& prefix) {
    auto name = [&](const QString& path) { return prefix + QLatin1Char('/') + path; };
    auto fieldsOf = [](const Fields& f) {
        QJsonObject o;
        for (auto it = f.begin(); it != f.end(); ++it) o.insert(it.key(), encode(it.value()));
        return o;
    };
    QJsonArray list;
    for (const Write& w : writes) {
        QJsonObject o;
        switch (w.kind) {
            case Write::Kind::set:
            case Write::Kind::create:
                // With no updateMask the service replaces the whole document, so fields missing
                // from a set are lost. A create differs only in the condition that no document
                // exists yet; when one does, the refusal is what preconditionFailed recognises.
                o.insert(QStringLiteral("update"),
                         QJsonObject{{QStringLiteral("name"), name(w.path)},
                                     {QStringLiteral("fields"), fieldsOf(w.fields)}});
                if (w.kind == Write::Kind::create)
                    o.insert(QStringLiteral("currentDocument"),
                             QJsonObject{{QStringLiteral("exists"), false}});
                break;
            case Write::Kind::update:
                o.insert(QStringLiteral("update"),
                         QJsonObject{{QStringLiteral("name"), name(w.path)},
                                     {QStringLiteral("fields"), fieldsOf(w.fields)}});
                // The mask confines the write to the named fields and leaves the others as stored.
                // A field named in the mask but missing from the fields sent is deleted by the
                // service.
                o.insert(QStringLiteral("updateMask"),
                         QJsonObject{
                             {QStringLiteral("fieldPaths"), QJsonArray::fromStringList(w.mask)}});
                // The service takes one condition per write. With an updateTime the document must
                // be unchanged since that version was read; without one it only has to exist, so
                // an update never creates a document.
                if (w.updateTime.isEmpty())
                    o.insert(QStringLiteral("currentDocument"),
                             QJsonObject{{QStringLiteral("exists"), true}});
                else
                    o.insert(QStringLiteral("currentDocument"),
                             QJsonObject{{QStringLiteral("updateTime"), w.updateTime}});
                break;
            case Write::Kind::remove:
                o.insert(QStringLiteral("delete"), name(w.path));
                break;
            case Write::Kind::arrayUnion:
            case Write::Kind::arrayRemove: {
                // The service edits the array itself, so two clients changing the same list do not
                // overwrite each other as they would by writing it whole. A union adds only values
                // not yet present; a removal takes out every equal element.
                QJsonArray values;
                for (const QVariant& v : w.values) values.append(encode(v));
                const QString op = w.kind == Write::Kind::arrayUnion
                                       ? QStringLiteral("appendMissingElements")
                                       : QStringLiteral("removeAllFromArray");
                QJsonObject transform{{QStringLiteral("fieldPath"), w.field},
                                      {op, QJsonObject{{QStringLiteral("values"), values}}}};
                o.insert(QStringLiteral("transform"),
                         QJsonObject{{QStringLiteral("document"), name(w.path)},
                                     {QStringLiteral("fieldTransforms"), QJsonArray{transform}}});
                break;
            }
        }
        list.append(o);
    }
    return {{QStringLiteral("writes"), list}};
}

namespace {

// Everything needed to send the request again after a token renewal. It is shared and const, so
// the second sending is the same as the first apart from its token.
struct Call {
    QString method;
    QString url;
    std::optional<QJsonObject> body;
    // Gets the service's time from the Date header, then the elapsed clock at sending and at the
    // answer. The service's moment lies between those two.
    std::function<void(double, double, double)> heard;
};

// The service refused the access token itself (expired, or no longer known to it): its own
// JSON error. A gateway's 401 page says nothing of the token, which is kept.
bool tokenRefused(const platform::HttpReply& r) {
    const auto error = ServiceError::of(r.body);
    return error && (r.status == 401 || error->status == QLatin1String("UNAUTHENTICATED"));
}

// Sends the call with the token; a token refused is renewed once and the call sent again.
void attempt(QPointer<CloudAuth> auth, platform::HttpClient* http, std::shared_ptr<const Call> call,
             QPointer<const QObject> alive, const QObject* context, Done<Firestore::Reply> done,
             Outcome<QString> token, bool renewed) {
    using Reply = Firestore::Reply;
    // The caller's object was destroyed while the token was being fetched. done may refer to it,
    // so it is not called at all. A call made without a context has nothing to outlive and goes
    // on.
    if (context && !alive) return;
    if (!token.succeeded()) {
        done(Outcome<Reply>::fail(*token.failure));
        return;
    }
    const QUrl parsed(call->url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) {
        done(Outcome<Reply>::fail(CloudError::bad()));
        return;
    }
    platform::HttpRequest request;
    request.method = call->method;
    request.url = call->url;
    request.timeout = Firestore::kTimeout;
    request.within = Firestore::kWithin;
    request.reuseIdle = Firestore::kReuseIdle;
    // Kept so that renew can be told which token was refused: a newer one, fetched meanwhile for
    // another call, must not be dropped in its place.
    const QString sent = *token.value;
    request.headers.append(
        qMakePair(QByteArray("Authorization"), QByteArray("Bearer " + sent.toUtf8())));
    if (call->body) {
        request.headers.append(
            qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        request.body = QJsonDocument(*call->body).toJson(QJsonDocument::Compact);
        request.hasBody = true;
    }
    const double sentAt = clock().elapsed();
    http->send(
        request, context,
        [auth, http, call, alive, context, done, sent, renewed,
         sentAt](const platform::HttpReply& r) {
            // Every answer tells the service's time, whatever it says otherwise.
            if (r.completed && call->heard)
                if (const auto date = Firestore::httpDate(r.header("Date")))
                    call->heard(*date, sentAt, clock().elapsed());
            if (!r.completed) {
                done(Outcome<Reply>::fail(Failure::transport(r)));
                return;
            }
            // The renewed flag limits a call to two sendings. A second refusal is handed on as an
            // ordinary reply with its status, and a failed renewal is reported by the token check
            // at the top of attempt.
            if (!renewed && auth && tokenRefused(r)) {
                auth->renew(sent, [auth, http, call, alive, context, done](Outcome<QString> fresh) {
                    attempt(auth, http, call, alive, context, done, std::move(fresh), true);
                });
                return;
            }
            // Any completed answer counts as a success here, whatever its status; the callers
            // judge status and body themselves.
            done(Outcome<Reply>::ok(Reply{r.status, r.body}));
        });
}

}  // namespace

void Firestore::call(const QString& method, const QString& url, std::optional<QJsonObject> body,
                     const QObject* context, Done<Reply> done) {
    QPointer<CloudAuth> auth(&auth_);
    // A bare pointer goes into the callbacks, so the HTTP client must outlive the calls under way.
    // The account and the context are watched through QPointer instead.
    platform::HttpClient* http = &http_;
    QPointer<const QObject> alive(context);
    auto sent = std::make_shared<const Call>(Call{method, url, std::move(body), heard});
    auth_.token([auth, http, sent, alive, context, done](Outcome<QString> token) {
        attempt(auth, http, sent, alive, context, done, std::move(token), false);
    });
}

void Firestore::get(const QString& path, const QObject* context, Done<std::optional<Doc>> done) {
    const auto& config = CloudConfig::current();
    if (!config) return done(Outcome<std::optional<Doc>>::fail(CloudError::bad()));
    call(QStringLiteral("GET"), config->documents() + QLatin1Char('/') + escapedPath(path),
         std::nullopt, context, [done, path](Outcome<Reply> r) {
             if (!r.succeeded()) return done(Outcome<std::optional<Doc>>::fail(*r.failure));
             // Success without a value means the service answered 404. Callers can thus tell a
             // missing document from a read that went wrong.
             if (r.value->status == 404) return done(Outcome<std::optional<Doc>>::ok(std::nullopt));
             // An answer that is no document (or another) is no word that there is none.
             std::optional<Doc> read = documentOf(*r.value, path);
             if (!read)
                 return done(Outcome<std::optional<Doc>>::fail(
                     CloudError::http(r.value->status, r.value->body)));
             done(Outcome<std::optional<Doc>>::ok(std::move(read)));
         });
}

// The progress of one listing, kept alive by the callbacks that hold it. It ends once, through
// finish or fail; finish moves the result out, so nothing may use the state after that.
struct Firestore::Listed {
    QString path;
    ListLimits limits;
    bool namesOnly = false;
    int pageSize = kPageSize;
    bool refused = false;    // a page was refused for its size
    qint64 largestPage = 0;  // bytes of the largest page answer taken
    // Set once when the state is made, so the time limit covers all pages and the single reads
    // that may follow, not each request alone.
    double began = clock().elapsed();
    int pages = 0, idlePages = 0;
    std::set<QString> seen;  // the paths listed
    Listing out;
    const QObject* context = nullptr;
    Done<Listing> done;
    int* learnt = nullptr;  // where the page size the answers allowed is kept

    // Documents left out for their size count toward the limit too: with a most of 100, 98 kept
    // and 2 left out make the listing full.
    size_t counted() const { return out.docs.size() + size_t(out.leftOut.size()); }
    bool full() const { return counted() >= limits.most; }
    // Doubles the page size only when the largest page was under a quarter of the answer limit, so
    // a page twice as large should still stay near half of it. After a refusal the size that got
    // through is kept. For example, 20 becomes 40 when no page was refused, capped at kPageSize.
    void finish() {
        // Pages far under the answer limit let the next listing ask for more at once.
        out.pageSize = !refused && largestPage * 4 < platform::kMaxAnswer
                           ? std::min(kPageSize, pageSize * 2)
                           : pageSize;
        if (learnt) *learnt = out.pageSize;
        done(Outcome<Listing>::ok(std::move(out)));
    }
    void fail(const Failure& f) { done(Outcome<Listing>::fail(f)); }
    // Whether the listing may ask again; when not, it has failed.
    bool mayGoOn() {
        // The failure is already delivered when this returns false, so the caller must simply
        // return; calling finish or fail as well would answer done twice.
        if (clock().elapsed() - began > kListTime) {
            fail(Failure::transport(QStringLiteral("listing past its time"),
                                    Failure::Cause::timedOut));
            return false;
        }
        // A page may bring nothing new and still name a next one, so a few idle pages are allowed.
        // Both bounds stop a chain of tokens that would otherwise never end.
        if (pages >= kMostPages || idlePages > kIdlePages) {
            fail(Failure::transport(QStringLiteral("listing without end"),
                                    Failure::Cause::unending));
            return false;
        }
        return true;
    }
    // Takes one document read whole: kept, or left out for its cost; false for one that does
    // not read or was listed already.
    bool take(std::optional<Doc> d, qint64 bytes) {
        // The path is noted before the size is looked at, so a document left out is not taken
        // again from a later page. It also returns true for one left out, since the page did bring
        // something new.
        if (!d || !seen.insert(d->path).second) return false;
        if (bytes > limits.docBytes)
            out.leftOut << d->path;
        else
            out.docs.push_back(std::move(*d));
        return true;
    }
};

std::shared_ptr<Firestore::Listed> Firestore::listed(const QObject* context, Done<Listing> done) {
    auto state = std::make_shared<Listed>();
    state->context = context;
    state->done = std::move(done);
    return state;
}

void Firestore::list(const QString& path, const QObject* context, Done<Listing> done,
                     ListLimits limits) {
    auto state = listed(context, std::move(done));
    state->path = path;
    state->limits = limits;
    // The listing holds this pointer until it ends, so entries of pageSizes_ must not be removed
    // or moved while one is under way.
    state->learnt = &pageSizes_.try_emplace(path, kPageSize).first->second;
    // The smaller of the caller's limit and the learnt size wins, and at least 1 is asked for: a
    // limit of 100 with 20 learnt asks for 20, a limit of 0 asks for 1.
    state->pageSize = std::clamp(std::min(limits.pageSize, *state->learnt), 1, kPageSize);
    listPage(std::move(state), QString());
}

void Firestore::listNames(const QString& path, const QObject* context, Done<std::vector<Doc>> done,
                          size_t most) {
    auto state = listed(context, [done](Outcome<Listing> listed) {
        if (!listed.succeeded()) return done(Outcome<std::vector<Doc>>::fail(*listed.failure));
        done(Outcome<std::vector<Doc>>::ok(std::move(listed.value->docs)));
    });
    state->path = path;
    state->limits.most = most;
    state->namesOnly = true;
    // Pages of names are far smaller than pages of whole documents, so their size is learnt under
    // a key of its own. Sharing list()'s entry would let large documents shrink the pages of names
    // too.
    state->learnt =
        &pageSizes_.try_emplace(path + QStringLiteral("\n__name__"), kPageSize).first->second;
    state->pageSize = *state->learnt;
    listPage(std::move(state), QString());
}

void Firestore::listPage(std::shared_ptr<Listed> state, const QString& pageToken) {
    const auto& config = CloudConfig::current();
    if (!config) return state->fail(CloudError::bad());
    if (!state->mayGoOn()) return;
    // Counts requests, including those repeated with a smaller page, so halving also draws on
    // kMostPages.
    ++state->pages;
    QString url = config->documents() + QLatin1Char('/') + escapedPath(state->path) +
                  QStringLiteral("?pageSize=") + QString::number(state->pageSize);
    // The name is no field: a mask of it alone brings the documents without their fields.
    if (state->namesOnly) url += QStringLiteral("&mask.fieldPaths=__name__");
    // A null token marks the first page; the later calls pass a token the service named.
    if (!pageToken.isNull())
        url +=
            QStringLiteral("&pageToken=") + QString::fromLatin1(QUrl::toPercentEncoding(pageToken));
    call(QStringLiteral("GET"), url, std::nullopt, state->context,
         [this, state, pageToken](Outcome<Reply> r) {
             if (!r.succeeded()) {
                 if (r.failure->tooLarge()) {
                     state->refused = true;
                     // Fewer documents a page, from the same place; past one that alone is too
                     // large, the rest are read one by one.
                     if (state->pageSize > 1) {
                         // The size goes 8, 4, 2, 1 while the same token keeps the place, so no
                         // document is skipped. The smaller size is stored at once, so it is
                         // remembered even if this listing fails later.
                         state->pageSize /= 2;
                         *state->learnt = state->pageSize;
                         return listPage(state, pageToken);
                     }
                     // Names cannot be made any smaller, so a names-only listing fails here. As
                     // listRest itself asks for names, this also keeps the two from calling each
                     // other without end.
                     if (!state->namesOnly) return listRest(state);
                 }
                 return state->fail(*r.failure);
             }
             const QJsonDocument json = QJsonDocument::fromJson(r.value->body);
             const QJsonObject o = json.object();
             const QJsonValue documents = o.value(QLatin1String("documents"));
             const QJsonValue next = o.value(QLatin1String("nextPageToken"));
             // A page is an object whose documents (if any) are a list and whose next page (if
             // any) is named; anything else says nothing of the collection.
             // A document is no page (a read's answer handed back for the listing).
             if (r.value->status != 200 || !json.isObject() || carriesError(o) ||
                 o.contains(QLatin1String("name")) ||
                 !(documents.isUndefined() || documents.isArray()) ||
                 !(next.isUndefined() || next.isString()))
                 return state->fail(CloudError::http(r.value->status, r.value->body));
             const qint64 bytes = r.value->body.size();
             state->largestPage = std::max(state->largestPage, bytes);
             // Only a page larger than what one document may cost can hold one that costs more.
             const bool measure = !state->namesOnly && bytes > state->limits.docBytes;
             // A page naming documents of another collection answers another address (a cache
             // keyed wrongly): it says nothing of this one.
             for (const QJsonValue& v : documents.toArray())
                 if (const auto d = v.isObject() ? doc(v.toObject()) : std::nullopt;
                     d && !inCollection(*d, state->path))
                     return state->fail(CloudError::http(r.value->status, r.value->body));
             // The whole page has been checked by now, so one document of another collection fails
             // the listing before anything from that page is kept.
             bool brought = false;
             for (const QJsonValue& v : documents.toArray()) {
                 if (state->full()) break;
                 if (!v.isObject()) continue;
                 const QJsonObject d = v.toObject();
                 // A document's cost is its size as compact JSON. It is passed as 0 when the page
                 // is too small to hold one over the limit, which saves writing every document out
                 // again.
                 brought |= state->take(
                     doc(d), measure ? QJsonDocument(d).toJson(QJsonDocument::Compact).size() : 0);
             }
             if (!brought) ++state->idlePages;
             // A token that is empty, or the one just asked with, leads nowhere new.
             if (next.isString() && !next.toString().isEmpty() && next.toString() != pageToken &&
                 !state->full())
                 return listPage(state, next.toString());
             state->finish();
         });
}

// Reads known paths without listing a collection. No page size is learnt, and a document too large
// to fetch ends in leftOut without failing the others.
void Firestore::readEach(const QStringList& paths, const QObject* context, Done<Listing> done,
                         qint64 docBytes) {
    auto state = std::make_shared<Listed>();
    state->limits.docBytes = docBytes;
    state->context = context;
    state->done = std::move(done);
    getEach(state, std::make_shared<std::vector<QString>>(paths.begin(), paths.end()), 0);
}

void Firestore::listRest(std::shared_ptr<Listed> state) {
    listNames(
        state->path, state->context,
        [this, state](Outcome<std::vector<Doc>> names) {
            if (!names.succeeded()) return state->fail(*names.failure);
            // What the pages already brought, kept or left out, is not read again: with a and b
            // kept, c left out and names a to e, only d and e are fetched.
            std::set<QString> read(state->out.leftOut.begin(), state->out.leftOut.end());
            for (const Doc& d : state->out.docs) read.insert(d.path);
            auto rest = std::make_shared<std::vector<QString>>();
            for (const Doc& d : *names.value)
                if (!read.count(d.path)) rest->push_back(d.path);
            getEach(state, rest, 0);
        },
        state->limits.most);
}

void Firestore::getEach(std::shared_ptr<Listed> state, std::shared_ptr<std::vector<QString>> rest,
                        size_t next) {
    // Tested before the time limit, so a listing whose last document has arrived finishes even
    // when its time is just up.
    if (next >= rest->size() || state->full()) return state->finish();
    const auto& config = CloudConfig::current();
    if (!config) return state->fail(CloudError::bad());
    if (clock().elapsed() - state->began > kListTime)
        return state->fail(
            Failure::transport(QStringLiteral("listing past its time"), Failure::Cause::timedOut));
    const QString path = (*rest)[next];
    call(QStringLiteral("GET"), config->documents() + QLatin1Char('/') + escapedPath(path),
         std::nullopt, state->context, [this, state, rest, next, path](Outcome<Reply> r) {
             if (!r.succeeded()) {
                 if (!r.failure->tooLarge()) return state->fail(*r.failure);
                 state->out.leftOut << path;
             } else if (r.value->status != 404) {  // gone since it was listed
                 std::optional<Doc> read = documentOf(*r.value, path);
                 if (!read) return state->fail(CloudError::http(r.value->status, r.value->body));
                 // The cost here is the size of the answer as received, while listPage measures
                 // compact JSON, so the same document may count for slightly more when read alone.
                 state->take(std::move(read), r.value->body.size());
             }
             // The next read starts only after this one is answered, so one request is under way
             // at a time and the full() test sees each result before more is asked for.
             getEach(state, rest, next + 1);
         });
}

void Firestore::whereContains(const QString& collection, const QString& field, const QString& value,
                              const QObject* context, Done<Listing> done) {
    query(collection, field, value, false, context,
          [this, collection, field, value, context, done](Outcome<std::vector<Doc>> found) {
              if (found.succeeded()) {
                  Listing l;
                  l.docs = std::move(*found.value);
                  return done(Outcome<Listing>::ok(std::move(l)));
              }
              if (!found.failure->tooLarge()) return done(Outcome<Listing>::fail(*found.failure));
              // Together past the answer limit: their names alone, then each by itself.
              query(collection, field, value, true, context,
                    [this, context, done](Outcome<std::vector<Doc>> names) {
                        if (!names.succeeded()) return done(Outcome<Listing>::fail(*names.failure));
                        // Starts a new state with default limits and its own clock; the time the
                        // two queries took does not count against the single reads.
                        auto state = listed(context, done);
                        auto rest = std::make_shared<std::vector<QString>>();
                        for (const Doc& d : *names.value) rest->push_back(d.path);
                        getEach(state, rest, 0);
                    });
          });
}

// Finds documents whose array field holds the value. The query is sent to the root of the
// database, so collection has to be the id of a top-level collection and not a path.
void Firestore::query(const QString& collection, const QString& field, const QString& value,
                      bool namesOnly, const QObject* context, Done<std::vector<Doc>> done) {
    const auto& config = CloudConfig::current();
    if (!config) return done(Outcome<std::vector<Doc>>::fail(CloudError::bad()));
    const QJsonObject filter{
        {QStringLiteral("field"), QJsonObject{{QStringLiteral("fieldPath"), field}}},
        {QStringLiteral("op"), QStringLiteral("ARRAY_CONTAINS")},
        {QStringLiteral("value"), encode(value)}};
    QJsonObject structured{
        {QStringLiteral("from"),
         QJsonArray{QJsonObject{{QStringLiteral("collectionId"), collection}}}},
        {QStringLiteral("where"), QJsonObject{{QStringLiteral("fieldFilter"), filter}}}};
    if (namesOnly)
        structured.insert(QStringLiteral("select"),
                          QJsonObject{{QStringLiteral("fields"),
                                       QJsonArray{QJsonObject{{QStringLiteral("fieldPath"),
                                                               QStringLiteral("__name__")}}}}});
    const QJsonObject body{{QStringLiteral("structuredQuery"), structured}};
    call(QStringLiteral("POST"), config->documents() + QStringLiteral(":runQuery"), body, context,
         [done, collection](Outcome<Reply> r) {
             if (!r.succeeded()) return done(Outcome<std::vector<Doc>>::fail(*r.failure));
             const QJsonDocument json = QJsonDocument::fromJson(r.value->body);
             if (r.value->status != 200 || !json.isArray())
                 return done(Outcome<std::vector<Doc>>::fail(
                     CloudError::http(r.value->status, r.value->body)));
             std::vector<Doc> out;
             for (const QJsonValue& v : json.array()) {
                 // The answer streams its results: an error among them ends what it says.
                 if (carriesError(v))
                     return done(Outcome<std::vector<Doc>>::fail(
                         CloudError::http(r.value->status, r.value->body)));
                 // A result may carry no document, as when nothing matched and the service sends
                 // only its read time. Such entries are passed over, so no match gives an empty
                 // list and not a failure.
                 const QJsonValue d = v.toObject().value(QLatin1String("document"));
                 if (d.isObject())
                     if (auto made = doc(d.toObject())) {
                         // Another collection's documents answer another query.
                         if (!inCollection(*made, collection))
                             return done(Outcome<std::vector<Doc>>::fail(
                                 CloudError::http(r.value->status, r.value->body)));
                         out.push_back(*made);
                     }
             }
             done(Outcome<std::vector<Doc>>::ok(std::move(out)));
         });
}

void Firestore::commit(const std::vector<Write>& writes, const QObject* context,
                       Done<Nothing> done) {
    const auto& config = CloudConfig::current();
    if (!config) return done(Outcome<Nothing>::fail(CloudError::bad()));
    // If the connection breaks before the answer arrives, the failure does not tell whether the
    // writes were applied. Conditions such as create or updateTime let a caller repeat them
    // without overwriting a newer version.
    call(QStringLiteral("POST"), config->documents() + QStringLiteral(":commit"),
         commitBody(writes, config->resourcePrefix()), context, [done](Outcome<Reply> r) {
             if (!r.succeeded()) return done(Outcome<Nothing>::fail(*r.failure));
             // Only the service's own answer says the writes were taken.
             const QJsonDocument json = QJsonDocument::fromJson(r.value->body);
             if (r.value->status != 200 || !json.isObject() || carriesError(json.object()))
                 return done(
                     Outcome<Nothing>::fail(CloudError::http(r.value->status, r.value->body)));
             done(Outcome<Nothing>::ok({}));
         });
}

}  // namespace sv::cloud
