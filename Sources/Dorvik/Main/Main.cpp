// The application: a status item in the desktop's tray, the permissions and settings windows,
// and dictation with the global hotkey, all on one main loop.

#include <QApplication>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "Dorvik/AppDelegate.hpp"
#include "Dorvik/EngineFactory.hpp"
#include "Dorvik/PreferencesStore.hpp"
#include "Dorvik/Qt/QtRunLoopDriver.hpp"
#include "Dorvik/Qt/QtShellApplication.hpp"
#include "Dorvik/Qt/QtShellViews.hpp"
#include "Dorvik/Qt/QtStatusItem.hpp"
#include "Dorvik/ShellActions.hpp"
#include "Dorvik/SystemLoginItem.hpp"
#include "DorvikCore/Product.hpp"
#include "DorvikModels/ModelStore.hpp"
#include "DorvikModels/ModelVerifier.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/Concurrency/WorkQueue.hpp"
#include "Platform/Core/Environment.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Desktop/DesktopLayers.hpp"
#include "Platform/FileViewer/XdgFileViewer.hpp"
#include "Platform/Files/StandardFolders.hpp"
#include "Platform/Host/ProcessInfo.hpp"
#include "Platform/Locale/EnvironmentLocale.hpp"
#include "Platform/SystemSettings/XdgSystemSettings.hpp"
#include "Platform/Updates/SystemSoftwareUpdater.hpp"
#include "Platform/UserDefaults/FileUserDefaults.hpp"
#include "Platform/X11/XConnection.hpp"

namespace {

// Every diagnostic goes to stderr with the "dorvik: " prefix, both before Qt starts and while it
// runs.
void say(const std::string& line) { std::fprintf(stderr, "dorvik: %s\n", line.c_str()); }

// A variable that is present but empty, such as DISPLAY=, counts as unset.
bool isSet(const char* name) {
  const auto value = platform::processVariable(name);
  return value && !value->empty();
}

// Why the application cannot show itself here; nothing when a display is there. A platform
// named for Qt (QT_QPA_PLATFORM) is taken as it is.
std::optional<std::string> missingDisplay() {
  // When Qt is given a platform or a Wayland session is named, the X probe below is skipped and Qt
  // chooses on its own.
  if (isSet("QT_QPA_PLATFORM") || isSet("WAYLAND_DISPLAY")) return std::nullopt;
  if (!isSet("DISPLAY")) {
    return "no display to show the status item on (DISPLAY is not set); start Dorvik inside a desktop session.";
  }
  // Opening an X connection to DISPLAY and dropping it at once shows whether that display accepts
  // clients; the dereference holds because isSet already found the variable.
  try {
    platform::XConnection probe(*platform::processVariable("DISPLAY"));
  } catch (const platform::Error& error) {
    return error.localizedDescription() + "; start Dorvik inside a desktop session.";
  }
  return std::nullopt;
}

int run(int argc, char** argv) {
  // QApplication comes first because every Qt object built below needs it to exist.
  QApplication qt(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(dorvik::Product::name.data(),
                                                     static_cast<qsizetype>(dorvik::Product::name.size())));
  QGuiApplication::setDesktopFileName(QStringLiteral("dorvik"));

  platform::RunLoop mainLoop;
  dorvik::QtRunLoopDriver driver(mainLoop);
  dorvik::ShellActions actions(mainLoop);
  platform::ThreadWorkQueue background;  // after the loop it posts to, so it ends first

  const auto bundle = platform::Bundle::main();
  // Without a resource folder the path stays empty, and DesktopLayers is opened with that empty
  // path.
  const auto sounds = bundle.resourceFolder() ? *bundle.resourceFolder() / "sounds" : std::filesystem::path();
  auto layers = platform::DesktopLayers::open(mainLoop, sounds);
  // Each missing layer is only reported; startup goes on without stopping.
  for (const auto& note : layers.missing) say(note);

  platform::FileUserDefaults defaults(platform::FileUserDefaults::standardFile(dorvik::Product::name));
  platform::EnvironmentLocale locale;
  dorvik::StandardEngineFactory engines;
  platform::XdgSystemSettings systemSettings;
  platform::XdgFileViewer fileViewer;
  dorvik::QtShellViews views(actions);
  dorvik::QtShellApplication application;
  application.quitOnSignals(actions);

  const auto applicationFolder = platform::StandardFolders::applicationSupport(dorvik::Product::name);
  // The recognizer and language model start null, and the update factory ignores the delegate it
  // is handed and always builds a SystemSoftwareUpdater.
  auto delegate = std::make_shared<dorvik::AppDelegate>(dorvik::AppDelegate::Environment{
      .services = {.mainLoop = mainLoop,
                   .background = background,
                   .defaults = defaults,
                   .hotkeys = *layers.hotkeys,
                   .audio = *layers.audio,
                   .soundOutput = *layers.sounds,
                   .accessibility = *layers.accessibility,
                   .keys = *layers.keys,
                   .pasteboard = *layers.pasteboard,
                   .livePanel = *layers.livePanel,
                   .locale = locale,
                   .recognizer = nullptr,
                   .languageModel = nullptr,
                   .engines = engines,
                   .verifier = dorvik::ModelVerifier::shared(),
                   .models = dorvik::ModelStore::standard(applicationFolder),
                   .bundle = bundle,
                   .physicalMemory = platform::ProcessInfo::physicalMemory()},
      .vocabularyURL = dorvik::PreferencesStore::standardVocabularyURL(),
      .application = application,
      .views = views,
      .systemSettings = systemSettings,
      .fileViewer = fileViewer,
      .loginItem = std::make_unique<dorvik::SystemLoginItem>(dorvik::SystemLoginItem::mainApp()),
      .updateService = [](platform::UpdateUserDriverDelegate&) -> std::unique_ptr<platform::SoftwareUpdater> {
        return std::make_unique<platform::SystemSoftwareUpdater>();
      }});
  application.setDelegate(delegate);

  // Launching finishes once the event loop runs.
  mainLoop.post([&] {
    delegate->applicationDidFinishLaunching();
    // The tray check runs after launching, so the warning is printed once the delegate has set
    // itself up.
    if (!dorvik::QtStatusItem::isTrayAvailable()) {
      say("no system tray is running, so the status item shows once one starts; until then the hotkey works, the "
          "permissions window opens when a permission is missing, and Ctrl+C or SIGTERM quits.");
    }
  });
  // exec() returns the exit code; the locals above are then destroyed in reverse order of
  // construction.
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  // The display is checked before run() constructs QApplication, so a missing display ends with a
  // readable message and exit status 1.
  if (const auto missing = missingDisplay()) {
    say(*missing);
    return 1;
  }
  // Only platform::Error is caught here; it is printed and the process exits with 1.
  try {
    return run(argc, argv);
  } catch (const platform::Error& error) {
    say(error.localizedDescription());
    return 1;
  }
}
