// The shell's Qt widgets over their view-models, offscreen: the tray menu as the model lays it
// out, the status icons, the permissions window and the application object's quit handshake;
// and pictures of the menu and the window in the build folder, for a person to look at.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

#include "Dorvik/Application.hpp"
#include "Dorvik/PermissionsWindowController.hpp"
#include "Dorvik/ShellActions.hpp"
#include "Dorvik/Qt/QtPermissionsWindow.hpp"
#include "Dorvik/Qt/QtShellApplication.hpp"
#include "Dorvik/Qt/QtStatusItem.hpp"
#include "Dorvik/Qt/StatusSymbols.hpp"
#include "Dorvik/StatusItemController.hpp"
#include "DorvikCore/AppStatus.hpp"
#include "DorvikShellTests/OffscreenApplication.hpp"
#include "Platform/Accessibility/InMemoryAccessibility.hpp"
#include "Platform/Accessibility/InMemoryKeyPoster.hpp"
#include "Platform/Audio/InMemoryAudioSystem.hpp"
#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/Pasteboard/InMemoryPasteboard.hpp"
#include "Platform/SystemSettings/InMemorySystemSettings.hpp"
#include "Platform/UserDefaults/InMemoryUserDefaults.hpp"
#include "Support/ManualClock.hpp"

using dorvik::AppStatus;
using dorvik::FailureReason;
using dorvik::InsertionMethod;

namespace {

// An application object for the item's Quit command.
struct QuietApplication final : dorvik::Application {
  // Every override here does nothing except terminate, which only counts its calls, so the tray
  // test can check that choosing Quit reaches the application object exactly once.
  void activate() override {}
  void setAppearance(dorvik::AppearanceChoice) override {}
  void terminate() override { ++terminations; }
  void replyToApplicationShouldTerminate(bool) override {}
  void exitImmediately(int) override {}
  int terminations = 0;
};

// Members are built in declaration order, and that order matters: the run loop is made from the
// shared manual clock, and the shell actions and both controllers are made from the loop and the
// in-memory services, so those must be declared first.
class QtShellTest : public ::testing::Test {
 protected:
  // Each test needs the offscreen Qt application running before any widget or menu is made.
  void SetUp() override { shelltest::startOffscreenApplication(); }

  // The item's transcript callbacks all read or change the fixture's history vector, so a test
  // sets history before opening a menu and checks it after a menu command; the first entry counts
  // as the last transcript.
  std::shared_ptr<dorvik::StatusItemController> makeItem(bool updates = false) {
    auto item = std::make_shared<dorvik::StatusItemController>("\u2303\u2325Space", updates, loop, pasteboard,
                                                               application);
    item->recentTranscripts = [this] { return history; };
    item->onClearRecent = [this] { history.clear(); };
    // An empty history gives no last transcript, which is what leaves "Copy Last Transcript"
    // disabled until a test puts something in history.
    item->lastTranscript = [this]() -> std::optional<std::string> {
      return history.empty() ? std::nullopt : std::optional(history.front());
    };
    return item;
  }
  // The permissions controller shares the fixture's in-memory audio, accessibility, key poster,
  // defaults and settings, so a test can change those before or after making it and see the window
  // follow.
  std::shared_ptr<dorvik::PermissionsWindowController> makeWindowController() {
    return std::make_shared<dorvik::PermissionsWindowController>(
        "\u2303\u2325Space",
        dorvik::PermissionsWindowController::Services{loop, audio, accessibility, keys, defaults, settings});
  }
  // Hidden actions are skipped and separators become "---", so the expected lists compare only
  // what a person would see, in menu order.
  static std::vector<std::string> texts(const QMenu& menu) {
    std::vector<std::string> texts;
    for (const auto* action : menu.actions()) {
      if (!action->isVisible()) continue;
      texts.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    }
    return texts;
  }
  // Matches the action's raw text, so an escaped ampersand must be written doubled; returns the
  // first match, or nullptr when there is none, which tests use to check that an item is absent.
  static QAction* action(const QMenu& menu, const QString& text) {
    for (auto* candidate : menu.actions()) {
      if (candidate->text() == text) return candidate;
    }
    return nullptr;
  }
  // Opens the menu (offscreen) so that it is laid out as a person sees it, and saves it.
  static QPixmap picture(QMenu& menu) {
    // Popping the menu up and handling the pending events lets Qt lay it out before the grab;
    // hiding it afterwards keeps one open menu from lingering into the next picture.
    menu.popup(QPoint(20, 20));
    QCoreApplication::processEvents();
    auto pixmap = menu.grab();
    menu.hide();
    return pixmap;
  }

