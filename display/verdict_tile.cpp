#include "display/verdict_tile.h"

#include <QFontMetrics>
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
        pixels = std::max(8, pixels * room / wide);
        sized.setPixelSize(pixels);
    }
    if (sized != font()) {
        setFont(sized);
    }
}
