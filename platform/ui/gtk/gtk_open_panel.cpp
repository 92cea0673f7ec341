#include "platform/ui/gtk/gtk_open_panel.h"

#include <gtk/gtk.h>

#include <string>

namespace platform::ui::gtk {
namespace {

// The "Choose Folder" button of a chooser for files and folders: any
// response id that is not one of GTK's accepting ones, so that the chooser
// answers with the folder instead of opening it.
constexpr int kChooseFolderResponse = 1;

GtkWindow *activeWindow() {
    GtkWindow *parent = nullptr;
    GListModel *toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !parent; ++i) {
        auto *window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
        if (gtk_window_is_active(window)) parent = window;
        g_object_unref(window);
    }
    return parent;
}

// Files with one of the allowed extensions (any case); folders stay shown,
// the chooser never filters them.
void addExtensionFilter(GtkFileChooser *chooser, const OpenPanel &request) {
    if (request.allowedFileExtensions.empty()) return;
    GtkFileFilter *filter = gtk_file_filter_new();
    std::string name;
    for (const std::string &extension : request.allowedFileExtensions) {
        gtk_file_filter_add_suffix(filter, extension.c_str());
        name += (name.empty() ? "*." : ", *.") + extension;
    }
    gtk_file_filter_set_name(filter, name.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    gtk_file_chooser_set_filter(chooser, filter);
    g_object_unref(filter);
}

void applyRequest(GtkFileChooser *chooser, const OpenPanel &request) {
    gtk_file_chooser_set_select_multiple(chooser, request.allowsMultipleSelection);
    gtk_file_chooser_set_create_folders(chooser, request.canCreateDirectories);
    if (request.canChooseFiles) addExtensionFilter(chooser, request);
    if (!request.directory.empty()) {
        GFile *folder = g_file_new_for_path(request.directory.c_str());
        gtk_file_chooser_set_current_folder(chooser, folder, nullptr);
        g_object_unref(folder);
    }
}

// The path of a file the chooser handed over (and that is released here).
std::optional<std::filesystem::path> pathOf(GFile *file) {
    std::optional<std::filesystem::path> path;
    if (!file) return path;
    if (char *name = g_file_get_path(file)) {
        path = std::filesystem::path(name);
        g_free(name);
    }
    g_object_unref(file);
    return path;
}

// Modal: a loop of its own runs until the person answers.
struct Answer {
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    int response = GTK_RESPONSE_CANCEL;
    ~Answer() { g_main_loop_unref(loop); }
};

void recordResponse(GObject *, int response, gpointer data) {
    auto *answer = static_cast<Answer *>(data);
    answer->response = response;
    g_main_loop_quit(answer->loop);
}

// Files only, or folders only: the desktop's own chooser (a portal where
// there is one).
std::optional<std::filesystem::path> chooseWithNativeChooser(const OpenPanel &request) {
    const GtkFileChooserAction action = request.canChooseFiles
                                            ? GTK_FILE_CHOOSER_ACTION_OPEN
                                            : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    GtkFileChooserNative *chooser = gtk_file_chooser_native_new(
        request.message.empty() ? nullptr : request.message.c_str(), activeWindow(), action,
        request.prompt.empty() ? nullptr : request.prompt.c_str(), nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    applyRequest(GTK_FILE_CHOOSER(chooser), request);

    Answer answer;
    g_signal_connect(chooser, "response", G_CALLBACK(recordResponse), &answer);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    g_main_loop_run(answer.loop);
    g_signal_handlers_disconnect_by_data(chooser, &answer);

    std::optional<std::filesystem::path> chosen;
    if (answer.response == GTK_RESPONSE_ACCEPT) {
        chosen = pathOf(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser)));
    }
    g_object_unref(chooser);
    return chosen;
}

// Files and folders: GTK's chooser picks one or the other, so this is the
// file chooser with a second button. The prompt's button chooses the
// selected file (on a folder it opens the folder, as in any file chooser);
// "Choose Folder" chooses the selected folder, else the folder shown.
std::optional<std::filesystem::path> chooseFileOrFolder(const OpenPanel &request) {
    GtkWidget *dialog = gtk_file_chooser_dialog_new(
        request.message.empty() ? "Open" : request.message.c_str(), activeWindow(),
        GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL, "Choose _Folder",
        kChooseFolderResponse, request.prompt.empty() ? "_Open" : request.prompt.c_str(),
        GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    applyRequest(chooser, request);

    Answer answer;
    g_signal_connect(dialog, "response", G_CALLBACK(recordResponse), &answer);
    gtk_window_present(GTK_WINDOW(dialog));
    g_main_loop_run(answer.loop);
    g_signal_handlers_disconnect_by_data(dialog, &answer);

    std::optional<std::filesystem::path> chosen;
    if (answer.response == GTK_RESPONSE_ACCEPT) {
        chosen = pathOf(gtk_file_chooser_get_file(chooser));
    } else if (answer.response == kChooseFolderResponse) {
        chosen = pathOf(gtk_file_chooser_get_file(chooser));
        if (!chosen || !std::filesystem::is_directory(*chosen)) {
            chosen = pathOf(gtk_file_chooser_get_current_folder(chooser));
        }
    }
    gtk_window_destroy(GTK_WINDOW(dialog));
    return chosen;
}

}  // namespace

std::optional<std::filesystem::path> GtkOpenPanelPresenter::choose(const OpenPanel &request) {
    if (!request.canChooseFiles && !request.canChooseDirectories) return std::nullopt;
    if (request.canChooseFiles && request.canChooseDirectories) return chooseFileOrFolder(request);
    return chooseWithNativeChooser(request);
}

}  // namespace platform::ui::gtk
