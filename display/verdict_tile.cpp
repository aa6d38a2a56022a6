/*
 * Shows a text as large as the tile allows, with an optional band painted over it. The font
 * depends on both the text and the tile's size, so a new text and a resize each end in the same
 * fitting step. The band is measured afresh at every paint and needs no such step.
 */
#include "display/verdict_tile.h"

#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

namespace {

// Text as tall as half the tile; the width may take it down, but the default window leaves
// room for "Testing..." at more than a quarter of the tile.
constexpr double HeightShare = 0.5;
constexpr double WidthShare = 0.92;

}  // namespace

VerdictTile::VerdictTile(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(true);
    setMinimumSize(160, 80);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
}

void VerdictTile::Show(const QString& text, const QColor& background, const QColor& foreground) {
    QPalette colours = palette();
    colours.setColor(QPalette::Window, background);
    colours.setColor(QPalette::WindowText, foreground);
    setPalette(colours);
    setText(text);
    // Fitting measures the label's current text, so it must come after setText.
    fitText();
}

void VerdictTile::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fitText();
}

void VerdictTile::fitText() {
    if (height() <= 0 || width() <= 0) {
        return;
    }
    QFont sized = font();
    int pixels = std::max(8, static_cast<int>(height() * HeightShare));
    sized.setPixelSize(pixels);
    const int wide = QFontMetrics(sized).horizontalAdvance(text());
    const int room = static_cast<int>(width() * WidthShare);
    if (wide > room && wide > 0) {
        // Text width grows roughly in step with pixel size, so one scaling is enough: in a 400 x
        // 200 tile, a text 460 wide at 100 px has room for 368 and drops to 80 px.
        pixels = std::max(8, pixels * room / wide);
        sized.setPixelSize(pixels);
    }
    if (sized != font()) {
        setFont(sized);
    }
}

void VerdictTile::SetOverlay(const QString& overlay) {
    if (overlay != overlay_) {
        overlay_ = overlay;
        update();
    }
}

void VerdictTile::paintEvent(QPaintEvent* event) {
    // The label paints first, so the band lies over it.
    QLabel::paintEvent(event);
    if (overlay_.isEmpty()) {
        return;
    }
    // A band along the top fifth of the tile: the verdict below it stays readable.
    QPainter painter(this);
    // A tile 200 high gets a band of 40 and lettering of 26 px before any narrowing.
    const QRect band(0, 0, width(), std::max(16, height() / 5));
    painter.fillRect(band, QColor(0, 0, 0, 170));
    QFont bold = font();
    bold.setPixelSize(std::max(8, band.height() * 2 / 3));
    const int wide = QFontMetrics(bold).horizontalAdvance(overlay_);
    // Narrowed like the verdict, but on a local copy: the tile's own font stays as fitted.
    if (wide > band.width() * WidthShare && wide > 0) {
        bold.setPixelSize(
            std::max(8, static_cast<int>(bold.pixelSize() * band.width() * WidthShare / wide)));
    }
    painter.setFont(bold);
    painter.setPen(QColor(255, 191, 0));
    painter.drawText(band, Qt::AlignCenter, overlay_);
}
