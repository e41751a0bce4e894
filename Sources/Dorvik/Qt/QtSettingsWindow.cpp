/*
 * Builds the settings window's widgets once, then refreshes them from the SettingsView on each
 * update. Widgets holds every control as a member; build() lays them out in one group box per
 * section inside a scrolling form, and update() reads each section of the view and pushes its
 * state into the controls. User input goes back through `through`, which hands the view call to
 * ShellActions::perform rather than calling the view from the signal. While a control shows state,
 * its signals are blocked or the signal it listens to fires only for user input, so showing a
 * value never sends it back as a choice.
 */
#include "Dorvik/Qt/QtSettingsWindow.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Dorvik/LanguagePicker.hpp"
#include "Dorvik/ModelRow.hpp"
#include "Dorvik/Qt/PlatformWords.hpp"
#include "Dorvik/SettingsControls.hpp"
#include "Dorvik/SettingsWindowController.hpp"
#include "Dorvik/ShellActions.hpp"

namespace dorvik {

namespace {

// The user's own text (the vocabulary), as it is.
QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// The application's texts, in the desktop's words.
QString shown(std::string_view utf8) { return text(PlatformWords::present(utf8)); }

// Plain text format keeps a string with markup characters from being read as rich text, and
// wrapping keeps long texts inside the fixed window width.
QLabel* plainLabel(std::string_view content = {}) {
  auto* label = new QLabel(shown(content));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// A value beside its label, on one line. A long value is cut at the window's edge rather than
// widening the form past the window, which would push every control out of sight.
QLabel* valueLabel() {
  auto* label = plainLabel();
  label->setWordWrap(false);
  // A minimum width of 1 lets the layout shrink the label below its text's width; without it the
  // label's size hint would set the form's width.
  label->setMinimumWidth(1);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

// Caption text: smaller, and coloured by what it says.
QLabel* captionLabel(std::string_view content = {}) {
  auto* label = plainLabel(content);
  QFont font = label->font();
  // Scales whatever size the style gave, e.g. 10 pt becomes 8.5 pt.
  font.setPointSizeF(font.pointSizeF() * 0.85);
  label->setFont(font);
  return label;
}

// The secondary tone uses a palette role, so it follows the palette that setAppearance installs;
// the other two are fixed colours. A tone value outside the three cases gives an empty string.
QString toneColour(Caption::Tone tone) {
  switch (tone) {
    case Caption::Tone::secondary:
      return QStringLiteral("palette(placeholder-text)");
    case Caption::Tone::orange:
      return QStringLiteral("#c8641e");
    case Caption::Tone::red:
      return QStringLiteral("#cc2f2f");
  }
  return {};
}

// A hidden label keeps its last text and colour, since both are set only when a caption is
// present.
void showCaption(QLabel* label, const std::optional<Caption>& caption) {
  label->setVisible(caption.has_value());
  if (!caption) return;
  label->setText(shown(caption->text));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(toneColour(caption->tone)));
}

// Hands the user's input, as it came, to `handle` through the shell's actions. Callable only
// with the input `handle` takes, so that a signal with more arguments connects to it with as
// many as it takes.
template <class Handle>
auto through(ShellActions& actions, Handle handle) {
  // The enable_if return type drops this call operator for argument lists `handle` cannot take, so
  // Qt's connect, which retries with trailing signal arguments removed, settles on the count
  // `handle` accepts; e.g. QPushButton::clicked(bool) with a handler taking nothing connects with
  // zero arguments.
  return [&actions, handle](auto... input) -> std::enable_if_t<std::is_invocable_v<const Handle&, decltype(input)...>> {
    // The input is captured by copy, so the closure passed to perform does not refer to the
    // signal's arguments after the signal returns.
    actions.perform([handle, input...] { handle(input...); });
  };
}

// A label on the left and its control on the right.
QWidget* labelled(QLabel* label, QWidget* control) {
  // Zero margins line the row up with the section's other widgets; the stretch pushes the control
  // to the right edge.
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label);
  layout->addStretch();
  layout->addWidget(control);
  return row;
}

// A pop-up list whose user choices go back by position.
struct PickerControl {
  // The box's width comes from 26 characters rather than its longest option, so a long option
  // cannot widen the form.
  explicit PickerControl(std::function<void(std::size_t)> choose) {
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(26);
    // activated is emitted for user choices only, not for setCurrentIndex in show(); a negative
    // index is never passed on.
    QObject::connect(box, &QComboBox::activated, box, [choose = std::move(choose)](int index) {
      if (index >= 0) choose(static_cast<std::size_t>(index));
    });
    row = labelled(label, box);
  }

