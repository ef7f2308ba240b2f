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

// One line of JSON text (no line feed), or none when the text does not parse as an object.
QByteArray jsonLine(const QJsonObject& o);
std::optional<QJsonObject> parseObject(const QByteArray& line);

// Request times: the shortest text that reads back as the same double.
QByteArray timeText(double seconds);
// A decimal floating-point text (nothing else in it); none when it does not read or is out of
// range.
std::optional<double> parseTime(const QByteArray& text);

}  // namespace sv
