#include "titleimage.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

TTitleImage::TTitleImage(QWidget* parent) : QWidget(parent) {}

void TTitleImage::setPicture(const QPixmap& p)
{
    picture_ = p;
    if (!stretch_ && !p.isNull()) setFixedWidth(p.width());
    updateGeometry();
    update();
}

QSize TTitleImage::sizeHint() const
{
    return picture_.isNull() ? QSize(40, 24) : picture_.size();
}

void TTitleImage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (fill_.isValid()) p.fillRect(rect(), fill_);
    if (!picture_.isNull()) {
        if (stretch_)
            p.drawPixmap(QRect(0, 0, width(), picture_.height()), picture_);
        else
            p.drawPixmap(0, 0, picture_);
    }
    if (bandY_ >= 0 && band_.isValid())
        p.fillRect(QRect(0, bandY_, width(), height() - bandY_), band_);
}

void TTitleImage::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return;
    if (OnMouseDown) OnMouseDown();
}

void TTitleImage::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && OnDblClick) OnDblClick();
}

TBannerImage::TBannerImage(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void TBannerImage::setImage(const QImage& image)
{
    image_ = image;
    update();
}

void TBannerImage::paintEvent(QPaintEvent*)
{
    if (image_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize s = image_.size().scaled(size(), Qt::KeepAspectRatio);
    p.drawImage(QRect(QPoint(width() - s.width(), (height() - s.height()) / 2), s), image_);
}

void TBannerImage::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && OnClick)
        OnClick();
}

TPictureButton::TPictureButton(QWidget* parent) : QToolButton(parent)
{
    setAttribute(Qt::WA_Hover);
}

QSize TPictureButton::sizeHint() const
{
    // A tool button's own room around its contents, without frame or padding.
    if (!icon().isNull()) return iconSize() + QSize(3, 3);
    return fontMetrics().size(Qt::TextShowMnemonic, text()) + QSize(11, 3);
}

void TPictureButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (hoverTint_.isValid() && isEnabled() && underMouse()) p.fillRect(rect(), hoverTint_);
    if (!icon().isNull()) {
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        const QIcon::State state = isChecked() ? QIcon::On : QIcon::Off;
        icon().paint(&p, rect(), Qt::AlignCenter, mode, state);
    } else if (!text().isEmpty()) {
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                 QPalette::ButtonText));
        p.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
    }
}