  // The items are replaced only when their shown texts differ from the new options, so an
  // unchanged list is not cleared and refilled on every update.
  void show(const Picker& picker) {
    const QSignalBlocker blocker(box);
    label->setText(shown(picker.label));
    QStringList options;
    for (const auto& option : picker.options) options.push_back(shown(option));
    QStringList current;
    for (int i = 0; i < box->count(); ++i) current.push_back(box->itemText(i));
    if (current != options) {
      box->clear();
      box->addItems(options);
    }
    // Shows the view's selection, e.g. selected 2 selects the third item; no selection gives -1, a
    // box with nothing chosen.
    box->setCurrentIndex(picker.selected ? static_cast<int>(*picker.selected) : -1);
    box->setEnabled(picker.enabled);
  }

  QLabel* label = plainLabel();
  QComboBox* box = new QComboBox;
  QWidget* row = nullptr;
};

// Passes a click on a check box's caption to the box, as a click on a check box's own text would.
class CaptionClicks : public QObject {
 public:
  // Parented to the box, so the filter is deleted with it.
  explicit CaptionClicks(QCheckBox* box) : QObject(box), box(box) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // click() toggles the box and emits clicked, which goes through the same handler as a click on
    // the box itself; returning the base result leaves the event to the label as well.
    if (event->type() == QEvent::MouseButtonRelease && box->isEnabled()) box->click();
    return QObject::eventFilter(watched, event);
  }

 private:
  QCheckBox* box;
};

// A check box whose caption wraps: a check box's own text never wraps, and a long one would widen
// the form past the window.
struct ToggleControl {
  // clicked fires only for user clicks, not for setChecked in show(). The box is aligned to the
  // top so it stays beside the caption's first line when the caption wraps, and the caption's
  // stretch of 1 gives it the rest of the width.
  explicit ToggleControl(std::function<void(bool)> set) {
    QObject::connect(box, &QCheckBox::clicked, box, std::move(set));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box, 0, Qt::AlignTop);
    layout->addWidget(caption, 1);
    caption->installEventFilter(new CaptionClicks(box));
  }

  void show(const Toggle& toggle) {
    const QSignalBlocker blocker(box);
    // The box has no text of its own, so the label is also given as its accessible name.
    box->setAccessibleName(shown(toggle.label));
    caption->setText(shown(toggle.label));
    box->setChecked(toggle.on);
    box->setEnabled(toggle.enabled);
    // Disabling the caption greys it with the box; CaptionClicks also ignores clicks while the box
    // is disabled.
    caption->setEnabled(toggle.enabled);
  }

  QWidget* row = new QWidget;
  QCheckBox* box = new QCheckBox;
  QLabel* caption = plainLabel();
};

// A column of caption lines, as many as there are to show.
struct CaptionList {
  // Labels are added as needed and never removed; spares are hidden.
  CaptionList() {
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
  }

  // E.g. three labels and one caption: the first shows it, the other two are hidden; with no
  // captions the whole column is hidden.
  void show(const std::vector<Caption>& captions) {
    while (labels.size() < captions.size()) {
      labels.push_back(captionLabel());
      layout->addWidget(labels.back());
    }
    for (std::size_t i = 0; i < labels.size(); ++i) {
      showCaption(labels[i], i < captions.size() ? std::optional(captions[i]) : std::nullopt);
    }
    widget->setVisible(!captions.empty());
  }

  QWidget* widget = new QWidget;
  QVBoxLayout* layout = new QVBoxLayout(widget);
  std::vector<QLabel*> labels;
};

