#pragma once
// The program's own JSON files and the JSON records kept in them, read so that one bad byte
// loses nothing else. Qt's parser refuses a whole document for one bad byte or value, and keeps
// the last of a key written twice; this reader keeps every value it can read:
// - a value it cannot read (a token that is not JSON, a number out of range, a list or object
//   nested past kMaxDepth) is kept as its text under "<key>.unreadable" in an object, the key
//   left out (text after a list or object goes there alone, text with no member name under
//   ".unreadable"), and as a string in its place in a list; reading goes on with the next
//   member, at any depth;
// - a byte that is not UTF-8 is replaced (U+FFFD), as is a \u escape without four hex digits;
// - of a key written twice the later value holds the key and the earlier one is kept as
//   "<key>.unreadable" (then "<key>.unreadable.1", …);
// - where the text is cut short, the lists and objects open at the cut keep the members read
//   before it, the scalar it cut left out (a number may be cut to a shorter one);
// - a file in UTF-16 or UTF-32 with a byte order mark is read as its text.
// A document Qt reads whole, no key written twice, reads as through Qt, numbers of the same
// kind (a whole number that fits 64 bits, "1.0" and "1e3" too, is an integer), but for a byte
// order mark opening a text with no escape, which Qt drops and this reader keeps (the file's
// writer writes it so). The work grows with the bytes, an object's names sorted once.
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <functional>
#include <vector>

namespace sv::json {

inline constexpr int kMaxDepth = 1024;  // as deep as Qt reads

struct Stored {
    // An object or an array; empty when nothing could be read.
    QJsonDocument doc;
    // What was set aside or replaced, one short phrase each ("workEndMinutes: a number out of
    // range"); empty when the document was read whole.
    QStringList setAside;
    bool whole() const { return setAside.isEmpty(); }
    // Read with DataTexts::apart: the long base64 texts of top-level members written
    // {"$data": "…"}, by member name, as views into the bytes read; in `doc` they are empty.
    QHash<QString, QByteArrayView> data;
};

// Whether long `$data` texts are read into the document or left in the file's bytes, so that
// a large stored blob is decoded once from them, never copied through Qt's values.
enum class DataTexts { inDocument, apart };
inline constexpr qsizetype kDataApartBytes = 64 * 1024;

// `apartFrom`: the shortest text read apart.
Stored read(const QByteArray& bytes, DataTexts data = DataTexts::inDocument,
            qsizetype apartFrom = kDataApartBytes);

// A list's elements as read() reads them, a run of about `pieceBytes` of its text at a time:
// `each` gets each run with the index of its first element. So the values of one run are gone
// before the next is read, and a long list never costs the memory of all its values at once.
// False when the text is not one list that reads whole (its runs told as far as they read):
// read() says what became of it.
bool readPieces(const QByteArray& bytes, qsizetype pieceBytes,
                const std::function<void(const QJsonArray& run, qsizetype first)>& each);

// The set-aside phrases as one line, the first few named and the rest counted.
QString summary(const QStringList& setAside);

// The members of a document's top-level object, found a piece of its text at a time with their
// values passed over unread: for a file too large to hold whole. A member whose name `wanted`
// takes is kept as its text; the members kept are at most `maxBytes` together, the largest
// left out first, so that one huge value never costs the others. Members are told apart as
// read() tells them (a value ends at the first ',' or closing bracket outside strings and nested
// brackets), so that read(object()) reads each kept member as read() reads the whole document.
class MemberScan {
public:
    MemberScan(std::function<bool(const QString&)> wanted, qint64 maxBytes);
    void feed(QByteArrayView piece);
    // The members kept, as one object's text (cut where the text ended inside the object).
    QByteArray object() const;

    struct Member {
        QString name;
        qint64 bytes = 0;  // the member's text: name, colon and value
    };
    // Members wanted but left out for their size, the largest first.
    std::vector<Member> leftOut() const;
    // Members not wanted.
    qint64 others() const { return others_; }
    // The text is no object (a list, nothing, something else).
    bool notObject() const { return state_ == State::notObject; }
    // The text ended inside the object (a value cut short is kept as read() keeps it).
    bool cut() const { return state_ != State::ended && state_ != State::notObject; }

private:
    enum class State { start, beforeObject, beforeMember, name, colon, value, ended, notObject };
    // The bytes from..to of the member being read: counted, and kept while it is.
    void take(const char* from, const char* to);
    void endMember();
    void leaveOut(const QString& name, qint64 bytes);
    QString decodedName() const;
    std::function<bool(const QString&)> wanted_;
    qint64 maxBytes_;
    State state_ = State::start;
    int markBytes_ = 0;
    // The member being read: its text while kept (its name's while that is read), its size,
    // its name once read and whether it is wanted.
    QByteArray text_;
    qint64 bytes_ = 0;
    QString name_;
    bool wantedMember_ = false;
    bool keep_ = false;
    bool nameTooLong_ = false;
    // Inside a value: nesting, and whether inside a string (after a backslash).
    int depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
    std::vector<std::pair<QString, QByteArray>> kept_;
    qint64 keptBytes_ = 0;
    std::vector<Member> leftOut_;
    qint64 others_ = 0;
};

}  // namespace sv::json
