#include "system/StoredJson.h"

#include <QByteArrayView>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>
#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

namespace sv::json {

namespace {

// A name as the reader reads it: QString::fromUtf8 drops a byte order mark that opens the bytes,
// which in a name is a character of it.
QString nameText(QByteArrayView bytes) {
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                      QStringConverter::Flag::Stateless);
    return decode.decode(bytes);
}

// How reading a value ended.
enum class Got {
    Value,       // read whole
    Cut,         // the text ended inside it (a list or object keeps what it read)
    NotJson,     // no value: its text goes aside, up to the next ',' or closing bracket
    OutOfRange,  // a number no double holds
    TooDeep,     // a list or object nested past kMaxDepth
};

QString why(Got got) {
    switch (got) {
        case Got::OutOfRange:
            return QStringLiteral("a number out of range");
        case Got::TooDeep:
            return QStringLiteral("nested too deep");
        default:
            return QStringLiteral("text that is not JSON");
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An object's members as they are read, each name once; made into a QJsonObject in the order
// of its names, so that each insertion goes at its end.
class Members {
public:
    bool contains(const QString& name) const { return at_.contains(name); }
    void put(const QString& name, const QJsonValue& v) {
        if (const auto it = at_.constFind(name); it != at_.cend()) {
            list_[*it].second = v;
            return;
        }
        at_.insert(name, list_.size());
        list_.emplace_back(name, v);
    }
    // The value under `name`, the earlier one kept first when it was written before.
    void take(const QString& name, const QJsonValue& v, QStringList& aside) {
        if (const auto it = at_.constFind(name); it != at_.cend()) {
            aside << name + QStringLiteral(": written twice");
            const QJsonValue earlier = list_[*it].second;
            put(freeName(name), earlier);
        }
        put(name, v);
    }
    // "<name>.unreadable", or the first numbered one not taken. Each name remembers how far
    // its numbers are taken, so a key written many times costs no more than its copies.
    QString freeName(const QString& name) {
        const QString base = name + QStringLiteral(".unreadable");
        int& n = next_[base];
        const auto numbered = [&] {
            return n ? base + QLatin1Char('.') + QString::number(n) : base;
        };
        while (contains(numbered())) ++n;
        return numbered();
    }
    QJsonObject object() {
        std::sort(list_.begin(), list_.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        QJsonObject o;
        for (const auto& [name, v] : list_) o.insert(name, v);
        return o;
    }

private:
    std::vector<std::pair<QString, QJsonValue>> list_;
    QHash<QString, size_t> at_;
    QHash<QString, int> next_;
};

class Reader {
public:
    Reader(QByteArrayView bytes, QStringList& setAside)
        : p_(bytes.data()), end_(p_ + bytes.size()), begin_(p_), aside_(setAside) {}

    QJsonDocument document() {
        // A byte order mark, as Qt's parser skips it.
        if (QByteArrayView(p_, end_).startsWith("\xEF\xBB\xBF")) p_ += 3;
        space();
        if (p_ >= end_ || (*p_ != '{' && *p_ != '[')) {
            aside_ << QStringLiteral("no object or array");
            return {};
        }
        QJsonValue v;
        const bool closed = value(v, 0) == Got::Value;
        const QJsonDocument doc =
            v.isObject() ? QJsonDocument(v.toObject()) : QJsonDocument(v.toArray());
        if (closed) {
            space();
            if (p_ < end_) aside_ << QStringLiteral("unreadable from byte %1 on").arg(offset(p_));
        }
        if (replaced_ > 0)
            aside_ << QStringLiteral(
                          "%1 text%2 with bytes that are not UTF-8 or bad escapes, replaced")
                          .arg(replaced_)
                          .arg(replaced_ == 1 ? "" : "s");
        if (cut_) aside_ << QStringLiteral("cut short from byte %1 on").arg(offset(cut_));
        return doc;
    }

private:
    qint64 offset(const char* at) const { return qint64(at - begin_); }
    void space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    // The text ended inside what began at `from`, the innermost first.
    bool cut(const char* from) {
        if (!cut_) cut_ = from;
        return false;
    }
    // Between two members or elements: a ',' or a closing bracket, after spaces.
    bool between() {
        space();
        return p_ < end_ && (*p_ == ',' || *p_ == '}' || *p_ == ']');
    }
    // Past the ',' or closing bracket that ends a member or element; true when it closes the
    // list or object. A bracket of the other kind closes it too (a bracket left out or
    // mistyped), which is said.
    bool closes(char close) {
        const char c = *p_++;
        if (c == ',') return false;
        if (c != close)
            aside_ << QStringLiteral("a '%1' closing %2 at byte %3")
                          .arg(QLatin1Char(c))
                          .arg(close == '}' ? QStringLiteral("an object")
                                            : QStringLiteral("a list"))
                          .arg(offset(p_ - 1));
        return true;
    }

    // A list's or an object's items after its opening bracket, up to its closing one, into
    // `m` for an object or `a` for a list. False when the text ends first: the items read
    // before are kept (a scalar at the very end may itself be cut, so it is not).
    bool items(Members* m, QJsonArray* a, int depth) {
        const char close = m ? '}' : ']';
        space();
        if (p_ < end_ && *p_ == close) {
            ++p_;
            return true;
        }
        for (;;) {
            space();
            const char* const start = p_;
            QString key;
            if (m) {
                bool named = false;
                if (p_ < end_ && *p_ == '"') {
                    if (!string(key)) return cut(start);
                    space();
                    named = p_ < end_ && *p_ == ':';
                    if (named) ++p_;
                }
                if (!named) {
                    // A member with no name and colon goes aside whole, under its name if it
                    // had one.
                    if (!aside(m, a, key, key.isEmpty() ? start : p_, Got::NotJson, !key.isEmpty()))
                        return cut(start);
                    if (closes(close)) return true;
                    continue;
                }
                space();
            }
            const char* const from = p_;
            QJsonValue v;
            const Got got = value(v, depth);
            const bool container = v.isObject() || v.isArray();
            const auto keep = [&] { m ? m->take(key, v, aside_) : a->append(v); };
            if (got == Got::Cut || (got == Got::Value && p_ >= end_)) {
                if (container) keep();
                return cut(start);
            }
            if (got == Got::Value && between()) {
                keep();
            } else if (got == Got::Value && container) {
                // A list or object stays; only what follows it goes aside.
                keep();
                if (!aside(m, a, key, p_, Got::NotJson, true)) return cut(start);
            } else if (!aside(m, a, key, from, got == Got::Value ? Got::NotJson : got, true)) {
                return cut(start);
            }
            if (closes(close)) return true;
        }
    }

    // Moves on to the next ',' or closing bracket outside strings and nested brackets. False
    // when the text ends first.
    bool skip() {
        int depth = 0;
        while (p_ < end_) {
            const char c = *p_;
            if (c == '"') {
                QString ignored;
                if (!string(ignored, false)) return false;
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0) return true;
                --depth;
            } else if (c == ',' && depth == 0) {
                return true;
            }
            ++p_;
        }
        return false;
    }

    // The text from `from` to the next ',' or closer, as a string. False when the text ends
    // first: a value cut short is not set aside (the file is kept whole beside it).
    bool skipped(const char* from, QString& text) {
        if (!skip()) return false;
        text = utf8(QByteArrayView(from, p_).trimmed());
        return true;
    }

    // An item that could not be read goes aside as its text: in an object under
    // "<key>.unreadable" (".unreadable" when it had no name), in a list in its place.
    bool aside(Members* m, QJsonArray* a, const QString& key, const char* from, Got got,
               bool named) {
        QString text;
        if (!skipped(from, text)) return false;
        if (!m)
            aside_
                << (text.isEmpty()
                        ? QStringLiteral("an empty element in a list at byte %1").arg(offset(from))
                        : why(got) + QStringLiteral(" in a list"));
        else if (!named)
            aside_ << QStringLiteral("a member with no name at byte %1").arg(offset(from));
        else
            aside_ << key + QStringLiteral(": ") +
                          (text.isEmpty() ? QStringLiteral("no value") : why(got));
        if (text.isEmpty()) return true;
        if (m)
            m->put(m->freeName(key), text);
        else
            a->append(text);
        return true;
    }

    // A value, its first byte not a space. `depth` is that of the list or object it is in.
    Got value(QJsonValue& out, int depth) {
        if (p_ >= end_) return Got::Cut;
        switch (*p_) {
            case '{': {
                if (depth >= kMaxDepth) return Got::TooDeep;
                ++p_;
                Members m;
                const bool closed = items(&m, nullptr, depth + 1);
                out = m.object();
                return closed ? Got::Value : Got::Cut;
            }
            case '[': {
                if (depth >= kMaxDepth) return Got::TooDeep;
                ++p_;
                QJsonArray a;
                const bool closed = items(nullptr, &a, depth + 1);
                out = a;
                return closed ? Got::Value : Got::Cut;
            }
            case '"': {
                QString s;
                if (!string(s)) return Got::Cut;
                out = s;
                return Got::Value;
            }
            case 't':
                return word("true", QJsonValue(true), out);
            case 'f':
                return word("false", QJsonValue(false), out);
            case 'n':
                return word("null", QJsonValue(QJsonValue::Null), out);
            default:
                return number(out);
        }
    }

    Got word(QByteArrayView w, const QJsonValue& v, QJsonValue& out) {
        if (!QByteArrayView(p_, end_).startsWith(w)) return Got::NotJson;
        p_ += w.size();
        out = v;
        return Got::Value;
    }

    // As Qt reads a number: the bytes a number may hold, whatever their order past the sign
    // ("-.5", "1."), read by Qt's own conversion; a whole one is a 64-bit integer where it fits
    // (as text, or as the double it reads as: "1.0", "1e3"), else a double.
    Got number(QJsonValue& out) {
        const char* const start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ < end_ && *p_ == '0')
            ++p_;
        else
            while (p_ < end_ && isDigit(*p_)) ++p_;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            while (p_ < end_ && isDigit(*p_)) ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '-' || *p_ == '+')) ++p_;
            while (p_ < end_ && isDigit(*p_)) ++p_;
        }
        const QByteArrayView text(start, p_);
        bool ok = false;
        if (const qint64 n = text.toLongLong(&ok); ok) {
            out = QJsonValue(n);
            return Got::Value;
        }
        const double d = text.toDouble(&ok);
        if (!ok) {
            double ignored = 0;
            const auto r = std::from_chars(start, p_, ignored);
            return r.ec == std::errc::result_out_of_range && r.ptr == p_ ? Got::OutOfRange
                                                                         : Got::NotJson;
        }
        if (d >= -0x1p63 && d < 0x1p63 && double(qint64(d)) == d)
            out = QJsonValue(qint64(d));
        else
            out = QJsonValue(d);
        return Got::Value;
    }

    // A string from its opening quote to its closing one. Bytes that are not UTF-8, and \u
    // escapes of no four hex digits, are replaced; a \u escape is one UTF-16 unit, as Qt
    // reads it (a surrogate alone included). `keep` false only passes over it.
    bool string(QString& out, bool keep = true) {
        ++p_;  // '"'
        out.clear();
        bool bad = false;
        const char* run = p_;
        const auto endRun = [&] {
            if (!keep) return;
            const QByteArrayView bytes(run, p_ - run);
            if (!bytes.isValidUtf8()) bad = true;
            out += utf8(bytes);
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
                case 'b':
                    out += QChar('\b');
                    break;
                case 'f':
                    out += QChar('\f');
                    break;
                case 'n':
                    out += QChar('\n');
                    break;
                case 'r':
                    out += QChar('\r');
                    break;
                case 't':
                    out += QChar('\t');
                    break;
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
        if (bad && keep) ++replaced_;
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

    // UTF-8 as it stands: QString::fromUtf8 drops a byte order mark that opens the bytes, which
    // in a text is a character of it.
    QString utf8(QByteArrayView bytes) { return decode_.decode(bytes); }

    QStringDecoder decode_{QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                       QStringConverter::Flag::Stateless};
    const char* p_;
    const char* const end_;
    const char* const begin_;
    const char* cut_ = nullptr;
    QStringList& aside_;
    int replaced_ = 0;
};

}  // namespace