// The control of a model's state: "Download", a progress bar with "Cancel", or "Remove"; a
// click runs the row's command as shown when clicked.
struct ModelControls {
  // The buttons are connected once and read `row` when clicked, so each click performs the command
  // of the row last shown. The handlers capture `this`, so a ModelControls must stay at its
  // address after construction; the layout gets its parent only when the holder adds it.
  explicit ModelControls(ShellActions& actions) {
    progress->setFixedWidth(90);
    progress->setRange(0, 100);
    progress->setTextVisible(false);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(progress, 0, Qt::AlignVCenter);
    for (auto* button : {cancel, remove, download}) layout->addWidget(button, 0, Qt::AlignVCenter);
    QObject::connect(download, &QPushButton::clicked, download, [this, &actions] { actions.perform(row.download); });
    QObject::connect(cancel, &QPushButton::clicked, cancel, [this, &actions] { actions.perform(row.cancel); });
    QObject::connect(remove, &QPushButton::clicked, remove, [this, &actions] { actions.perform(row.remove); });
  }

  // `removeShown`: whether an installed model offers "Remove"; else it shows nothing.
  void show(ModelRow shown, bool removeShown) {
    row = std::move(shown);
    const auto control = row.control();
    progress->setVisible(control == ModelRow::Control::progress);
    cancel->setVisible(control == ModelRow::Control::progress);
    // Rounds the fraction to the nearest percent of the 0–100 range: 0.374 gives 37.9, truncated
    // to 37; 0.375 gives 38.
    progress->setValue(static_cast<int>(row.fraction() * 100 + 0.5));
    // Remove shows only when the caller allows it; ModelRowWidget passes true and
    // LanguageDownloadWidget false, so an installed model there shows no control.
    remove->setVisible(control == ModelRow::Control::remove && removeShown);
    download->setVisible(control == ModelRow::Control::download);
    // Visibility and enabled state are set separately: a shown Download button can be disabled.
    download->setEnabled(!row.downloadDisabled);
  }

  QHBoxLayout* layout = new QHBoxLayout;
  QProgressBar* progress = new QProgressBar;
  QPushButton* download = new QPushButton(shown("Download"));
  QPushButton* cancel = new QPushButton(shown("Cancel"));
  QPushButton* remove = new QPushButton(shown("Remove"));
  ModelRow row;
};

// The failure of a model's last download or removal, red.
std::optional<Caption> failureCaption(const ModelRow& row) {
  // An absent failure gives no caption, which hides the label.
  const auto message = row.failure();
  if (!message) return std::nullopt;
  return Caption{*message, Caption::Tone::red};
}

// One downloadable model: its name and details on the left, the control of its state on the right.
struct ModelRowWidget {
  // The texts take the stretch, so the controls keep their natural width on the right.
  explicit ModelRowWidget(ShellActions& actions) : controls(actions) {
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(name);
    texts->addWidget(details);
    texts->addWidget(note);
    texts->addWidget(failure);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->addLayout(texts, 1);
    layout->addLayout(controls.layout);
  }

  void show(ModelRow row) {
    name->setText(shown(row.model.displayName));
    // The details always get a caption, so that label is always visible; the note shows only when
    // the row has one.
    showCaption(details, Caption{row.details()});
    showCaption(note, row.note ? std::optional(Caption{*row.note, Caption::Tone::orange}) : std::nullopt);
    showCaption(failure, failureCaption(row));
    // The row is moved into the controls only after every text above has been read from it.
    controls.show(std::move(row), true);
  }

  QWidget* widget = new QWidget;
  QLabel* name = plainLabel();
  QLabel* details = captionLabel();
  QLabel* note = captionLabel();
  QLabel* failure = captionLabel();
  ModelControls controls;
};

// The download a chosen language needs: a sentence, the model's control, and its failure below.
struct LanguageDownloadWidget {
  explicit LanguageDownloadWidget(ShellActions& actions) : controls(actions) {
    auto* line = new QHBoxLayout;
    line->addWidget(sentence, 1);
    line->addLayout(controls.layout);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(line);
    layout->addWidget(failure);
  }

