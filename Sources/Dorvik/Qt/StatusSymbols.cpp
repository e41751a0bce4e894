/*
 * Maps status symbol names to icons through one fixed table that pairs each name with a theme icon
 * name and a drawing function. icon() prefers the desktop theme's icon of that name and otherwise
 * wraps the drawing in a SymbolEngine, which QIcon asks to paint at whatever size it needs. Every
 * drawing goes through a Pen, which maps the 24-unit grid onto the target rectangle and lays a
 * dark rim under each stroke or fill. Each lookup is a linear scan of the table, and an unknown
 * name yields no icon at every entry point.
 */
#include "Dorvik/Qt/StatusSymbols.hpp"

#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <array>

namespace dorvik::StatusSymbols {

namespace {

// Drawing on a 24 × 24 grid scaled to the icon's size. A tray's panel may be light or dark,
// so every line is light with a dark rim, and the filled shapes carry the rim too.
class Pen {
 public:
  // Uses the shorter side and centres the square grid in the rectangle: for a 32 × 22 rect the
  // side is 22, the origin moves right by 5, and one grid unit becomes 22/24 pixels.
  Pen(QPainter& painter, const QRect& rect) : painter_(painter) {
    const qreal side = std::min(rect.width(), rect.height());
    painter_.setRenderHint(QPainter::Antialiasing);
    painter_.translate(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
    painter_.scale(side / 24.0, side / 24.0);
  }

  // Shared colours for every symbol; drawings pass them by name and never build their own.
  static inline const QColor light{0xF4, 0xF4, 0xF4};
  static inline const QColor rim{0x24, 0x24, 0x24};
  static inline const QColor red{0xE0, 0x1B, 0x24};
  static inline const QColor green{0x26, 0xA2, 0x69};
  static inline const QColor amber{0xF6, 0xD3, 0x2D};

  // The rim is stroked 2 units wider underneath, so 1 unit of it shows on each side of the
  // coloured line drawn over it.
  void line(const QPainterPath& path, qreal width = 2, QColor colour = light) {
    painter_.strokePath(path, pen(rim, width + 2));
    painter_.strokePath(path, pen(colour, width));
  }
  // The rim is stroked first so the fill then covers its inner half, leaving a 1-unit rim outside
  // the shape; filling first would let the rim cut into it.
  void fill(const QPainterPath& path, QColor colour) {
    painter_.strokePath(path, pen(rim, 2));
    painter_.fillPath(path, colour);
  }
  // A fill with a glyph on it: the glyph needs no rim of its own.
  void mark(const QPainterPath& path, qreal width, QColor colour) { painter_.strokePath(path, pen(colour, width)); }
  // A fill without a rim, for a glyph's dots.
  void solid(const QPainterPath& path, QColor colour) { painter_.fillPath(path, colour); }

 private:
  static QPen pen(QColor colour, qreal width) { return {colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin}; }

  QPainter& painter_;
};

QPainterPath segment(QPointF from, QPointF to) {
  QPainterPath path(from);
  path.lineTo(to);
  return path;
}

QPainterPath circle(QPointF centre, qreal radius) {
  QPainterPath path;
  path.addEllipse(centre, radius, radius);
  return path;
}

// The microphone's capsule, and its cradle and stand, within `box` (on the 24 grid: 24).
QPainterPath capsule(qreal box = 24, QPointF origin = {}) {
  // Grid coordinates are scaled by box/24 and shifted by origin, so the default box of 24 draws at
  // full size; drawMicCircleFill shrinks it to fit inside a circle.
  const qreal s = box / 24;
  QPainterPath path;
  path.addRoundedRect(QRectF(origin + QPointF(9, 3) * s, QSizeF(6, 11) * s), 3 * s, 3 * s);
  return path;
}
QPainterPath stand(qreal box = 24, QPointF origin = {}) {
  const qreal s = box / 24;
  QPainterPath path(origin + QPointF(6, 11) * s);
  // The cradle is a half circle of radius 6 about (12, 11), from (6, 11) down through (12, 17) and
  // up to (18, 11), followed by a stem to y 20 and a base from x 9 to 15.
  path.arcTo(QRectF(origin + QPointF(6, 5) * s, QSizeF(12, 12) * s), 180, 180);
  path.moveTo(origin + QPointF(12, 17) * s);
  path.lineTo(origin + QPointF(12, 20) * s);
  path.moveTo(origin + QPointF(9, 20) * s);
  path.lineTo(origin + QPointF(15, 20) * s);
  return path;
}

// A tick through three grid points; origin and scale move and size it the way the capsule's box
// does.
QPainterPath check(QPointF origin = {}, qreal scale = 1) {
  QPainterPath path(origin + QPointF(7, 12.5) * scale);
  path.lineTo(origin + QPointF(10.5, 16) * scale);
  path.lineTo(origin + QPointF(17, 8.5) * scale);
  return path;
}

// A four-pointed sparkle.
QPainterPath sparkle(QPointF centre, qreal radius) {
  QPainterPath path(centre + QPointF(0, -radius));
  // Points alternate between the four tips at `radius` and four waist points pulled in to
  // radius/3.5 on the diagonals; for radius 4 the waist is about 1.14.
  const qreal waist = radius / 3.5;
  path.lineTo(centre + QPointF(waist, -waist));
  path.lineTo(centre + QPointF(radius, 0));
  path.lineTo(centre + QPointF(waist, waist));
  path.lineTo(centre + QPointF(0, radius));
  path.lineTo(centre + QPointF(-waist, waist));
  path.lineTo(centre + QPointF(-radius, 0));
  path.lineTo(centre + QPointF(-waist, -waist));
  path.closeSubpath();
  return path;
}

void drawMic(Pen& pen) {
  pen.line(capsule());
  pen.line(stand());
}

void drawMicFill(Pen& pen) {
  pen.fill(capsule(), Pen::red);
  pen.line(stand());
}

void drawMicCircleFill(Pen& pen) {
  pen.fill(circle({12, 12}, 11), Pen::red);
  // With a box of 17 the capsule's centre lands at x 3.5 + 12 × 17/24 = 12, the circle's centre,
  // so the microphone sits centred inside the red disc.
  const QPointF origin(3.5, 3);
  pen.mark(capsule(17, origin), 1.6, Pen::light);
  pen.mark(stand(17, origin), 1.6, Pen::light);
}

void drawHourglass(Pen& pen) {
  // Two triangles meeting at (12, 12), traced as one closed outline so a single stroke draws the
  // whole glass.
  QPainterPath glass(QPointF(6, 3));
  glass.lineTo(18, 3);
  glass.lineTo(12, 12);
  glass.lineTo(18, 21);
  glass.lineTo(6, 21);
  glass.lineTo(12, 12);
  glass.closeSubpath();
  pen.line(glass);
  QPainterPath sand(QPointF(12, 15));
  sand.lineTo(16, 20);
  sand.lineTo(8, 20);
  sand.closeSubpath();
  pen.fill(sand, Pen::amber);
}

void drawWaveform(Pen& pen) {
  constexpr std::array<qreal, 5> heights{6, 12, 18, 12, 6};
  QPainterPath bars;
  for (std::size_t i = 0; i < heights.size(); ++i) {
    // Bars stand at x 4, 8, 12, 16 and 20, each centred on y 12; the tallest, at 18 units, spans y
    // 3 to 21.
    const qreal x = 4 + 4 * static_cast<qreal>(i);
    bars.addPath(segment({x, 12 - heights[i] / 2}, {x, 12 + heights[i] / 2}));
  }
  pen.line(bars, 2.2);
}

void drawWandAndStars(Pen& pen) {
  pen.line(segment({4, 20}, {15, 9}), 2.4);
  // One large sparkle at the wand's raised end and two small ones; each is filled so it carries
  // the rim like the other filled shapes.
  pen.fill(sparkle({18.5, 5.5}, 4), Pen::amber);
  pen.fill(sparkle({8, 5}, 2.6), Pen::amber);
  pen.fill(sparkle({19.5, 15}, 2.6), Pen::amber);
}

void drawPencilCircle(Pen& pen) {
  pen.line(circle({12, 12}, 10), 1.8);
  pen.line(segment({8.5, 15.5}, {15.5, 8.5}), 3);
  // The dot sits just past the segment's lower end at (8.5, 15.5), on the same diagonal, so it
  // reads as the pencil's point.
  pen.solid(circle({7.4, 16.6}, 1.2), Pen::rim);  // the tip
}

void drawCheckmarkCircle(Pen& pen) {
  pen.fill(circle({12, 12}, 10.5), Pen::green);
  pen.mark(check(), 2.4, Pen::light);
}

void drawWarningTriangle(Pen& pen) {
  QPainterPath triangle(QPointF(12, 2.5));
  triangle.lineTo(22.5, 21);
  triangle.lineTo(1.5, 21);
  triangle.closeSubpath();
  pen.fill(triangle, Pen::amber);
  // The exclamation mark is drawn in the rim colour, so it stays dark on the amber fill on either
  // kind of panel.
  pen.mark(segment({12, 9}, {12, 14.5}), 2.4, Pen::rim);
  pen.solid(circle({12, 17.8}, 1.4), Pen::rim);
}

using Draw = void (*)(Pen&);

struct Symbol {
  std::string_view symbolName;  // AppStatus::symbolName
  std::string_view themeName;
  Draw draw;  // the picture when the desktop's theme has no icon of that name
};

// One row per symbol a status shows.
constexpr std::array<Symbol, 9> symbols{{
    {"mic", "audio-input-microphone", drawMic},
    {"hourglass", "appointment-soon", drawHourglass},
    {"mic.fill", "media-record", drawMicFill},
    {"mic.circle.fill", "media-playlist-repeat", drawMicCircleFill},
    {"waveform", "audio-x-generic", drawWaveform},
    {"wand.and.stars", "tools-check-spelling", drawWandAndStars},
    {"pencil.circle", "accessories-text-editor", drawPencilCircle},
    {"checkmark.circle", "emblem-default", drawCheckmarkCircle},
    {"exclamationmark.triangle", "dialog-warning", drawWarningTriangle},
}};

// Answers the first row whose symbol name matches exactly, or null when none does; every public
// function checks for null before reading a row.
const Symbol* find(std::string_view symbolName) {
  for (const auto& symbol : symbols) {
    if (symbol.symbolName == symbolName) return &symbol;
  }
  return nullptr;
}

// Paints a symbol at whatever size the tray asks for.
class SymbolEngine final : public QIconEngine {
 public:
  explicit SymbolEngine(Draw draw) : draw_(draw) {}
  // The painter is saved and restored around the Pen, because the Pen translates, scales and turns
  // on antialiasing on the caller's painter.
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    painter->save();
    Pen pen(*painter, rect);
    draw_(pen);
    painter->restore();
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);  // a new pixmap holds whatever its memory held
    QPainter painter(&pixmap);
    paint(&painter, pixmap.rect(), mode, state);
    return pixmap;
  }
  // Qt asks for a clone when an icon needs an engine of its own; the copy shares only the drawing
  // function, which is a plain function pointer.
  QIconEngine* clone() const override { return new SymbolEngine(draw_); }

 private:
  Draw draw_;
};

}  // namespace

std::optional<std::string_view> themeName(std::string_view symbolName) {
  const auto* symbol = find(symbolName);
  if (!symbol) return std::nullopt;
  return symbol->themeName;
}

std::optional<QIcon> icon(std::string_view symbolName) {
  const auto* symbol = find(symbolName);
  if (!symbol) return std::nullopt;
  // Built from pointer and length, since a string_view holds no terminating null.
  const auto name = QString::fromUtf8(symbol->themeName.data(), static_cast<qsizetype>(symbol->themeName.size()));
  // The theme is consulted on every call, so a theme icon is used whenever the current theme has
  // one and the drawing is used otherwise.
  if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  return drawnIcon(symbolName);
}

std::optional<QIcon> drawnIcon(std::string_view symbolName) {
  const auto* symbol = find(symbolName);
  if (!symbol) return std::nullopt;
  // QIcon takes ownership of the engine it is given.
  return QIcon(new SymbolEngine(symbol->draw));
}

}  // namespace dorvik::StatusSymbols
