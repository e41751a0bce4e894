#include "Dorvik/Qt/StatusSymbols.hpp"

#include <QApplication>
#include <QIcon>
#include <QStyle>

#include <array>

namespace dorvik::StatusSymbols {

namespace {

struct Symbol {
  std::string_view symbolName;  // AppStatus::symbolName
  std::string_view themeName;
  QStyle::StandardPixmap fallback;
};

// One row per symbol a status shows.
constexpr std::array<Symbol, 9> symbols{{
    {"mic", "audio-input-microphone", QStyle::SP_MediaVolume},
    {"hourglass", "appointment-soon", QStyle::SP_BrowserReload},
    {"mic.fill", "media-record", QStyle::SP_MediaPlay},
    {"mic.circle.fill", "media-playlist-repeat", QStyle::SP_MediaSeekForward},
    {"waveform", "audio-x-generic", QStyle::SP_FileDialogContentsView},
    {"wand.and.stars", "tools-check-spelling", QStyle::SP_DialogResetButton},
    {"pencil.circle", "accessories-text-editor", QStyle::SP_FileDialogDetailedView},
    {"checkmark.circle", "emblem-default", QStyle::SP_DialogApplyButton},
    {"exclamationmark.triangle", "dialog-warning", QStyle::SP_MessageBoxWarning},
}};

const Symbol* find(std::string_view symbolName) {
  for (const auto& symbol : symbols) {
    if (symbol.symbolName == symbolName) return &symbol;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string_view> themeName(std::string_view symbolName) {
  const auto* symbol = find(symbolName);
  if (!symbol) return std::nullopt;
  return symbol->themeName;
}

std::optional<QIcon> icon(std::string_view symbolName) {
  const auto* symbol = find(symbolName);
  if (!symbol) return std::nullopt;
  const auto name = QString::fromUtf8(symbol->themeName.data(), static_cast<qsizetype>(symbol->themeName.size()));
  if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  return QApplication::style()->standardIcon(symbol->fallback);
}

}  // namespace dorvik::StatusSymbols