  // With no download the whole widget is hidden and its controls keep the row they last showed.
  void show(const std::optional<LanguagePicker::Download>& download) {
    widget->setVisible(download.has_value());
    if (!download) return;
    sentence->setText(shown(download->text));
    showCaption(failure, failureCaption(download->row));
    controls.show(download->row, false);
  }

  QWidget* widget = new QWidget;
  QLabel* sentence = plainLabel();
  QLabel* failure = captionLabel();
  ModelControls controls;
};

// A column of model rows, as many as there are models.
struct ModelRowList {
  // Rows are added as needed and never removed; rows past the current count are hidden. Each row
  // sits behind a unique_ptr, so growing the vector never moves a ModelRowWidget whose button
  // handlers captured its controls' address.
  explicit ModelRowList(ShellActions& actions) : actions(actions) {
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
  }
  void show(std::vector<ModelRow> shown) {
    while (rows.size() < shown.size()) {
      rows.push_back(std::make_unique<ModelRowWidget>(actions));
      layout->addWidget(rows.back()->widget);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      rows[i]->widget->setVisible(i < shown.size());
      if (i < shown.size()) rows[i]->show(std::move(shown[i]));
    }
  }

  ShellActions& actions;
  QWidget* widget = new QWidget;
  QVBoxLayout* layout = new QVBoxLayout(widget);
  std::vector<std::unique_ptr<ModelRowWidget>> rows;
};

// Returns the box and hands back its new layout through `layout`, which build reuses for every
// section.
QGroupBox* section(std::string_view title, QVBoxLayout*& layout) {
  auto* box = new QGroupBox(shown(title));
  layout = new QVBoxLayout(box);
  layout->setSpacing(6);
  return box;
}

// Tells the controller when the user closes the window.
class CloseWatcher final : public QObject {
 public:
  explicit CloseWatcher(std::function<void()> closed) : closed_(std::move(closed)) {}

 protected:
  // A Hide event comes for every hiding of the window, so close() from the controller reports
  // windowClosed as well as the close button.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide) closed_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> closed_;
};

}  // namespace

// Members are initialised in declaration order: controller, view and actions come first because
// the later initialisers' handlers use them.
struct QtSettingsWindow::Widgets {
  Widgets(SettingsWindowController& controller, ShellActions& actions)
      : controller(controller), view(controller.view()), actions(actions) {}

  SettingsWindowController& controller;
  SettingsView& view;
  ShellActions& actions;
  // The window flags ask for a title and a close button only.
  QWidget window{nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint};
  CloseWatcher closeWatcher{through(actions, [this] { controller.windowClosed(); })};
  std::vector<QWidget*> sections;

  // Shown at the top of the form, above every section.
  QLabel* settingsFailure = captionLabel();

  // General
  ToggleControl launchAtLogin{through(actions, [this](bool on) { view.general().setLaunchAtLogin(on); })};
  QLabel* loginNote = captionLabel();
  QPushButton* openLoginItems = new QPushButton(shown("Open Login Items Settings\u2026"));
  QLabel* loginFailure = captionLabel();
  PickerControl appearance{through(actions, [this](std::size_t i) { view.general().chooseAppearance(i); })};
  // The caption's text is fixed; build shows it once and update never changes it.
  QLabel* appearanceCaption = captionLabel(GeneralSection::appearanceCaption);

  // Speech engine, with the language picker
  PickerControl engine{through(actions, [this](std::size_t i) { view.chooseEngine(i); })};
  PickerControl parakeetModel{through(actions, [this](std::size_t i) { view.chooseParakeetModel(i); })};
  PickerControl whisperModel{through(actions, [this](std::size_t i) { view.chooseWhisperModel(i); })};
  PickerControl language{through(actions, [this](std::size_t i) { view.language().choose(i); })};
  LanguageDownloadWidget languageDownload{actions};
  QLabel* languageHint = captionLabel();
  CaptionList languageNotes;
  // A value label, so a long engine description is cut at the window's edge.
  QLabel* inUse = valueLabel();

  // Models
  ModelRowList speechModels{actions};

