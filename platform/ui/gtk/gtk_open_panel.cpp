#include "platform/ui/gtk/gtk_open_panel.h"

#include <gtk/gtk.h>

#include <set>
#include <string>
#include <system_error>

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

// Files only: the desktop's own chooser (a portal where there is one).
std::optional<std::filesystem::path> chooseFilesWithNativeChooser(const OpenPanel &request) {
    GtkFileChooserNative *chooser = gtk_file_chooser_native_new(
        request.message.empty() ? nullptr : request.message.c_str(), activeWindow(),
        GTK_FILE_CHOOSER_ACTION_OPEN, request.prompt.empty() ? nullptr : request.prompt.c_str(),
        nullptr);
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

// GTK's chooser, moved up with its path bar, selects the folder it came
// from, and answering then chooses that child instead of the folder the
// person moved to. The folders a chooser has shown are noted, so a
// selection left on one of them gives way to the folder shown now.
class FolderTrail {
public:
    explicit FolderTrail(GtkFileChooser *chooser) : chooser_(chooser) {
        note();
        timer_ = g_timeout_add(50, [](gpointer self) -> gboolean {
            static_cast<FolderTrail *>(self)->note();
            return G_SOURCE_CONTINUE;
        }, this);
    }
    ~FolderTrail() { g_source_remove(timer_); }
    FolderTrail(const FolderTrail &) = delete;
    FolderTrail &operator=(const FolderTrail &) = delete;

    // The folder a folder answer means: the selected one, unless it is a
    // folder the chooser showed before and left.
    std::optional<std::filesystem::path> folderAnswer() {
        note();
        std::optional<std::filesystem::path> shown = pathOf(gtk_file_chooser_get_current_folder(chooser_));
        std::optional<std::filesystem::path> selected = pathOf(gtk_file_chooser_get_file(chooser_));
        std::error_code error;
        if (!selected || !std::filesystem::is_directory(*selected, error)) return shown;
                if (shown && *selected != *shown && visited_.count(selected->string())) return shown;
        return selected;
    }

private:
    void note() {
        if (std::optional<std::filesystem::path> folder =
                pathOf(gtk_file_chooser_get_current_folder(chooser_))) {
            visited_.insert(folder->string());
        }
    }

    GtkFileChooser *chooser_;
    std::set<std::string> visited_;
    guint timer_ = 0;
};

// Runs a GTK chooser dialog modally; the response and, for a folder
// answer, the folder it means.
struct DialogAnswer {
    int response = GTK_RESPONSE_CANCEL;
    std::optional<std::filesystem::path> file;
    std::optional<std::filesystem::path> folder;
};

DialogAnswer runChooserDialog(GtkWidget *dialog, const OpenPanel &request) {
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    applyRequest(chooser, request);

    DialogAnswer result;
    {
        FolderTrail trail(chooser);
        Answer answer;
        g_signal_connect(dialog, "response", G_CALLBACK(recordResponse), &answer);
        gtk_window_present(GTK_WINDOW(dialog));
        g_main_loop_run(answer.loop);
        g_signal_handlers_disconnect_by_data(dialog, &answer);
        result.response = answer.response;
        if (answer.response != GTK_RESPONSE_CANCEL && answer.response != GTK_RESPONSE_DELETE_EVENT) {
            result.file = pathOf(gtk_file_chooser_get_file(chooser));
            result.folder = trail.folderAnswer();
        }
    }
    gtk_window_destroy(GTK_WINDOW(dialog));
    return result;
}

// Folders only: GTK's folder chooser, whose answer is read as above.
std::optional<std::filesystem::path> chooseFolder(const OpenPanel &request) {
    GtkWidget *dialog = gtk_file_chooser_dialog_new(
        request.message.empty() ? "Choose Folder" : request.message.c_str(), activeWindow(),
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL,
        request.prompt.empty() ? "_Select" : request.prompt.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    const DialogAnswer answer = runChooserDialog(dialog, request);
    if (answer.response != GTK_RESPONSE_ACCEPT) return std::nullopt;
    return answer.folder;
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
    const DialogAnswer answer = runChooserDialog(dialog, request);
    if (answer.response == GTK_RESPONSE_ACCEPT) return answer.file;
    if (answer.response == kChooseFolderResponse) return answer.folder;
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> GtkOpenPanelPresenter::choose(const OpenPanel &request) {
    if (!request.canChooseFiles && !request.canChooseDirectories) return std::nullopt;
    if (request.canChooseFiles && request.canChooseDirectories) return chooseFileOrFolder(request);
    if (request.canChooseDirectories) return chooseFolder(request);
    return chooseFilesWithNativeChooser(request);
}

}  // namespace platform::ui::gtk