namespace {

// Calls `f(i, c)` with each byte of a JSON text outside its texts (their quotes too), until it
// returns false; returns where it stopped (the text's size when it did not). `inText` and
// `escaped` carry where a text read in pieces was left.
template <typename F>
qsizetype eachOutsideTexts(QByteArrayView text, bool& inText, bool& escaped, F f) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inText) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (!f(i, c)) {
            return i;
        }
    }
    return text.size();
}

template <typename F>
qsizetype eachOutsideTexts(QByteArrayView text, F f) {
    bool inText = false, escaped = false;
    return eachOutsideTexts(text, inText, escaped, f);
}

// What lies outside the texts of a JSON text Qt's parser reads whole: its colons (one for each
// member of its objects), and whether a number has an exponent of three digits or more (it may
// be out of range, which this reader sets aside and Qt's may read).
struct Outside {
    qsizetype colons = 0;
    bool longExponent = false;
};

Outside outsideTexts(QByteArrayView text) {
    Outside out;
    eachOutsideTexts(text, [&](qsizetype i, char c) {
        if (c == ':') {
            ++out.colons;
        } else if (c == 'e' || c == 'E') {
            qsizetype j = i + 1;
            if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
            qsizetype digits = 0;
            while (j + digits < text.size() && isDigit(text[j + digits])) ++digits;
            out.longExponent = out.longExponent || digits >= 3;
        }
        return true;
    });
    return out;
}