  // Hotkey
  QPushButton* hotkey = new QPushButton;
  QLabel* hotkeyMessage = captionLabel();
  ToggleControl tapToLock{through(actions, [this](bool on) { view.setTapToLock(on); })};

  // Recording
  PickerControl microphone{through(actions, [this](std::size_t i) { view.recording().chooseMicrophone(i); })};
  QLabel* microphoneNote = captionLabel();
  ToggleControl sounds{through(actions, [this](bool on) { view.recording().setSounds(on); })};

  // Text
  std::vector<std::unique_ptr<ToggleControl>> textOptions;

  // Rewriting
  ToggleControl rewriting{through(actions, [this](bool on) { view.rewriting().setRewriting(on); })};
  PickerControl rewriteBackend{through(actions, [this](std::size_t i) { view.rewriting().chooseBackend(i); })};
  PickerControl rewriteModel{through(actions, [this](std::size_t i) { view.rewriting().chooseModel(i); })};
  QLabel* rewriteInUse = valueLabel();
  QLabel* rewriteNote = captionLabel();
  ModelRowList rewriteModels{actions};

  // Vocabulary
  QPlainTextEdit* vocabulary = new QPlainTextEdit;
  CaptionList vocabularyErrors;
  // A full-size label, unlike the other messages, which are captions.
  QLabel* vocabularyMessage = plainLabel();

  // Updates
  ToggleControl automaticChecks{through(actions, [this](bool on) { view.updates().setAutomaticChecks(on); })};
  QLabel* updateSchedule = captionLabel();
  QLabel* updateStatus = plainLabel();
  QPushButton* checkNow = new QPushButton(shown("Check Now"));
  QLabel* updateNote = captionLabel();

  // build runs once and must come before update, which relies on the text toggles build makes and
  // on every widget being in the form.
  void build();
  void update();
};

