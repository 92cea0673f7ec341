/*
 * Shows the styles as a list with buttons and passes the user's choice to the callbacks given to
 * make. The selection is kept as an id and looked up again on import, because the list may be
 * replaced in between. Import calls back first and then closes the sheet; choosing a folder closes
 * the sheet first and calls back on a later turn of the main queue.
 */
#include "host/lumetta_style_import_sheet.h"

#include <algorithm>
#include <utility>

#include "platform/ui/main_thread.h"

namespace ui = platform::ui::form;

std::shared_ptr<LumettaStyleImportSheet> LumettaStyleImportSheet::make(
    std::vector<LTQLLumettaStyleCandidate> styles,
    std::function<void(const LTQLLumettaStyleCandidate &)> onImport,
    std::function<void()> onChooseManually, std::function<void()> dismiss) {
    // std::make_shared cannot reach the private constructor, hence the plain new. The sheet must
    // be owned by a shared_ptr before body runs, since body calls shared_from_this.
    std::shared_ptr<LumettaStyleImportSheet> sheet(new LumettaStyleImportSheet());
    sheet->styles = std::move(styles);
    sheet->onImport_ = std::move(onImport);
    sheet->onChooseManually_ = std::move(onChooseManually);
    sheet->dismiss_ = std::move(dismiss);
    return sheet;
}

ui::Node LumettaStyleImportSheet::body() {
    // The controls hold the sheet, so that a click after it closed still finds it.
    const std::shared_ptr<LumettaStyleImportSheet> self = shared_from_this();
    std::vector<ui::Node> content;
    content.push_back(ui::Text("Import from Lumetta").withFont(ui::Font::headline));
    content.push_back(ui::Caption("Copies a stylesheet into Lumetta Quick Look. Lumetta's own "
                                  "files and settings are unchanged."));
    if (styles.empty()) {
        content.push_back(ui::Text("No styles to list yet. Use Select to grant access to "
                                   "Lumetta's Custom CSS Styles folder.")
                              .withTone(ui::Tone::secondary)
                              .withPadding(8));
    } else {
        std::vector<ui::ListRow> rows;
        for (const LTQLLumettaStyleCandidate &style : styles) {
            rows.push_back({style.id, ui::VStack({ui::Text(style.name),
                                                  ui::Caption(style.sourceLabel)},
                                                 ui::Alignment::leading, 2)});
        }
        content.push_back(ui::List(std::move(rows), selectedID.binding()).withMinSize(0, 180));
    }
    // Import is disabled only while no id is selected. An id that matches no candidate leaves it
    // enabled, and importSelected then does nothing.
    content.push_back(ui::HStack(
        {ui::Button(styles.empty() ? "Select…" : "Select Folder…", [self] { self->chooseManually(); }),
         ui::Spacer(),
         ui::Button("Cancel",
                    [dismiss = dismiss_] {
                        if (dismiss) dismiss();
                    })
             .withKey(ui::KeyEquivalent::escapeKey),
         ui::Button("Import", [self] { self->importSelected(); })
             .withKey(ui::KeyEquivalent::returnKey)
             .disabled(!selectedID.get())}));
    return ui::VStack(std::move(content), ui::Alignment::leading, 12)
        .withPadding(20)
        .withMinSize(420, 0)
        .onAppear([self] { self->selectFirstStyle(); });
}

void LumettaStyleImportSheet::selectFirstStyle() {
    // The explicit optional gives both branches a common type; nullopt and a plain string have
    // none.
    selectedID.set(styles.empty() ? std::nullopt : std::optional<std::string>(styles.front().id));
}

void LumettaStyleImportSheet::importSelected() {
    const std::optional<std::string> &selected = selectedID.get();
    if (!selected) return;
    const auto chosen = std::find_if(styles.begin(), styles.end(),
                                     [&](const auto &style) { return style.id == *selected; });
    // The selected style may have gone with a replaced list; the sheet then stays open.
    if (chosen == styles.end()) return;
    const LTQLLumettaStyleCandidate candidate = *chosen;  // onImport may replace the list
    if (onImport_) onImport_(candidate);
    if (dismiss_) dismiss_();
}

// onChooseManually_ is read after dismiss_ has run, so the caller must keep the sheet alive
// through this call. The queued closure holds its own copy of the callback and no longer needs the
// sheet.
void LumettaStyleImportSheet::chooseManually() {
    if (dismiss_) dismiss_();
    platform::ui::asyncOnMainQueue([choose = onChooseManually_] {
        if (choose) choose();
    });
}
