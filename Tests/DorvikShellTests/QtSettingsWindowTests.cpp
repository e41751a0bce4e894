// The settings window on Qt, offscreen: its fixed size, the hotkey recorder fed by real Qt key
// events through the application-wide key filter, a download refused by a local server shown
// in red in its row, and a picture of each section in the build folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>
#include <string>
#include <vector>

#include "Dorvik/Qt/QtKeyDownMonitor.hpp"
#include "Dorvik/Qt/QtSettingsWindow.hpp"
#include "Dorvik/SettingsWindowController.hpp"
#include "Dorvik/ShellActions.hpp"
#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikModels/ModelDownloadError.hpp"
#include "DorvikModels/ModelDownloader.hpp"
#include "DorvikShellTests/OffscreenApplication.hpp"
#include "DorvikTests/Desktop/SettingsBench.hpp"
#include "Support/LocalHttpServer.hpp"

namespace {

class QtSettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { shelltest::startOffscreenApplication(); }

  // The window over the bench, made on first use.
  dorvik::QtSettingsWindow& window() {
    if (!controller) {
      controller = std::make_unique<dorvik::SettingsWindowController>(
          bench.services(keys), [this](bool recording) { recordingCalls.push_back(recording); });
      auto view = std::make_unique<dorvik::QtSettingsWindow>(*controller, actions);
      view_ = view.get();
      controller->attach(std::move(view));
    }
    return *view_;
  }
  QPushButton* button(const QString& text) {
    for (auto* candidate : window().window().findChildren<QPushButton*>()) {
      if (candidate->text() == text && candidate->isVisibleTo(&window().window())) return candidate;
    }
    return nullptr;
  }
  // Whether a label showing exactly `text` is visible in the window.
  bool shows(const std::string& text) {
    for (const auto* label : window().window().findChildren<QLabel*>()) {
      if (label->text().toStdString() == text && label->isVisibleTo(&window().window())) return true;
    }
    return false;
  }
  QLabel* label(const std::string& text) {
    for (auto* candidate : window().window().findChildren<QLabel*>()) {
      if (candidate->text().toStdString() == text) return candidate;
    }
    return nullptr;
  }
  void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Sent to whichever control has the focus, as a person's key press is.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window().window();
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(target, &event);
  }

  settingstest::SettingsBench bench;
  dorvik::ShellActions actions{bench.desktop.loop};
  dorvik::QtKeyDownMonitor keys;
  std::vector<bool> recordingCalls;
  std::unique_ptr<dorvik::SettingsWindowController> controller;
  dorvik::QtSettingsWindow* view_ = nullptr;
};

TEST_F(QtSettingsWindowTest, TheWindowIsFixedAndItsSectionsComeInFormOrder) {
  auto& widget = window().window();
  EXPECT_EQ(widget.windowTitle().toStdString(), "Dorvik Settings");
  EXPECT_EQ(widget.width(), 560);
  EXPECT_EQ(widget.height(), 820);
  EXPECT_EQ(widget.minimumSize(), widget.maximumSize());
  std::vector<std::string> titles;
  for (auto* section : window().sections()) titles.push_back(static_cast<QGroupBox*>(section)->title().toStdString());
  EXPECT_EQ(titles, (std::vector<std::string>{"General", "Speech engine", "Models (downloaded only when you choose)",
                                              "Hotkey", "Recording", "Text", "Rewriting (on this computer)",
                                              "Vocabulary", "Updates"}));
  // A change made elsewhere reaches the open form.
  controller->show();
  bench.store.savePreferences([](dorvik::Preferences& p) { p.removeFillers = false; });
  const auto boxes = widget.findChildren<QCheckBox*>();
  const auto fillers = std::find_if(boxes.begin(), boxes.end(), [](const QCheckBox* box) {
    return box->accessibleName().startsWith(QStringLiteral("Leave out filler words"));
  });
  ASSERT_NE(fillers, boxes.end());
  EXPECT_FALSE((*fillers)->isChecked());
  (*fillers)->click();
  EXPECT_TRUE(bench.store.preferences().removeFillers);
  controller->close();
}

