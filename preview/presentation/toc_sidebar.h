// The table-of-contents sidebar: the page's headings as an outline in a
// scroll view on a rounded backdrop inside the sidebar container. Choosing
// a heading (a new selection, or a click on the selected one) scrolls the
// page to it. One of each per process, on the main thread.
#pragma once

#include "platform/ui/controls.h"
#include "platform/ui/outline_view.h"
#include "preview/presentation/controller_registry.h"
#include "preview/toc_extraction.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace LTQLPreview {

inline constexpr double kTOCRowHeight = 22;
inline constexpr double kTOCIndentation = 12;
inline constexpr double kSidebarCornerRadius = 14;
inline constexpr const char *kTOCCellIdentifier = "TOCCell";

// The outline's data source and delegate, and the target of its clicks.
// Its items are the heading nodes themselves.
class TOCBridge : public platform::ui::OutlineDataSource,
                  public platform::ui::OutlineDelegate,
                  public platform::ui::Responder {
public:
    std::vector<LTQLTOCNode::Ptr> roots;
    // The current controller; without one, choosing a heading does nothing.
    std::weak_ptr<PreviewControllerBase> owner;

    std::size_t numberOfChildren(platform::ui::OutlineView &,
                                 const platform::ui::OutlineItem &item) override;
    platform::ui::OutlineItem child(platform::ui::OutlineView &, std::size_t index,
                                    const platform::ui::OutlineItem &item) override;
    bool isItemExpandable(platform::ui::OutlineView &,
                          const platform::ui::OutlineItem &item) override;
    std::shared_ptr<platform::ui::View> viewFor(platform::ui::OutlineView &outline,
                                                const platform::ui::TableColumn *,
                                                const platform::ui::OutlineItem &item) override;
    void selectionDidChange(platform::ui::OutlineView &outline) override;
    // "outlineClicked:".
    bool performAction(std::string_view action, platform::ui::View &sender) override;

private:
    void choose(platform::ui::OutlineView &outline, int row);
};

std::shared_ptr<TOCBridge> sharedTOCBridge();
std::shared_ptr<platform::ui::OutlineView> sharedTOCOutline();
std::shared_ptr<platform::ui::ScrollView> sharedTOCScrollView();

// A row's cell: a label that cuts long titles at the end.
std::shared_ptr<platform::ui::TableCellView> makeTOCCell();
// The rounded backdrop holding the scroll view: glass from system version
// 26 on, else a sidebar visual effect with the scroll view inset 4 points.
std::shared_ptr<platform::ui::View> makeSidebarBackground();
// Puts the backdrop into the sidebar container, inset 8 points at the top,
// leading edge and bottom and 4 at the trailing edge.
void buildSidebarContent(const std::shared_ptr<platform::ui::View> &container);

// The id as a quoted script string literal by the JSON rules; nothing for
// text that is not UTF-8.
std::optional<std::string> jsonStringLiteral(std::string_view fragmentID);
// The script that scrolls smoothly to the element with the id, else to the
// first anchor of that name.
std::optional<std::string> scrollToAnchorScript(std::string_view fragmentID);
void scrollToAnchor(std::string_view fragmentID);

// Shows a page's headings: the roots, reloaded and fully expanded.
void showTOCRoots(std::vector<LTQLTOCNode::Ptr> roots);

}  // namespace LTQLPreview