qsizetype membersIn(const QJsonValue& v) {
    qsizetype n = 0;
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        n += o.size();
        for (auto it = o.begin(); it != o.end(); ++it) n += membersIn(it.value());
    } else if (v.isArray()) {
        for (const QJsonValue& e : v.toArray()) n += membersIn(e);
    }
    return n;
}

// Most stored documents are whole, and Qt's parser reads them several times faster than this
// reader (it builds its values in place). It reads them alike unless a name is written twice in
// an object (Qt keeps the last alone), a text opens with a byte order mark (Qt drops it) or a
// number is out of range (Qt may read it): such a document, and any Qt refuses, is read by this
// reader.
std::optional<QJsonDocument> readWhole(const QByteArray& bytes) {
    const Outside outside = outsideTexts(bytes);
    if (outside.longExponent || bytes.contains("\"\xEF\xBB\xBF")) return std::nullopt;
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    const QJsonValue top = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    if (membersIn(top) != outside.colons) return std::nullopt;
    return doc;
}

bool isBase64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '+' ||
           c == '/' || c == '=';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

qsizetype skipSpace(QByteArrayView text, qsizetype i) {
    while (i < text.size() && isSpace(text[i])) ++i;
    return i;
}

// A long data text in a top-level member: the member's name and the text's bytes between
// its quotes.
struct DataText {
    QString name;
    qsizetype from = 0, to = 0;
};

