/*
 * Shows the panel as a frameless, always-on-top Qt tool window that takes neither focus nor input.
 * It paints a rounded dark background, a shadow and a wrapped two-colour label. Frames arrive
 * measured upwards from the desktop's bottom and are flipped into Qt's top-down geometry, and
 * flipped back when read. The label is refitted whenever the runs or the frame change, then laid
 * out again on each paint. Whether a compositing manager runs decides translucency and the shadow
 * margin; without one, the window is masked to its rounded shape.
 */
#include "Platform/LivePanel/Linux/QtLivePanelView.hpp"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QWidget>

#include <stdexcept>

#include "Platform/LivePanel/Linux/Compositing.hpp"

namespace platform {

namespace {

// The panel's look. Sizes are points (Qt's device-independent pixels). The background is a
// heads-up display, dark whatever the desktop's colours, so the label colours are those of
// a dark appearance.
struct Look {
  qreal cornerRadius = 12;
  qreal inset = 16;  // from the background's leading and trailing edges to the label
  int fontPixels = 17;
  // An alpha of 230 of 255 shows only when the window is translucent; paintEvent drops it
  // otherwise.
  QColor background{30, 30, 32, 230};
  QColor label{255, 255, 255, 217};           // 85 %
  QColor secondaryLabel{255, 255, 255, 140};  // 55 %
  // Used only with a compositing manager; without one the margin is 0 and no shadow is drawn.
  int shadow = 14;                             // room around the background for its shadow
  QString ellipsis = QStringLiteral("\u2026");
};
const Look look;

// The bottom of the desktop: panel frames count upwards from it.
qreal desktopBottom() {
  // With no primary screen, frames are taken as measured from y 0.
  const auto* screen = QGuiApplication::primaryScreen();
  if (!screen) return 0;
  const auto desktop = screen->virtualGeometry();
  // For a desktop at y 0 with height 1080 this gives 1080. A frame with y 20 and height 60 then
  // lands at Qt y 1080 − 20 − 60 = 1000.
  return desktop.y() + desktop.height();
}

QTextOption wrapping() {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  return option;
}

// Lays `layout` out in lines of `width`; answers the number of lines.
int layOut(QTextLayout& layout, qreal width) {
  // Stacks each line directly under the previous one at x 0. createLine answers an invalid line
  // once the text is used up, which ends the loop.
  int lines = 0;
  qreal y = 0;
  layout.beginLayout();
  for (auto line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
    ++lines;
  }
  layout.endLayout();
  return lines;
}

QTextLayout::FormatRange colored(int start, int length, const QColor& color) {
  QTextLayout::FormatRange range;
  range.start = start;
  range.length = length;
  range.format.setForeground(color);
  return range;
}

// The label's text with its colours; cut at its start behind an ellipsis when it needs
// more than the panel's lines.
struct Label {
  QString text;
  QList<QTextLayout::FormatRange> colours;
};

// Builds the whole text with one colour range per run: committed runs in the label colour, others
// in the secondary colour. The text is returned untouched when it fits.
Label fitted(const std::vector<PanelTextRun>& runs, const QFont& font, qreal width) {
  Label full;
  for (const auto& run : runs) {
    const auto text = QString::fromStdString(run.text);
    // Starts and lengths are QString sizes in UTF-16 units, the same units QTextLayout indexes by.
    full.colours.append(colored(static_cast<int>(full.text.size()), static_cast<int>(text.size()),
                                run.style == PanelTextStyle::committed ? look.label : look.secondaryLabel));
    full.text += text;
  }
  const auto lines = [&](const QString& text) {
    QTextLayout layout(text, font);
    layout.setTextOption(wrapping());
    return layOut(layout, width);
  };
  if (lines(full.text) <= QtLivePanelView::maximumLines) return full;

  // Cut at the first character boundary from which the rest fits (fewer characters never
  // need more lines).
  std::vector<int> boundaries;
  // Holds the grapheme boundaries after position 0. The last is the text's end, so every cut drops
  // at least one whole grapheme.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, full.text);
  for (auto at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) boundaries.push_back(static_cast<int>(at));
  // Not empty here: a text that needs too many lines has at least its end as a boundary.
  std::size_t low = 0, high = boundaries.size() - 1;  // the last boundary (nothing left) always fits
  // Binary search for the smallest index whose remainder, behind the ellipsis, fits. With 10
  // boundaries: low 0 and high 9; middle 4 fits, so high becomes 4; middle 2 fails, so low becomes
  // 3; and so on until low equals high.
  while (low < high) {
    const auto middle = (low + high) / 2;
    if (lines(look.ellipsis + full.text.mid(boundaries[middle])) <= QtLivePanelView::maximumLines) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  const int cut = boundaries[low];
  Label label{look.ellipsis + full.text.mid(cut), {}};
  for (const auto& range : full.colours) {
    // Ranges shift left by the cut and right by one for the single-unit ellipsis. With a cut at
    // 40, a range 30..50 becomes start 1, length 10. A range ending at or before the cut has end ≤
    // start and is dropped.
    const int start = std::max(range.start, cut), end = range.start + range.length;
    // The ellipsis takes the colour of the text it stands for.
    if (range.start <= cut && cut < end) label.colours.append(colored(0, 1, range.format.foreground().color()));
    if (end > start) label.colours.append(colored(start - cut + 1, end - start, range.format.foreground().color()));
  }
  return label;
}

}  // namespace

class QtLivePanelView::Window final : public QWidget {
 public:
  // Flags make a frameless tool window that stays on top, takes no focus, lets input pass through
  // and bypasses the window manager.
  Window()
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                             Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint),
        translucent_(compositingManagerRuns()),
        margin_(translucent_ ? look.shadow : 0) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_TranslucentBackground, translucent_);
    setFocusPolicy(Qt::NoFocus);
    // Uses the application's font family at a fixed pixel size.
    font_ = QApplication::font();
    font_.setPixelSize(look.fontPixels);
  }

  void setRuns(const std::vector<PanelTextRun>& runs) {
    runs_ = runs;
    // The fitted label depends on both the runs and the width, so it is rebuilt here; update()
    // only schedules a repaint.
    label_ = fitted(runs_, font_, labelWidth());
    update();
  }
  const std::vector<PanelTextRun>& runs() const { return runs_; }
  const QString& drawnText() const { return label_.text; }

  void place(const PanelRect& frame) {
    // Grows the frame by the margin on each side and flips y. Frame (100, 20, 400, 60), desktop
    // bottom 1080 and margin 14 give QRect(86, 986, 428, 88).
    const QRect geometry(qRound(frame.x) - margin_, qRound(desktopBottom() - frame.y - frame.height) - margin_,
                         qRound(frame.width) + 2 * margin_, qRound(frame.height) + 2 * margin_);
    setGeometry(geometry);
    // Until a first place, frame() answers nothing.
    placed_ = true;
    // Without compositing, the window is opaque and the margin is 0, so a mask cuts it to the
    // rounded background.
    if (!translucent_) {
      QPainterPath corners;
      corners.addRoundedRect(QRectF(0, 0, geometry.width(), geometry.height()), look.cornerRadius, look.cornerRadius);
      setMask(QRegion(corners.toFillPolygon().toPolygon()));
    }
    // The width may have changed, so the label is refitted.
    label_ = fitted(runs_, font_, labelWidth());
  }

  // The inverse of place: QRect(86, 986, 428, 88) gives x 100, y 1080 − 1074 + 14 = 20, width 400
  // and height 60.
  std::optional<PanelRect> frame() const {
    if (!placed_) return std::nullopt;
    const auto g = geometry();
    return PanelRect{static_cast<double>(g.x() + margin_), desktopBottom() - (g.y() + g.height()) + margin_,
                     static_cast<double>(g.width() - 2 * margin_), static_cast<double>(g.height() - 2 * margin_)};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF background = QRectF(rect()).adjusted(margin_, margin_, -margin_, -margin_);
    painter.setPen(Qt::NoPen);
    // A soft shadow, a little below the background, fading out over the margin.
    for (int i = margin_; i > 0; --i) {
      const qreal fade = 1.0 - static_cast<qreal>(i) / margin_;
      painter.setBrush(QColor(0, 0, 0, static_cast<int>(10 * fade * fade)));
      painter.drawRoundedRect(background.adjusted(-i, -i + 3, i, i + 3), look.cornerRadius + i, look.cornerRadius + i);
    }
    // Drops the colour's alpha when there is no compositor, since the window cannot show it.
    painter.setBrush(translucent_ ? look.background : QColor(look.background.rgb()));
    painter.drawRoundedRect(background, look.cornerRadius, look.cornerRadius);

    QTextLayout layout(label_.text, font_);
    layout.setTextOption(wrapping());
    layout.setFormats(label_.colours);
    // Laid out at the same width fitted used, so the line count stays within the limit; the block
    // is centred vertically.
    layOut(layout, labelWidth());
    const qreal height = layout.boundingRect().height();
    layout.draw(&painter, QPointF(background.left() + look.inset, background.top() + (background.height() - height) / 2));
  }

 private:
  // The widget's width less the shadow margins and both insets.
  qreal labelWidth() const { return width() - 2 * margin_ - 2 * look.inset; }

  bool translucent_;
  int margin_;
  QFont font_;
  std::vector<PanelTextRun> runs_;
  Label label_;
  bool placed_ = false;
};

