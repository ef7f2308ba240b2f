#pragma once
// The judgement of one desk record: up to eight checks, ordered tips, a recommended setup that
// applies them and, where a laptop cannot reach eye height, the suggestion of a stand.
#include "desk/DeskSetup.h"

#include <QColor>
#include <QString>
#include <optional>
#include <vector>

namespace sv {

struct DeskCheck {
    enum class Status { good = 0, warn = 1, bad = 2 };
    QString id;
    QString symbol;
    QString title;
    QString value;
    QString hint;
    Status status = Status::good;

    double score() const;
    QColor tint() const;
    static QColor tint(Status s);
};

struct DeskReport {
    explicit DeskReport(const DeskSetup& s);

    std::vector<DeskCheck> checks;
    std::vector<QString> tips;
    DeskSetup target;
    std::optional<DeskKind> suggest;

    double score() const;
    bool allGood() const;
    std::optional<DeskCheck::Status> status(const QString& id) const;
};

}  // namespace sv
