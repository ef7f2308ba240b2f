#include "system/StoredJson.h"

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QHash>
#include <QJsonValue>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace sv::json {

namespace {

class Reader {
public:
    Reader(const QByteArray& bytes, QStringList& setAside)
        : p_(bytes.constData()), end_(p_ + bytes.size()), begin_(p_), aside_(setAside) {}

    QJsonDocument document() {
        // A byte order mark, as Qt's parser skips it.
        if (end_ - p_ >= 3 && QByteArrayView(p_, 3) == "\xEF\xBB\xBF") p_ += 3;
        space();
        QJsonDocument doc;
        if (p_ < end_ && *p_ == '{') {
            QJsonObject o;
            object(o, 1);
            doc = QJsonDocument(o);
        } else if (p_ < end_ && *p_ == '[') {
            QJsonArray a;
            array(a, 1);
            doc = QJsonDocument(a);
        } else {
            aside_ << QStringLiteral("no object or array");
            return doc;
        }
        if (!failed_) {
            space();
            if (p_ < end_) failAt();
        }
        if (replaced_ > 0)
            aside_ << QStringLiteral("%1 text%2 with bytes that are not UTF-8 or bad escapes, replaced")
                          .arg(replaced_)
                          .arg(replaced_ == 1 ? "" : "s");
        if (failed_)
            aside_ << QStringLiteral("unreadable from byte %1 on").arg(qint64(stop_ - begin_));
        return doc;
    }

private:
    void space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool failAt() {
        if (!failed_) stop_ = p_;
        failed_ = true;
        return false;
    }
    bool eat(char c) {
        space();
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }

    // An object's members as they are read, each name once; made into a QJsonObject in the
    // order of its names, so that each insertion goes at its end.
    struct Members {
        std::vector<std::pair<QString, QJsonValue>> list;
        QHash<QString, size_t> at;
        bool contains(const QString& name) const { return at.contains(name); }
        const QJsonValue& value(const QString& name) const { return list[at.value(name)].second; }
        void put(const QString& name, const QJsonValue& v) {
            if (const auto it = at.constFind(name); it != at.cend()) {
                list[*it].second = v;
                return;
            }
            at.insert(name, list.size());
            list.emplace_back(name, v);
        }
        // "<name>.unreadable", or the first numbered one not taken.
        QString freeName(const QString& name) const {
            const QString base = name + QStringLiteral(".unreadable");
            QString free = base;
            for (int n = 1; contains(free); ++n) free = base + QLatin1Char('.') + QString::number(n);
            return free;
        }
        QJsonObject object() {
            std::sort(list.begin(), list.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            QJsonObject o;
            for (const auto& [name, v] : list) o.insert(name, v);
            return o;
        }
    };

    // Members are kept as they are read: where the text breaks off, those before it stay.
    bool object(QJsonObject& o, int depth) {
        Members m;
        const bool ok = members(m, depth);
        o = m.object();
        return ok;
    }

    bool members(Members& m, int depth) {
        if (depth > kMaxDepth) return failAt();
        ++p_;  // '{'
        if (eat('}')) return true;
        for (;;) {
            space();
            QString key;
            if (p_ >= end_ || *p_ != '"' || !string(key) || !eat(':')) return failAt();
            QJsonValue v;
            bool outOfRange = false;
            if (!value(v, depth, &outOfRange)) return false;
            if (outOfRange) {
                aside_ << key + QStringLiteral(": a number out of range");
                m.put(m.freeName(key), v);
            } else {
                if (m.contains(key)) {
                    aside_ << key + QStringLiteral(": written twice");
                    m.put(m.freeName(key), m.value(key));
                }
                m.put(key, v);
            }
            if (eat(',')) continue;
            if (eat('}')) return true;
            return failAt();
        }
    }

    bool array(QJsonArray& a, int depth) {
        if (depth > kMaxDepth) return failAt();
        ++p_;  // '['
        if (eat(']')) return true;
        for (;;) {
            QJsonValue v;
            bool outOfRange = false;
            if (!value(v, depth, &outOfRange)) return false;
            if (outOfRange) aside_ << QStringLiteral("a number out of range in a list");
            a.append(v);
            if (eat(',')) continue;
            if (eat(']')) return true;
            return failAt();
        }
    }

