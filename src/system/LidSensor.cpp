#include "system/LidSensor.h"

#include "platform/lid/IioAngle.h"

#include <QCoreApplication>
#include <QPointer>
#include <cmath>

namespace sv {

LidSensor::Source LidSensor::iioSource(const QString& root) {
    auto channel = platform::findLidChannel(root);
    if (!channel) return {};
    return [c = *channel] { return platform::readDegrees(c); };
}

LidSensor::LidSensor(QObject* parent)
    : LidSensor(iioSource(QString::fromLatin1(platform::kIioRoot)), parent) {}

LidSensor::LidSensor(Source source, QObject* parent) : QObject(parent), source_(std::move(source)) {
    // One worker thread keeps reads in order, like a serial queue.
    queue_.setMaxThreadCount(1);
    queue_.setObjectName(QStringLiteral("kr.vostrel.sorvelimak.lid"));
}

LidSensor::~LidSensor() { queue_.waitForDone(); }

std::optional<double> LidSensor::angle() const {
    if (!source_) return std::nullopt;
    const auto a = source_();
    if (!a || !std::isfinite(*a) || *a < 0 || *a > 360) return std::nullopt;
    return a;
}

void LidSensor::read(std::function<void(std::optional<double>)> done, const QObject* context) {
    const bool hasContext = context != nullptr;
    const QPointer<const QObject> guard(context);
    queue_.start([this, hasContext, guard, done = std::move(done)] {
        // The destructor waits for this task, so the sensor is alive here.
        const auto a = angle();
        // Queued to the sensor, which lives on the main thread.
        QMetaObject::invokeMethod(
            this,
            [hasContext, guard, done, a] {
                if (hasContext && !guard) return;
                done(a);
            },
            Qt::QueuedConnection);
    });
}

std::optional<double> LidSensor::decodeReport(QByteArrayView report) {
    if (report.size() < 3) return std::nullopt;
    const unsigned value = unsigned(quint8(report[1])) + 256u * unsigned(quint8(report[2]));
    if (value > 360) return std::nullopt;
    return double(value);
}

}  // namespace sv