// The top-level members whose value is {"$data": "…"} with a base64 text of at least
// `apartFrom` bytes and a name with no escape. Only a guess from the bytes: read() checks each
// against what Qt's parser makes of the rest.
std::vector<DataText> longDataTexts(QByteArrayView text, qsizetype apartFrom) {
    std::vector<DataText> found;
    int depth = 0;
    eachOutsideTexts(text, [&](qsizetype i, char c) {
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ':' && depth == 1) {
            // The name before the colon: its quotes with no backslash between or before.
            qsizetype close = i - 1;
            while (close > 0 && isSpace(text[close])) --close;
            const qsizetype open = close > 0 ? text.first(close).lastIndexOf('"') : -1;
            if (text[close] != '"' || open < 1 || text[open - 1] == '\\' ||
                text.sliced(open + 1, close - open - 1).contains('\\'))
                return true;
            static constexpr QByteArrayView kData = "\"$data\"";
            qsizetype j = skipSpace(text, i + 1);
            if (j >= text.size() || text[j] != '{') return true;
            j = skipSpace(text, j + 1);
            if (!text.sliced(j).startsWith(kData)) return true;
            j = skipSpace(text, j + kData.size());
            if (j >= text.size() || text[j] != ':') return true;
            j = skipSpace(text, j + 1);
            if (j >= text.size() || text[j] != '"') return true;
            const qsizetype from = j + 1;
            qsizetype to = from;
            while (to < text.size() && isBase64(text[to])) ++to;
            if (to - from < apartFrom || to >= text.size() || text[to] != '"') return true;
            const qsizetype end = skipSpace(text, to + 1);
            if (end >= text.size() || text[end] != '}') return true;
            found.push_back(
                {QString::fromUtf8(text.sliced(open + 1, close - open - 1)), from, to});
        }
        return true;
    });
    return found;
}