QtLivePanelView::QtLivePanelView() {
  // Any core application that is not a QApplication, a QGuiApplication for instance, fails here
  // before a widget is made.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    throw std::logic_error("the live panel needs a running QApplication");
  }
  window_ = std::make_unique<Window>();
}

QtLivePanelView::~QtLivePanelView() = default;

void QtLivePanelView::setText(const std::vector<PanelTextRun>& runs) { window_->setRuns(runs); }

// The screen's available area, flipped into the same bottom-up coordinates the frames use.
std::optional<PanelRect> QtLivePanelView::mainScreenVisibleFrame() const {
  const auto* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  const auto visible = screen->availableGeometry();
  return PanelRect{static_cast<double>(visible.x()), desktopBottom() - (visible.y() + visible.height()),
                   static_cast<double>(visible.width()), static_cast<double>(visible.height())};
}

void QtLivePanelView::setFrame(const PanelRect& frame) { window_->place(frame); }

// show() leaves focus alone because of WA_ShowWithoutActivating; raise() puts the window above
// others.
void QtLivePanelView::orderFront() {
  window_->show();
  window_->raise();
}

void QtLivePanelView::orderOut() { window_->hide(); }

// The runs exactly as set, whereas drawnText is the fitted text, possibly cut behind the ellipsis.
const std::vector<PanelTextRun>& QtLivePanelView::shownRuns() const { return window_->runs(); }

std::string QtLivePanelView::drawnText() const { return window_->drawnText().toStdString(); }

bool QtLivePanelView::isShown() const { return window_->isVisible(); }

// Nothing until setFrame has placed the window.
std::optional<PanelRect> QtLivePanelView::shownFrame() const { return window_->frame(); }

}  // namespace platform
