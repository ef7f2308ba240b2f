/*
 * Draws the guide's card and swaps its pages. The model's stepChanged signal drives the swap: the
 * slot makes the new page, keeps the old one as leaving_ and restarts the slide, whose frames call
 * layoutPages() until the old page can be deleted. Three springs run independently: slide_ moves
 * and fades the pages, dots_ drives the width and colour of the step dots, and appeared_ fades and
 * scales the card the first time it is shown.
 */
#include "guide/GuideView.h"

#include "guide/GuidePages.h"
#include "ui/Controls.h"
#include "ui/Opacity.h"
#include "vision/LiveFeed.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace sv {

namespace {
constexpr double kHeader = 30, kHeaderGap = 8, kSlide = 36;
constexpr Anim kSlideAnim = Anim::spring(0.32, 0.88), kDots = Anim::spring(0.26, 0.8),
               kAppear = Anim::spring(0.32, 0.8);

}  // namespace

GuideView::GuideView(GuideModel& model, LiveFeed& feed, LoginItem login, bool dark, QWidget* parent)
    : QWidget(parent), model_(model), feed_(feed), login_(std::move(login)), dark_(dark) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Sized before the first page is made, because makePage() takes the page's size from
    // pageArea(), which reads this widget's width and height.
    resize(kWidth, kHeight);
    const double now = clock().awake();
    permissionSince = now;
    permissionUntil = now;
    loginItem = login_.enabled();

    const guide::Ink in = ink();
    // The platform's default button colours are for the dark panel; the card may be light.
    back_ = new CircleIconButton(
        QStringLiteral("chevron.left"), [this] { model_.back(); }, 30, in.secondary(),
        in.primary(0.07), this);
    close_ = new CircleIconButton(
        QStringLiteral("xmark"), [this] { model_.finish(); }, 30, in.secondary(), in.primary(0.07),
        this);
    back_->setGeometry(kPadding, kPadding, 30, 30);
    close_->setGeometry(kWidth - kPadding - 30, kPadding, 30, 30);

    // Jumps instead of animating, so a guide that starts at a later step opens with the right dot
    // already wide.
    dots_.jump(int(model_.step()));
    dots_.onFrame([this] { update(); });
    slide_.onFrame([this] { layoutPages(); });
    appeared_.onFrame([this] {
        setOpacity(this, appeared_.value());
        update();
    });
    connect(&model_, &GuideModel::stepChanged, this, &GuideView::stepChanged);

    page_ = makePage(model_.step());
    layoutPages();
    updateHeader();
}

// isHidden() is true only after an explicit hide, so the button is also found before the card is
// on screen.
QWidget* GuideView::backButton() const { return back_->isHidden() ? nullptr : back_; }

void GuideView::updateHeader() {
    const auto s = model_.step();
    back_->setVisible(s != GuideModel::Step::welcome && s != GuideModel::Step::done);
}

QRectF GuideView::pageArea() const {
    // 26 + 30 + 8 puts the top at 64; a card of 520 × 680 leaves a page 468 × 590.
    const double top = kPadding + kHeader + kHeaderGap;
    return QRectF(kPadding, top, width() - 2 * kPadding, height() - kPadding - top);
}

void GuideView::stepChanged(GuideModel::Step, GuideModel::Step to) {
    // A second step change can arrive before the last slide has ended, and the page still leaving
    // is then dropped early. deleteLater() waits for the event loop, in case one of its handlers
    // is running.
    if (leaving_) leaving_->deleteLater();
    leaving_ = page_;
    page_ = makePage(to);
    page_->show();
    // The slide must restart before layoutPages() runs below: at its settled value of 1, the page
    // that has just become leaving_ would be deleted at once.
    slide_.jump(0);
    slide_.to(1, kSlideAnim);
    dots_.to(int(to), kDots);
    updateHeader();
    layoutPages();
}

