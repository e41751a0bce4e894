#include "Platform/Pasteboard/Linux/QtPasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "Platform/Pasteboard/ClipboardLog.hpp"
#include "Platform/Pasteboard/Linux/QtServerTime.hpp"

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcClipboard, "dorvik.clipboard")

// An X server answers a property change within milliseconds; one that does not is gone or stuck.
constexpr std::chrono::milliseconds kCatchUpTimeout{500};
// Tries at taking the clipboard, the first one without catching up.
constexpr int kAttempts = 3;

// The type Qt (and every X toolkit) offers text under; it also makes Qt offer the X text
// targets (UTF8_STRING and the older ones).
constexpr const char* kQtText = "text/plain";

// Several items in one type: per item its types, each with its bytes, all counted and sized
// by 32-bit little-endian numbers.
void put(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
void put(std::string& out, std::string_view bytes) {
  put(out, static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
}

std::string encode(const std::vector<PasteboardItem>& items) {
  std::string out;
  put(out, static_cast<std::uint32_t>(items.size()));
  for (const auto& item : items) {
    const auto types = item.types();
    put(out, static_cast<std::uint32_t>(types.size()));
    for (const auto& type : types) {
      put(out, type);
      put(out, *item.data(type));
    }
  }
  return out;
}

// Nothing for bytes that do not decode whole: another program may have put anything there.
std::optional<std::vector<PasteboardItem>> decode(std::string_view in) {
  std::size_t at = 0;
  const auto number = [&]() -> std::optional<std::uint32_t> {
    if (in.size() - at < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
    at += 4;
    return value;
  };
  const auto bytes = [&]() -> std::optional<std::string> {
    const auto size = number();
    if (!size || in.size() - at < *size) return std::nullopt;
    std::string value(in.substr(at, *size));
    at += *size;
    return value;
  };
  const auto count = number();
  if (!count || *count > in.size()) return std::nullopt;
  std::vector<PasteboardItem> items(*count);
  for (auto& item : items) {
    const auto types = number();
    if (!types || *types > in.size()) return std::nullopt;
    for (std::uint32_t t = 0; t < *types; ++t) {
      const auto type = bytes();
      const auto data = type ? bytes() : std::nullopt;
      if (!data) return std::nullopt;
      item.setData(*type, *data);
    }
  }
  if (at != in.size()) return std::nullopt;
  return items;
}

QByteArray bytesOf(std::string_view data) { return QByteArray(data.data(), static_cast<qsizetype>(data.size())); }

}  // namespace

struct QtPasteboard::State {
  QClipboard* clipboard = nullptr;
  QMetaObject::Connection changed;
  CatchUp catchUp;
  std::int64_t changeCount = 0;
  bool setting = false;  // Qt tells of each of our own tries at once; only one that took counts
  QPointer<QMimeData> offered;          // what this application last gave the clipboard
  std::vector<PasteboardItem> written;  // the items in it

  // Whether the X server names this application the owner and Qt serves what it was given
  // last (Qt's own ownership flag stays set after a take the server ignored).
  bool holds() const { return offered && clipboard->mimeData(QClipboard::Clipboard) == offered.data(); }

  // Gives the clipboard what `make` builds, anew for every try (Qt discards the data of a
  // try); false when it could not be taken.
  bool offer(const std::function<QMimeData*()>& make, const char* what) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (attempt > 0) catchUp();
      offered = make();
      setting = true;
      clipboard->setMimeData(offered, QClipboard::Clipboard);
      setting = false;
      if (holds()) {
        ++changeCount;
        return true;
      }
    }
    ClipboardLog::warning("Could not take the clipboard to " + std::string(what) + " after " +
                          std::to_string(kAttempts) +
                          " tries: another application holds it, and it is left as that application set it");
    return false;
  }
};

QtPasteboard::QtPasteboard()
    : QtPasteboard([serverTime = std::make_shared<QtServerTime>()] { serverTime->catchUp(kCatchUpTimeout); }) {}

QtPasteboard::QtPasteboard(CatchUp catchUp) : state_(std::make_unique<State>()) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    throw std::logic_error("the clipboard needs a running QGuiApplication");
  }
  ClipboardLog::setSink([](const std::string& line) { qCWarning(lcClipboard, "%s", line.c_str()); });
  auto* state = state_.get();
  state->clipboard = QGuiApplication::clipboard();
  state->catchUp = std::move(catchUp);
  // Qt tells of other applications' copies when it handles the event of the X server.
  state->changed = QObject::connect(state->clipboard, &QClipboard::changed, [state](QClipboard::Mode mode) {
    if (mode == QClipboard::Clipboard && !state->setting) ++state->changeCount;
  });
}

QtPasteboard::~QtPasteboard() { QObject::disconnect(state_->changed); }

std::int64_t QtPasteboard::changeCount() const { return state_->changeCount; }

std::optional<std::vector<PasteboardItem>> QtPasteboard::items() const {
  const QMimeData* data = state_->clipboard->mimeData(QClipboard::Clipboard);
  if (!data) return std::vector<PasteboardItem>{};
  const QString ours = QString::fromUtf8(itemsType.data(), static_cast<qsizetype>(itemsType.size()));
  if (data->hasFormat(ours)) {
    const auto encoded = data->data(ours);
    if (auto items = decode(std::string_view(encoded.constData(), static_cast<std::size_t>(encoded.size())))) {
      return items;
    }
  }
  // One item of every type offered; text under either text type is the plain-text type.
  PasteboardItem item;
  for (const auto& format : data->formats()) {
    if (format == ours) continue;
    const std::string type = format == QLatin1String(kQtText) ? std::string(PasteboardType::plainText) : format.toStdString();
    if (item.data(type)) continue;
    const auto bytes = data->data(format);
    item.setData(type, std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  }
  if (item.types().empty()) return std::vector<PasteboardItem>{};
  return std::vector<PasteboardItem>{item};
}

std::int64_t QtPasteboard::prepareForNewContents(PasteboardContentsOptions) {
  if (state_->offer([] { return new QMimeData; }, "empty it")) state_->written.clear();
  return state_->changeCount;
}

bool QtPasteboard::writeItems(const std::vector<PasteboardItem>& items) {
  if (items.empty()) return true;
  auto all = state_->holds() ? state_->written : std::vector<PasteboardItem>{};
  all.insert(all.end(), items.begin(), items.end());
  const auto make = [&all] {
    auto* data = new QMimeData;
    const auto& first = all.front();
    for (const auto& type : first.types()) {
      const auto bytes = bytesOf(*first.data(type));
      data->setData(QString::fromStdString(type), bytes);
      if (type == PasteboardType::plainText) data->setData(QLatin1String(kQtText), bytes);
    }
    if (all.size() > 1) {
      data->setData(QString::fromUtf8(itemsType.data(), static_cast<qsizetype>(itemsType.size())), bytesOf(encode(all)));
    }
    return data;
  };
  if (!state_->offer(make, "write to it")) return false;
  state_->written = std::move(all);
  return true;
}

}  // namespace platform
