// The sheet of the settings window that lists the companion application's
// styles and lets the user import one, pick a folder instead, or cancel.
// Importing and the folder panel are the settings form's actions, handed
// in; the sheet only keeps which style is selected, from the first one
// when it appears until it closes.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/lumetta_style_importer.h"
#include "platform/ui/form.h"

class LumettaStyleImportSheet : public platform::ui::form::View,
                                public std::enable_shared_from_this<LumettaStyleImportSheet> {
public:
    using Node = platform::ui::form::Node;

    // `dismiss` closes the sheet (and resets the presenter's flag).
    static std::shared_ptr<LumettaStyleImportSheet> make(
        std::vector<LTQLLumettaStyleCandidate> styles,
        std::function<void(const LTQLLumettaStyleCandidate &)> onImport,
        std::function<void()> onChooseManually, std::function<void()> dismiss);

    Node body() override;

    // The candidates shown, in the order given; the presenter may replace
    // them while the sheet is shown.
    std::vector<LTQLLumettaStyleCandidate> styles;
    // The id of the selected candidate.
    platform::ui::form::State<std::optional<std::string>> selectedID;

    // When the sheet appears: the first style is selected, or none.
    void selectFirstStyle();
    // "Import": the selected candidate to onImport, then the sheet closes;
    // nothing when no candidate has the selected id.
    void importSelected();
    // The folder button: closes the sheet, then calls onChooseManually on a
    // later turn of the main queue.
    void chooseManually();

private:
    LumettaStyleImportSheet() = default;
    std::function<void(const LTQLLumettaStyleCandidate &)> onImport_;
    std::function<void()> onChooseManually_;
    std::function<void()> dismiss_;
};
