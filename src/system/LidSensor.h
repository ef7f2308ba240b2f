#pragma once
// The laptop lid's opening angle in degrees, where the machine has a sensor for it. Without
// one every read is none, which callers treat as an unknown angle.
#include <QByteArrayView>
#include <QObject>
#include <QThreadPool>
#include <functional>
#include <optional>

namespace sv {

class LidSensor : public QObject {
    Q_OBJECT
public:
    using Source = std::function<std::optional<double>()>;

    // Looks for the sensor once; one that appears later is not seen.
    explicit LidSensor(QObject* parent = nullptr);
    // Reads through source instead (tests); an empty source is a machine without a sensor.
    explicit LidSensor(Source source, QObject* parent = nullptr);
    ~LidSensor() override;

    bool hasSensor() const { return bool(source_); }

    // The angle now, read on the calling thread: 0 to 360, or none.
    std::optional<double> angle() const;

    // Reads on the sensor's own serial queue and calls done on the main thread, in the order
    // the reads were asked. With a context, done is dropped once the context is gone; done is
    // also dropped when the sensor itself goes away first.
    void read(std::function<void(std::optional<double>)> done, const QObject* context = nullptr);

    // The angle in a lid sensor's feature report: bytes 1 and 2, little-endian, whole degrees;
    // none for a report shorter than 3 bytes or a value above 360.
    static std::optional<double> decodeReport(QByteArrayView report);

    // The reader for the first lid or hinge angle channel below an IIO device folder, found
    // now; empty when there is none.
    static Source iioSource(const QString& root);

private:
    Source source_;
    QThreadPool queue_;
};

}  // namespace sv
