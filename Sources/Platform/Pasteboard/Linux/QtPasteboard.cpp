#include "Platform/Pasteboard/Linux/QtPasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

namespace {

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
  std::int64_t changeCount = 0;
  std::vector<PasteboardItem> written;  // this application's items while it owns the clipboard
};

QtPasteboard::QtPasteboard() : state_(std::make_unique<State>()) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    throw std::logic_error("the clipboard needs a running QGuiApplication");
  }
  auto* state = state_.get();
  state->clipboard = QGuiApplication::clipboard();
  // Qt tells of this application's own writes at once, and of other applications' copies
  // when it handles the event of the X server.
  state->changed = QObject::connect(state->clipboard, &QClipboard::changed, [state](QClipboard::Mode mode) {
    if (mode != QClipboard::Clipboard) return;
    ++state->changeCount;
    if (!state->clipboard->ownsClipboard()) state->written.clear();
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
  state_->written.clear();
  state_->clipboard->setMimeData(new QMimeData, QClipboard::Clipboard);
  return state_->changeCount;
}

bool QtPasteboard::writeItems(const std::vector<PasteboardItem>& items) {
  if (items.empty()) return true;
  auto all = state_->clipboard->ownsClipboard() ? state_->written : std::vector<PasteboardItem>{};
  all.insert(all.end(), items.begin(), items.end());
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
  state_->clipboard->setMimeData(data, QClipboard::Clipboard);
  state_->written = std::move(all);
  return true;
}

}  // namespace platform