// The document with the long data texts left empty, each checked to be where the bytes
// said; nothing when any is not.
std::optional<QJsonDocument> readWithoutData(const QByteArray& bytes, qsizetype apartFrom,
                                             QHash<QString, QByteArrayView>& data) {
    const std::vector<DataText> texts = longDataTexts(bytes, std::max<qsizetype>(apartFrom, 1));
    if (texts.empty()) return std::nullopt;
    QByteArray rest;
    qsizetype at = 0;
    for (const DataText& t : texts) rest += QByteArrayView(bytes).sliced(at, t.from - at), at = t.to;
    rest += QByteArrayView(bytes).sliced(at);
    std::optional<QJsonDocument> doc = readWhole(rest);
    if (!doc || !doc->isObject()) return std::nullopt;
    const QJsonObject o = doc->object();
    for (const DataText& t : texts) {
        const QJsonValue v = o.value(t.name);
        const QJsonObject inner = v.toObject();
        if (!v.isObject() || inner.size() != 1 || inner.begin().key() != QLatin1String("$data") ||
            !inner.begin().value().isString() || !inner.begin().value().toString().isEmpty() ||
            data.contains(t.name))
            return data.clear(), std::nullopt;
        data.insert(t.name, QByteArrayView(bytes).sliced(t.from, t.to - t.from));
    }
    return doc;
}

}  // namespace

Stored read(const QByteArray& bytes, DataTexts data, qsizetype apartFrom) {
    Stored s;
    // A file in UTF-16 or UTF-32 says so by its byte order mark, and is read as its UTF-8.
    const auto encoding = QStringConverter::encodingForData(bytes);
    if (encoding && *encoding != QStringConverter::Utf8) {
        QStringDecoder decode(*encoding);
        const QString text = decode(bytes);
        const QByteArray utf8 = text.toUtf8();
        s.doc = Reader(utf8, s.setAside).document();
        if (decode.hasError() || !QStringView(text).isValidUtf16())
            s.setAside << QStringLiteral("bytes that are not %1, replaced")
                              .arg(QLatin1String(QStringConverter::nameForEncoding(*encoding)));
        return s;
    }
    if (data == DataTexts::apart) {
        if (std::optional<QJsonDocument> rest = readWithoutData(bytes, apartFrom, s.data)) {
            s.doc = std::move(*rest);
            return s;
        }
    }
    if (std::optional<QJsonDocument> whole = readWhole(bytes)) {
        s.doc = std::move(*whole);
        return s;
    }
    s.doc = Reader(bytes, s.setAside).document();
    return s;
}

