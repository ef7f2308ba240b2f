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
