#pragma once
// The camera facts the helper child reads and the application receives, with their one-line
// JSON form.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace sv {

struct CameraUser {
    QString name;
    QString id;
    bool operator==(const CameraUser&) const = default;

    QJsonObject toJson() const;
    static std::optional<CameraUser> fromJson(const QJsonValue& v);
};

struct IndicatorUpdate {
    double time = 0;  // Unix seconds
    QList<CameraUser> cams;

    std::optional<QJsonObject> toJson() const;
    static std::optional<IndicatorUpdate> fromJson(const QJsonValue& v);
};

struct CameraRecord {
    bool client = false;
    double time = 0;  // Unix seconds
    QString key;
    QString identifier;
    QString path;
    qint64 pid = 0;
    std::optional<QString> actor;
    bool preflight = false;
    std::optional<bool> allowed;

    bool operator==(const CameraRecord&) const = default;
    // None when a number is not finite.
    std::optional<QJsonObject> toJson() const;
    static std::optional<CameraRecord> fromJson(const QJsonValue& v);
};

// What a fact of the helper may hold. A fact outside these bounds is set aside where it enters
// the application: a forged one could otherwise fill the stored history, date itself past
// everything the user has, or carry text that rewrites what is shown around it.
namespace facts {
inline constexpr qsizetype kNameBytes = 256;   // keys, identifiers, application names
inline constexpr qsizetype kPathBytes = 4096;  // paths, as the kernel bounds them
// Seconds a fact may lie outside the window asked for, or ahead of now.
inline constexpr double kSkew = 5;
// Camera users in one update.
inline constexpr qsizetype kUsers = 64;
}  // namespace facts

// Whether a character can be shown as it is: not a control (C0 or C1), a format character
// (direction overrides among them), a line or paragraph separator, a surrogate, private or
// unassigned.
bool prints(char32_t c);
// The text with every character that does not print replaced by '?'.
QString plainText(const QString& text);

// Checks a record of an answer to a window (Unix seconds) at `now`: lengths, a time within the
// window and not ahead of now, a process id within the kernel's range (0: not known). Texts
// are made plain in place. False: the record is to be set aside.
bool checkRecord(CameraRecord& r, double from, double to, double now);
// The same for an indicator update; its users' texts made plain.
bool checkUpdate(IndicatorUpdate& u, double from, double to, double now);

// One line of JSON text (no line feed), or none when the text does not parse as an object.
QByteArray jsonLine(const QJsonObject& o);
std::optional<QJsonObject> parseObject(const QByteArray& line);

// Request times: the shortest text that reads back as the same double.
QByteArray timeText(double seconds);
// A decimal floating-point text (nothing else in it); none when it does not read or is out of
// range.
std::optional<double> parseTime(const QByteArray& text);

}  // namespace sv