  std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
  platform::RunLoop loop{clock};
  dorvik::ShellActions actions{loop};
  platform::InMemoryPasteboard pasteboard;
  QuietApplication application;
  platform::InMemoryAudioSystem audio;
  platform::InMemoryAccessibility accessibility;
  platform::InMemoryKeyPoster keys;
  platform::InMemoryUserDefaults defaults;
  platform::InMemorySystemSettings settings;
  std::vector<std::string> history;
};

TEST_F(QtShellTest, TheTrayMenuShowsTheModelsItemsStatesAndShortcutsAndChoosingOneReachesIt) {
  auto item = makeItem();
  auto view = std::make_unique<dorvik::QtStatusItem>(*item, actions);
  auto& menu = view->menu();
  item->attach(std::move(view));
  EXPECT_EQ(texts(menu), (std::vector<std::string>{
                             "Ready", "Engine: loading\u2026",
                             "Hold Ctrl+Alt+Space to talk, or tap it to talk hands-free. Say \u201Cchange X to "
                             "Y\u201D to fix it.",
                             "---", "Copy Last Transcript", "Recent Transcripts", "---", "Settings\u2026",
                             "Permissions\u2026", "---", "Quit Dorvik"}));
  EXPECT_FALSE(action(menu, "Copy Last Transcript")->isEnabled());
  EXPECT_FALSE(action(menu, "Ready")->isEnabled());
  EXPECT_EQ(action(menu, "Quit Dorvik")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
  EXPECT_EQ(action(menu, "Settings\u2026")->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));

  // The model's changes reach the menu; "&" stays a character, not a mnemonic.
  history = {"salt & pepper"};
  // Rendering the inserted-by-paste status changes the menu's status line, which the lookup below
  // finds by its new text.
  item->render(AppStatus::inserted(InsertionMethod::paste));
  // The engine line carries a literal "&": the view doubles it in the action text so Qt draws the
  // character instead of taking it as a mnemonic marker.
  item->setEngineLine("Engine: R&D model");
  EXPECT_NE(action(menu, "Inserted by pasting"), nullptr);
  EXPECT_NE(action(menu, "Engine: R&&D model"), nullptr);
  // History now has an entry, so the last transcript exists and the copy command is enabled.
  EXPECT_TRUE(action(menu, "Copy Last Transcript")->isEnabled());
  item->setUpdateItem("Update available: 2.0\u2026");
  // The update item, once set, becomes the first visible entry of the menu.
  EXPECT_EQ(texts(menu).front(), "Update available: 2.0\u2026");

  // Copying puts the front of history on the in-memory pasteboard as plain text, unescaped.
  action(menu, "Copy Last Transcript")->trigger();
  EXPECT_EQ(pasteboard.items()->front().data(platform::PasteboardType::plainText), "salt & pepper");
  action(menu, "Quit Dorvik")->trigger();
  EXPECT_EQ(application.terminations, 1);

  // The recent transcripts are built as the submenu opens.
  auto* recent = action(menu, "Recent Transcripts")->menu();
  ASSERT_NE(recent, nullptr);
  // Emitting aboutToShow directly runs the code that rebuilds the submenu, without opening it on
  // screen.
  emit recent->aboutToShow();
  // One entry per transcript with its ampersand doubled, then a separator and the clear command;
  // the tooltip keeps the text as it was.
  EXPECT_EQ(texts(*recent), (std::vector<std::string>{"salt && pepper", "---", "Clear Recent Transcripts"}));
  EXPECT_EQ(recent->actions()[0]->toolTip().toStdString(), "salt & pepper");
  // Index 2 is the clear command, after the transcript and the separator; it empties the fixture's
  // history through onClearRecent.
  recent->actions()[2]->trigger();
  EXPECT_TRUE(history.empty());
  emit recent->aboutToShow();
  // With history empty the rebuilt submenu holds a single placeholder entry and nothing else.
  EXPECT_EQ(texts(*recent), std::vector<std::string>{"Nothing yet"});
}

// menuPosition takes the icon's rectangle, the menu's size and the screen's rectangle. Traced: an
// icon at x 40, 28 high on a top panel puts the menu at (40, 28), just under it; at x 1252 the
// 570-wide menu would pass the right edge, so x is held at 1280 - 570 = 710; on a bottom panel
// with the icon at y 772 the menu goes above it, at 772 - 226 = 546.
TEST(QtStatusItemMenu, AClickOnTheIconOpensTheMenuBesideItOffThePanelAndWhollyOnTheScreen) {
  const QRect screen(0, 0, 1280, 800);
  const QSize menu(570, 226);
  struct Case {
    const char* panel;
    QRect icon;
    QPoint expected;
  };
  for (const auto& [panel, icon, expected] : std::vector<Case>{
           {"top, left", QRect(40, 0, 24, 28), QPoint(40, 28)},
           {"top, right edge", QRect(1252, 0, 24, 28), QPoint(1280 - 570, 28)},
           {"bottom", QRect(600, 772, 24, 28), QPoint(600, 772 - 226)},
       }) {
    // The panel name is streamed into the failure message, so a failing case says which layout
    // broke.
    EXPECT_EQ(dorvik::QtStatusItem::menuPosition(icon, menu, screen), expected) << panel;
  }
  // A screen lower than the menu: from its top.
  EXPECT_EQ(dorvik::QtStatusItem::menuPosition(QRect(10, 0, 24, 28), menu, QRect(0, 0, 1280, 200)), QPoint(10, 0));
}

TEST_F(QtShellTest, EveryStatusSymbolHasATrayIcon) {
  const std::vector<AppStatus> statuses{
      AppStatus::idle(), AppStatus::loadingModel(), AppStatus::listening(), AppStatus::listeningHandsFree(),
      AppStatus::transcribing(), AppStatus::rewriting(), AppStatus::edited(),
      AppStatus::inserted(InsertionMethod::accessibility), AppStatus::failed(FailureReason::noSpeech())};
  // Offscreen there is no icon theme: every status shows the application's own picture, and
  // no two statuses look alike.
  std::vector<QImage> pictures;
  for (const auto& status : statuses) {
    // icon gives an optional, present for every symbol these statuses use; the checks after it
    // stream the symbol name so a failure names it.
    const auto icon = dorvik::StatusSymbols::icon(status.symbolName());
    ASSERT_TRUE(icon) << status.symbolName();
    EXPECT_TRUE(dorvik::StatusSymbols::themeName(status.symbolName())) << status.symbolName();
    const auto picture = icon->pixmap(22, 22).toImage();
    ASSERT_EQ(picture.size(), QSize(22, 22)) << status.symbolName();
    EXPECT_FALSE(picture.isNull()) << status.symbolName();
    EXPECT_NE(picture, QImage(picture.size(), picture.format())) << status.symbolName() << " is blank";
    pictures.push_back(picture);
  }
  // Every pair is compared once; pairs whose statuses share a symbol name are skipped, since they
  // use the same icon.
  for (std::size_t i = 0; i + 1 < pictures.size(); ++i) {
    for (std::size_t j = i + 1; j < pictures.size(); ++j) {
      if (statuses[i].symbolName() == statuses[j].symbolName()) continue;
      EXPECT_NE(pictures[i], pictures[j]) << statuses[i].symbolName() << " and " << statuses[j].symbolName();
    }
  }
  // An unknown symbol name gives no icon, whether it is looked up or drawn.
  EXPECT_EQ(dorvik::StatusSymbols::icon("no.such.symbol"), std::nullopt);
  EXPECT_EQ(dorvik::StatusSymbols::drawnIcon("no.such.symbol"), std::nullopt);
}

// Accessibility starts untrusted while the microphone starts granted, so only the accessibility
// row offers a button and Done starts disabled.
TEST_F(QtShellTest, ThePermissionsWindowShowsItsRowsAndEnablesDoneOnlyWhenBothAreGranted) {
  accessibility.setProcessTrusted(false);
  auto controller = makeWindowController();
  auto view = std::make_unique<dorvik::QtPermissionsWindow>(*controller, actions);
  auto* window = view.get();
  controller->attach(std::move(view));
  auto& widget = window->window();
  EXPECT_EQ(widget.windowTitle().toStdString(), "Dorvik needs two permissions");
  EXPECT_EQ(widget.width(), 520);
  EXPECT_GE(widget.height(), 300);
  EXPECT_EQ(widget.minimumSize(), widget.maximumSize());  // not resizable

  const auto buttons = widget.findChildren<QPushButton*>();
  const auto button = [&](const QString& text) -> QPushButton* {
    for (auto* candidate : buttons) {
      // Hidden buttons are passed over, so a row whose grant button the window hides counts as
      // having no button.
      if (candidate->text() == text && !candidate->isHidden()) return candidate;
    }
    return nullptr;
  };
  ASSERT_NE(button("Done"), nullptr);
  EXPECT_TRUE(button("Done")->isDefault());
  EXPECT_FALSE(button("Done")->isEnabled());
  EXPECT_EQ(button("Allow Microphone\u2026"), nullptr);  // granted: no button
  ASSERT_NE(button("Grant Accessibility\u2026"), nullptr);

  // Return goes to the window itself, which hands it to its default button, Done; while Done is
  // disabled the window stays open.
  const auto pressReturn = [&] {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
  };
  controller->show();
  EXPECT_TRUE(window->isVisible());
  pressReturn();  // "Done" is off: Return does nothing
  EXPECT_TRUE(window->isVisible());
  accessibility.setProcessTrusted(true);
  // Check Again reads the trust state anew, which enables Done and hides the accessibility button.
  button("Check Again")->click();
  EXPECT_TRUE(button("Done")->isEnabled());
  EXPECT_EQ(button("Grant Accessibility\u2026"), nullptr);
  pressReturn();
  EXPECT_FALSE(window->isVisible());
  controller->show();
  button("Done")->click();
  EXPECT_FALSE(window->isVisible());
}

TEST_F(QtShellTest, QuittingWaitsForTheDelegatesLateReplyAndHappensOnce) {
  // Always answers that terminating must wait, so the shell holds the quit open until a reply
  // arrives.
  struct LateDelegate final : dorvik::ApplicationDelegate {
    dorvik::TerminateReply applicationShouldTerminate() override {
      ++asked;
      return dorvik::TerminateReply::terminateLater;
    }
    int asked = 0;
  };
  dorvik::QtShellApplication shell;
  // Making the shell turns off Qt's quit when the last window closes, so closing a window never
  // ends the application.
  EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
  const auto delegate = std::make_shared<LateDelegate>();
  shell.setDelegate(delegate);
  shell.terminate();
  // While a reply is awaited, a further terminate does not ask the delegate again.
  shell.terminate();  // a second Quit while the reply is awaited
  EXPECT_EQ(delegate->asked, 1);
  EXPECT_FALSE(shell.hasQuit());
  // A refusal ends the wait without quitting; the next terminate asks the delegate anew.
  shell.replyToApplicationShouldTerminate(false);  // not now after all
  EXPECT_FALSE(shell.hasQuit());
  shell.terminate();
  EXPECT_EQ(delegate->asked, 2);
  shell.replyToApplicationShouldTerminate(true);
  EXPECT_TRUE(shell.hasQuit());
  // A reply with no question pending changes nothing and asks nothing.
  shell.replyToApplicationShouldTerminate(true);  // nothing awaited any more
  EXPECT_EQ(delegate->asked, 2);
}

TEST_F(QtShellTest, PicturesOfTheMenuAndThePermissionsWindowGoIntoTheBuildFolder) {
  history = {"Thanks for the notes from Tuesday, I'll send the revised budget by Friday.", "See you at nine."};
  // Passing true builds the item with updates on, so the update line set below appears in the
  // picture.
  auto item = makeItem(true);
  auto itemView = std::make_unique<dorvik::QtStatusItem>(*item, actions);
  auto& menu = itemView->menu();
  auto& recent = itemView->recentMenu();
  item->attach(std::move(itemView));
  item->setEngineLine("Engine: Whisper base (English)");
  item->setUpdateItem("Update available: 2.0\u2026");
  item->render(AppStatus::inserted(InsertionMethod::accessibility));
  const auto folder = shelltest::screenshotFolder();
  const auto menuPicture = picture(menu);
  EXPECT_TRUE(menuPicture.save(QString::fromStdString((folder / "StatusMenu.png").string()), "PNG"));
  EXPECT_GT(menuPicture.height(), 200);
  emit recent.aboutToShow();
  EXPECT_TRUE(picture(recent).save(QString::fromStdString((folder / "RecentTranscripts.png").string()), "PNG"));

  // The tray icons of the statuses in order, on a dark and on a light panel.
  const std::vector<std::string> symbols{"mic", "hourglass", "mic.fill", "mic.circle.fill", "waveform",
                                         "wand.and.stars", "pencil.circle", "checkmark.circle",
                                         "exclamationmark.triangle"};
  // One 32-pixel cell per symbol, two rows of 32: nine symbols give a 288 by 64 strip. The top row
  // keeps the dark fill and the bottom row is painted light, and each 22-pixel icon is drawn 5
  // pixels into its cell, at y 5 on the dark row and y 37 on the light row.
  QPixmap icons(static_cast<int>(symbols.size()) * 32, 64);
  icons.fill(QColor(0x30, 0x30, 0x30));
  {
    // The painter lives only in this block, so its painting is finished when it is destroyed,
    // before the strip is saved.
    QPainter painter(&icons);
    painter.fillRect(0, 32, icons.width(), 32, QColor(0xF0, 0xF0, 0xF0));
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      const auto pixmap = dorvik::StatusSymbols::icon(symbols[i])->pixmap(22, 22);
      painter.drawPixmap(static_cast<int>(i) * 32 + 5, 5, pixmap);
      painter.drawPixmap(static_cast<int>(i) * 32 + 5, 37, pixmap);
    }
  }
  EXPECT_TRUE(icons.save(QString::fromStdString((folder / "StatusIcons.png").string()), "PNG"));

  // The microphone granted, accessibility asked for once already, and a desktop whose
  // settings are unknown.
  defaults.setBoolean("accessibilityPrompted", true);
  accessibility.setProcessTrusted(false);
  settings.setKnown({});
  auto controller = makeWindowController();
  auto windowView = std::make_unique<dorvik::QtPermissionsWindow>(*controller, actions);
  auto& window = windowView->window();
  controller->attach(std::move(windowView));
  // Tapping the accessibility row before showing the window makes the picture show the state after
  // one request.
  controller->accessibilityTapped();
  controller->show();
  QCoreApplication::processEvents();
  const auto windowPicture = window.grab();
  EXPECT_TRUE(windowPicture.save(QString::fromStdString((folder / "PermissionsWindow.png").string()), "PNG"));
  EXPECT_EQ(windowPicture.width(), 520);
  // Done closes the window, so it does not outlive the test.
  controller->done();
}

}  // namespace