    bool value(QJsonValue& out, int depth, bool* outOfRange) {
        space();
        if (p_ >= end_) return failAt();
        switch (*p_) {
            case '{': {
                QJsonObject o;
                const bool ok = object(o, depth + 1);
                out = o;
                return ok;
            }
            case '[': {
                QJsonArray a;
                const bool ok = array(a, depth + 1);
                out = a;
                return ok;
            }
            case '"': {
                QString s;
                if (!string(s)) return failAt();
                out = s;
                return true;
            }
            case 't':
                return word("true", QJsonValue(true), out);
            case 'f':
                return word("false", QJsonValue(false), out);
            case 'n':
                return word("null", QJsonValue(QJsonValue::Null), out);
            default:
                return number(out, outOfRange);
        }
    }

    bool word(QByteArrayView w, const QJsonValue& v, QJsonValue& out) {
        if (end_ - p_ < w.size() || QByteArrayView(p_, w.size()) != w) return failAt();
        p_ += w.size();
        out = v;
        return true;
    }

    // As Qt reads a number: a whole one as a 64-bit integer where it fits, else a double. One
    // that no double holds is its text, for the caller to set aside.
    bool number(QJsonValue& out, bool* outOfRange) {
        const char* start = p_;
        bool whole = true;
        if (p_ < end_ && *p_ == '-') ++p_;
        const char* digits = p_;
        if (p_ < end_ && *p_ == '0')
            ++p_;
        else
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        if (p_ == digits) return failAt();
        if (p_ < end_ && *p_ == '.') {
            whole = false;
            ++p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            whole = false;
            ++p_;
            if (p_ < end_ && (*p_ == '-' || *p_ == '+')) ++p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (whole) {
            qint64 n = 0;
            const auto r = std::from_chars(start, p_, n);
            if (r.ec == std::errc() && r.ptr == p_) {
                out = QJsonValue(n);
                return true;
            }
        }
        double d = 0;
        const auto r = std::from_chars(start, p_, d);
        if (r.ec == std::errc() && r.ptr == p_ && std::isfinite(d)) {
            out = QJsonValue(d);
            return true;
        }
        out = QString::fromLatin1(start, p_ - start);
        *outOfRange = true;
        return true;
    }

    // A string from its opening quote to its closing one. Bytes that are not UTF-8, and \u
    // escapes of no four hex digits, are replaced; a \u escape is one UTF-16 unit, as Qt
    // reads it (a surrogate alone included).
    bool string(QString& out) {
        ++p_;  // '"'
        out.clear();
        bool bad = false;
        const char* run = p_;
        const auto endRun = [&] {
            const QByteArrayView bytes(run, p_ - run);
            if (!bytes.isValidUtf8()) bad = true;
            out += QString::fromUtf8(bytes);
        };
        for (;;) {
            if (p_ >= end_) return false;
            const char c = *p_;
            if (c == '"') break;
            if (c != '\\') {
                ++p_;
                continue;
            }
            endRun();
            if (++p_ >= end_) return false;
            const char e = *p_++;
            switch (e) {
                case 'b': out += QChar('\b'); break;
                case 'f': out += QChar('\f'); break;
                case 'n': out += QChar('\n'); break;
                case 'r': out += QChar('\r'); break;
                case 't': out += QChar('\t'); break;
                case 'u': {
                    char16_t u = 0;
                    if (hex4(u)) {
                        out += QChar(u);
                    } else {
                        bad = true;
                        out += QChar(QChar::ReplacementCharacter);
                    }
                    break;
                }
                default:
                    // Any other escaped character as it stands (", \, /), as Qt reads it.
                    out += QChar::fromLatin1(e);
                    break;
            }
            run = p_;
        }
        endRun();
        ++p_;  // '"'
        if (bad) ++replaced_;
        return true;
    }

    bool hex4(char16_t& u) {
        if (end_ - p_ < 4) return false;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_;
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            u = char16_t(u << 4 | d);
            ++p_;
        }
        return true;
    }

    const char* p_;
    const char* const end_;
    const char* const begin_;
    const char* stop_ = nullptr;
    QStringList& aside_;
    bool failed_ = false;
    int replaced_ = 0;
};

}  // namespace

Stored read(const QByteArray& bytes) {
    Stored s;
    s.doc = Reader(bytes, s.setAside).document();
    return s;
}

QString summary(const QStringList& setAside) {
    constexpr int kNamed = 5;
    QStringList named = setAside.mid(0, kNamed);
    if (setAside.size() > kNamed)
        named << QStringLiteral("%1 more").arg(setAside.size() - kNamed);
    return named.join(QStringLiteral("; "));
}

}  // namespace sv::json
