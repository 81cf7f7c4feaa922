// A GTK 3 application for the insertion tests: a window with a GtkEntry and a
// GtkTextView. It reads JSON commands from stdin, one a line, and answers with
// JSON lines on stdout (offsets in characters, as GTK counts them):
//   {"cmd":"set","widget":"entry","text":"...","selStart":6,"selLength":5}
//   {"cmd":"focus","widget":"view"}     {"cmd":"state"}
// and reports {"event":"ready"} once its window is active.
#include <unistd.h>

#include <iostream>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace {

// Serves one window from a single thread: everything after setup runs as a callback of the GTK
// main loop, so no locking is needed. A line on stdin wakes onInput, which parses it and passes it
// to handle; that changes the widgets and ends in emitState, whose line tells the sender the
// command was applied. Separately, a timer runs checkReady until the window is active. The
// callbacks share one Window through a raw pointer into main's stack frame, valid because main
// leaves gtk_main before that frame ends.
struct Window {
    GtkWidget* window = nullptr;
    GtkWidget* entry = nullptr;
    GtkWidget* view = nullptr;
    bool ready = false;
};

// dump() escapes newlines inside strings, so an object stays on one line. endl flushes; a piped
// stdout would otherwise hold the line back while the reader waits.
void emitLine(const nlohmann::json& object) { std::cout << object.dump() << std::endl; }

// GTK returns a newly allocated copy, which must be released with g_free. FALSE leaves out text
// tagged invisible.
std::string viewText(GtkTextBuffer* buffer) {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string out(text);
    g_free(text);
    return out;
}

// With no selection the bounds call returns false and selLength is 0. For "Hello world!" selected
// from 6 with length 5, the bounds are 6 and 11, so the cursor is 11 and selLength 5.
void emitState(const Window& w) {
    gint start = 0, end = 0;
    const bool selected = gtk_editable_get_selection_bounds(GTK_EDITABLE(w.entry), &start, &end);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w.view));
    GtkTextIter caret;
    gtk_text_buffer_get_iter_at_mark(buffer, &caret, gtk_text_buffer_get_insert(buffer));
    // This is the window's own focus widget, set even while another window is active, so "active"
    // is reported beside it.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(w.window));
    emitLine({{"event", "state"},
              {"active", static_cast<bool>(gtk_window_is_active(GTK_WINDOW(w.window)))},
              {"focus", focus == w.entry ? "entry" : focus == w.view ? "view" : ""},
              {"entry",
               {{"text", gtk_entry_get_text(GTK_ENTRY(w.entry))},
                {"cursor", gtk_editable_get_position(GTK_EDITABLE(w.entry))},
                {"selLength", selected ? end - start : 0}}},
              {"view", {{"text", viewText(buffer)}, {"cursor", gtk_text_iter_get_offset(&caret)}}}});
}

// Any widget name other than "view" means the entry. An unknown cmd changes nothing but still gets
// a state line.
void handle(Window& w, const nlohmann::json& command) {
    const std::string cmd = command.value("cmd", "");
    const bool view = command.value("widget", "") == "view";
    if (cmd == "set") {
        const std::string text = command.value("text", "");
        if (view) {
            GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w.view));
            gtk_text_buffer_set_text(buffer, text.c_str(), -1);
            GtkTextIter end;
            gtk_text_buffer_get_end_iter(buffer, &end);
            gtk_text_buffer_place_cursor(buffer, &end);
        } else {
            gtk_entry_set_text(GTK_ENTRY(w.entry), text.c_str());
            // Without selStart the caret goes to the end, which GTK writes as position -1.
            const int start = command.value("selStart", -1);
            if (start >= 0) {
                gtk_editable_select_region(GTK_EDITABLE(w.entry), start, start + command.value("selLength", 0));
            } else {
                gtk_editable_set_position(GTK_EDITABLE(w.entry), -1);
            }
        }
    } else if (cmd == "focus") {
        gtk_window_present(GTK_WINDOW(w.window));
        // Focusing an entry selects all of it: keep the selection it had.
        gint start = 0, end = 0;
        const bool selected = gtk_editable_get_selection_bounds(GTK_EDITABLE(w.entry), &start, &end);
        const gint position = gtk_editable_get_position(GTK_EDITABLE(w.entry));
        gtk_widget_grab_focus(view ? w.view : w.entry);
        if (selected) {
            gtk_editable_select_region(GTK_EDITABLE(w.entry), start, end);
        } else {
            gtk_editable_set_position(GTK_EDITABLE(w.entry), position);
        }
    }
    // Activation is up to the window manager, so after a focus command this line may still say the
    // window is inactive.
    emitState(w);
}

gboolean onInput(GIOChannel* channel, GIOCondition, gpointer data) {
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    // Closing stdin ends the program; FALSE also removes the watch.
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        gtk_main_quit();
        return FALSE;
    }
    if (line) {
        // With exceptions turned off, malformed JSON gives a discarded value, which is no object:
        // the line is dropped without an answer, and no exception passes through GLib's C frames.
        const auto command = nlohmann::json::parse(std::string(line, length), nullptr, false);
        g_free(line);
        if (command.is_object()) handle(*static_cast<Window*>(data), command);
    }
    return TRUE;
}

// Presenting is only a request, so it is repeated on each tick. TRUE keeps the timer; FALSE ends
// it, so the event is sent once.
gboolean checkReady(gpointer data) {
    auto& w = *static_cast<Window*>(data);
    if (!gtk_window_is_active(GTK_WINDOW(w.window))) {
        gtk_window_present(GTK_WINDOW(w.window));
        return TRUE;
    }
    emitLine({{"event", "ready"}, {"pid", static_cast<int>(::getpid())}});
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    // Must precede gtk_init, which otherwise takes the program name from argv[0].
    g_set_prgname("gtk-insertion-target");
    gtk_init(&argc, &argv);

    Window w;
    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w.window), "GTK insertion target");
    gtk_window_set_default_size(GTK_WINDOW(w.window), 400, 300);
    g_signal_connect(w.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    w.entry = gtk_entry_new();
    w.view = gtk_text_view_new();
    gtk_box_pack_start(GTK_BOX(box), w.entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), w.view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w.window), box);
    gtk_widget_show_all(w.window);
    gtk_widget_grab_focus(w.entry);

    GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
    // A closed pipe may signal only a hang-up, so G_IO_HUP is watched too; the read then reports
    // the end of input.
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, &w);
    g_timeout_add(20, checkReady, &w);
    gtk_main();
    g_io_channel_unref(input);
    return 0;
}
