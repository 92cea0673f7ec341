#include "platform/ui/gtk/gtk_open_panel.h"

#include <gtk/gtk.h>

namespace platform::ui::gtk {

std::optional<std::filesystem::path> GtkOpenPanelPresenter::choose(const OpenPanel &request) {
    const GtkFileChooserAction action = request.canChooseDirectories && !request.canChooseFiles
                                            ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWindow *parent = nullptr;
    GListModel *toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !parent; ++i) {
        auto *window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
        if (gtk_window_is_active(window)) parent = window;
        g_object_unref(window);
    }
    GtkFileChooserNative *chooser = gtk_file_chooser_native_new(
        request.message.empty() ? nullptr : request.message.c_str(), parent, action,
        request.prompt.empty() ? nullptr : request.prompt.c_str(), nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), request.allowsMultipleSelection);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), request.canCreateDirectories);
    if (!request.directory.empty()) {
        GFile *folder = g_file_new_for_path(request.directory.c_str());
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder, nullptr);
        g_object_unref(folder);
    }

    // Modal: a loop of its own runs until the person answers.
    struct Answer {
        GMainLoop *loop;
        int response = GTK_RESPONSE_CANCEL;
    } answer{g_main_loop_new(nullptr, FALSE)};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog *, int response, gpointer data) {
                         auto *state = static_cast<Answer *>(data);
                         state->response = response;
                         g_main_loop_quit(state->loop);
                     }),
                     &answer);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    g_main_loop_run(answer.loop);
    g_main_loop_unref(answer.loop);

    std::optional<std::filesystem::path> chosen;
    if (answer.response == GTK_RESPONSE_ACCEPT) {
        if (GFile *file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser))) {
            if (char *path = g_file_get_path(file)) {
                chosen = std::filesystem::path(path);
                g_free(path);
            }
            g_object_unref(file);
        }
    }
    g_signal_handlers_disconnect_by_data(chooser, &answer);
    g_object_unref(chooser);
    return chosen;
}

}  // namespace platform::ui::gtk
