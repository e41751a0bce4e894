#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <memory>

#include "DesktopTests/DesktopSession.hpp"
#include "DesktopTests/QtApplication.hpp"
#include "Platform/LivePanel/Linux/QtLivePanelView.hpp"
#include "PlatformTests/Contracts/LivePanelContract.hpp"

using platform::PanelRect;
using platform::PanelTextRun;
using platform::PanelTextStyle;
using platform::QtLivePanelView;

namespace {

struct QtLivePanelHarness final : contracts::LivePanelHarness {
  platform::LivePanelView& view() override { return panel; }
  std::vector<PanelTextRun> shownRuns() override { return panel.shownRuns(); }
  bool isShown() override { return panel.isShown(); }
  std::optional<PanelRect> frame() override { return panel.shownFrame(); }
  QtLivePanelView panel;
};

std::unique_ptr<contracts::LivePanelHarness> makeQtLivePanelHarness() {
  if (!desktop::requireDisplay()) return nullptr;
  desktop::startQtApplication();
  return std::make_unique<QtLivePanelHarness>();
}

}  // namespace

INSTANTIATE_CONTRACT(LivePanelContract, Qt, contracts::LivePanelHarness, makeQtLivePanelHarness);

namespace {

class QtLivePanelViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop::requireDisplay()) return;
    desktop::startQtApplication();
    panel = std::make_unique<QtLivePanelView>();
  }

  // Shows the runs where the dictation panel goes: centred, 80 points above the bottom.
  PanelRect show(const std::vector<PanelTextRun>& runs) {
    const auto screen = panel->mainScreenVisibleFrame();
    EXPECT_TRUE(screen);
    const PanelRect frame{screen->x + (screen->width - 620) / 2, screen->y + 80, 620, 72};
    panel->setText(runs);
    panel->setFrame(frame);
    panel->orderFront();
    for (int i = 0; i < 20; ++i) desktop::pumpQtEvents();
    return frame;
  }

  // The screen under the frame, as the user sees it.
  static QImage grab(const PanelRect& frame) {
    auto* screen = QGuiApplication::primaryScreen();
    const int top = static_cast<int>(screen->virtualGeometry().height() - frame.y - frame.height);
    return screen->grabWindow(0, static_cast<int>(frame.x), top, static_cast<int>(frame.width), static_cast<int>(frame.height))
        .toImage();
  }

  std::unique_ptr<QtLivePanelView> panel;
};

int brightest(const QImage& image, int fromX, int toX) {
  int best = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = fromX; x < toX; ++x) best = std::max(best, qGray(image.pixel(x, y)));
  }
  return best;
}

TEST_F(QtLivePanelViewTest, CommittedWordsAreBrighterThanTheTentativeRestOnADarkRoundedBackground) {
  // The screen of the session is black; the panel's background is dark grey.
  const auto frame = show({{"MMMMMMMM", PanelTextStyle::committed}, {" MMMMMMMM", PanelTextStyle::tentative}});
  const auto image = grab(frame);
  ASSERT_EQ(image.width(), 620);
  const QColor background = image.pixelColor(8, 36);
  EXPECT_GT(background.value(), 10);
  EXPECT_LT(background.value(), 60);
  // Outside the rounded corner the screen shows through.
  EXPECT_LT(qGray(image.pixel(0, 0)), qGray(image.pixel(8, 36)));
  // The committed word starts 16 points in; the tentative one follows it (a capital M of the
  // 17-point font is about 14 points wide).
  const int committed = brightest(image, 16, 100), tentative = brightest(image, 160, 240);
  EXPECT_GT(committed, 200);
  EXPECT_GT(tentative, 100);
  EXPECT_LT(tentative, committed - 40);
  EXPECT_EQ(brightest(image, 300, 600), qGray(image.pixel(8, 36)));  // nothing drawn past the text
}

TEST_F(QtLivePanelViewTest, TextBeyondThreeLinesIsCutAtItsStartBehindAnEllipsis) {
  std::string words;
  for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + " ";
  show({{words, PanelTextStyle::committed}, {"latest", PanelTextStyle::tentative}});
  const auto drawn = panel->drawnText();
  EXPECT_TRUE(drawn.starts_with("\xE2\x80\xA6")) << drawn;
  EXPECT_TRUE(drawn.ends_with("word59 latest")) << drawn;
  EXPECT_LT(drawn.size(), words.size());
  EXPECT_EQ(panel->shownRuns().size(), 2u);  // the runs stay whole; only the drawing is cut

  show({{"short", PanelTextStyle::committed}});
  EXPECT_EQ(panel->drawnText(), "short");
}

TEST_F(QtLivePanelViewTest, ShowingThePanelTakesNoFocus) {
  show({{"listening", PanelTextStyle::committed}});
  EXPECT_TRUE(panel->isShown());
  EXPECT_EQ(QGuiApplication::focusWindow(), nullptr);
  EXPECT_EQ(QApplication::activeWindow(), nullptr);
}

}  // namespace
