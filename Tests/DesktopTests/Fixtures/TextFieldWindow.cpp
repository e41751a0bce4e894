// Another application for the desktop tests: a GTK window with one text entry, driven line by
// line over standard input. Texts travel hex-encoded (UTF-8 bytes), so any text fits a line.
//
//   field <hex>     show an ordinary entry holding the text, caret at its end, and focus it
//   password <hex>  the same as a password entry
//   text            print the entry's text
//   copy <hex>      put the text on the clipboard, as a copy in this application would
//
// Each command answers one line: "ready <pid>" once the entry has the keyboard focus, or
// "text <hex>" once every input event sent before the command has been handled, or "copied".

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "DesktopTests/Fixtures/HexText.hpp"

namespace {

using desktop::hex;
using desktop::unhex;

GtkWidget* window;
GtkWidget* entry;

void answer(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

gboolean answerWhenFocused(gpointer) {
  if (!gtk_widget_is_focus(entry) || !gtk_window_is_active(GTK_WINDOW(window))) return G_SOURCE_CONTINUE;
  answer("ready " + std::to_string(getpid()));
  return G_SOURCE_REMOVE;
}

void show(const std::string& text, bool password) {
  gtk_entry_set_visibility(GTK_ENTRY(entry), !password);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), password ? GTK_INPUT_PURPOSE_PASSWORD : GTK_INPUT_PURPOSE_FREE_FORM);
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  gtk_window_present(GTK_WINDOW(window));
  gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
  gtk_widget_grab_focus(entry);
  gtk_editable_set_position(GTK_EDITABLE(entry), -1);
  g_timeout_add(20, answerWhenFocused, nullptr);
}

gboolean command(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* raw = nullptr;
  if (g_io_channel_read_line(channel, &raw, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string line(raw);
  g_free(raw);
  line.erase(line.find_last_not_of("\r\n") + 1);
  const auto space = line.find(' ');
  const auto verb = line.substr(0, space);
  const auto argument = space == std::string::npos ? "" : line.substr(space + 1);
  if (verb == "field" || verb == "password") {
    show(unhex(argument), verb == "password");
  } else if (verb == "text") {
    // Events the server sent before this command are in the queue after the round trip.
    gdk_display_sync(gdk_display_get_default());
    while (gtk_events_pending()) gtk_main_iteration();
    answer("text " + hex(gtk_entry_get_text(GTK_ENTRY(entry))));
  } else if (verb == "copy") {
    const auto text = unhex(argument);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
    gdk_display_sync(gdk_display_get_default());
    answer("copied");
  } else {
    gtk_main_quit();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // Like the caret after typing: focusing the entry must not select its text.
  g_object_set(gtk_settings_get_default(), "gtk-entry-select-on-focus", FALSE, nullptr);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Text field");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
  entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  gtk_widget_show_all(window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), command, nullptr);
  gtk_main();
  return 0;
}
