#pragma once
// One-shot position fixes from the desktop's location service (GeoClue through Qt's
// positioning plugins). Without a service every request fails at once.
#include <QObject>
#include <memory>

class QGeoPositionInfoSource;

namespace sv::platform {

class PositionReader : public QObject {
    Q_OBJECT
public:
    explicit PositionReader(QObject* parent = nullptr);
    ~PositionReader() override;

    // A location service was found.
    bool available() const { return source_ != nullptr; }
    // The service refused access at least once (the desktop's location switch or its
    // per-application permission).
    bool accessDenied() const { return denied_; }
    // Asks for one fix; answered by `updated` or `failed`.
    void request();

Q_SIGNALS:
    void updated(double latitude, double longitude, double accuracyMetres);
    void failed();
    // The access state may have changed (a refusal was seen, or a fix came after one).
    void accessChanged();

private:
    QGeoPositionInfoSource* source_ = nullptr;
    bool denied_ = false;
};

}  // namespace sv::platform