// Each section() call repoints `layout` at the new box before its widgets are added. The fixed
// captions are shown here only, since update never touches them.
void QtSettingsWindow::Widgets::build() {
  window.setWindowTitle(shown(controller.title()));
  window.installEventFilter(&closeWatcher);
  auto* form = new QWidget;
  auto* column = new QVBoxLayout(form);
  column->setSpacing(12);
  column->addWidget(settingsFailure);
  QVBoxLayout* layout = nullptr;

  auto* general = section(GeneralSection::title, layout);
  layout->addWidget(launchAtLogin.row);
  layout->addWidget(loginNote);
  layout->addWidget(openLoginItems, 0, Qt::AlignLeft);
  layout->addWidget(loginFailure);
  layout->addWidget(appearance.row);
  layout->addWidget(appearanceCaption);
  QObject::connect(openLoginItems, &QPushButton::clicked, openLoginItems,
                   through(actions, [this] { view.general().openLoginItems(); }));
  showCaption(appearanceCaption, Caption{std::string(GeneralSection::appearanceCaption)});

  auto* speech = section("Speech engine", layout);
  layout->addWidget(engine.row);
  layout->addWidget(parakeetModel.row);
  layout->addWidget(whisperModel.row);
  layout->addWidget(language.row);
  layout->addWidget(languageDownload.widget);
  layout->addWidget(languageHint);
  layout->addWidget(languageNotes.widget);
  layout->addWidget(labelled(plainLabel("In use"), inUse));

  auto* models = section("Models (downloaded only when you choose)", layout);
  layout->addWidget(speechModels.widget);
  auto* modelsCaption = captionLabel();
  showCaption(modelsCaption, Caption{std::string(SettingsView::modelsCaption)});
  layout->addWidget(modelsCaption);

  auto* hotkeySection = section("Hotkey", layout);
  layout->addWidget(labelled(plainLabel("Hold to talk"), hotkey));
  layout->addWidget(hotkeyMessage);
  layout->addWidget(tapToLock.row);
  hotkey->setAutoDefault(false);
  // Pressing the button only tells the view; the button's text comes from hotkeyTitle at each
  // update.
  QObject::connect(hotkey, &QPushButton::clicked, hotkey, through(actions, [this] { view.hotkeyButtonPressed(); }));

  auto* recording = section(RecordingSection::title, layout);
  layout->addWidget(microphone.row);
  layout->addWidget(microphoneNote);
  layout->addWidget(sounds.row);
  auto* soundsCaption = captionLabel();
  showCaption(soundsCaption, Caption{std::string(RecordingSection::soundsCaption)});
  layout->addWidget(soundsCaption);

  auto* textSection = section("Text", layout);
  // The number of text toggles is fixed here from the view at build time; update shows only as
  // many as both sides have.
  for (std::size_t i = 0; i < view.textOptions().size(); ++i) {
    // `i` is captured by value, so each toggle sets its own option.
    textOptions.push_back(std::make_unique<ToggleControl>(through(actions, [this, i](bool on) { view.setTextOption(i, on); })));
    layout->addWidget(textOptions.back()->row);
  }
  auto* textCaption = captionLabel();
  showCaption(textCaption, Caption{std::string(SettingsView::textCaption)});
  layout->addWidget(textCaption);

  auto* rewritingSection = section(RewritingSection::title, layout);
  layout->addWidget(rewriting.row);
  layout->addWidget(rewriteBackend.row);
  layout->addWidget(rewriteModel.row);
  layout->addWidget(labelled(plainLabel("In use"), rewriteInUse));
  layout->addWidget(rewriteNote);
  layout->addWidget(rewriteModels.widget);
  auto* rewriteCaption = captionLabel();
  showCaption(rewriteCaption, Caption{std::string(RewritingSection::caption)});
  layout->addWidget(rewriteCaption);

  auto* vocabularySection = section("Vocabulary", layout);
  vocabulary->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  vocabulary->setMinimumHeight(160);
  vocabulary->setLineWrapMode(QPlainTextEdit::NoWrap);
  // textChanged carries no argument, so the whole text is read here and sent as UTF-8 on every
  // edit.
  QObject::connect(vocabulary, &QPlainTextEdit::textChanged, vocabulary, [this] {
    through(actions, [this](const std::string& draft) { view.setVocabularyDraft(draft); })(vocabulary->toPlainText().toStdString());
  });
  layout->addWidget(vocabulary);
  layout->addWidget(vocabularyErrors.widget);
  layout->addWidget(vocabularyMessage);
  auto* buttons = new QHBoxLayout;
  auto* save = new QPushButton(shown("Save Vocabulary"));
  auto* reveal = new QPushButton(shown("Show in Finder"));
  QObject::connect(save, &QPushButton::clicked, save, through(actions, [this] { view.saveVocabulary(); }));
  QObject::connect(reveal, &QPushButton::clicked, reveal, through(actions, [this] { view.showVocabularyFile(); }));
  buttons->addWidget(save);
  buttons->addWidget(reveal);
  buttons->addStretch();
  layout->addLayout(buttons);

  auto* updates = section(UpdatesSection::title, layout);
  layout->addWidget(automaticChecks.row);
  layout->addWidget(updateSchedule);
  layout->addWidget(labelled(updateStatus, checkNow));
  layout->addWidget(updateNote);
  QObject::connect(checkNow, &QPushButton::clicked, checkNow, through(actions, [this] { view.updates().checkNow(); }));

  sections = {general, speech, models, hotkeySection, recording, textSection, rewritingSection, vocabularySection,
              updates};
  for (auto* box : sections) column->addWidget(box);
  column->addStretch();

  auto* scroll = new QScrollArea;
  scroll->setWidget(form);
  scroll->setWidgetResizable(true);
  // With the horizontal bar off and a resizable widget, the form's width follows the viewport,
  // which is why long texts must wrap or be cut.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QVBoxLayout(&window);
  content->setContentsMargins(0, 0, 0, 0);
  content->addWidget(scroll);
  // The size comes from the controller's constants; the form scrolls vertically inside it.
  window.setFixedSize(SettingsWindowController::width, SettingsWindowController::height);
}

