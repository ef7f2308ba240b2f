#pragma once
// The program's own JSON files and the JSON records kept in them, read so that one bad byte
// loses nothing else. Qt's parser refuses a whole document for one number out of range or one
// byte that is not UTF-8, and keeps the last of a key written twice; this reader keeps every
// value it can read:
// - a byte that is not UTF-8 is replaced (U+FFFD), as is a \u escape without four hex digits;
// - a number out of range is kept as its text, under "<key>.unreadable" in an object (the key
//   itself is left out) and as a string in an array;
// - of a key written twice the later value holds the key and the earlier one is kept as
//   "<key>.unreadable";
// - where the text stops being JSON (cut short, a stray byte between values), what was read
//   before it is kept, the rest set aside.
// A document Qt reads whole, no key written twice, reads the same as through Qt. Nesting is
// bounded (kMaxDepth); the work grows with the bytes, an object's names sorted once.
#include <QByteArray>
#include <QJsonDocument>
#include <QStringList>

namespace sv::json {

inline constexpr int kMaxDepth = 1024;  // as deep as Qt reads

struct Stored {
    // An object or an array; empty when nothing could be read.
    QJsonDocument doc;
    // What was set aside or replaced, one short phrase each ("workEndMinutes: a number out of
    // range"); empty when the document was read whole.
    QStringList setAside;
    bool whole() const { return setAside.isEmpty(); }
};

Stored read(const QByteArray& bytes);

// The set-aside phrases as one line, the first few named and the rest counted.
QString summary(const QStringList& setAside);

}  // namespace sv::json
