/*
 * Shows a page's headings as an outline and scrolls the page to the one chosen. showTOCRoots hands
 * the nodes to the bridge, and the outline then asks the bridge for counts, children and cells. A
 * selection change or a click comes back through choose, which passes the heading's fragment id to
 * scrollToAnchor and so to a script in the shared web view. The bridge, outline and scroll view
 * are made on first use and kept in presentation().views, while makeSidebarBackground builds a new
 * backdrop around that same scroll view on each call.
 */
#include "preview/presentation/toc_sidebar.h"

#include "platform/ui/main_thread.h"
#include "platform/ui/window.h"
#include "preview/presentation/preview_views.h"
#include "preview/presentation/preview_web_view.h"

#include <nlohmann/json.hpp>

namespace LTQLPreview {

using platform::ui::Edge;
using platform::ui::OutlineItem;
using platform::ui::OutlineView;
using platform::ui::Rect;
using platform::ui::View;

namespace {

// Insets are kept as positive amounts and negated where a trailing or bottom edge is pinned. In a
// container 220 points wide the backdrop gets 220 - 8 - 4 = 208, and the scroll view in the visual
// effect 208 - 4 - 4 = 200.
constexpr double kScrollInset = 4;
constexpr double kContainerTopInset = 8;
constexpr double kContainerLeadingInset = 8;
constexpr double kContainerTrailingInset = 4;
constexpr double kContainerBottomInset = 8;
constexpr double kSmallSystemFontSize = 11;

// Null for the empty item, which stands for the root, and for an item that holds no heading;
// callers use that to fall back to roots or to stop.
LTQLTOCNode::Ptr nodeOf(const OutlineItem &item) { return item.as<LTQLTOCNode>(); }

}  // namespace

std::size_t TOCBridge::numberOfChildren(OutlineView &, const OutlineItem &item) {
    if (const auto node = nodeOf(item)) {
        return node->children.size();
    }
    return roots.size();  // the root, or an item that is not a heading
}

// Picks the list by the same rule as numberOfChildren, so counts and children agree. An index past
// the end gives an empty item instead of reading outside the vector.
OutlineItem TOCBridge::child(OutlineView &, std::size_t index, const OutlineItem &item) {
    const auto node = nodeOf(item);
    const auto &list = node ? node->children : roots;
    return index < list.size() ? OutlineItem::of(list[index]) : OutlineItem();
}

bool TOCBridge::isItemExpandable(OutlineView &, const OutlineItem &item) {
    const auto node = nodeOf(item);
    return node && !node->children.empty();
}

std::shared_ptr<View> TOCBridge::viewFor(OutlineView &outline, const platform::ui::TableColumn *,
                                         const OutlineItem &item) {
    const auto node = nodeOf(item);
    if (!node) {
        return nullptr;
    }
    // Reuses a cell made earlier under this identifier if there is one. The cast gives null for no
    // cell or another type, and a cell without a label is replaced, as the lines below write to
    // it.
    auto cell = std::dynamic_pointer_cast<platform::ui::TableCellView>(
        outline.makeViewWithIdentifier(kTOCCellIdentifier));
    if (!cell || !cell->textField) {
        cell = makeTOCCell();
    }
    // Set every time, since a reused cell still carries another heading's title. The tooltip gives
    // the full title where the label cuts it.
    cell->textField->setStringValue(node->title);
    cell->textField->toolTip = node->title;
    return cell;
}

// With nothing selected the row is negative, and choose ignores it.
void TOCBridge::selectionDidChange(OutlineView &outline) { choose(outline, outline.selectedRow()); }

// Handles the click on a heading that is already selected, which changes no selection and so never
// reaches selectionDidChange. Other actions return false as not handled.
bool TOCBridge::performAction(std::string_view action, View &sender) {
    if (action != "outlineClicked:") {
        return false;
    }
    (void)sender;
    const auto outline = sharedTOCOutline();
    choose(*outline, outline->clickedRow());
    return true;
}

// Both routes end here. The row is tested before the item is looked up, so a click outside the
// rows or a cleared selection does nothing.
void TOCBridge::choose(OutlineView &outline, int row) {
    if (row < 0) {
        return;
    }
    const auto node = nodeOf(outline.itemAtRow(row));
    if (!node || owner.expired()) {
        return;
    }
    scrollToAnchor(node->fragmentID);
}

std::shared_ptr<TOCBridge> sharedTOCBridge() {
    auto &views = presentation().views;
    if (!views.tocBridge) {
        views.tocBridge = std::make_shared<TOCBridge>();
    }
    return views.tocBridge;
}

std::shared_ptr<OutlineView> sharedTOCOutline() {
    auto &views = presentation().views;
    if (views.tocOutline) {
        return views.tocOutline;
    }
    auto outline = std::make_shared<OutlineView>();
    outline->headerVisible = false;
    outline->allowsEmptySelection = true;
    outline->allowsMultipleSelection = false;
    outline->setRowHeight(kTOCRowHeight);
    outline->setIndentationPerLevel(kTOCIndentation);
    outline->autoresizesOutlineColumn = false;
    outline->style = platform::ui::OutlineStyle::SourceList;
    // The outline, the scroll view and its clip view all leave their backgrounds undrawn, so that
    // the sidebar's backdrop shows through.
    outline->backgroundColor = "clear";
    outline->wantsLayer = true;
    auto column = std::make_shared<platform::ui::TableColumn>("TOC");
    column->title = "Contents";
    column->resizesWithTable = true;
    outline->addTableColumn(column);
    outline->setOutlineTableColumn(column);
    // The bridge has three roles here: data source for the headings, delegate for cells and
    // selection changes, and target for clicks. The action name must match the one performAction
    // compares with, or clicks are dropped.
    const auto bridge = sharedTOCBridge();
    outline->setTarget(bridge);
    outline->setAction("outlineClicked:");
    outline->setDataSource(bridge);
    outline->setDelegate(bridge);
    views.tocOutline = outline;
    return outline;
}

std::shared_ptr<platform::ui::ScrollView> sharedTOCScrollView() {
    auto &views = presentation().views;
    if (views.tocScrollView) {
        return views.tocScrollView;
    }
    auto scrollView = std::make_shared<platform::ui::ScrollView>();
    scrollView->hasVerticalScroller = true;
    scrollView->hasHorizontalScroller = false;
    scrollView->autohidesScrollers = true;
    scrollView->borderType = platform::ui::BorderType::None;
    scrollView->drawsBackground = false;
    scrollView->clipViewDrawsBackground = false;
    scrollView->setDocumentView(sharedTOCOutline());
    views.tocScrollView = scrollView;
    return scrollView;
}

// The identifier is what viewFor asks for when it reuses cells, and textField must be set or
// viewFor would discard the cell and make another.
std::shared_ptr<platform::ui::TableCellView> makeTOCCell() {
    auto cell = std::make_shared<platform::ui::TableCellView>();
    cell->identifier = kTOCCellIdentifier;
    auto label = platform::ui::TextField::makeLabel("");
    label->lineBreakMode = platform::ui::LineBreakMode::TruncateTail;
    label->fontSize = kSmallSystemFontSize;
    label->textColor = "labelColor";
    label->drawsBackground = false;
    // Turned off before pinning, because constraints derived from the autoresizing mask would
    // conflict with the pins. The label also has to be in the cell first, so that both views share
    // one tree. Pinning both sides limits the width, which lets the tail be cut.
    label->setTranslatesAutoresizingMask(false);
    cell->addSubview(label);
    label->pin(Edge::Leading, cell, Edge::Leading);
    label->pin(Edge::Trailing, cell, Edge::Trailing);
    label->pin(Edge::CenterY, cell, Edge::CenterY);
    cell->textField = label;
    return cell;
}

std::shared_ptr<View> makeSidebarBackground() {
    const auto scrollView = sharedTOCScrollView();
    // The glass view takes the scroll view as its content without pins or insets set here; the
    // visual effect below needs it as a subview with its own pins.
    if (platform::ui::osMajorVersion() >= 26) {
        auto glass = std::make_shared<platform::ui::GlassEffectView>();
        glass->style = platform::ui::GlassEffectView::Style::Regular;
        glass->cornerRadius = kSidebarCornerRadius;
        glass->setContentView(scrollView);
        return glass;
    }
    auto effect = std::make_shared<platform::ui::VisualEffectView>();
    effect->material = platform::ui::VisualEffectView::Material::Sidebar;
    effect->blendingMode = platform::ui::VisualEffectView::BlendingMode::BehindWindow;
    effect->state = platform::ui::VisualEffectView::State::FollowsWindowActiveState;
    effect->wantsLayer = true;
    effect->cornerRadius = kSidebarCornerRadius;
    // Cuts the contents to the rounded corners, which rows scrolling past would otherwise cover.
    effect->masksToBounds = true;
    scrollView->setTranslatesAutoresizingMask(false);
    effect->addSubview(scrollView);
    scrollView->pin(Edge::Top, effect, Edge::Top, kScrollInset);
    scrollView->pin(Edge::Leading, effect, Edge::Leading, kScrollInset);
    scrollView->pin(Edge::Trailing, effect, Edge::Trailing, -kScrollInset);
    scrollView->pin(Edge::Bottom, effect, Edge::Bottom, -kScrollInset);
    return effect;
}

// Expects a container without a backdrop: each call adds a new one and removes none.
void buildSidebarContent(const std::shared_ptr<View> &container) {
    const auto background = makeSidebarBackground();
    background->setTranslatesAutoresizingMask(false);
    container->addSubview(background);
    background->pin(Edge::Top, container, Edge::Top, kContainerTopInset);
    background->pin(Edge::Leading, container, Edge::Leading, kContainerLeadingInset);
    background->pin(Edge::Trailing, container, Edge::Trailing, -kContainerTrailingInset);
    background->pin(Edge::Bottom, container, Edge::Bottom, -kContainerBottomInset);
}

// Lets the JSON library do the quoting by dumping a one-element array and cutting off its
// brackets: the id a"b is dumped as ["a\"b"] and returned as "a\"b", quotes included.
std::optional<std::string> jsonStringLiteral(std::string_view fragmentID) {
    std::string text;
    try {
        text = nlohmann::json::array({std::string(fragmentID)}).dump();
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;  // not UTF-8
    }
    // Keeps the size - 2 below from wrapping around; even an empty id dumps as four characters,
    // [""].
    if (text.size() <= 1) {
        return std::nullopt;
    }
    text = text.substr(1, text.size() - 2);
    // Line and paragraph separators end a string literal in older script
    // engines; JSON allows their escaped forms.
    for (const auto &[raw, escaped] : {std::pair<std::string_view, std::string_view>{
                                           "\xE2\x80\xA8", "\\u2028"},
                                       {"\xE2\x80\xA9", "\\u2029"}}) {
        // Each three-byte separator becomes a six-character escape, and the search goes on after
        // it, so inserted text is not searched again.
        for (std::size_t at = text.find(raw); at != std::string::npos;
             at = text.find(raw, at + escaped.size())) {
            text.replace(at, raw.size(), escaped);
        }
    }
    return text;
}

// The literal brings its own quotes and is inserted as it is: for the id intro the lookup reads
// getElementById("intro"). Escaping keeps quotes and backslashes in an id from ending the string
// early. Without a literal there is no script.
std::optional<std::string> scrollToAnchorScript(std::string_view fragmentID) {
    const auto quoted = jsonStringLiteral(fragmentID);
    if (!quoted) {
        return std::nullopt;
    }
    return "(function () {\n  var el = document.getElementById(" + *quoted +
           ");\n  if (!el) {\n    el = document.querySelector('a[name=' + " + *quoted +
           " + ']');\n  }\n  if (el) {\n    el.scrollIntoView({ behavior: 'smooth', block: "
           "'start' });\n  }\n})();";
}

// An id that cannot be quoted leaves the page where it is.
void scrollToAnchor(std::string_view fragmentID) {
    if (const auto script = scrollToAnchorScript(fragmentID)) {
        sharedWebView()->evaluateJavaScript(*script);
    }
}

// The order matters: the roots must be in the bridge before reloadData makes the outline ask for
// them, and expanding comes last so that it applies to the new items. The empty item means the
// root, and true takes in all levels below it. An empty list leaves an empty outline.
void showTOCRoots(std::vector<LTQLTOCNode::Ptr> roots) {
    sharedTOCBridge()->roots = std::move(roots);
    const auto outline = sharedTOCOutline();
    outline->reloadData();
    outline->expandItem(OutlineItem(), true);
}

}  // namespace LTQLPreview
