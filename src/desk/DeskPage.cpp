#include "desk/DeskPage.h"

#include "desk/DeskPanels.h"
#include "desk/DeskStage.h"
#include "desk/PlaceViews.h"
#include "desk/Places.h"
#include "panel/PageTitle.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace sv {

DeskPage::DeskPage(std::function<DeskHost()> host, Capture* capture, Places* places,
                   QWidget* parent)
    : QWidget(parent), host_(std::move(host)), capture_(capture), places_(places) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(18);
    // The title and the place bar belong to no place: they stay while the body below is made
    // anew, so a chip coming, going or taking the current place's colour is seen moving.
    v->addWidget(new PageTitle(
        QStringLiteral("내 자리"),
        QStringLiteral("의자·책상·화면을 맞춰 보고, 지금 내 자세를 분석해 보세요"), this));
    if (places_) v->addWidget(new PlaceBar(*places_, this));
    build();
    if (places_)
        connect(places_, &Places::changed, this, [this] {
            if (!places_ || places_->currentID() == placeID_) return;
            // Another place: its own page model, made after the old one has saved.
            const bool shown = onScreen_;
            if (shown) disappear();
            build();
            if (shown) appear();
        });
}

DeskPage::~DeskPage() {
    if (onScreen_) disappear();
}

void DeskPage::build() {
    if (body_) {
        layout()->removeWidget(body_);
        body_->hide();
        body_->deleteLater();
    }
    placeID_ = places_ ? places_->currentID() : QUuid();
    auto old = std::move(desk_);
    desk_ = std::make_unique<DeskModel>();
    body_ = new QWidget(this);
    auto* v = new QVBoxLayout(body_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(18);
    v->addWidget(new DeskKinds(*desk_, body_));
    stage_ = new DeskStage(*desk_, capture_, body_);
    v->addWidget(stage_);
    v->addWidget(new DeskChecks(*desk_, body_));
    auto* row = new QHBoxLayout();
    row->setSpacing(14);
    row->setAlignment(Qt::AlignTop);
    row->addWidget(new DeskControls(*desk_, body_), 1, Qt::AlignTop);
    auto* tips = new DeskTips(*desk_, body_);
    tips->setFixedWidth(300);
    row->addWidget(tips, 0, Qt::AlignTop);
    v->addLayout(row);
    layout()->addWidget(body_);
    // The old model's views are gone with the old body; the model itself may go now.
    if (old) old.release()->deleteLater();
}

void DeskPage::appear() {
    onScreen_ = true;
    desk_->appear(host_ ? host_() : DeskHost());
}

void DeskPage::disappear() {
    onScreen_ = false;
    desk_->disappear();
}

void DeskPage::showEvent(QShowEvent*) {
    if (!onScreen_) appear();
}

void DeskPage::hideEvent(QHideEvent*) {
    if (onScreen_) disappear();
}

}  // namespace sv