bool readPieces(const QByteArray& bytes, qsizetype pieceBytes,
                const std::function<void(const QJsonArray& run, qsizetype first)>& each) {
    const QByteArrayView text(bytes);
    qsizetype i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i == text.size() || text[i] != '[') return false;
    // The list is cut at commas between its own elements; it ends at its closing bracket, with
    // nothing but white space after it.
    std::vector<qsizetype> cuts;
    qsizetype from = i, close = -1;
    int depth = 0;
    eachOutsideTexts(text.sliced(from), [&](qsizetype at, char c) {
        at += from;
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 0) close = at;
        } else if (c == ',' && depth == 1 &&
                   at - (cuts.empty() ? from : cuts.back()) >= pieceBytes) {
            cuts.push_back(at);
        }
        return close < 0;
    });
    if (close < 0 || text[close] != ']') return false;
    for (qsizetype j = close + 1; j < text.size(); ++j)
        if (!isSpace(text[j])) return false;
    cuts.push_back(close);
    qsizetype first = 0;
    for (const qsizetype cut : cuts) {
        QByteArray piece;
        piece.reserve(cut - from + 1);
        piece.append('[').append(text.sliced(from + 1, cut - from - 1)).append(']');
        const Stored run = read(piece);
        if (!run.whole() || !run.doc.isArray()) return false;
        const QJsonArray elements = run.doc.array();
        // A list cut in runs holds an element in each: "[…, ]" is no whole list.
        if (elements.isEmpty() && cuts.size() > 1) return false;
        each(elements, first);
        first += elements.size();
        from = cut;
    }
    return true;
}

namespace {

// A name longer than any the program stores is none of them.
constexpr qsizetype kLongestName = 4096;

}  // namespace

MemberScan::MemberScan(std::function<bool(const QString&)> wanted, qint64 maxBytes)
    : wanted_(std::move(wanted)), maxBytes_(maxBytes) {}

void MemberScan::feed(QByteArrayView piece) {
    const char* p = piece.data();
    const char* const end = p + piece.size();
    while (p < end) {
        switch (state_) {
            case State::start: {
                // A byte order mark, as read() skips it, however the pieces cut it.
                static constexpr char kMark[] = "\xEF\xBB\xBF";
                if (*p == kMark[markBytes_]) {
                    ++p;
                    if (++markBytes_ == 3) state_ = State::beforeObject;
                } else {
                    state_ = markBytes_ ? State::notObject : State::beforeObject;
                }
                break;
            }
            case State::beforeObject:
                if (!isSpace(*p)) state_ = *p == '{' ? State::beforeMember : State::notObject;
                ++p;
                break;
            case State::ended:
            case State::notObject:
                return;
            case State::beforeMember: {
                const char c = *p;
                // A stray comma is passed over, as read() passes over an empty member.
                if (isSpace(c) || c == ',') {
                    ++p;
                    break;
                }
                if (c == '}' || c == ']') {
                    state_ = State::ended;
                    return;
                }
                text_.clear();
                bytes_ = 0;
                name_.clear();
                wantedMember_ = keep_ = nameTooLong_ = escaped_ = inString_ = false;
                depth_ = 0;
                if (c == '"') {
                    state_ = State::name;
                    text_.append(c);
                    ++bytes_;
                    ++p;
                } else {
                    // A member with no name: passed over up to the next one.
                    state_ = State::value;
                }
                break;
            }
            case State::name: {
                const char c = *p++;
                ++bytes_;
                if (!nameTooLong_) {
                    text_.append(c);
                    nameTooLong_ = text_.size() > kLongestName;
                }
                if (escaped_) {
                    escaped_ = false;
                } else if (c == '\\') {
                    escaped_ = true;
                } else if (c == '"') {
                    if (!nameTooLong_) name_ = decodedName();
                    wantedMember_ = keep_ = !nameTooLong_ && wanted_(name_);
                    if (!keep_) text_.clear();
                    state_ = State::colon;
                }
                break;
            }
            case State::colon:
                if (isSpace(*p) || *p == ':') {
                    take(p, p + 1);
                    if (*p++ == ':') state_ = State::value;
                    break;
                }
                // No colon: read() keeps what follows under another name, which is none of
                // those wanted.
                wantedMember_ = keep_ = false;
                text_.clear();
                state_ = State::value;
                break;
            case State::value: {
                const char* const run = p;
                const QByteArrayView rest(p, end - p);
                p += eachOutsideTexts(rest, inString_, escaped_, [this](qsizetype, char c) {
                    if (c == '{' || c == '[') {
                        ++depth_;
                    } else if (c == '}' || c == ']') {
                        if (depth_ == 0) return false;
                        --depth_;
                    } else if (c == ',' && depth_ == 0) {
                        return false;
                    }
                    return true;
                });
                const bool ends = p < end;
                take(run, p);
                if (ends) {
                    endMember();
                    state_ = *p++ == ',' ? State::beforeMember : State::ended;
                }
                break;
            }
        }
    }
}

