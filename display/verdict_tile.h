#pragma once

#include <QLabel>

// The verdict in one large coloured tile, readable from across the bench: its text is sized from
// the tile's height (and narrowed only as far as the width needs) each time the tile is resized.
class VerdictTile final : public QLabel {
    Q_OBJECT
  public:
    explicit VerdictTile(QWidget* parent = nullptr);

    void Show(const QString& text, const QColor& background, const QColor& foreground);
    // A word drawn in a band across the tile above whatever it shows ("ENGINEERING"); "" none.
    void SetOverlay(const QString& overlay);
    QString Overlay() const { return overlay_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void fitText();
    QString overlay_;
};