TEST_F(QtSettingsWindowTest, TheRecorderTakesEscapeARefusedChordAndAnAcceptedOneFromQtKeys) {
  controller = nullptr;
  window();
  controller->show();
  auto* hotkey = button(QStringLiteral("Ctrl+Alt+Space"));
  ASSERT_NE(hotkey, nullptr);
  hotkey->click();
  EXPECT_EQ(hotkey->text().toStdString(), "Press a shortcut\u2026 (Esc cancels)");
  press(Qt::Key_Escape);
  EXPECT_EQ(hotkey->text().toStdString(), "Ctrl+Alt+Space");
  EXPECT_EQ(recordingCalls, (std::vector<bool>{true, false}));

  hotkey->click();
  press(Qt::Key_Shift, Qt::ShiftModifier);  // a modifier alone is no key press
  EXPECT_FALSE(shows("Shift+Key 53: That key can't be the hotkey"));
  press(Qt::Key_K);  // a plain letter is refused, in red, and recording goes on
  const std::string refusal = "K: Add Ctrl, Alt or Super (function keys work on their own)";
  ASSERT_TRUE(shows(refusal));
  EXPECT_TRUE(label(refusal)->styleSheet().contains(QStringLiteral("#cc2f2f")));
  EXPECT_TRUE(controller->view().isRecordingHotkey());
  press(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_FALSE(controller->view().isRecordingHotkey());
  EXPECT_EQ(bench.store.preferences().hotkey, (dorvik::HotkeyChord{{40, dorvik::HotkeyChord::control |
                                                                            dorvik::HotkeyChord::option}}));
  EXPECT_EQ(hotkey->text().toStdString(), "Ctrl+Alt+K");
  EXPECT_TRUE(shows(refusal));

  // Closing the window ends a recording under way.
  hotkey->click();
  controller->close();
  EXPECT_EQ(recordingCalls.back(), false);
  EXPECT_FALSE(controller->view().isRecordingHotkey());
}

TEST_F(QtSettingsWindowTest, ADownloadTheServerRefusesShowsItsMessageInRedWithDownloadOfferedAgain) {
  testsupport::LocalHttpServer server;  // answers 404 for every path
  const auto& model = dorvik::ModelCatalog::whisperTinyEn();
  bench.script({.reports = {}, .end = [&server](const dorvik::CatalogModel& entry, const dorvik::ModelStore& store) {
                  auto local = entry;
                  local.baseURL = server.url("/");
                  dorvik::ModelDownloader(true).install(local, store, [](std::int64_t) {});
                }});
  window();
  controller->show();
  bench.library->download(model);
  bench.desktop.loop.runPending();
  EXPECT_NE(button(QStringLiteral("Cancel")), nullptr);
  bench.settle();
  const std::string message = "The server answered 404 for " + model.files.front().path + ".";
  ASSERT_TRUE(shows(message));
  EXPECT_TRUE(label(message)->styleSheet().contains(QStringLiteral("#cc2f2f")));
  EXPECT_EQ(button(QStringLiteral("Cancel")), nullptr);
  EXPECT_EQ(server.requests().size(), 1u);
  controller->close();
}

TEST_F(QtSettingsWindowTest, PicturesOfEachSectionGoIntoTheBuildFolder) {
  // A form with something to show in every section: a download under way, a failed one, a
  // missing microphone, a refused hotkey, a vocabulary with a skipped line, a machine too small
  // for the larger rewrite model; on a Linux desktop, with no recogniser or language model of
  // the platform's own.
  bench.physicalMemory = 8ull << 30;
  bench.platformRecognizer = false;
  bench.store.setAppleRewriteAvailability(dorvik::RewriteAvailability::deviceNotEligible);
  bench.desktop.install(dorvik::ModelCatalog::parakeetV3());
  bench.desktop.bundleWhisper("ggml-base.en.bin");
  bench.library->refresh();
  bench.desktop.setPreferences([](dorvik::Preferences& p) {
    p.engine = dorvik::EnginePreference::parakeet;
    p.microphoneUID = "usb-mic";
    p.microphoneName = "USB Mic";
    p.dictationLanguage = "ja";
  });
  bench.store.setEngineInUse("Parakeet v3 (25 languages), English");
  bench.store.setRewriteSetup({.backend = std::nullopt,
                               .availability = dorvik::RewriteAvailability::modelNotDownloaded,
                               .suggestedDownload = dorvik::ModelCatalog::qwen35_2B().id});
  bench.store.saveVocabulary("k8s => Kubernetes\na => b => c\nQuenvox\n");
  bench.script({.reports = {}, .end = [](const auto&, const auto&) {
                  throw dorvik::ModelDownloadError::httpStatus(404, "ggml-large-v3-turbo.bin");
                }});
  window();
  controller->show();
  bench.library->download(dorvik::ModelCatalog::whisperSmall());
  bench.library->download(dorvik::ModelCatalog::whisperTurbo());
  bench.desktop.work.runLast();  // the turbo download fails; the other keeps running
  bench.desktop.loop.runPending();
  button(QStringLiteral("Ctrl+Alt+Space"))->click();
  press(Qt::Key_Space, Qt::MetaModifier);
  QCoreApplication::processEvents();

  const auto folder = shelltest::screenshotFolder();
  const std::vector<std::string> names{"General", "SpeechEngine", "Models", "Hotkey", "Recording",
                                       "Text", "Rewriting", "Vocabulary", "Updates"};
  const auto sections = window().sections();
  ASSERT_EQ(sections.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto picture = sections[i]->grab();
    EXPECT_GT(picture.height(), 40) << names[i];
    EXPECT_TRUE(picture.save(QString::fromStdString((folder / ("Settings" + names[i] + ".png")).string()), "PNG"));
  }
  // Every section fits the window's width: nothing is pushed under the scroll bar or past the edge.
  const auto* viewport = sections.front()->parentWidget()->parentWidget();
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_LE(sections[i]->geometry().right(), viewport->width()) << names[i];
  const auto whole = window().window().grab();
  EXPECT_EQ(whole.width(), 560);
  EXPECT_TRUE(whole.save(QString::fromStdString((folder / "SettingsWindow.png").string()), "PNG"));
  controller->close();
  bench.settle();
}

}  // namespace