void GuideView::layoutPages() {
    const QRect area = pageArea().toRect();
    const double v = slide_.value();
    // A page may reach into the card's padding by its "bleed".
    auto bled = [&](QWidget* w) {
        const int b = w->property("bleed").toInt();
        // A page without the property reads as 0. A bleed of 10 turns x 26, width 468 into x 16,
        // width 488.
        return area.adjusted(-b, 0, b, 0);
    };
    if (page_) {
        page_->setGeometry(bled(page_).translated(int(std::lround(kSlide * (1 - v))), 0));
        setOpacity(page_, v);
    }
    if (leaving_) {
        // Both tests are needed, since a spring can reach 1 while it is still moving.
        if (v >= 0.999 && !slide_.moving()) {
            // Called from the slide's timer, never from inside the page: safe to delete now.
            delete leaving_.data();
        } else {
            leaving_->setGeometry(bled(leaving_).translated(int(std::lround(-kSlide * v)), 0));
            setOpacity(leaving_, 1 - v);
        }
    }
}

void GuideView::resizeEvent(QResizeEvent*) { layoutPages(); }

std::vector<QRectF> GuideView::dotRects() const {
    const double v = dots_.value();
    std::vector<double> widths;
    double total = 0;
    for (size_t i = 0; i < GuideModel::allSteps.size(); ++i) {
        // The current dot is 18 wide and the others 6. Halfway between dots 1 and 2 (v = 1.5) both
        // are 12, so the row keeps its total width while it moves.
        const double w = 6 + 12 * std::max(0.0, 1 - std::abs(double(i) - v));
        widths.push_back(w);
        total += w;
    }
    total += 6 * double(widths.size() - 1);
    double x = width() / 2.0 - total / 2;
    const double y = kPadding + kHeader / 2 - 3;
    std::vector<QRectF> out;
    for (double w : widths) {
        out.emplace_back(x, y, w, 6);
        x += w + 6;
    }
    return out;
}

void GuideView::showEvent(QShowEvent*) {
    model_.appear();
    if (!shown_) {
        shown_ = true;
        // Made transparent before the entrance starts, so the full card does not flash up first. A
        // later show skips this.
        setOpacity(this, 0);
        appeared_.to(1, kAppear);
    }
}

void GuideView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const guide::Ink in = ink();
    // The card grows from 94 % as it fades in.
    const double s = 0.94 + 0.06 * std::clamp(appeared_.value(), 0.0, 1.0);
    // Scales about the card's centre. The transform is reset before the dots are drawn, so they
    // stay where dotRects() puts them.
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(s, s);
    p.translate(-width() / 2.0, -height() / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(in.card());
    p.drawRoundedRect(QRectF(rect()), kCorner, kCorner);
    p.resetTransform();

    const auto rects = dotRects();
    for (size_t i = 0; i < rects.size(); ++i) {
        p.setBrush(dotColor(i));
        p.drawRoundedRect(rects[i], 3, 3);
    }
}

QColor GuideView::dotColor(size_t i) const {
    // The colour rides the same spring as the width: blue as far as the dot is the wide one.
    const double near = std::max(0.0, 1 - std::abs(double(i) - dots_.value()));
    return mixColor(ink().primary(0.14), Theme::blue(), near);
}

QWidget* GuideView::makePage(GuideModel::Step step) {
    QWidget* w = nullptr;
    switch (step) {
        case GuideModel::Step::welcome:
            w = new guide::WelcomePage(*this);
            break;
        case GuideModel::Step::privacy:
            w = new guide::PrivacyPage(*this);
            break;
        case GuideModel::Step::posture:
            w = new guide::PosturePage(*this);
            break;
        case GuideModel::Step::setup:
            w = new guide::SetupPage(*this);
            break;
        case GuideModel::Step::learn:
            w = new guide::LearnPage(*this);
            break;
        case GuideModel::Step::done:
            w = new guide::DonePage(*this);
            break;
    }
    // setParent() leaves the page hidden, which is why stepChanged() calls show(); the first page
    // appears together with the card.
    w->setParent(this);
    w->setObjectName(QStringLiteral("page%1").arg(int(step)));
    w->resize(pageArea().size().toSize() + QSize(2 * w->property("bleed").toInt(), 0));
    return w;
}

}  // namespace sv