void MemberScan::take(const char* from, const char* to) {
    bytes_ += to - from;
    if (!keep_) return;
    if (text_.size() + (to - from) > maxBytes_) {
        keep_ = false;
        text_.clear();
        text_.squeeze();
        return;
    }
    text_.append(from, to - from);
}

void MemberScan::leaveOut(const QString& name, qint64 bytes) {
    leftOut_.push_back({name, bytes});
    // Of a key written twice the later holds where it reads: with it unread, an earlier one
    // would seem to hold, so it goes too.
    for (auto it = kept_.begin(); it != kept_.end();) {
        if (it->first != name) {
            ++it;
            continue;
        }
        keptBytes_ -= it->second.size();
        leftOut_.push_back({name, it->second.size()});
        it = kept_.erase(it);
    }
}

void MemberScan::endMember() {
    if (!wantedMember_) {
        ++others_;
        return;
    }
    if (!keep_) {
        leaveOut(name_, bytes_);
        return;
    }
    // A key written twice is kept each time: read() tells which holds.
    keptBytes_ += text_.size();
    kept_.emplace_back(name_, std::move(text_));
    text_ = QByteArray();
    keep_ = false;
    // Past the bound, the largest go first.
    while (keptBytes_ > maxBytes_ && !kept_.empty()) {
        const auto largest = std::max_element(
            kept_.begin(), kept_.end(),
            [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
        keptBytes_ -= largest->second.size();
        leftOut_.push_back({largest->first, largest->second.size()});
        kept_.erase(largest);
    }
}

QString MemberScan::decodedName() const {
    const QByteArrayView inside = QByteArrayView(text_).sliced(1, text_.size() - 2);
    if (!inside.contains('\\')) return nameText(inside);
    // Escapes are read as read() reads them.
    const QJsonObject o = read("{" + text_ + ":0}").doc.object();
    return o.isEmpty() ? QString() : o.begin().key();
}

QByteArray MemberScan::object() const {
    QByteArray out = "{";
    for (const auto& [name, text] : kept_) {
        if (out.size() > 1) out += ',';
        out += text;
    }
    // A member the text ended in is read as far as it goes, cut as it was.
    if ((state_ == State::value || state_ == State::colon) && keep_) {
        if (out.size() > 1) out += ',';
        return out + text_;
    }
    return out + "}";
}

std::vector<MemberScan::Member> MemberScan::leftOut() const {
    std::vector<Member> out = leftOut_;
    std::sort(out.begin(), out.end(),
              [](const Member& a, const Member& b) { return a.bytes > b.bytes; });
    return out;
}

QString summary(const QStringList& setAside) {
    constexpr int kNamed = 5;
    QStringList named = setAside.mid(0, kNamed);
    if (setAside.size() > kNamed) named << QStringLiteral("%1 more").arg(setAside.size() - kNamed);
    return named.join(QStringLiteral("; "));
}

}  // namespace sv::json