// Reads every section of the view in form order and pushes each value into its control.
void QtSettingsWindow::Widgets::update() {
  showCaption(settingsFailure, view.settingsFailure());

  const auto generalSection = view.general();
  launchAtLogin.show(generalSection.launchAtLogin());
  showCaption(loginNote, generalSection.loginNote());
  openLoginItems->setVisible(generalSection.showsOpenLoginItems());
  showCaption(loginFailure, generalSection.loginFailure());
  appearance.show(generalSection.appearance());

  engine.show(view.engine());
  parakeetModel.show(view.parakeetModel());
  whisperModel.show(view.whisperModel());
  const auto picker = view.language();
  language.show(picker.picker());
  languageDownload.show(picker.download());
  showCaption(languageHint, picker.systemSettingsHint());
  languageNotes.show(picker.notes());
  inUse->setText(shown(view.engineInUse()));

  speechModels.show(view.speechModels());

  hotkey->setText(shown(view.hotkeyTitle()));
  showCaption(hotkeyMessage, view.hotkeyMessage());
  tapToLock.show(view.tapToLock());

  const auto recordingSection = view.recording();
  microphone.show(recordingSection.microphonePicker());
  showCaption(microphoneNote, recordingSection.microphoneNote());
  sounds.show(recordingSection.sounds());

  const auto options = view.textOptions();
  // Shows only as many options as both the view and the built toggles have; extra ones on either
  // side are left alone.
  for (std::size_t i = 0; i < options.size() && i < textOptions.size(); ++i) textOptions[i]->show(options[i]);

  const auto rewritingSection = view.rewriting();
  rewriting.show(rewritingSection.rewriting());
  rewriteBackend.show(rewritingSection.backend());
  rewriteModel.show(rewritingSection.model());
  rewriteInUse->setText(shown(rewritingSection.inUse()));
  showCaption(rewriteNote, rewritingSection.availabilityNote());
  rewriteModels.show(rewritingSection.rows());

  // The text is replaced only when it differs from the draft, so the echo of the user's own typing
  // does not reset the editor; signals are blocked so the replacement is not sent back as a new
  // draft.
  if (vocabulary->toPlainText().toStdString() != view.vocabularyDraft()) {
    const QSignalBlocker blocker(vocabulary);
    vocabulary->setPlainText(text(view.vocabularyDraft()));
  }
  vocabularyErrors.show(view.vocabularyErrors());
  vocabularyMessage->setVisible(view.vocabularyMessage().has_value());
  // With no message the label is hidden and its text cleared.
  vocabularyMessage->setText(shown(view.vocabularyMessage().value_or("")));

  const auto updatesSection = view.updates();
  automaticChecks.show(updatesSection.automaticChecks());
  showCaption(updateSchedule, updatesSection.schedule());
  updateStatus->setText(shown(updatesSection.status()));
  checkNow->setEnabled(updatesSection.checkNowEnabled());
  showCaption(updateNote, updatesSection.note());
}

// build before update: update fills widgets build has placed.
QtSettingsWindow::QtSettingsWindow(SettingsWindowController& controller, ShellActions& actions)
    : widgets_(std::make_unique<Widgets>(controller, actions)) {
  widgets_->build();
  widgets_->update();
}

QtSettingsWindow::~QtSettingsWindow() = default;

void QtSettingsWindow::update() { widgets_->update(); }

void QtSettingsWindow::show() {
  auto& window = widgets_->window;
  // Centres the window on the primary screen's available area at every show; with no primary
  // screen it keeps its position.
  if (const auto* screen = QGuiApplication::primaryScreen()) {
    window.move(screen->availableGeometry().center() - window.rect().center());
  }
  window.show();
  window.raise();
  window.activateWindow();
}

// Hiding the window sends CloseWatcher's Hide event, which reports windowClosed to the controller.
void QtSettingsWindow::close() { widgets_->window.close(); }

bool QtSettingsWindow::isVisible() const { return widgets_->window.isVisible(); }

QWidget& QtSettingsWindow::window() { return widgets_->window; }

// Returns a copy of the group boxes in form order.
std::vector<QWidget*> QtSettingsWindow::sections() { return widgets_->sections; }

}  // namespace dorvik
